#pragma once
// The resolver's cache of DNS answers to A questions: each answer is kept for as long as its
// records' TTL allows (capped), a negative answer ("no such name", "no address") for its
// negative TTL (RFC 2308); an answer with TTL 0 is not kept. Bounded in size; safe for many
// threads (the names are spread over shards, each with its own lock).
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/DnsMessage.h"

class CDnsAnswerCache {
public:
    static constexpr std::size_t DefaultCapacity = 4096;
    static constexpr std::uint32_t MaxTtlSeconds = 24 * 60 * 60;
    static constexpr std::uint32_t MaxNegativeTtlSeconds = 15 * 60;

    // NoAddress: the name exists without an address; NoSuchName: it does not exist.
    enum class Lookup { Miss, Address, NoAddress, NoSuchName };

    explicit CDnsAnswerCache(std::size_t capacity = DefaultCapacity);

    // The kept answer for the question name at nowMs (a monotonic clock in milliseconds); with
    // Address, addressNet is the first address the answer listed.
    Lookup Find(std::string_view name, std::int64_t nowMs, std::uint32_t& addressNet);
    // Keeps answer (read from a reply to the question name) when it may be kept.
    void Store(std::string_view name, const DnsAddressAnswer& answer, std::int64_t nowMs);
    void Clear();

private:
    struct Entry {
        std::int64_t ExpiresMs = 0;
        std::uint32_t Address = 0;
        bool Found = false;
        bool NameMissing = false;
    };
    struct Shard {
        std::mutex Lock;
        std::unordered_map<std::string, Entry> Entries; // lower-case name
    };
    static constexpr std::size_t ShardCount = 16;

    Shard& ShardOf(const std::string& key);
    // Makes room for one entry in a full shard: the expired ones go, else the one closest to
    // expiring.
    void MakeRoom(Shard& shard, std::int64_t nowMs) const;

    std::size_t m_shardCapacity;
    std::array<Shard, ShardCount> m_shards;
};
