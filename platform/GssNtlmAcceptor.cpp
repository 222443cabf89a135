#include "platform/GssNtlmAcceptor.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

// 1.3.6.1.4.1.311.2.2.10, the NTLM security mechanism.
unsigned char g_ntlmOidBytes[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0a};
gss_OID_desc g_ntlmOid = {sizeof(g_ntlmOidBytes), g_ntlmOidBytes};

// The acceptor's credentials hold no secret of their own (the mechanism looks users up when a
// handshake ends), so one handle serves every handshake. Acquiring and releasing them per
// handshake loses memory inside the mechanism each time.
std::mutex g_credentialsLock;
gss_cred_id_t g_credentials = GSS_C_NO_CREDENTIAL;

gss_cred_id_t AcceptorCredentials()
{
    std::lock_guard<std::mutex> lock(g_credentialsLock);
    if (g_credentials == GSS_C_NO_CREDENTIAL) {
        OM_uint32 minor = 0;
        gss_OID_set_desc mechanisms = {1, &g_ntlmOid};
        gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
        OM_uint32 major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechanisms,
                                           GSS_C_ACCEPT, &credentials, nullptr, nullptr);
        if (!GSS_ERROR(major))
            g_credentials = credentials;
    }
    return g_credentials;
}

constexpr std::size_t kVersionFieldSize = 8;
const unsigned char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

// Where a message type's fixed header ends without the version field, and where the offsets
// of its payload fields lie (each field's length is the 16-bit word 4 bytes before).
struct MessageLayout {
    unsigned char type;
    std::size_t headerSize;
    std::vector<std::size_t> offsetPositions;
};

const MessageLayout kLayouts[] = {
    {1, 32, {20, 28}},                 // NEGOTIATE: domain, workstation
    {3, 64, {16, 24, 32, 40, 48, 56}}, // AUTHENTICATE: LM, NT, domain, user, host, session key
};

std::uint32_t Read32(const std::vector<unsigned char>& m, std::size_t at)
{
    return m[at] | m[at + 1] << 8 | m[at + 2] << 16 | static_cast<std::uint32_t>(m[at + 3]) << 24;
}

void Write32(std::vector<unsigned char>& m, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        m[at + i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

} // namespace

std::vector<unsigned char> CGssNtlmAcceptor::WithVersionField(const unsigned char* token,
                                                              std::size_t length)
{
    std::vector<unsigned char> message;
    if (token)
        message.assign(token, token + length);
    if (!token || length < 12 || std::memcmp(token, kSignature, sizeof kSignature) != 0)
        return message;
    for (const MessageLayout& layout : kLayouts) {
        if (token[8] != layout.type || Read32(message, 8) != layout.type)
            continue;
        if (length < layout.headerSize)
            return message; // too short for its own header
        // Without the version field the payload starts right after the header; a message with
        // no payload at all lacks the field when it ends with its header.
        std::uint32_t payload = UINT32_MAX;
        for (std::size_t at : layout.offsetPositions) {
            std::uint32_t fieldLength = message[at - 4] | message[at - 3] << 8;
            std::uint64_t end = std::uint64_t{Read32(message, at)} + fieldLength;
            if (fieldLength == 0)
                continue;
            if (end > length)
                return message; // a field outside the message
            payload = std::min(payload, Read32(message, at));
        }
        bool lacksField =
            payload == UINT32_MAX ? length == layout.headerSize : payload == layout.headerSize;
        if (!lacksField)
            return message;
        for (std::size_t at : layout.offsetPositions) {
            std::uint32_t offset = Read32(message, at);
            if (offset >= layout.headerSize && offset <= length)
                Write32(message, at, offset + kVersionFieldSize);
        }
        message.insert(message.begin() + static_cast<std::ptrdiff_t>(layout.headerSize),
                       kVersionFieldSize, 0);
        return message;
    }
    return message;
}

struct CGssNtlmAcceptor::State {
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    std::string peer;
};

CGssNtlmAcceptor::CGssNtlmAcceptor() : m_state(std::make_unique<State>()) {}

CGssNtlmAcceptor::~CGssNtlmAcceptor() { Reset(); }

void CGssNtlmAcceptor::Reset()
{
    OM_uint32 minor = 0;
    if (m_state->context != GSS_C_NO_CONTEXT)
        gss_delete_sec_context(&minor, &m_state->context, GSS_C_NO_BUFFER);
    m_state->context = GSS_C_NO_CONTEXT;
    m_state->peer.clear();
}

CGssNtlmAcceptor::StepResult CGssNtlmAcceptor::Step(const unsigned char* token, std::size_t length,
                                                    std::vector<unsigned char>& output)
{
    output.clear();
    OM_uint32 minor = 0;
    if (!token || length == 0)
        return Failed;
    gss_cred_id_t credentials = AcceptorCredentials();
    if (credentials == GSS_C_NO_CREDENTIAL)
        return Failed;
    std::vector<unsigned char> message = WithVersionField(token, length);
    gss_buffer_desc input = {message.size(), message.data()};
    gss_buffer_desc reply = GSS_C_EMPTY_BUFFER;
    gss_name_t source = GSS_C_NO_NAME;
    OM_uint32 major = gss_accept_sec_context(&minor, &m_state->context, credentials, &input,
                                             GSS_C_NO_CHANNEL_BINDINGS, &source, nullptr, &reply,
                                             nullptr, nullptr, nullptr);
    if (reply.length > 0) {
        const auto* bytes = static_cast<const unsigned char*>(reply.value);
        output.assign(bytes, bytes + reply.length);
    }
    gss_release_buffer(&minor, &reply);
    if (GSS_ERROR(major)) {
        if (source != GSS_C_NO_NAME)
            gss_release_name(&minor, &source);
        output.clear();
        Reset();
        return Failed;
    }
    if (major & GSS_S_CONTINUE_NEEDED) {
        if (source != GSS_C_NO_NAME)
            gss_release_name(&minor, &source);
        return ContinueNeeded;
    }
    m_state->peer.clear();
    if (source != GSS_C_NO_NAME) {
        gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
        if (!GSS_ERROR(gss_display_name(&minor, source, &name, nullptr)) && name.length > 0)
            m_state->peer.assign(static_cast<const char*>(name.value), name.length);
        while (!m_state->peer.empty() && m_state->peer.back() == '\0')
            m_state->peer.pop_back(); // some mechanisms count the terminator
        gss_release_buffer(&minor, &name);
        gss_release_name(&minor, &source);
    }
    return Complete;
}

std::string CGssNtlmAcceptor::PeerName() const { return m_state->peer; }
