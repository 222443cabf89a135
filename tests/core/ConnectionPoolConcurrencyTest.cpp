// Thousands of short connections through the pool while connections are cut at random: a
// descriptor number is reused at once by the next accept, so a cut that closed a socket under
// its handler would hand one client's bytes to another.
#include <gtest/gtest.h>

#include <random>

#include "ServiceTestFixture.h"

using namespace testpeers;

// Sixteen clients make 125 connections each while another thread cuts slots at random. A
// connection may end early, but the bytes it did receive must be its own.
TEST(ConnectionPoolConcurrencyTest, NoConnectionEverReceivesAnotherConnectionsBytes)
{
    g_ConnectionPool.Init();
    EchoService echo;
    int port = FreePort();
    ASSERT_EQ(echo.Start(port, "127.0.0.1", 1), 1);

    constexpr int Clients = 16;
    constexpr int ConnectionsPerClient = 125;
    std::atomic<int> foreignBytes{0};
    std::atomic<int> completed{0};
    std::atomic<bool> done{false};
    std::atomic<int> kills{0};

    std::thread killer([&] {
        std::mt19937 random(12345);
        while (!done) {
            int count = g_ConnectionPool.ThreadCount();
            // The slot can be freed and reused between this copy and the kill; the copy carries
            // the generation, so a newer connection in the same slot is not cut by mistake.
            ConnectionSlot copy = g_ConnectionPool.SlotCopy(static_cast<int>(random() % count));
            // The pool is shared by the process, so only connections of this echo service are cut.
            if (copy.Service == &echo) {
                g_ConnectionPool.KillByPeer(&copy);
                ++kills;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < ConnectionsPerClient; ++i) {
                char tokenText[16];
                // The token names client and connection, as in "<003:00017>", and always has 11
                // characters here, so foreign bytes show up as a difference.
                std::snprintf(tokenText, sizeof tokenText, "<%03d:%05d>", c, i);
                const std::string token(tokenText);
                TestSocket s;
                if (!s.Connect(port)) {
                    continue;
                }
                std::string expected;
                std::string got;
                bool whole = true;
                for (int round = 0; round < 3 && whole; ++round) {
                    if (!s.Send(token)) {
                        whole = false;
                        break;
                    }
                    // Added before the echo is read, so that a partly received token is still
                    // covered by the comparison.
                    expected += token;
                    std::string part = s.RecvExact(token.size(), 3000);
                    got += part;
                    whole = part.size() == token.size();
                }
                // A cut connection holds only a prefix of what was sent; comparing just that
                // prefix counts wrong bytes but not missing ones.
                if (got != expected.substr(0, got.size())) {
                    ++foreignBytes;
                }
                if (whole) {
                    ++completed;
                }
            }
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    // Set only after every client has ended, so that cuts go on for the whole run.
    done = true;
    killer.join();
    EXPECT_EQ(foreignBytes, 0);
    EXPECT_GT(kills, 0);
    // Of 2000 connections more than 500 must finish all three rounds; otherwise the cuts would
    // have left too little traffic to prove anything.
    EXPECT_GT(completed, Clients * ConnectionsPerClient / 4) << "the echo service kept working";
}
