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
    return module == nullptr ? nullptr : dlsym(module, name);
}

void* LoadSharedLibrary(const std::string& name, std::string& error)
{
    return Open(name, RTLD_GLOBAL, error);
}

void* GlobalSymbol(const char* name) { return dlsym(RTLD_DEFAULT, name); }

void SayLibraryUnusable(const char* file, bool loaded, const std::string& error,
                        const char* consequence)
{
    std::fprintf(stderr, "Tarvixo: %s cannot be used (%s); %s\n", file,
                 loaded ? "a function is missing" : error.c_str(), consequence);
}

} // namespace platform
