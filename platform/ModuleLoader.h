#pragma once
// Shared objects loaded at run time, for parts of the program that many runs never use: a run
// that does not load them never maps their libraries. A loaded module stays loaded until the
// process ends (its libraries may have registered exit handlers).
#include <string>

namespace platform {

// Loads the module at path (a bare file name: from the system's library folders) and binds all its
// symbols at once, so that a missing symbol fails here and not at its first call. The module's
// handle, or null with error set.
void* LoadModule(const std::string& path, std::string& error);
// The address of a module's symbol, or null.
void* ModuleSymbol(void* module, const char* name);

} // namespace platform
