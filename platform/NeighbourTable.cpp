/*
 * Finds the MAC address of an IPv4 neighbour in the text of the kernel's ARP table.
 * ResolveNeighbourMac looks there first and, on a miss, sends a datagram that makes the kernel ask
 * for the address, then polls until the entry turns up or the budget runs out. Each lookup reads
 * the file afresh and leaves the parsing to FindNeighbourMac, which touches no file or socket. The
 * only shared state is the table path, guarded by a mutex.
 */
#include "platform/NeighbourTable.h"

#include "platform/NetAddress.h"
#include "platform/UniqueDescriptor.h"

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

std::mutex g_pathLock;
std::string g_tablePath = "/proc/net/arp";

// Returns a copy made under the lock, so the file is opened and read without holding it.
std::string TablePath()
{
    std::lock_guard<std::mutex> lock(g_pathLock);
    return g_tablePath;
}

// The words are views into the caller's line and last only as long as that text does.
std::vector<std::string_view> SplitBlanks(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

int ParseMac(std::string_view text, MacBytes& mac)
{
    if (text.size() != 17)
        return 0;
    unsigned v[6];
    char tail = 0;
    std::string copy(text);
    // The tail matches only if something follows the sixth group, which makes the count 7:
    // "0:11:22:33:44:55z" has 17 characters too and is refused here.
    if (std::sscanf(copy.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &tail) != 6)
        return 0;
    bool allZero = true;
    for (int i = 0; i < 6; ++i) {
        mac[i] = static_cast<std::uint8_t>(v[i]);
        allZero = allZero && v[i] == 0;
    }
    return allZero ? 0 : 1;
}

} // namespace

int FindNeighbourMac(std::string_view table, std::uint32_t addressNet, MacBytes& mac)
{
    const std::string wanted = platform::FormatIPv4(addressNet);
    size_t pos = table.find('\n'); // the first line holds the column titles
    // pos stands on the newline before the line to read. A last line without a newline sets it to
    // npos, which ends the loop after that line.
    while (pos != std::string_view::npos && pos < table.size()) {
        size_t end = table.find('\n', pos + 1);
        std::string_view line = table.substr(
            pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1);
        pos = end;
        auto words = SplitBlanks(line);
        if (words.size() < 4 || words[0] != wanted)
            continue;
        unsigned long flags = std::strtoul(std::string(words[2]).c_str(), nullptr, 16);
        // An entry still being resolved lacks ATF_COM (0x2): flags 0x0 are skipped, 0x2 and 0x6
        // pass.
        if (!(flags & ATF_COM))
            continue;
        // ParseMac fills its output even for an all-zero address that it refuses, so a local keeps
        // the caller's mac unchanged on failure.
        MacBytes found{};
        if (ParseMac(words[3], found)) {
            mac = found;
            return 1;
        }
    }
    return 0;
}

int LookupNeighbourMac(std::uint32_t addressNet, MacBytes& mac)
{
    std::ifstream in(TablePath());
    if (!in)
        return 0;
    std::ostringstream text;
    text << in.rdbuf();
    return FindNeighbourMac(text.str(), addressNet, mac);
}

void PromptNeighbourResolution(std::uint32_t addressNet)
{
    UniqueDescriptor socketOwner(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = socketOwner.Get();
    if (!socketOwner)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = addressNet;
    // The datagram itself does not matter: sending it needs the neighbour's link address.
    (void)sendto(fd, "", 0, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
                 sizeof(to));
}

int ResolveNeighbourMac(std::uint32_t addressNet, MacBytes& mac, int budgetMs)
{
    if (LookupNeighbourMac(addressNet, mac))
        return 1;
    PromptNeighbourResolution(addressNet);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    // The time is checked before each sleep: a budget of 120 ms reads the table after about 50,
    // 100 and 150 ms, and a budget of 0 ends right after the prompt.
    while (std::chrono::steady_clock::now() < deadline) {
        poll(nullptr, 0, 50);
        if (LookupNeighbourMac(addressNet, mac))
            return 1;
    }
    return 0;
}

void SetNeighbourTablePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_pathLock);
    g_tablePath = path.empty() ? "/proc/net/arp" : path;
}
