#include "platform/ModuleLoader.h"

#include <dlfcn.h>

namespace platform {

void* LoadModule(const std::string& path, std::string& error)
{
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* text = dlerror();
        error = text ? text : "cannot load " + path;
    }
    return module;
}

void* ModuleSymbol(void* module, const char* name)
{
    return module == nullptr ? nullptr : dlsym(module, name);
}

void* LoadSharedLibrary(const std::string& name, std::string& error)
{
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) {
        const char* text = dlerror();
        error = text ? text : "cannot load " + name;
    }
    return library;
}

void* GlobalSymbol(const char* name) { return dlsym(RTLD_DEFAULT, name); }

} // namespace platform
