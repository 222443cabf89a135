#pragma once
// Shared helpers of the account tests: a temporary program folder and generated stores.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/AccountRecord.h"

// Header-only, so that the concurrency program (which has no fixture sources) can use it.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvixo-acc-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code error;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
unsigned FileMode(const std::string& path);

struct GeneratedStore {
    std::vector<AccountRecord> accounts;
    std::vector<TimeScheduleRecord> schedules;
    std::vector<WebFilterRecord> filters;
};

// A store with groups and members, every persisted field varied per record, non-ASCII names,
// indexes into the generated schedules and filters, and some passwords.
GeneratedStore MakeGeneratedStore(int accountCount, int scheduleCount, int filterCount);

// Lists the persisted fields that differ (empty when none), for readable failures.
std::string PersistedDifferences(const AccountRecord& a, const AccountRecord& b);
std::string PersistedDifferences(const TimeScheduleRecord& a, const TimeScheduleRecord& b);
std::string PersistedDifferences(const WebFilterRecord& a, const WebFilterRecord& b);
