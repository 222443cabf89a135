#include "accounts/AccessLogFile.h"

#include "accounts/WebFilterMatch.h"
#include "core/Clock.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

std::string AccessLogFilePath(const std::string& folder, bool newLogDaily, std::time_t when)
{
    if (!newLogDaily)
        return folder + "/log.txt";
    std::tm t = LocalTime(when);
    char name[64];
    std::snprintf(name, sizeof name, "/log%04d%02d%02d.txt", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday);
    return folder + name;
}

int AppendAccessLogFile(const std::string& path, std::string_view lineWithEnd, long maxLine)
{
    constexpr auto kMode = std::ios::in | std::ios::out | std::ios::binary;
    std::fstream file(path, kMode);
    if (!file.is_open()) {
        std::ofstream create(path, std::ios::out | std::ios::binary | std::ios::app);
        if (!create.is_open())
            return 0;
        create.close();
        file.open(path, kMode);
        if (!file.is_open())
            return 0;
    }
    char header[8] = {};
    file.read(header, sizeof header);
    long count = 0;
    for (std::streamsize i = 0; i < file.gcount() && header[i] >= '0' && header[i] <= '9'; ++i)
        count = count * 10 + (header[i] - '0');
    file.clear();
    if (count == 0) {
        file.close();
        file.open(path, kMode | std::ios::trunc);
        if (!file.is_open())
            return 0;
    }
    // Eight digits is all the header holds.
    if (count > maxLine || count >= 99999999)
        return 0;
    char text[32];
    std::snprintf(text, sizeof text, "%08ld\r\n", count + 1);
    file.seekp(0, std::ios::beg);
    file.write(text, 10);
    file.seekp(0, std::ios::end);
    file.write(lineWithEnd.data(), static_cast<std::streamsize>(lineWithEnd.size()));
    file.flush();
    return file.good() ? 1 : 0;
}

int PurgeOldLogFiles(const std::string& folder, std::time_t cutoff)
{
    std::error_code ec;
    int deleted = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError))
            continue;
        const std::string name = it->path().filename().string();
        if (!MatchWildcard(name, "log*.txt") && !MatchWildcard(name, "data*.txt"))
            continue;
        auto written = fs::last_write_time(it->path(), entryError);
        if (entryError)
            continue;
        auto writtenAt = std::chrono::system_clock::to_time_t(
            std::chrono::file_clock::to_sys(written));
        if (writtenAt <= cutoff && fs::remove(it->path(), entryError))
            ++deleted;
    }
    return deleted;
}
