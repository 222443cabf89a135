#pragma once
// Random bytes from the kernel's generator, for keys and nonces. The engine draws them at start
// (its control key), where OpenSSL's generator would first have to set itself up: its
// providers, tables and locks stay in memory for the whole run.
#include <cstddef>

namespace platform {

// Fills bytes with length random bytes (waiting, at boot, until the kernel's generator is
// seeded). false when the kernel gave none.
bool FillSystemRandom(unsigned char* bytes, std::size_t length);

} // namespace platform
