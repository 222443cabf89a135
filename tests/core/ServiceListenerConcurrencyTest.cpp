// Clients connect without pause while two services move to new ports, stop and start again.
// Workers wait in accept on a listener that Restart and Stop close: a descriptor closed under
// such a worker could be reused at once by the other service's new listener, and that worker
// would then serve the other service's clients. Every answered connection must be answered by
// the service whose port the client chose, and nothing may be left running at the end.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ServiceTestFixture.h"

using namespace testpeers;

namespace {

// Sends its tag byte to each client, then waits for the client to close.
class TagService : public CServiceBasic {
public:
    explicit TagService(char tag) : m_tag(tag) {}
    ~TagService() override
    {
        Stop();
        WaitHandlersEnded(this, live);
    }
    int HandleConnection(ConnectionSlot* slot) override
    {
        ++live;
        if (SendData(slot->Socket, &m_tag, 1)) {
            char byte = 0;
            int length = 1;
            RecvData(slot->Socket, &byte, length, RECV_NORMAL);
        }
        --live;
        return 0;
    }
    std::atomic<int> live{0};

private:
    char m_tag;
};

// Ports never given to both services, so a client's port names one service only.
class PortBook {
public:
    int Next()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (;;) {
            int port = FreePort();
            if (m_used.insert(port).second) {
                return port;
            }
        }
    }

private:
    std::mutex m_lock;
    std::set<int> m_used;
};

} // namespace

TEST(ServiceListenerConcurrencyTest, EveryAnsweredConnectionIsAnsweredByTheServiceOfItsPort)
{
    g_ConnectionPool.Init();
    PortBook ports;
    TagService first('A');
    TagService second('B');
    TagService* services[2] = {&first, &second};
    const char tags[2] = {'A', 'B'};
    std::atomic<int> currentPort[2] = {ports.Next(), ports.Next()};
    ASSERT_EQ(first.Start(currentPort[0], "127.0.0.1", 1), 1);
    ASSERT_EQ(second.Start(currentPort[1], "127.0.0.1", 1), 1);

    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::atomic<int> foreign{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 6; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; !done; ++i) {
                int which = (c + i) % 2;
                TestSocket client;
                if (!client.Connect(currentPort[which].load())) {
                    continue; // between a stop and a start, or an old port
                }
                std::string tag = client.RecvExact(1, 3000);
                if (tag.empty()) {
                    continue; // the listener closed with the connection in its queue
                }
                ++answered;
                if (tag[0] != tags[which]) {
                    ++foreign;
                }
            }
        });
    }
    for (int round = 0; round < 12; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        int which = round % 2;
        if (round % 3 == 2) {
            EXPECT_EQ(services[which]->Stop(), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(services[which]->Start(currentPort[which].load(), "127.0.0.1", 1), 1);
        } else {
            int port = ports.Next();
            EXPECT_EQ(services[which]->Restart(port, "127.0.0.1"), 1);
            currentPort[which] = port;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(foreign.load(), 0);

    // Both still serve on their last ports, then end with nothing left running.
    for (int which = 0; which < 2; ++which) {
        TestSocket client;
        ASSERT_TRUE(client.Connect(currentPort[which].load()));
        EXPECT_EQ(client.RecvExact(1, 3000), std::string(1, tags[which]));
    }
    first.Stop();
    second.Stop();
    EXPECT_TRUE(WaitFor([&] {
        return g_ConnectionPool.CountActive(&first, 0, 0) == 0 &&
               g_ConnectionPool.CountActive(&second, 0, 0) == 0;
    }));
}
