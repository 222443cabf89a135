/*
 * Returns a table of capture-free lambdas that pass each call of the account service on to the
 * engine's global objects and static functions, so an engine object is touched when a hook runs
 * and not while the table is built.
 */
#include "accounts/ServiceAccountDefaults.h"

#include <chrono>
#include <thread>

#include "accounts/MacAddress.h"
#include "accounts/UserAuth.h"
#include "core/ConnectionPool.h"
#include "core/ControlProtocol.h"
#include "core/ServiceControl.h"
#include "core/ServiceDialUp.h"

ServiceAccountHooks DefaultServiceAccountHooks()
{
    ServiceAccountHooks hooks;
    hooks.LookupMac = [](std::uint32_t address) {
        std::string mac;
        // Only mac carries the outcome to the caller; it stays empty if the lookup writes nothing.
        GetMacAddress(address, mac, 100, "");
        return mac;
    };
    hooks.CheckSystemLogon = [](const std::string& domain, const std::string& user,
                                const std::string& password) {
        CUserAuth auth;
        return auth.CheckWindowsLogon(domain, user, password, 1);
    };
    hooks.IsDialConnected = [] { return CServiceDialUp::IsConnected(); };
    hooks.Dial = [](const std::string& entry, const std::string& user,
                    const std::string& password) {
        std::string errText;
        // The error text is dropped here, so callers learn of a failed dial only through the
        // return value.
        return CServiceDialUp::Dial(entry, "", user, password, &errText);
    };
    hooks.Sleep = [](int milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    };
    hooks.NotifyAccountsChanged = [] {
        g_ServiceControl.SendEvent(0, CTRL_ACCOUNTS_CHANGED, 0, 0);
    };
    hooks.IsSlotAlive = [](const ConnectionSlot& slot) { return g_ConnectionPool.IsAlive(slot); };
    hooks.SendToSlot = [](const ConnectionSlot& slot, const std::string& bytes) {
        return g_ConnectionPool.SendIfAlive(slot, bytes);
    };
    hooks.KillSlot = [](const ConnectionSlot& slot) {
        g_ConnectionPool.KillByPeer(&slot);
        // The answer is 1 whether or not the pool still had a connection to kill.
        return 1;
    };
    return hooks;
}
