#pragma once
// Which controls of the account editor can be used, as a function of its check boxes: the
// identity controls follow "As Group", the settings follow "Belongs to Group", each list or
// field follows its own switch, and everything but the name and the outgoing address follows
// "Enable". Keys are the editor's control numbers.
#include <map>

struct AccountSwitches {
    bool Enable = true;
    bool AsGroup = false;
    bool BelongsToGroup = false;
    bool Password = false;
    bool IPAddress = false;
    bool MACAddress = false;
    bool WebFilter = false;
    bool TimeSchedule = false;
    bool AutoDisable = false;
    bool LeftTime = false;
    bool BandwidthQuota = false;
};

// Every control the switches decide, with whether it is enabled.
std::map<int, bool> AccountControlStates(const AccountSwitches& switches);
