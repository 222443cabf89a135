// The real link against a real control server in this process: each command arrives in its
// wire form (message id, code, no numbers, the account as text) and its reply comes back.
#include <QTest>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/ConnectionPool.h"
#include "core/ControlProtocol.h"
#include "core/ServiceControl.h"
#include "core/ServiceControlClient.h"
#include "core/ServiceTestFixture.h"
#include "core/TempHome.h"
#include "gui/GuiFixture.h"
#include "gui/base/EngineLink.h"

namespace {

// Records what reaches the engine and answers each command with a number of its own.
class RecordingDispatcher : public IControlDispatcher {
public:
    // Keeps a copy of the text and a separate flag for whether a text came at all, so a missing
    // text and an empty one stay apart in the record although both store "". The mutex lets a
    // command be recorded on one thread while a test takes the records on another.
    long DispatchControlCommand(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                                const std::string* text, std::string*) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_arrived.push_back({id, code, wParam, lParam, text != nullptr, text ? *text : ""});
        return ReplyTo(code);
    }
    // The whole-service calls are not recorded; they just return 1, so only what goes through
    // DispatchControlCommand is visible to the tests.
    int StartAllServices() override { return 1; }
    int StopAllServices() override { return 1; }
    int ApplyServiceConfiguration() override { return 1; }

    // Different codes give different replies, so a reply that belongs to another command fails the
    // comparison. A code of 32771 gives 771. The cast to signed comes before the subtraction, so a
    // code below 32000 gives a negative number instead of wrapping.
    static long ReplyTo(unsigned code) { return static_cast<long>(code) - 32000; }

    // Hands over the records and leaves an empty vector behind in one step under the lock. Each
    // call therefore returns only what arrived since the previous one, and no command can slip in
    // between reading and clearing.
    std::vector<ControlMessage> Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_arrived, {});
    }

private:
    std::mutex m_lock;
    std::vector<ControlMessage> m_arrived;
};

} // namespace

// Makes the function type known to Qt's meta-type system so that it can be a column of test data.
// The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(std::function<long(IEngineLink&)>)

class EngineLinkTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TempHome> m_home;
    // Declared before the server, which is given a pointer to it: members are destroyed in reverse
    // order, so the dispatcher outlives the server.
    RecordingDispatcher m_dispatcher;
    CServiceControl m_server;
    CServiceControlClient m_client;

