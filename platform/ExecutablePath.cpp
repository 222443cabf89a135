/*
 * Reads the kernel's /proc/self/exe link, turning an error into an empty string.
 */
#include "platform/ExecutablePath.h"

#include <filesystem>

namespace platform {

std::string GetExecutablePath()
{
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

} // namespace platform
