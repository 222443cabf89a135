#pragma once
// What the windows ask of the engine, one function per control command. The link in force is
// a hook (Hooks().Engine): the real one speaks the control channel, tests put a stand-in there.
// Each answer is the engine's reply number, 0 when the channel is down or no reply came within
// the reply timeout.
#include <string>

class IEngineLink {
public:
    virtual ~IEngineLink() = default;

    // The proxy services: started, stopped, or started and stopped as the settings now say.
    virtual long StartServices() = 0;
    virtual long StopServices() = 0;
    virtual long ApplyServices() = 0;
    // The engine loads the settings file again.
    virtual long ReloadSettings() = 0;
    // The engine loads the account file again.
    virtual long AccountsChanged() = 0;
    // The engine writes its traffic counts, or the users' remaining times, to their files.
    virtual long SaveTraffic() = 0;
    virtual long SaveLeftTime() = 0;
    // The engine ends: its control channel stops.
    virtual long ShutdownEngine() = 0;

    // 1 the services run, 2 only the account service runs, 0 stopped.
    virtual long GetState() = 0;
    // Open client connections, and users with at least one.
    virtual long GetConnectionCount() = 0;
    virtual long GetUserCount() = 0;
    // Bytes of the last second over all users (a 32-bit count).
    virtual long GetBandwidth() = 0;
    // One account's open connections, bytes of the last second and kilobytes so far.
    virtual long GetUserConnections(const std::string& user) = 0;
    virtual long GetUserBandwidth(const std::string& user) = 0;
    virtual long GetUserTrafficTotalKb(const std::string& user) = 0;
    // Asks for the connection list without waiting: it arrives as an engine event.
    virtual void RequestConnectionList() = 0;
};
