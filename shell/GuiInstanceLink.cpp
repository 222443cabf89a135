/*
 * Finds the other live GUI processes by listing the "gui." sockets and asking each for its program
 * path, then sends one-line commands to those that match. Nothing is cached: each public call
 * except GuiInstanceSocketPath scans again, so a socket whose owner gives no answer drops out.
 */
#include "shell/GuiInstanceLink.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/ExecutablePath.h"
#include "platform/LocalMessage.h"
#include "platform/ProcessControl.h"

namespace {

constexpr int REPLY_TIMEOUT_MS = 2000;

std::string OwnProgramPath()
{
    // Links are resolved so that a start through a link still compares equal; when that fails, the
    // unresolved path serves.
    std::error_code error;
    const std::string path = platform::GetExecutablePath();
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    return error ? path : canonical.string();
}

} // namespace

std::string GuiInstanceSocketPath(long pid)
{
    const std::string folder = platform::LocalMessageFolder();
    return folder.empty() ? std::string() : folder + "/gui." + std::to_string(pid) + ".sock";
}

std::vector<std::string> FindRunningGuis()
{
    std::vector<std::string> running;
    const std::string folder = platform::LocalMessageFolder();
    if (folder.empty())
        return running;
    // Without this exclusion a GUI would find itself and could ask itself to exit.
    const std::string own = GuiInstanceSocketPath(static_cast<long>(platform::CurrentProcessId()));
    const std::string program = OwnProgramPath();
    for (const std::string& socket : platform::ListSockets(folder, "gui.")) {
        if (socket == own)
            continue;
        std::string path;
        // File names on Linux differ by case: the comparison is exact.
        if (platform::SendLocalMessage(socket, "PATH", path, REPLY_TIMEOUT_MS) && path == program)
            running.push_back(socket);
    }
    return running;
}

bool ActivateRunningGui()
{
    for (const std::string& socket : FindRunningGuis()) {
        std::string reply;
        // Any answer counts here, while SendNoticeToRunningGuis insists on "OK".
        if (platform::SendLocalMessage(socket, "ACTIVATE", reply, REPLY_TIMEOUT_MS))
            return true;
    }
    return false;
}

void RequestRunningGuisToExit(int timeoutMs)
{
    // Listed once, before sending: a GUI that has ended could not be found again to wait for.
    const std::vector<std::string> running = FindRunningGuis();
    for (const std::string& socket : running) {
        std::string reply;
        platform::SendLocalMessage(socket, "APP_EXIT", reply, REPLY_TIMEOUT_MS);
    }
    // One deadline covers all sockets: of 3000 ms, if the first takes 2000, the second has 1000
    // left. Sending the requests comes on top.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (const std::string& socket : running) {
        std::error_code error;
        while (std::filesystem::exists(socket, error) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool SendNoticeToRunningGuis(const std::string& text)
{
    // One line per request: a line break in the text would end it early.
    std::string line = "NOTICE " + text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    bool taken = false;
    // No early return, so every GUI gets the notice.
    for (const std::string& socket : FindRunningGuis()) {
        std::string reply;
        if (platform::SendLocalMessage(socket, line, reply, REPLY_TIMEOUT_MS) && reply == "OK")
            taken = true;
    }
    return taken;
}
