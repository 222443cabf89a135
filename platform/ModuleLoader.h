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
// How a library loaded when first used is bound: on its own (its names reach only the lookups
// made through it), or as the program's linked libraries are (its names visible to every later
// lookup, and a library that the user preloads to stand in for it, LD_PRELOAD, goes first).
enum class LibraryScope { Own, Global };

// Loads a library (all its symbols bound at once, so that a missing one fails here and not at
// its first call) and binds the functions the program uses of it, all or none:
//     CLibraryBinding library("libfoo.so.1", LibraryScope::Own);
//     library.Bind("foo_open", found.Open).Bind("foo_close", found.Close);
//     if (library.Complete("nothing is foo'd")) functions = found;
// A loaded library stays loaded until the process ends (it may have registered exit handlers).
class CLibraryBinding {
public:
    CLibraryBinding(const char* file, LibraryScope scope);

    // Sets function to the library's symbol name; once one is missing the rest stay unbound.
    template <typename Function>
    CLibraryBinding& Bind(const char* name, Function& function)
    {
        void* address = m_complete ? Symbol(name) : nullptr;
        function = reinterpret_cast<Function>(address);
        m_complete = address != nullptr;
        return *this;
    }
    // Whether the library loaded and had every function bound; otherwise says on standard error
    // that it cannot be used, and what fails without it (consequence).
    bool Complete(const char* consequence) const;

private:
    void* Symbol(const char* name) const;

    const char* m_file;
    LibraryScope m_scope;
    std::string m_error; // before m_library: the load writes it
    void* m_library;
    bool m_complete;
};

} // namespace platform
