/*
 * Loads the GUI module on first demand and turns its named entries into typed calls. Both public
 * functions go through GuiEntry, which takes the shared handle from LoadedGuiModule and reports a
 * missing entry; each then applies its own fallback.
 */
#include "shell/GuiPart.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/ExecutablePath.h"
#include "platform/ModuleLoader.h"
#include "shell/GuiPartEntry.h"
#include "shell/WinAppBasic.h"

namespace {

struct GuiModule {
    void* Handle = nullptr;
    std::string Error;
};

// Loaded at most once; the module beside the program file (a link to the program finds the
// module beside its target).
const GuiModule& LoadedGuiModule()
{
    static GuiModule module;
    static std::once_flag loaded;
    // A failed load is not retried: Error stays for later calls to report.
    std::call_once(loaded, [] {
        const std::filesystem::path program(platform::GetExecutablePath());
        const std::string path = (program.parent_path() / GUI_MODULE_FILE).string();
        module.Handle = platform::LoadModule(path, module.Error);
    });
    return module;
}

void* GuiEntry(const char* name)
{
    const GuiModule& module = LoadedGuiModule();
    void* entry = platform::ModuleSymbol(module.Handle, name);
    // Names the entry if the module loaded without it, otherwise gives the load error.
    if (entry == nullptr)
        std::fprintf(stderr, "Tarvixo: the GUI cannot be started (%s)\n",
                     module.Handle ? name : module.Error.c_str());
    return entry;
}

} // namespace

int RunGuiPart(int argc, char** argv)
{
    // The compiler cannot check this cast: GuiRunEntry must match the module's function exactly.
    const auto run = reinterpret_cast<GuiRunEntry>(GuiEntry(GUI_ENTRY_RUN));
    return run ? run(argc, argv) : FinishProcess(1);
}

std::unique_ptr<IUpdaterUi> MakeGuiPartUpdaterUi(int& argc, char** argv)
{
    const auto make = reinterpret_cast<GuiUpdaterUiEntry>(GuiEntry(GUI_ENTRY_UPDATER_UI));
    return make ? make(argc, argv) : nullptr;
}
