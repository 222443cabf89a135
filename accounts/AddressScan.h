#pragma once
// Probes a range of IPv4 addresses for their MAC address and computer name. A few worker
// threads take the addresses one by one, so the probes on the network stay bounded however
// large the range. Results and progress are reported from the worker threads; Stop never
// waits: the workers own their shared state, finish their current probe and report nothing
// more. Addresses are in host byte order unless a name says otherwise.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/HostAddresses.h"

// The number of addresses from low to high, or 0 when high is below low or the range holds
// more than maxCount addresses.
int ScanAddressCount(std::uint32_t lowHost, std::uint32_t highHost, int maxCount = 1000);

// True when every address of the range lies in one network of the host.
bool IsRangeOnHostNetworks(std::uint32_t lowHost, std::uint32_t highHost,
                           const std::vector<platform::HostIPv4Interface>& networks);

class CAddressScan {
public:
    // Probes one address (network byte order): true with the MAC (12 hex digits) and, when the
    // host told it, its computer name.
    using Probe =
        std::function<bool(std::uint32_t addressNet, std::string& mac, std::string& computerName)>;
    struct Found {
        std::uint32_t AddressNet = 0;
        std::string Mac;
        std::string ComputerName;
    };
    // Called on worker threads; never after Stop returned.
    using FoundHandler = std::function<void(const Found&)>;
    using ProgressHandler = std::function<void(int finished, int total)>;

    // NetBIOS node status, then the neighbour table.
    static bool QueryHost(std::uint32_t addressNet, std::string& mac, std::string& computerName);

    explicit CAddressScan(Probe probe = &CAddressScan::QueryHost, int maxParallel = 32);
    // Stops a running scan (without waiting for its workers).
    ~CAddressScan();
    CAddressScan(const CAddressScan&) = delete;
    CAddressScan& operator=(const CAddressScan&) = delete;

    // Starts probing count addresses from low; a running scan is stopped first.
    void Start(std::uint32_t lowHost, int count, FoundHandler onFound, ProgressHandler onProgress);
    void Stop();
    bool IsRunning() const;

    // Worker threads of every scan still running (tests wait for them to end).
    static int LiveWorkers();

private:
    struct State;
    static void Work(const std::shared_ptr<State>& state);

    Probe m_probe;
    int m_maxParallel;
    std::shared_ptr<State> m_state;
};
