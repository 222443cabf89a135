#include "core/ServiceControl.h"
#include "ServiceTestFixture.h"
#include "core/ConnectionPool.h"
#include "core/ControlAuth.h"
#include "core/ControlLineReader.h"
#include "core/ServiceControlClient.h"
#include "platform/NetAddress.h"
#include "platform/PortOwner.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool WaitUntil(const std::function<bool()>& condition, int ms = 10000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

struct RecordedCommand {
    int id;
    unsigned code;
    bool hadText;
    std::string text;
};

class RecordingDispatcher : public IControlDispatcher {
public:
    long DispatchControlCommand(int id, unsigned code, std::uint64_t, std::uint64_t,
                                const std::string* text, std::string* reply) override
    {
        std::lock_guard<std::mutex> guard(lock);
        commands.push_back({id, code, text != nullptr, text ? *text : ""});
        if (reply)
            *reply = replyText;
        return result;
    }
    int StartAllServices() override { return ++starts; }
    int StopAllServices() override { return 1; }
    int ApplyServiceConfiguration() override { return 1; }
    std::vector<RecordedCommand> Commands()
    {
        std::lock_guard<std::mutex> guard(lock);
        return commands;
    }

    std::mutex lock;
    std::vector<RecordedCommand> commands;
    std::string replyText;
    long result = 7;
    std::atomic<int> starts{0};
};

struct ReceivedEvent {
    unsigned code;
    std::uint64_t lParam;
    std::string text;
    std::string caption; // message boxes only
};

class RecordingSink : public IControlEventSink {
public:
    long OnControlEvent(int, unsigned code, std::uint64_t, std::uint64_t lParam,
                        const std::string* text) override
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back({code, lParam, text ? *text : "", ""});
        return 0;
    }
    void ShowMessage(const std::string& text, const std::string& caption, int) override
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back({CTRL_MESSAGE_BOX, 0, text, caption});
    }
    std::vector<ReceivedEvent> Events()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }

    std::mutex lock;
    std::vector<ReceivedEvent> events;
};

// A raw client that proves the secret itself, to speak to the server byte by byte.
struct RawClient {
    int fd = -1;
    std::unique_ptr<ControlLineReader> reader;
    std::string serverNonce;

    RawClient(int port)
    {
        fd = SocketConnectLoopback(port, 2000);
        reader = std::make_unique<ControlLineReader>(fd);
        std::string greeting;
        reader->ReadLine(greeting, nullptr, 5000);
        reader->ReadLine(serverNonce, nullptr, 5000);
    }
    ~RawClient() { SocketClose(fd); }
    void Send(const std::string& bytes) { SocketSendAll(fd, bytes.data(), bytes.size(), 2000); }
    bool Authenticate(const std::string& secret, const char* role)
    {
        std::string nonce = NewControlNonce();
        Send(nonce + " " + ControlClientProof(secret, serverNonce, nonce) + "\r\n");
        std::string proof;
        if (reader->ReadLine(proof, nullptr, 5000) != ControlLineReader::LINE ||
            proof != ControlServerProof(secret, serverNonce, nonce))
            return false;
        Send(std::string(role) + "\r\n");
        return true;
    }
    std::string Line(int timeoutMs = 5000)
    {
        std::string line;
        return reader->ReadLine(line, nullptr, timeoutMs) == ControlLineReader::LINE ? line
                                                                                     : "<none>";
    }
    bool ClosedByPeer()
    {
        std::string line;
        return reader->ReadLine(line, nullptr, 5000) == ControlLineReader::CLOSED;
    }
};

class ServiceControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = ::testing::TempDir() + "/ctl-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        g_ConnectionPool.Init();
        m_server.AppDir = m_folder;
        m_server.SetDispatcher(&m_dispatcher);
        m_port = testpeers::FreePort();
        m_server.SetPortRange(m_port, m_port);
        m_client.SetPortRange(m_port, m_port);
        m_client.SetSecretFolder(m_folder);
        m_client.SetReplyTimeoutMs(5000);
        m_client.SetServiceStarter([this](const std::string&) {
            ++m_starterCalls;
            return false;
        });
    }
    void TearDown() override
    {
        m_client.Stop();
        m_server.Stop();
        WaitUntil([this] { return g_ConnectionPool.CountActive(&m_server, 0, 0) == 0; });
        std::filesystem::remove_all(m_folder);
    }
    // The listen thread calls listen() a moment after Start returns.
    int StartServer()
    {
        int started = m_server.Start();
        if (started)
            WaitUntil([this] { return FindPortOwnerPid(m_port, 1) != 0; });
        return started;
    }
    std::string Secret()
    {
        std::string secret;
        ReadControlSecret(m_folder, secret);
        return secret;
    }

    std::string m_folder;
    int m_port = 0;
    RecordingDispatcher m_dispatcher;
    RecordingSink m_sink;
    CServiceControl m_server;
    CServiceControlClient m_client;
    std::atomic<int> m_starterCalls{0};
};

TEST_F(ServiceControlTest, CommandsRepliesAndEventsTravelBothWays)
{
    ASSERT_EQ(1, StartServer());
    EXPECT_EQ(m_port, m_server.ListeningPort());
    EXPECT_TRUE(WaitUntil([&] { return m_dispatcher.starts.load() == 1; })); // start task
    m_client.Start(&m_sink);
    ASSERT_TRUE(WaitUntil([&] { return m_client.IsConnected() != 0; }));

    EXPECT_EQ(7, m_client.SendCommand(0, CTRL_GET_STATE, 0, 0));
    std::string forged = "user\r\n.\r\n0,274,61536,0";
    EXPECT_EQ(7, m_client.SendCommand(CTRL_ID_TEXT, CTRL_GET_BANDWIDTH, 0, 0, &forged));
    std::string empty;
    EXPECT_EQ(7, m_client.SendCommand(CTRL_ID_TEXT, CTRL_GET_BANDWIDTH, 0, 0, &empty));
    m_dispatcher.replyText = "hello";
    std::string reply;
    EXPECT_EQ(7,
              m_client.SendCommand(CTRL_ID_QUERY_TEXT, CTRL_GET_BANDWIDTH, 3, 0, nullptr, &reply));
    EXPECT_EQ("he", reply); // at most capacity - 1 characters, as for a C buffer

    auto commands = m_dispatcher.Commands();
    ASSERT_EQ(4u, commands.size());
    EXPECT_FALSE(commands[0].hadText);
    EXPECT_EQ(forged, commands[1].text);
    EXPECT_TRUE(commands[2].hadText); // an empty text arrives as "", not as none
    EXPECT_EQ("", commands[2].text);
    EXPECT_EQ(CTRL_ID_QUERY_TEXT, commands[3].id);

    // Events: the state on attach, then what the engine sends; unknown codes never arrive.
    ASSERT_TRUE(WaitUntil([&] { return !m_sink.Events().empty(); }));
    std::string log = "10.0.0.1 GET /\r\n.\r\n0,274,61536,0";
    m_server.SendEvent(CTRL_ID_TEXT, CTRL_LOG_LINE, 0, 0, &log);
    m_server.SendEvent(0, 999, 0, 0);
    m_server.ReportPortConflict("HTTP proxy startup failed!", m_port);
    // The start task's own state event may arrive too, depending on timing: leave those out.
    std::vector<ReceivedEvent> events;
    ASSERT_TRUE(WaitUntil([&] {
        events.clear();
        for (const ReceivedEvent& e : m_sink.Events())
            if (e.code != CTRL_ENGINE_STATE)
                events.push_back(e);
        return events.size() >= 2;
    }));
    auto all = m_sink.Events();
    EXPECT_EQ(CTRL_ENGINE_STATE, all[0].code);
    EXPECT_EQ(m_server.StartTick, all[0].lParam);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(CTRL_LOG_LINE, events[0].code);
    EXPECT_EQ(log, events[0].text);
    EXPECT_EQ("HTTP proxy startup failed!", events[1].caption);
    std::string expected = GetProgramPath() + "[PID " + std::to_string(::getpid()) +
                           "] is using port " + std::to_string(m_port) + ".";
    EXPECT_EQ(expected, events[1].text);
}

