#pragma once
// An account service on a temporary folder with one client connection (a socket pair) entered
// in its online list, a manual clock and a sleeper that records its waits.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "accounts/ServiceAccount.h"
#include "core/Clock.h"
#include "core/Settings.h"
#include "core/Sleeper.h"

#include "RecordingSleeper.h"

// A client connection: slot.Socket is the proxy's end, Client the client's end.
struct TestConnection {
    ConnectionSlot Slot;
    int Client = -1;

    TestConnection(CServiceBasic* service, const char* address, int port)
    {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        Slot.Socket = fds[0];
        Client = fds[1];
        Slot.State = SLOT_ACTIVE;
        Slot.Service = service;
        // Like a pool slot: an index of its own, so the account service can find it.
        static int nextIndex = 0;
        Slot.Index = nextIndex++ % 1000;
        Slot.Generation = static_cast<std::uint64_t>(nextIndex);
        Slot.Peer.Family = SOCKET_AF_INET;
        Slot.Peer.Port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address, &Slot.Peer.Address);
    }
    ~TestConnection()
    {
        close(Slot.Socket);
        close(Client);
    }
    // Everything the client can read now; eof is set when the proxy shut its sending side.
    std::string ReadAvailable(bool* eof = nullptr)
    {
        std::string data;
        char buffer[4096];
        for (;;) {
            pollfd pfd{Client, POLLIN, 0};
            if (poll(&pfd, 1, 200) <= 0)
                break;
            ssize_t n = recv(Client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (eof)
                    *eof = n == 0;
                break;
            }
            data.append(buffer, static_cast<size_t>(n));
        }
        return data;
    }
};

class MeteringFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        char name[] = "/tmp/tarvixo-meter-XXXXXX";
        m_folder = mkdtemp(name);
        m_clock.SetNow(1768521000); // 2026-01-15 23:50:00 UTC
        SetClock(&m_clock);
        SetSleeper(&m_sleeper);
        g_Settings.Modify([this](SettingsData& d) {
            d.LogPath = LogFolder();
            d.AccountPage = "HTTP/1.0 403 Refused\r\n\r\n<p>%AuthResult% for %IP%</p>";
            d.SitePage = "<p>%HostName% %Referer% %Permit% %Item% %UserName% %FilterName%</p>";
            d.ContentPage = "<p>%Item% %FilterName%</p>";
            d.SaveUserData = 1;
            d.SaveUserDataInterval = 10;
            d.SaveLogs = 1;
            d.MaxSaveDays = 7;
            d.MaxLine = 10000;
            d.NewLogDaily = 1;
            d.PicInfo = 0;
        });
        m_service = NewService();
    }
    void TearDown() override
    {
        m_connections.clear();
        m_service.reset();
        SetSleeper(nullptr);
        SetClock(nullptr);
        std::filesystem::remove_all(m_folder);
        unsetenv("TZ");
        tzset();
    }

    std::unique_ptr<CServiceAccount> NewService()
    {
        auto service = std::make_unique<CServiceAccount>();
        service->m_store.SetFolders(m_folder, LogFolder());
        service->Hooks().SendLogLine = [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(m_guiLock);
            m_guiLines.push_back(line);
        };
        return service;
    }

    static AccountRecord Account(const char* name)
    {
        AccountRecord a;
        a.UserName = name;
        return a;
    }

    // A connection of the given account (or "Unknown") admitted into the online list.
    TestConnection& Connect(const char* user, int port = 40000, const char* address = "10.0.1.5")
    {
        m_connections.push_back(std::make_unique<TestConnection>(m_service.get(), address, port));
        m_service->AddOnlineUser(user, "", &m_connections.back()->Slot);
        return *m_connections.back();
    }

    AccountRecord StoredAccount(int index = 0)
    {
        AccountRecord a;
        m_service->m_store.GetAccount(index, a);
        return a;
    }

    std::string LogFolder() const { return m_folder + "/Log"; }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string m_folder;
    CManualClock m_clock;
    RecordingSleeper m_sleeper{m_clock};
    std::unique_ptr<CServiceAccount> m_service;
    std::vector<std::unique_ptr<TestConnection>> m_connections;
    std::mutex m_guiLock;
    std::vector<std::string> m_guiLines;
};
