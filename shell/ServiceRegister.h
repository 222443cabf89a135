#pragma once
// The housekeeping service: while the proxy services run it dials once at start (when so
// configured) and keeps the list of local addresses current. Its running flag is the engine's
// "services started" state.
#include <functional>

#include "core/ServiceBasic.h"

struct SettingsData;

class CServiceRegister : public CServiceBasic {
public:
    ~CServiceRegister() override;
    int HandleConnection(ConnectionSlot* slot) override;
    const char* ServiceName() const override { return "Housekeeping"; }

    // The start-up dial ([Dial] DialWhenStartup): CServiceDialUp::Dial of [Dial] EntrySelected
    // unless another is installed (tests); an empty function restores it.
    static void SetStartupDialer(std::function<void(const SettingsData&)> dialer);
    // The address refresh (default: g_Settings.DetectLocalAddresses(AutoDetect)).
    static void SetAddressRefresher(std::function<void(int autoDetect)> refresher);
    // Time between refreshes (default a minute).
    static void SetRefreshIntervalMs(int ms);
};

extern CServiceRegister g_ServiceRegister;