private slots:
    void initTestCase()
    {
        // The folder comes first because both ends of the link are given its path below.
        m_home = std::make_unique<TempHome>(QtHomeVariables());
        g_ConnectionPool.Init();
        const int port = testpeers::FreePort();
        m_server.AppDir = m_home->Path("");
        m_server.SetDispatcher(&m_dispatcher);
        // A range of one port on both sides, so the client can only reach the server started here
        // and not another engine on the same machine.
        m_server.SetPortRange(port, port);
        QCOMPARE(m_server.Start(), 1);
        m_client.SetPortRange(port, port);
        // This has to be the same folder as the server's AppDir, so that both ends work with the
        // same secret.
        m_client.SetSecretFolder(m_home->Path(""));
        m_client.SetReplyTimeoutMs(20000);
        m_client.SetServiceStarter(nullptr);
        m_client.Start(nullptr, false);
        // The server listens a moment after it started.
        QVERIFY(QTest::qWaitFor([&] { return m_client.IsConnected() != 0; }, 20000));
    }
    void cleanupTestCase()
    {
        // The client goes before the server it talks to, and the folder goes last because both
        // were set up with paths in it.
        m_client.Stop();
        m_server.Stop();
        g_ConnectionPool.Shutdown();
        m_home.reset();
    }
    // Runs before each test function and each data row. Dropping leftovers here is what lets a
    // test expect exactly one record.
    void init() { m_dispatcher.Take(); }

    void commandsTravelInTheirWireForm_data()
    {
        QTest::addColumn<std::function<long(IEngineLink&)>>("command");
        QTest::addColumn<int>("id");
        QTest::addColumn<unsigned>("code");
        QTest::addColumn<QString>("text"); // null: the command carries no text
        using Link = IEngineLink;
        // One row per command of the link: the call itself and the id, code and text that must
        // arrive. Rows without an account have id 0 and no text; those with an account have
        // CTRL_ID_TEXT and the name. A new command with a fixed wire form needs only a new row.
        const struct {
            const char* name;
            std::function<long(Link&)> command;
            int id;
            unsigned code;
            const char* text;
        } rows[] = {
            {"StartServices", [](Link& l) { return l.StartServices(); }, 0, CTRL_START_SERVICES,
             nullptr},
            {"StopServices", [](Link& l) { return l.StopServices(); }, 0, CTRL_STOP_SERVICES,
             nullptr},
            {"ApplyServices", [](Link& l) { return l.ApplyServices(); }, 0, CTRL_APPLY_SERVICES,
             nullptr},
            {"ReloadSettings", [](Link& l) { return l.ReloadSettings(); }, 0, CTRL_RELOAD_SETTINGS,
             nullptr},
            {"AccountsChanged", [](Link& l) { return l.AccountsChanged(); }, 0,
             CTRL_ACCOUNTS_CHANGED, nullptr},
            {"SaveTraffic", [](Link& l) { return l.SaveTraffic(); }, 0, CTRL_SAVE_TRAFFIC, nullptr},
            {"SaveLeftTime", [](Link& l) { return l.SaveLeftTime(); }, 0, CTRL_SAVE_LEFT_TIME,
             nullptr},
            {"ShutdownEngine", [](Link& l) { return l.ShutdownEngine(); }, 0, CTRL_SHUTDOWN_ENGINE,
             nullptr},
            {"GetState", [](Link& l) { return l.GetState(); }, 0, CTRL_GET_STATE, nullptr},
            {"GetConnectionCount", [](Link& l) { return l.GetConnectionCount(); }, 0,
             CTRL_GET_CONNECTION_COUNT, nullptr},
            {"GetUserCount", [](Link& l) { return l.GetUserCount(); }, 0, CTRL_GET_USER_COUNT,
             nullptr},
            {"GetBandwidth", [](Link& l) { return l.GetBandwidth(); }, 0, CTRL_GET_BANDWIDTH,
             nullptr},
            {"GetUserConnections", [](Link& l) { return l.GetUserConnections("alice"); },
             CTRL_ID_TEXT, CTRL_GET_USER_CONNECTIONS, "alice"},
            {"GetUserBandwidth", [](Link& l) { return l.GetUserBandwidth("bob"); }, CTRL_ID_TEXT,
             CTRL_GET_BANDWIDTH, "bob"},
            // A name that looks like the channel's own lines stays one text.
            {"GetUserTrafficTotalKb", [](Link& l) { return l.GetUserTrafficTotalKb(".\r\n0,1"); },
             CTRL_ID_TEXT, CTRL_GET_TRAFFIC_TOTAL_KB, ".\r\n0,1"},
        };
        // A null pointer becomes a null QString, not an empty one, because the test reads isNull()
        // to decide whether a text must have arrived.
        for (const auto& row : rows)
            QTest::newRow(row.name)
                << row.command << row.id << row.code << (row.text ? QString(row.text) : QString());
    }
    // Runs once for each row. For "GetUserBandwidth" the call must return
    // ReplyTo(CTRL_GET_BANDWIDTH) and leave one record with CTRL_ID_TEXT, that code, two zero
    // numbers and the text "bob". "GetBandwidth" uses the same code, so there only the id and the
    // text tell the two apart.
    void commandsTravelInTheirWireForm()
    {
        QFETCH(std::function<long(IEngineLink&)>, command);
        QFETCH(int, id);
        QFETCH(unsigned, code);
        QFETCH(QString, text);
        CEngineLink link(m_client);
        // The dispatcher records a command before it returns the reply. Once the right reply is
        // here the record is already in place, so the next line can take it without waiting.
        QCOMPARE(command(link), RecordingDispatcher::ReplyTo(code));
        const std::vector<ControlMessage> arrived = m_dispatcher.Take();
        QCOMPARE(int(arrived.size()), 1);
        QCOMPARE(arrived[0].id, id);
        QCOMPARE(arrived[0].code, code);
        QCOMPARE(arrived[0].wParam, std::uint64_t{0});
        QCOMPARE(arrived[0].lParam, std::uint64_t{0});
        QCOMPARE(arrived[0].hasText, !text.isNull());
        QCOMPARE(QString::fromStdString(arrived[0].text), text.isNull() ? QString("") : text);
    }

    // The connection list is only queued: the window goes on, the client's flusher sends it.
    void connectionListIsQueued()
    {
        CEngineLink link(m_client);
        link.RequestConnectionList();
        std::vector<ControlMessage> arrived;
        // Nothing is returned that shows when the request was sent, so the test polls the
        // dispatcher. Take() empties the records on each poll, which is why they are gathered in a
        // vector outside the lambda.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (ControlMessage& one : m_dispatcher.Take())
                    arrived.push_back(std::move(one));
                return !arrived.empty();
            },
            20000));
        QCOMPARE(int(arrived.size()), 1);
        QCOMPARE(arrived[0].id, 0);
        QCOMPARE(arrived[0].code, unsigned(CTRL_GET_CONNECTION_LIST));
        QVERIFY(!arrived[0].hasText);
    }
};

QTEST_MAIN(EngineLinkTest)
#include "EngineLinkTest.moc"
