/*
 * Runs the session bus check and the switch-off of autolaunch against combinations of the bus
 * address variable and the runtime folder. For each case RuntimeFolder builds a folder on disk,
 * the two environment variables are set or unset to match, and the address left afterwards is
 * compared. Both variables belong to the whole process, so every case sets or unsets both and
 * inherits nothing from the one before.
 */
#include "platform/SessionBus.h"
#include "platform/EnvGuard.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A runtime folder whose "bus" is a listening socket, a plain file, or missing.
enum class Bus { Socket, File, None };

// Sets socketFd only for Bus::Socket; otherwise the caller's -1 stays. The caller closes the
// descriptor and removes the folder.
std::string RuntimeFolder(Bus bus, int& socketFd)
{
    // Cases with the same kind of bus share this path, so leftovers are removed first; bind would
    // fail on an existing socket file.
    const std::string folder = ::testing::TempDir() + "/session-bus-" + std::to_string(getpid()) +
                               "-" + std::to_string(int(bus));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/bus";
    if (bus == Bus::File)
        std::ofstream(path) << "not a socket";
    if (bus == Bus::Socket) {
        socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(0, bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    }
    return folder;
}

// A bare X session has neither an address nor the user's bus socket: the GUI says there is no
// bus rather than have one started; any bus that is there is left as it is.
TEST(SessionBusTest, AutolaunchIsDisabledOnlyWhereNoBusIsThere)
{
    struct Case {
        const char* meaning;
        const char* address; // null: unset
        Bus bus;
        bool runtimeSet;
        bool configured;
    } cases[] = {
        {"address given", "unix:path=/run/user/1000/bus", Bus::None, true, true},
        {"user bus socket", nullptr, Bus::Socket, true, true},
        {"empty address, user bus socket", "", Bus::Socket, true, true},
        {"bare X session", nullptr, Bus::None, true, false},
        {"no runtime folder", nullptr, Bus::None, false, false},
        {"a file named bus is no bus", nullptr, Bus::File, true, false},
        {"empty address and nothing else", "", Bus::None, true, false},
    };
    EnvGuard address("DBUS_SESSION_BUS_ADDRESS");
    EnvGuard runtime("XDG_RUNTIME_DIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        int socketFd = -1;
        const std::string folder = RuntimeFolder(c.bus, socketFd);
        // Null and "" are different cases: one removes the variable, the other leaves it present
        // but empty.
        if (c.address)
            setenv("DBUS_SESSION_BUS_ADDRESS", c.address, 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (c.runtimeSet)
            setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        // Asked before the call below, which changes the address that this answer depends on.
        EXPECT_EQ(c.configured, platform::SessionBusConfigured());
        EXPECT_EQ(!c.configured, platform::DisableSessionBusAutolaunch());
        const char* after = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // The "<unset>" text keeps an unset variable apart from an empty one, and avoids building
        // a string from null.
        if (c.configured)
            EXPECT_EQ(c.address ? std::string(c.address) : std::string("<unset>"),
                      after ? std::string(after) : std::string("<unset>"));
        else
            EXPECT_STREQ("disabled:", after);
        if (socketFd >= 0)
            close(socketFd);
        // Closing the socket leaves its file behind; it goes with the folder.
        std::filesystem::remove_all(folder);
    }
}

} // namespace
