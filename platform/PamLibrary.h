#pragma once
// libpam, loaded when a system account first logs in rather than at the start (with the audit
// and capability libraries under it); most engines never check a system password.
//
// PamLibrary.cpp defines the PAM functions that the program calls, each passing the call on to
// the one that a linked libpam's would reach (a library preloaded to stand in for PAM still
// takes the calls). Without the library every call fails with PAM_SYSTEM_ERR (PAM_ABORT for
// pam_start), and the failure is said once on standard error.
namespace platform {

// Loads libpam (once); whether it is there.
bool LoadPam();

} // namespace platform