// The window shows the services' state: the GUI that is attached learns each start and stop
// at once, and one that attaches later learns the state they were left in.
TEST_F(ServiceControlTest, StateEventsFollowTheServicesForAttachedAndLaterGuis)
{
    ASSERT_EQ(1, StartServer());
    ASSERT_TRUE(WaitUntil([&] { return m_dispatcher.starts.load() == 1; }));
    EXPECT_EQ(1, m_server.StopServices());
    const auto states = [&] {
        std::vector<std::uint64_t> ticks;
        for (const ReceivedEvent& e : m_sink.Events())
            if (e.code == CTRL_ENGINE_STATE)
                ticks.push_back(e.lParam);
        return ticks;
    };
    m_client.Start(&m_sink);
    ASSERT_TRUE(WaitUntil([&] { return states().size() == 1; }));
    EXPECT_EQ(0u, states()[0]);

    m_server.ReportServicesState(true);
    ASSERT_TRUE(WaitUntil([&] { return states().size() == 2; }));
    EXPECT_NE(0u, states()[1]);
    // A second start of running services keeps the tick of their start.
    m_server.ReportServicesState(true);
    ASSERT_TRUE(WaitUntil([&] { return states().size() == 3; }));
    EXPECT_EQ(states()[1], states()[2]);
    m_server.ReportServicesState(false);
    ASSERT_TRUE(WaitUntil([&] { return states().size() == 4; }));
    EXPECT_EQ(0u, states()[3]);
}

// Commands given while no engine answered reach it once it does, before any command given
// after it answered: a late queued reload would otherwise undo newer settings.
TEST_F(ServiceControlTest, CommandsQueuedBeforeTheEngineAnsweredGoBeforeLaterOnes)
{
    m_client.Start(&m_sink);
    EXPECT_EQ(0, m_client.SendCommand(0, CTRL_RELOAD_SETTINGS, 0, 0)); // queued
    EXPECT_EQ(0, m_client.SendCommand(0, CTRL_GET_STATE, 0, 0));       // queued
    ASSERT_EQ(1, StartServer());
    ASSERT_TRUE(WaitUntil([&] { return m_client.IsConnected() != 0; }));
    EXPECT_EQ(7, m_client.SendCommand(0, CTRL_GET_BANDWIDTH, 0, 0));

    const auto commands = m_dispatcher.Commands();
    ASSERT_EQ(3u, commands.size());
    EXPECT_EQ(CTRL_RELOAD_SETTINGS, commands[0].code);
    EXPECT_EQ(CTRL_GET_STATE, commands[1].code);
    EXPECT_EQ(CTRL_GET_BANDWIDTH, commands[2].code);
}

TEST_F(ServiceControlTest, TextsKeptWhileNoGuiIsAttachedAreReplayedInOrder)
{
    ASSERT_EQ(1, StartServer());
    // A port that nothing here listens on: a free port from the kernel could be taken by a test
    // running beside this one before the texts are made, and then they name its owner.
    const int unownedPort = 1;
    for (int i = 1; i <= 11; ++i)
        m_server.ReportPortConflict("failure " + std::to_string(i), unownedPort);
    m_client.Start(&m_sink);
    ASSERT_TRUE(WaitUntil([&] { return m_sink.Events().size() >= 11; }));
    auto events = m_sink.Events();
    ASSERT_EQ(11u, events.size()); // ten texts (the eleventh was dropped), then the state
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(CTRL_MESSAGE_BOX, events[i].code);
        EXPECT_EQ("failure " + std::to_string(i + 1), events[i].text); // no owner: text alone
    }
    EXPECT_EQ(CTRL_ENGINE_STATE, events[10].code);
}

