/*
 * Finds out from the environment whether a session bus exists and, if not, sets an address that
 * stops autolaunch.
 */
#include "platform/SessionBus.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform {

namespace {

constexpr const char* ADDRESS_VARIABLE = "DBUS_SESSION_BUS_ADDRESS";
constexpr const char* NO_BUS_ADDRESS = "disabled:";

} // namespace

bool SessionBusConfigured()
{
    const char* address = std::getenv(ADDRESS_VARIABLE);
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    std::error_code error;
    return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

bool DisableSessionBusAutolaunch()
{
    if (SessionBusConfigured())
        return false;
    // Overwriting matters when the variable exists but is empty. A second call returns false,
    // since the address now counts as configured.
    return setenv(ADDRESS_VARIABLE, NO_BUS_ADDRESS, 1) == 0;
}

} // namespace platform
