#pragma once
// libcrypto, loaded when it is first used rather than at the start: mapped and relocated it
// costs an idle engine about 400 KiB of private memory, and only logins (upstream NTLM, the
// control channel), signature checks of updates and the web cache's keys need it.
//
// CryptoLibrary.cpp defines the libcrypto functions that the program calls, each passing the
// call on to the library it loads on the first call; callers include OpenSSL's headers and call
// them as usual. Without the library every call fails as libcrypto's own calls fail (null
// results, 0 for success flags, zeroed outputs), and the failure is said once on standard
// error. Wiping memory and comparing in constant time never load it.
namespace platform {

// Loads libcrypto (once); whether it is there.
bool LoadCrypto();

} // namespace platform
