/*
 * Counts and checks an address range, then probes it on detached worker threads. Start fills one
 * State and shares it with the workers, which draw offsets from its atomic counter until the range
 * is used up or the scan is stopped. Handlers run under ReportLock, and Stop takes the same lock
 * to set Cancelled, so it waits for a handler under way but not for a probe. A handler must
 * therefore not call Stop on its own scan.
 */
#include "accounts/AddressScan.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "accounts/MacAddress.h"
#include "platform/NetAddress.h"

namespace {

std::atomic<int> g_liveWorkers{0};

} // namespace

struct CAddressScan::State {
    Probe ProbeHost;
    FoundHandler OnFound;
    ProgressHandler OnProgress;
    std::uint32_t LowHost = 0;
    int Count = 0;
    std::atomic<int> NextOffset{0};
    std::atomic<int> Finished{0};
    // Held while a handler runs, so that Stop returns only when no handler is under way and
    // none follows.
    std::mutex ReportLock;
    bool Cancelled = false; // under ReportLock
    // Read without the lock before each new probe, so a stopped scan begins no more of them;
    // Cancelled decides whether a finished probe may still report.
    std::atomic<bool> CancelRequested{false};
};

int ScanAddressCount(std::uint32_t lowHost, std::uint32_t highHost, int maxCount)
{
    if (highHost < lowHost)
        return 0;
    // Counted in 64 bits, because the full IPv4 range holds 4294967296 addresses and would wrap to
    // 0 in 32.
    const std::uint64_t count = std::uint64_t(highHost) - lowHost + 1;
    return count > std::uint64_t(maxCount) ? 0 : static_cast<int>(count);
}

bool IsRangeOnHostNetworks(std::uint32_t lowHost, std::uint32_t highHost,
                           const std::vector<platform::HostIPv4Interface>& networks)
{
    for (const platform::HostIPv4Interface& network : networks) {
        const std::uint32_t mask = platform::HostOrderIPv4(network.Netmask);
        const std::uint32_t base = platform::HostOrderIPv4(network.Address) & mask;
        // With a contiguous mask, both ends in one network put everything between them there too.
        if ((lowHost & mask) == base && (highHost & mask) == base)
            return true;
    }
    return false;
}

bool CAddressScan::QueryHost(std::uint32_t addressNet, std::string& mac, std::string& computerName)
{
    return QueryMacAddress(addressNet, mac, computerName, 1000, "") != 0;
}

CAddressScan::CAddressScan(Probe probe, int maxParallel)
    : m_probe(std::move(probe)), m_maxParallel(maxParallel < 1 ? 1 : maxParallel)
{
}

CAddressScan::~CAddressScan() { Stop(); }

int CAddressScan::LiveWorkers() { return g_liveWorkers.load(); }

void CAddressScan::Start(std::uint32_t lowHost, int count, FoundHandler onFound,
                         ProgressHandler onProgress)
{
    Stop();
    if (count < 1)
        return;
    auto state = std::make_shared<State>();
    state->ProbeHost = m_probe;
    state->OnFound = std::move(onFound);
    state->OnProgress = std::move(onProgress);
    state->LowHost = lowHost;
    state->Count = count;
    m_state = state;
    int started = 0;
    for (int i = 0; i < std::min(count, m_maxParallel); ++i) {
        try {
            // Counted before the thread exists, so the worker's own decrement cannot come first; a
            // failed start takes it back below.
            ++g_liveWorkers;
            std::thread(&CAddressScan::Work, state).detach();
            ++started;
        } catch (const std::system_error&) {
            --g_liveWorkers;
            // The workers already started share the offset counter and cover the whole range
            // between them.
            break;
        }
    }
    // Without any worker nothing would ever finish: report the scan as done.
    if (started == 0) {
        std::lock_guard<std::mutex> lock(state->ReportLock);
        state->Finished = count;
        if (state->OnProgress)
            state->OnProgress(count, count);
    }
}

void CAddressScan::Work(const std::shared_ptr<State>& state)
{
    for (;;) {
        if (state->CancelRequested)
            break;
        // Gives each offset to one worker: with Count 3 the draws 0, 1 and 2 are probed, and a
        // draw of 3 or more ends its worker.
        const int offset = state->NextOffset.fetch_add(1);
        if (offset >= state->Count)
            break;
        Found found;
        found.AddressNet =
            platform::NetOrderIPv4(state->LowHost + static_cast<std::uint32_t>(offset));
        const bool answered = state->ProbeHost(found.AddressNet, found.Mac, found.ComputerName);
        std::lock_guard<std::mutex> lock(state->ReportLock);
        if (state->Cancelled)
            break;
        if (answered && !found.Mac.empty() && state->OnFound)
            state->OnFound(found);
        // Raised under ReportLock, so progress is reported in rising order.
        const int finished = ++state->Finished;
        if (state->OnProgress)
            state->OnProgress(finished, state->Count);
    }
    --g_liveWorkers;
}

void CAddressScan::Stop()
{
    if (!m_state)
        return;
    m_state->CancelRequested = true;
    {
        std::lock_guard<std::mutex> lock(m_state->ReportLock);
        m_state->Cancelled = true;
    }
    m_state.reset();
}

bool CAddressScan::IsRunning() const
{
    return m_state && m_state->Finished.load() < m_state->Count;
}
