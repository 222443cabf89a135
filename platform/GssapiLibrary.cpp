/*
 * Forwards six GSSAPI calls to function pointers looked up in the Kerberos library while the
 * program runs. Each forwarder goes through Gssapi(), whose first call, from whichever thread,
 * loads the library and fills one table shared by the whole process. After that the table does not
 * change, so reads need no lock. No call has to come first: LoadGssapi only triggers the same load
 * early and reports its result.
 */
#include "platform/GssapiLibrary.h"

#include <gssapi/gssapi.h>

#include <mutex>
#include <string>

#include "platform/ModuleLoader.h"

namespace {

constexpr const char* GssapiLibraryFile = "libgssapi_krb5.so.2";

struct GssapiFunctions {
    // The types come from the header's own declarations, so a forwarder that passes the wrong
    // arguments does not compile.
    decltype(&gss_acquire_cred) AcquireCredentials = nullptr;
    decltype(&gss_accept_sec_context) AcceptContext = nullptr;
    decltype(&gss_delete_sec_context) DeleteContext = nullptr;
    decltype(&gss_display_name) DisplayName = nullptr;
    decltype(&gss_release_buffer) ReleaseBuffer = nullptr;
    decltype(&gss_release_name) ReleaseName = nullptr;
};

// Every function or none.
const GssapiFunctions& Gssapi()
{
    static GssapiFunctions functions;
    static std::once_flag loaded;
    // Threads that arrive during the first load wait here until it is over. A failed load counts
    // as done too: the table stays null and later calls do not try again.
    std::call_once(loaded, [] {
        // The lookups write to a local copy, which reaches the shared table only when the set is
        // complete. A library that lacks one function therefore leaves all six pointers null.
        GssapiFunctions found;
        platform::CLibraryBinding library(GssapiLibraryFile, platform::LibraryScope::Global);
        library.Bind("gss_acquire_cred", found.AcquireCredentials)
            .Bind("gss_accept_sec_context", found.AcceptContext)
            .Bind("gss_delete_sec_context", found.DeleteContext)
            .Bind("gss_display_name", found.DisplayName)
            .Bind("gss_release_buffer", found.ReleaseBuffer)
            .Bind("gss_release_name", found.ReleaseName);
        if (library.Complete("no NTLM login is checked")) {
            functions = found;
        }
    });
    return functions;
}

// The minor status is zeroed because no mechanism ran that could have set one. Callers may pass
// null for it.
OM_uint32 Unavailable(OM_uint32* minor)
{
    if (minor)
        *minor = 0;
    return GSS_S_UNAVAILABLE;
}

} // namespace

namespace platform {

// One pointer stands for all six, since they are set together or not at all.
bool LoadGssapi() { return Gssapi().AcquireCredentials != nullptr; }

} // namespace platform

// The GSSAPI's own functions, passed on. Hidden: exported, they would be found in place of the
// library's own by the lookups above.
#pragma GCC visibility push(hidden)

OM_uint32 gss_acquire_cred(OM_uint32* minor, gss_name_t name, OM_uint32 time,
                           gss_OID_set mechanisms, gss_cred_usage_t usage,
                           gss_cred_id_t* credentials, gss_OID_set* actualMechanisms,
                           OM_uint32* timeLeft)
{
    if (!Gssapi().AcquireCredentials)
        return Unavailable(minor);
    return Gssapi().AcquireCredentials(minor, name, time, mechanisms, usage, credentials,
                                       actualMechanisms, timeLeft);
}

// When the library is not there, only minor is written. The context, source name and output buffer
// keep what the caller put in them, so they must be initialised before the call.
OM_uint32 gss_accept_sec_context(OM_uint32* minor, gss_ctx_id_t* context, gss_cred_id_t credentials,
                                 gss_buffer_t input, gss_channel_bindings_t bindings,
                                 gss_name_t* source, gss_OID* mechanism, gss_buffer_t output,
                                 OM_uint32* flags, OM_uint32* timeLeft, gss_cred_id_t* delegated)
{
    if (!Gssapi().AcceptContext)
        return Unavailable(minor);
    return Gssapi().AcceptContext(minor, context, credentials, input, bindings, source, mechanism,
                                  output, flags, timeLeft, delegated);
}

OM_uint32 gss_delete_sec_context(OM_uint32* minor, gss_ctx_id_t* context, gss_buffer_t output)
{
    return Gssapi().DeleteContext ? Gssapi().DeleteContext(minor, context, output)
                                  : Unavailable(minor);
}

OM_uint32 gss_display_name(OM_uint32* minor, gss_name_t name, gss_buffer_t output, gss_OID* type)
{
    return Gssapi().DisplayName ? Gssapi().DisplayName(minor, name, output, type)
                                : Unavailable(minor);
}

OM_uint32 gss_release_buffer(OM_uint32* minor, gss_buffer_t buffer)
{
    return Gssapi().ReleaseBuffer ? Gssapi().ReleaseBuffer(minor, buffer) : Unavailable(minor);
}

OM_uint32 gss_release_name(OM_uint32* minor, gss_name_t* name)
{
    return Gssapi().ReleaseName ? Gssapi().ReleaseName(minor, name) : Unavailable(minor);
}

#pragma GCC visibility pop
