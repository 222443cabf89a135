#include "NtlmInitiatorFixture.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

namespace {
unsigned char g_oidBytes[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0a};
gss_OID_desc g_ntlm = {sizeof(g_oidBytes), g_oidBytes};
} // namespace

struct NtlmInitiator::State {
    gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_name_t target = GSS_C_NO_NAME;
};

NtlmInitiator::NtlmInitiator(const std::string& user, const std::string& password)
    : m_state(std::make_unique<State>())
{
    OM_uint32 minor = 0;
    gss_buffer_desc userText = {user.size(), const_cast<char*>(user.data())};
    gss_name_t name = GSS_C_NO_NAME;
    gss_import_name(&minor, &userText, GSS_C_NT_USER_NAME, &name);
    gss_buffer_desc secret = {password.size(), const_cast<char*>(password.data())};
    gss_OID_set_desc mechanisms = {1, &g_ntlm};
    gss_acquire_cred_with_password(&minor, name, &secret, GSS_C_INDEFINITE, &mechanisms,
                                   GSS_C_INITIATE, &m_state->credentials, nullptr, nullptr);
    gss_release_name(&minor, &name);
    std::string service = "HTTP@localhost";
    gss_buffer_desc serviceText = {service.size(), service.data()};
    gss_import_name(&minor, &serviceText, GSS_C_NT_HOSTBASED_SERVICE, &m_state->target);
}

NtlmInitiator::~NtlmInitiator()
{
    OM_uint32 minor = 0;
    if (m_state->context != GSS_C_NO_CONTEXT)
        gss_delete_sec_context(&minor, &m_state->context, GSS_C_NO_BUFFER);
    if (m_state->credentials != GSS_C_NO_CREDENTIAL)
        gss_release_cred(&minor, &m_state->credentials);
    if (m_state->target != GSS_C_NO_NAME)
        gss_release_name(&minor, &m_state->target);
}

bool NtlmInitiator::Step(const std::vector<unsigned char>& input,
                         std::vector<unsigned char>& output)
{
    output.clear();
    if (m_state->credentials == GSS_C_NO_CREDENTIAL)
        return false;
    OM_uint32 minor = 0;
    gss_buffer_desc in = {input.size(), const_cast<unsigned char*>(input.data())};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    OM_uint32 major = gss_init_sec_context(
        &minor, m_state->credentials, &m_state->context, m_state->target, &g_ntlm, 0, 0,
        GSS_C_NO_CHANNEL_BINDINGS, input.empty() ? GSS_C_NO_BUFFER : &in, nullptr, &out, nullptr,
        nullptr);
    const auto* bytes = static_cast<const unsigned char*>(out.value);
    if (out.length)
        output.assign(bytes, bytes + out.length);
    gss_release_buffer(&minor, &out);
    return !GSS_ERROR(major);
}
