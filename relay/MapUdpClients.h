#pragma once
// The UDP clients of the port-mapping service: one record per client address and port, with the
// datagram socket connected to the target of the entry that the client reached first.
//
// The datagram loop forwards a client's datagrams on the record's socket while the client's pool
// worker (its reply pump) reads the answers from it. The record's lock orders the two: datagrams
// wait in the record until the worker has admitted the client, and none is sent once the worker
// has closed the record (its socket is then about to be closed by the pool, and the number may
// belong to another connection a moment later).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Socket.h"

struct ConnectionSlot;

enum class UdpAdmission { Waiting, Admitted, Closed };

struct MapUdpClient {
    SOCKET Socket = INVALID_SOCKET;      // connected to the entry's target; owned by the pool slot
    int EntryIndex = -1;                 // the entry the first datagram reached
    SOCKET ReplySocket = INVALID_SOCKET; // that entry's socket: answers come from its port
    std::uint32_t ArrivalAddress = 0;    // the local address the client sent to (0 unknown)
    std::atomic<std::uint64_t> LastTick{0}; // last datagram in either direction (ms)
    std::atomic<bool> Evicted{false};       // made room for a newer client: the pump ends
    std::shared_ptr<const void> Owner;      // keeps ReplySocket open while the record lives
    int RunEndHandle = -1; // the end event of the run that Owner holds: the pump ends on it

    std::mutex Lock; // guards the members below
    UdpAdmission State = UdpAdmission::Waiting;
    std::deque<std::string> Pending; // datagrams that arrived before admission
    ConnectionSlot* Slot = nullptr;  // the admitted client's slot, for metering
};

class CMapUdpClients {
public:
    // Datagrams held per client while its admission is pending; later ones are dropped.
    static constexpr std::size_t MaxPendingDatagrams = 16;

    explicit CMapUdpClients(std::size_t capacity);

    // "a.b.c.d:port" of a client address.
    static std::string MakeKey(const SocketAddressV4& client);

    // The client's record with its LastTick set to now, or null.
    std::shared_ptr<MapUdpClient> Touch(const std::string& key, std::uint64_t now);
    // The record under key when it is the one holding socket s, or null.
    std::shared_ptr<MapUdpClient> FindBySocket(const std::string& key, SOCKET s);
    // Stores a new record. When the table is full, the record idle longest is evicted (taken
    // out, marked, and its socket shut down for reading, which wakes its pump) to make room.
    void Add(const std::string& key, std::shared_ptr<MapUdpClient> record);
    // Takes the record out when key still names that record.
    void Remove(const std::string& key, const MapUdpClient* record);
    std::size_t Count();

private:
    std::size_t m_capacity;
    std::mutex m_UdpLock;
    std::unordered_map<std::string, std::shared_ptr<MapUdpClient>> m_UdpClients;
};
