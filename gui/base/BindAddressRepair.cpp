#include "gui/base/BindAddressRepair.h"

#include "gui/base/GuiHooks.h"
#include "shell/BindAddressCheck.h"

int RepairBindAddresses(const std::vector<std::uint32_t>& hostAddresses)
{
    BindAddressNotices engine;
    engine.AccountsChanged = [] { EngineLink().AccountsChanged(); };
    engine.SettingsChanged = [] { EngineLink().ReloadSettings(); };
    return CheckBindAddresses(1, hostAddresses, engine);
}
