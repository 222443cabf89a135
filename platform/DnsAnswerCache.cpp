/*
 * Maps a host name to its first address or to a negative result, each with an absolute expiry
 * time. Lookups and stores reduce the name to the same key, which picks one shard, and work under
 * that shard's lock alone. Expired entries leave when they are looked up or when a full shard
 * needs room.
 */
#include "platform/DnsAnswerCache.h"

#include <algorithm>
#include <functional>

namespace {

std::string Key(std::string_view name)
{
    // "Example.COM." and "example.com" share one key: a single trailing dot goes, and only ASCII
    // letters are folded, whatever the locale.
    std::string key(name);
    if (!key.empty() && key.back() == '.')
        key.pop_back();
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

} // namespace

CDnsAnswerCache::CDnsAnswerCache(std::size_t capacity)
    : m_shardCapacity(std::max<std::size_t>(1, capacity / ShardCount))
{
}

CDnsAnswerCache::Shard& CDnsAnswerCache::ShardOf(const std::string& key)
{
    return m_shards[std::hash<std::string>{}(key) % ShardCount];
}

CDnsAnswerCache::Lookup CDnsAnswerCache::Find(std::string_view name, std::int64_t nowMs,
                                              std::uint32_t& addressNet)
{
    const std::string key = Key(name);
    Shard& shard = ShardOf(key);
    std::lock_guard<std::mutex> guard(shard.Lock);
    const auto found = shard.Entries.find(key);
    if (found == shard.Entries.end())
        return Lookup::Miss;
    if (found->second.ExpiresMs <= nowMs) {
        shard.Entries.erase(found);
        return Lookup::Miss;
    }
    if (!found->second.Found)
        return found->second.NameMissing ? Lookup::NoSuchName : Lookup::NoAddress;
    addressNet = found->second.Address;
    return Lookup::Address;
}

void CDnsAnswerCache::Store(std::string_view name, const DnsAddressAnswer& answer,
                            std::int64_t nowMs)
{
    const bool found = answer.Kind == DnsReplyKind::Address && !answer.Addresses.empty();
    if (!answer.Cacheable || (!found && answer.Kind != DnsReplyKind::NoAddress))
        return;
    const std::uint32_t ttl = std::min(answer.Ttl, found ? MaxTtlSeconds : MaxNegativeTtlSeconds);
    if (ttl == 0)
        return;
    const std::string key = Key(name);
    Shard& shard = ShardOf(key);
    std::lock_guard<std::mutex> guard(shard.Lock);
    // Replacing a name that is already there does not grow the shard, so it evicts nothing.
    if (shard.Entries.size() >= m_shardCapacity && !shard.Entries.contains(key))
        MakeRoom(shard, nowMs);
    // A TTL of 300 stored at 1000 ms expires at 301000 ms, and Find treats that very millisecond
    // as expired.
    shard.Entries[key] =
        Entry{nowMs + static_cast<std::int64_t>(ttl) * 1000, found ? answer.Addresses.front() : 0,
              found, !found && answer.NameMissing};
}

void CDnsAnswerCache::MakeRoom(Shard& shard, std::int64_t nowMs) const
{
    std::erase_if(shard.Entries,
                  [nowMs](const auto& item) { return item.second.ExpiresMs <= nowMs; });
    if (shard.Entries.size() < m_shardCapacity)
        return;
    const auto soonest = std::min_element(
        shard.Entries.begin(), shard.Entries.end(),
        [](const auto& a, const auto& b) { return a.second.ExpiresMs < b.second.ExpiresMs; });
    shard.Entries.erase(soonest);
}

void CDnsAnswerCache::Clear()
{
    for (Shard& shard : m_shards) {
        std::lock_guard<std::mutex> guard(shard.Lock);
        shard.Entries.clear();
    }
}
