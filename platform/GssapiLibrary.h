#pragma once
// The GSSAPI library (with Kerberos under it), loaded when a client first logs in with NTLM
// rather than at the start; most engines never take such a login.
//
// GssapiLibrary.cpp defines the GSSAPI functions that the program calls, each passing the call
// on to the one that a linked library's would reach (a preloaded library still stands in).
// Without the library every call fails with GSS_S_UNAVAILABLE, and the failure is said once on
// standard error.
namespace platform {

// Loads the GSSAPI library (once); whether it is there.
bool LoadGssapi();

} // namespace platform