TEST_F(ServiceControlTest, ClientsWithoutTheSecretAreClosedWithoutEffect)
{
    ASSERT_EQ(1, StartServer());
    struct Row {
        const char* meaning;
        std::function<std::string(const std::string& nonce)> firstLine;
    } rows[] = {
        {"a command instead of the proof", [](const std::string&) { return "0,32875,0,0"; }},
        {"the role line instead of the proof", [](const std::string&) { return "Client2Server"; }},
        {"a proof made with another secret",
         [](const std::string& nonce) {
             std::string mine = NewControlNonce();
             return mine + " " + ControlClientProof(std::string(64, '1'), nonce, mine);
         }},
        {"the server's own nonce replayed",
         [this](const std::string& nonce) {
             return nonce + " " + ControlClientProof(Secret(), nonce, nonce);
         }},
    };
    for (const Row& row : rows) {
        RawClient raw(m_port);
        raw.Send(row.firstLine(raw.serverNonce) + "\r\nClient2Server\r\n0,32875,0,0\r\n");
        EXPECT_TRUE(raw.ClosedByPeer()) << row.meaning;
    }
    EXPECT_TRUE(m_dispatcher.Commands().empty());

    // A client whose install has another secret never connects; it asks for the service.
    std::string other = m_folder + "/other";
    std::filesystem::create_directories(other);
    std::string unused;
    LoadOrCreateControlSecret(other, unused);
    m_client.SetSecretFolder(other);
    m_client.Start(&m_sink);
    EXPECT_TRUE(WaitUntil([&] { return m_starterCalls.load() >= 2; }));
    EXPECT_FALSE(m_client.IsConnected());
    EXPECT_EQ(0, m_client.SendCommand(0, CTRL_STOP_SERVICES, 0, 0)); // only queued
    EXPECT_TRUE(m_dispatcher.Commands().empty());
}

TEST_F(ServiceControlTest, OversizedReplyCapacityIsRefusedAndANewerGuiClosesTheOlder)
{
    ASSERT_EQ(1, StartServer());
    RawClient command(m_port);
    ASSERT_TRUE(command.Authenticate(Secret(), "client2server")); // role ignores case
    command.Send(FormatControlLine(CTRL_ID_QUERY_TEXT, CTRL_GET_BANDWIDTH, 0x80000000u, 0));
    EXPECT_EQ("0", command.Line());
    EXPECT_EQ("", command.Line()); // an empty text block keeps the stream in step
    EXPECT_EQ(".", command.Line());
    EXPECT_TRUE(m_dispatcher.Commands().empty());

    RawClient first(m_port);
    ASSERT_TRUE(first.Authenticate(Secret(), "")); // any other role: events
    EXPECT_EQ(CTRL_ENGINE_STATE, ParseControlLine(first.Line()).code);
    RawClient second(m_port);
    ASSERT_TRUE(second.Authenticate(Secret(), "Server2Client"));
    // The start task's own state event may still be on its way to the first GUI.
    std::string closeRequest = first.Line();
    while (ParseControlLine(closeRequest).code == CTRL_ENGINE_STATE)
        closeRequest = first.Line();
    EXPECT_EQ("0,274,61536,0", closeRequest);
    EXPECT_EQ(CTRL_ENGINE_STATE, ParseControlLine(second.Line()).code);
    // Only the newest GUI gets events from now on.
    std::string text = "after";
    m_server.SendEvent(CTRL_ID_TEXT, CTRL_LOG_LINE, 0, 0, &text);
    EXPECT_EQ(FormatControlLine(CTRL_ID_TEXT, CTRL_LOG_LINE, 0, 0), second.Line() + "\r\n");
    EXPECT_EQ("<none>", first.Line(300));
}

