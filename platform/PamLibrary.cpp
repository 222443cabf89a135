/*
 * Defines the PAM functions the program calls and forwards them to libpam, which is loaded on
 * first use. LoadPam and the wrappers all go through Pam(), so whichever runs first triggers the
 * load. If the library or one of the functions is missing, the table stays empty and the wrappers
 * return error codes.
 */
#include "platform/PamLibrary.h"

#include <security/pam_appl.h>

#include <mutex>
#include <string>

#include "platform/ModuleLoader.h"

namespace {

constexpr const char* PamLibraryFile = "libpam.so.0";

struct PamFunctions {
    decltype(&pam_start) Start = nullptr;
    decltype(&pam_set_item) SetItem = nullptr;
    decltype(&pam_authenticate) Authenticate = nullptr;
    decltype(&pam_acct_mgmt) AccountManagement = nullptr;
    decltype(&pam_end) End = nullptr;
};

// Every function or none.
const PamFunctions& Pam()
{
    static PamFunctions functions;
    static std::once_flag loaded;
    // Threads that arrive during the load wait here until it is done. Afterwards the table is only
    // read and needs no lock; a failed load is not tried again.
    std::call_once(loaded, [] {
        // Binding goes into a local that is copied only when complete, so LoadPam can judge the
        // whole table by one pointer.
        PamFunctions found;
        platform::CLibraryBinding library(PamLibraryFile, platform::LibraryScope::Global);
        library.Bind("pam_start", found.Start)
            .Bind("pam_set_item", found.SetItem)
            .Bind("pam_authenticate", found.Authenticate)
            .Bind("pam_acct_mgmt", found.AccountManagement)
            .Bind("pam_end", found.End);
        if (library.Complete("no system account logs in")) {
            functions = found;
        }
    });
    return functions;
}

} // namespace

namespace platform {

bool LoadPam() { return Pam().Start != nullptr; }

} // namespace platform

// PAM's own functions, passed on. Hidden: exported, they would be found in place of the
// library's own by the lookups above.
#pragma GCC visibility push(hidden)

int pam_start(const char* service, const char* user, const struct pam_conv* conversation,
              pam_handle_t** handle)
{
    // On failure the handle is set to null, so the caller is not left with an unset pointer.
    if (Pam().Start)
        return Pam().Start(service, user, conversation, handle);
    *handle = nullptr;
    return PAM_ABORT;
}

int pam_set_item(pam_handle_t* handle, int type, const void* item)
{
    return Pam().SetItem ? Pam().SetItem(handle, type, item) : PAM_SYSTEM_ERR;
}

int pam_authenticate(pam_handle_t* handle, int flags)
{
    return Pam().Authenticate ? Pam().Authenticate(handle, flags) : PAM_SYSTEM_ERR;
}

int pam_acct_mgmt(pam_handle_t* handle, int flags)
{
    return Pam().AccountManagement ? Pam().AccountManagement(handle, flags) : PAM_SYSTEM_ERR;
}

int pam_end(pam_handle_t* handle, int status)
{
    return Pam().End ? Pam().End(handle, status) : PAM_SYSTEM_ERR;
}

#pragma GCC visibility pop
