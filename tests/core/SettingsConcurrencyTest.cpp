// Readers on many threads take snapshots while other threads change, load and save the
// settings. Every snapshot must be one whole version: the writers keep several members equal
// to each other, and a torn or racy read would break that (ThreadSanitizer reports the race).
#include "core/Settings.h"
#include "core/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kReaders = 8;
constexpr int kVersions = 300;
// Has to match 0x6400000a below, whose top byte 0x64 is 100, and has to fit in the one byte that
// holds the last part of each address.
constexpr int kHostAddresses = 100;

// Derives each member it sets from version, so CheckVersion can work out the rest from PortHTTP
// alone. Version 250, for instance, gives a title of 250 % 200 = 50 characters.
void WriteVersion(SettingsData& d, int version)
{
    d.PortHTTP = version;
    d.PortSOCKS = version;
    d.LogPath = "/var/log/tarvixo-" + std::to_string(version);
    d.MapCount = version % MAX_PORT_MAPS;
    for (int k = 0; k < PROXY_KIND_COUNT; ++k)
        d.KindProxyAddr[k] = "upstream-" + std::to_string(version) + ".test";
    d.WebAuthTitleEx = std::string(static_cast<std::size_t>(version % 200), 'x');
}

// Empty when the snapshot is one whole version, else what is wrong.
std::string CheckVersion(const SettingsData& d)
{
    const std::string v = std::to_string(d.PortHTTP);
    if (d.PortSOCKS != d.PortHTTP)
        return "ports differ";
    if (d.LogPath != "/var/log/tarvixo-" + v)
        return "log path of another version";
    if (d.MapCount != d.PortHTTP % MAX_PORT_MAPS)
        return "map count of another version";
    for (int k = 0; k < PROXY_KIND_COUNT; ++k) {
        CascadingProxyInfo info;
        // The host comes from KindProxyAddr only while the common proxy switch is off, so
        // WriteVersion must not turn that on.
        CSettings::GetCascadingProxy(d, k, info);
        if (info.Host != "upstream-" + v + ".test")
            return "upstream host of another version";
    }
    if (d.WebAuthTitleEx.size() != static_cast<std::size_t>(d.PortHTTP % 200))
        return "title of another version";
    if (!d.LocalAddresses.empty() && d.LocalAddresses.size() != kHostAddresses - 1)
        return "local address list half built";
    return {};
}

TEST(SettingsConcurrencyTest, ReadersSeeWholeVersionsWhileWritersLoadModifyAndSave)
{
    TempHome home;
    CSettings settings;
    LocalAddressSource source;
    source.ListHostAddresses = [] {
        std::vector<std::uint32_t> list;
        for (int i = 1; i <= kHostAddresses; ++i)
            list.push_back(0x0000000au | (static_cast<std::uint32_t>(i) << 24)); // 10.0.0.i
        return list;
    };
    source.ConnectToWebSite = [](const std::string&, std::uint32_t& local) {
        local = 0x6400000au; // 10.0.0.100: the last host address
        return 1;
    };
    source.RouteSourceAddress = [](std::uint32_t) { return 0x6400000au; };
    settings.SetLocalAddressSource(source);
    ASSERT_EQ(settings.Load(), 1);
    settings.Modify([](SettingsData& d) {
        // The readers start on this version, as the plain defaults would not pass CheckVersion.
        // Saving it also gives the saver's Load a whole version to read.
        WriteVersion(d, 1);
        d.AutoDetect = 1;
    });
    ASSERT_EQ(settings.Save(), 1);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const auto snapshot = settings.Snapshot();
                if (!CheckVersion(*snapshot).empty())
                    ++torn;
                // The process-wide copies are read on every socket wait.
                (void)g_SocketIdleTimeout.load();
                (void)GetLogFolder().size();
                ++reads;
            }
        });
    }
    std::thread saver([&] {
        for (int i = 0; i < kVersions / 10; ++i) {
            settings.Save();
            settings.Load();
        }
    });
    std::thread detector([&] {
        for (int i = 0; i < kVersions / 10; ++i)
            settings.DetectLocalAddresses(1);
    });
    // This thread writes versions too, against the saver and the detector.
    for (int version = 2; version <= kVersions; ++version)
        settings.Modify([&](SettingsData& d) { WriteVersion(d, version); });

    // The writers finish before done is set, so the readers keep checking for as long as anything
    // changes.
    saver.join();
    detector.join();
    done = true;
    for (auto& t : readers)
        t.join();

    EXPECT_EQ(torn.load(), 0);
    // Without at least one read, a count of zero torn snapshots would prove nothing.
    EXPECT_GT(reads.load(), 0);
    const auto last = settings.Snapshot();
    // Checks for a whole version, not for version 300, since a Load by the saver can bring back an
    // earlier saved one.
    EXPECT_EQ(CheckVersion(*last), "");
    EXPECT_EQ(last->LocalAddresses.size(), static_cast<std::size_t>(kHostAddresses - 1));
    EXPECT_EQ(last->InternetAddress, 0x6400000au);
}

} // namespace
