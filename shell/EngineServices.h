#pragma once
// Engine service control: starts, stops and reconfigures every service of the engine in one
// fixed order and answers the control commands of the GUI and the command-line modes.
//
// A service takes part by one row in the table of EngineServices.cpp (see EngineServiceEntry).
#include <cstdint>
#include <string>
#include <vector>

#include "core/ServiceControl.h"

struct SettingsData;

enum class EngineServiceRole {
    Base,  // housekeeping and account service: started first, stopped last, never re-applied
    Proxy, // everything else: re-applied by ApplyServiceConfiguration
};

struct EngineServiceEntry {
    CServiceBasic* Service;
    EngineServiceRole Role;
    // Whether the settings enable it; null: always.
    int (*Enabled)(const SettingsData&);
    // Its listening port; null: a pool task (port 0).
    int (*Port)(const SettingsData&);
    // Text reported when it cannot start; null: failures are not reported.
    const char* FailureText;
    // Its own start (1 started, 0 failed, -p the port p failed); null: CServiceBasic::Start.
    // Such a service is stopped and started again by every ApplyServiceConfiguration.
    int (*OwnStart)(const SettingsData&);
    // Where Port comes from in Tarvixo.ini, for messages; null for a pool task.
    const char* PortSection;
    const char* PortKey;
    // Its name in the journal ("HTTP proxy").
    const char* Name;
    // The UDP port that OwnStart binds, for its journal line and for its failure's reason and
    // holder; 0: none.
    int DatagramPort = 0;
};

// The rows in start order (the table of EngineServices.cpp).
const std::vector<EngineServiceEntry>& EngineServiceTable();

int StartAllServices();
int StopAllServices();
int ApplyServiceConfiguration();
long DispatchControlCommand(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                            const std::string* text, std::string* reply);

// The CTRL_CONNECTION_LIST text: one FormatConnectionListLine per client address.
std::string BuildConnectionList();

// The dispatcher that g_ServiceControl runs commands through.
IControlDispatcher& EngineDispatcher();