TEST_F(ServiceControlTest, AGuiThatStopsReadingLosesOldLogLinesAndIsCutWithoutHoldingUpSenders)
{
    constexpr int kEventTimeoutMs = 4000;
    m_server.SetEventQueueCapacity(64);
    m_server.SetEventSendTimeoutMs(kEventTimeoutMs);
    ASSERT_EQ(1, StartServer());
    ASSERT_TRUE(WaitUntil([&] { return m_dispatcher.starts.load() > 0; }));
    RawClient stalled(m_port);
    int small = 256 * 1024; // no growth of its window; still above a segment
    setsockopt(stalled.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(stalled.Authenticate(Secret(), "Server2Client"));
    // Log lines until the GUI is given up: far more than the socket buffers and the queue
    // hold. A caller that waited for the GUI even once would wait out the event timeout.
    const std::string line(2000, 'x');
    bool sawLoss = false;
    bool cut = false;
    auto slowest = std::chrono::steady_clock::duration::zero();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; !cut && std::chrono::steady_clock::now() < deadline; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        m_server.SendEvent(CTRL_ID_TEXT, CTRL_LOG_LINE, 0, 0, &line);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - begin);
        if (i % 50 == 0) {
            // Once lines were lost, no count means the GUI is no longer attached.
            const bool losing = m_server.LostLogLines() > 0;
            cut = sawLoss && !losing;
            sawLoss = sawLoss || losing;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_TRUE(sawLoss) << "its oldest lines were left out";
    EXPECT_TRUE(cut) << "cut after the event timeout";
    EXPECT_LT(slowest, std::chrono::milliseconds(kEventTimeoutMs)) << "a caller waited";
    // What was sent to the cut GUI is followed by the end.
    std::string text;
    ControlLineReader::Result result = ControlLineReader::LINE;
    for (int i = 0; i < 100000 && result == ControlLineReader::LINE; ++i)
        result = stalled.reader->ReadLine(text, nullptr, 5000);
    EXPECT_EQ(ControlLineReader::CLOSED, result);
    // The next GUI gets events again.
    RawClient next(m_port);
    ASSERT_TRUE(next.Authenticate(Secret(), "Server2Client"));
    EXPECT_EQ(CTRL_ENGINE_STATE, ParseControlLine(next.Line()).code);
}

TEST_F(ServiceControlTest, ReplyTimeoutFreesACallerOfAHungEngine)
{
    // A server that proves the secret like the engine and then never answers a command.
    std::string secret;
    ASSERT_EQ(1, LoadOrCreateControlSecret(m_folder, secret));
    SOCKET listener = SocketCreateTcp();
    std::uint32_t loopback = 0;
    ASSERT_TRUE(ParseIPv4("127.0.0.1", loopback));
    ASSERT_EQ(0, SocketBind(listener, loopback, m_port));
    SocketListen(listener, 5);
    std::atomic<bool> stop{false};
    std::atomic<int> handshakes{0};
    std::vector<SOCKET> accepted;
    std::thread hung([&] {
        while (!stop) {
            if (SocketWaitReadable(listener, 100) != 1)
                continue;
            SocketAddressV4 peer;
            AcceptFailure failure = AcceptFailure::None;
            SOCKET s = SocketAccept(listener, peer, failure);
            if (s == INVALID_SOCKET)
                continue;
            accepted.push_back(s);
            std::string nonce = NewControlNonce();
            std::string hello = GetProgramPath() + "\r\n" + nonce + "\r\n";
            SocketSendAll(s, hello.data(), hello.size(), 2000);
            ControlLineReader reader(s);
            std::string line;
            if (reader.ReadLine(line, nullptr, 5000) != ControlLineReader::LINE)
                continue;
            std::string proof = ControlServerProof(secret, nonce, line.substr(0, line.find(' ')));
            proof += "\r\n";
            SocketSendAll(s, proof.data(), proof.size(), 2000);
            ++handshakes;
        }
    });
    m_client.SetReplyTimeoutMs(300);
    m_client.Start(&m_sink, false);
    ASSERT_TRUE(WaitUntil([&] { return m_client.IsConnected() != 0; }));
    EXPECT_EQ(0, m_client.SendCommand(0, CTRL_GET_STATE, 0, 0));
    // The silent connection was given up and a new one is looked for.
    EXPECT_TRUE(WaitUntil([&] { return handshakes.load() >= 2; }));
    m_client.Stop();
    stop = true;
    hung.join();
    for (SOCKET s : accepted)
        SocketClose(s);
    SocketClose(listener);
}

} // namespace

TEST(ServiceControlEchoTest, TextsButNotAccessLogLinesGoToStandardError)
{
    CServiceControl server;
    server.SetEchoTextEvents(true);
    const std::string path = testing::TempDir() + "/echo-stderr.txt";
    std::fflush(stderr);
    const int saved = dup(2);
    FILE* capture = std::fopen(path.c_str(), "w");
    ASSERT_NE(capture, nullptr);
    dup2(fileno(capture), 2);
    server.SendTextEvent(CTRL_ID_TEXT, CTRL_LOG_LINE, "10.0.0.1 - - GET http://a.test/");
    server.SendTextEvent(0, CTRL_MESSAGE_BOX, "HTTP proxy startup failed!");
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(capture);
    std::ifstream in(path);
    const std::string captured((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(captured.find("HTTP proxy startup failed!"), std::string::npos) << captured;
    EXPECT_EQ(captured.find("a.test"), std::string::npos) << captured;
}
