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
// Loads a library as the program's own linked libraries are (its names visible to every later
// lookup), binding all its symbols at once. The library's handle, or null with error set.
void* LoadSharedLibrary(const std::string& name, std::string& error);
// The address that a call of the program's would reach for name: a library that the user
// preloads to stand in for another (LD_PRELOAD) goes first, as for a linked library. Or null.
void* GlobalSymbol(const char* name);

// Says on standard error, once for a library that the program loads when first used, that it
// cannot be used: loaded (a function is missing) or not (error), and what fails without it.
void SayLibraryUnusable(const char* file, bool loaded, const std::string& error,
                        const char* consequence);

// Sets function to the module's symbol name, or to null; whether it was there.
template <typename Function>
bool BindSymbol(void* module, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(ModuleSymbol(module, name));
    return function != nullptr;
}

// Sets function to what the program's calls of name reach (GlobalSymbol), or to null; whether
// it was there.
template <typename Function>
bool BindGlobalSymbol(const char* name, Function& function)
{
    function = reinterpret_cast<Function>(GlobalSymbol(name));
    return function != nullptr;
}

} // namespace platform
