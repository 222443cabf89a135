/*
 * Opens shared objects with every symbol resolved at load time and looks up functions in them.
 * CLibraryBinding loads in its constructor, Bind clears m_complete at the first missing name, and
 * Complete reports the outcome. Handles are never closed.
 */
#include "platform/ModuleLoader.h"

#include <dlfcn.h>

#include <cstdio>

namespace platform {

namespace {

void* Open(const std::string& path, int scope, std::string& error)
{
    void* module = dlopen(path.c_str(), RTLD_NOW | scope);
    if (module == nullptr) {
        const char* text = dlerror();
        error = text ? text : "cannot load " + path;
    }
    return module;
}

} // namespace

void* LoadModule(const std::string& path, std::string& error)
{
    return Open(path, RTLD_LOCAL, error);
}

void* ModuleSymbol(void* module, const char* name)
{
    // A null handle must not reach dlsym: glibc takes it as RTLD_DEFAULT and would search the
    // whole program.
    return module == nullptr ? nullptr : dlsym(module, name);
}

// Members initialise in declaration order, so m_error exists before Open writes to it.
CLibraryBinding::CLibraryBinding(const char* file, LibraryScope scope)
    : m_file(file), m_scope(scope), m_error(),
      m_library(Open(file, scope == LibraryScope::Global ? RTLD_GLOBAL : RTLD_LOCAL, m_error)),
      m_complete(m_library != nullptr)
{
}

// Bind calls this only while m_complete holds, so m_library is not null here.
void* CLibraryBinding::Symbol(const char* name) const
{
    // A global library's names are looked up as a call of the program's would find them.
    return m_scope == LibraryScope::Global ? dlsym(RTLD_DEFAULT, name) : dlsym(m_library, name);
}

bool CLibraryBinding::Complete(const char* consequence) const
{
    if (!m_complete)
        std::fprintf(stderr, "Tarvixo: %s cannot be used (%s); %s\n", m_file,
                     m_library != nullptr ? "a function is missing" : m_error.c_str(), consequence);
    return m_complete;
}

} // namespace platform
