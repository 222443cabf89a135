/*
 * Computes the enabled states of the account editor's controls in two layers: each group of
 * controls first gets one common state, then, if that state is on, some controls are overwritten
 * by their own switches. The returned map holds the same keys for every input.
 */
#include "gui/dialogs/AccountControlStates.h"

namespace {

// Who the account is: the password, addresses and group membership.
constexpr int IdentityControls[] = {1122, 1048, 1124, 1123, 1125, 1171, 1127, 1107};
// What the account may do; a member takes these from its group.
constexpr int SettingControls[] = {1137, 1138, 1142, 1025, 1034, 1040, 1035, 1039,
                                   1032, 1130, 1173, 1164, 1201, 1172, 1113, 1200,
                                   1131, 1214, 1215, 1133, 1174, 1134, 1175, 1176};
constexpr int AsGroupBox = 1128;

} // namespace

std::map<int, bool> AccountControlStates(const AccountSwitches& s)
{
    std::map<int, bool> states;
    states[AsGroupBox] = s.Enable;
    const bool identity = s.Enable && !s.AsGroup;
    for (int id : IdentityControls)
        states[id] = identity;
    if (identity) {
        states[1048] = s.Password;
        states[1123] = s.IPAddress;
        states[1171] = s.MACAddress;
        states[1107] = s.BelongsToGroup;
    }
    // BelongsToGroup counts only while AsGroup is off: with Enable, AsGroup and BelongsToGroup all
    // set, identity is false but settings is true.
    const bool settings = s.Enable && (s.AsGroup || !s.BelongsToGroup);
    for (int id : SettingControls)
        states[id] = settings;
    if (settings) {
        states[1164] = s.WebFilter;
        states[1113] = s.TimeSchedule;
        states[1214] = states[1215] = s.AutoDisable;
        states[1174] = s.LeftTime;
        states[1175] = states[1176] = s.BandwidthQuota;
    }
    return states;
}
