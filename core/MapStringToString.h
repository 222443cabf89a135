#pragma once
// A small map of texts to texts that keeps its entries in the order they were first set (a key
// set again keeps its place and takes the new value). Keys are compared with case. Meant for
// the few entries of one request; lookups are linear.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CMapStringToString {
public:
    using Entry = std::pair<std::string, std::string>;

    void SetAt(std::string_view key, std::string_view value)
    {
        for (Entry& entry : m_entries) {
            if (entry.first == key) {
                entry.second = value;
                return;
            }
        }
        m_entries.emplace_back(key, value);
    }
    bool Lookup(std::string_view key, std::string& value) const
    {
        for (const Entry& entry : m_entries) {
            if (entry.first == key) {
                value = entry.second;
                return true;
            }
        }
        return false;
    }
    void RemoveAll() { m_entries.clear(); }
    std::size_t GetCount() const { return m_entries.size(); }
    bool IsEmpty() const { return m_entries.empty(); }

    std::vector<Entry>::const_iterator begin() const { return m_entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return m_entries.end(); }

private:
    std::vector<Entry> m_entries;
};
