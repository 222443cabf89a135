// The configuration windows against a running engine in this process, through the real control
// channel: after OK the HTTP proxy listens on its new port and the old one is closed, and a TCP
// and a UDP map made in the port map editor forward real traffic to echo servers.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/ServiceControl.h"
#include "core/ServiceControlClient.h"
#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/base/EngineLink.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/ConfigurationApply.h"
#include "gui/dialogs/DlgMap.h"
#include "gui/dialogs/DlgOption.h"
#include "shell/WinAppBasic.h"

namespace {

// Port 0 is meaningful here: a bind with it lets the kernel choose a free port.
sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A free loopback port of the kind (SOCK_STREAM or SOCK_DGRAM), as the kernel hands it out.
int FreePort(int kind)
{
    const int fd = socket(AF_INET, kind, 0);
    sockaddr_in address = Loopback(0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        qFatal("no free loopback port");
    // The bind asked for port 0, so the number actually given has to be read back from the socket.
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // Gives the port up again so that the engine can bind it. From here on nothing reserves it,
    // and a second call may return the same number.
    close(fd);
    return ntohs(address.sin_port);
}

// One connection attempt, closed at once without sending data. On loopback a port with no listener
// refuses immediately, so this suits polling for an open port and for a closed one.
bool Accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Tests the condition up to 500 times with 20 ms between, about 10 seconds plus the time the
// condition itself takes. A condition that already holds returns without any delay. qWait keeps
// the event loop turning, so timers and queued calls go on during the wait.
bool WaitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        QTest::qWait(20);
    }
    return false;
}

// Echo servers on loopback, one TCP connection or datagram at a time, until destroyed.
class EchoServers {
public:
    EchoServers()
    {
        m_tcp = socket(AF_INET, SOCK_STREAM, 0);
        m_udp = socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        setsockopt(m_tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Both sockets are bound to port 0, and the port each one got is stored in the public
        // field of its kind.
        for (int fd : {m_tcp, m_udp}) {
            sockaddr_in address = Loopback(0);
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                qFatal("no free loopback port");
            socklen_t length = sizeof address;
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
            (fd == m_tcp ? TcpPort : UdpPort) = ntohs(address.sin_port);
        }
        // Listening starts before the thread does, so a client that connects right after
        // construction waits in the queue instead of being refused.
        listen(m_tcp, 4);
        // Serves one client until it closes its side, then accepts the next. A failing accept,
        // which the destructor brings about, ends the thread.
        m_threads.emplace_back([this] {
            for (;;) {
                const int client = accept(m_tcp, nullptr, nullptr);
                if (client < 0)
                    return;
                char buffer[512];
                ssize_t got;
                // MSG_NOSIGNAL turns a write to a client that has gone into an error return;
                // without it SIGPIPE would end the whole test process.
                while ((got = recv(client, buffer, sizeof buffer, 0)) > 0)
                    send(client, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
                close(client);
            }
        });
        m_threads.emplace_back([this] {
            char buffer[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t got;
            // A result of 0 or less ends the thread. The shutdown in the destructor produces that,
            // but so would an empty datagram, so callers send at least one byte.
            while ((got = recvfrom(m_udp, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &length)) > 0) {
                sendto(m_udp, buffer, static_cast<std::size_t>(got), 0,
                       reinterpret_cast<sockaddr*>(&from), length);
                // recvfrom overwrites length with the size of the sender's address; the next call
                // needs the full buffer size again.
                length = sizeof from;
            }
        });
    }
    ~EchoServers()
    {
        // Closing alone would not wake a thread blocked in accept or recvfrom; on Linux the
        // shutdown does. The descriptors are closed after the joins, so no thread can use a number
        // that has been given to another socket. A client still connected holds up the join until
        // it closes.
        shutdown(m_tcp, SHUT_RDWR);
        shutdown(m_udp, SHUT_RDWR);
        for (std::thread& thread : m_threads)
            thread.join();
        close(m_tcp);
        close(m_udp);
    }
    int TcpPort = 0;
    int UdpPort = 0;

private:
    int m_tcp = -1;
    int m_udp = -1;
    // The threads use this object through the captured this, so they have to be joined before it
    // goes away.
    std::vector<std::thread> m_threads;
};

// Sends the data and returns what came back: empty when the connection or the send fails, shorter
// than the data when the answer stops early.
QByteArray TcpRoundTrip(int port, const QByteArray& data)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(port);
    // Five seconds without data end the receiving, so a map that forwards nothing fails the
    // comparison instead of hanging the test.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, data.constData(), static_cast<std::size_t>(data.size()), MSG_NOSIGNAL) > 0) {
        char buffer[512];
        ssize_t got;
        // TCP may deliver the echo in pieces, so reading goes on until as many bytes have come
        // back as were sent.
        while (answer.size() < data.size() && (got = recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<int>(got));
    }
    close(fd);
    return answer;
}

QByteArray UdpRoundTrip(int port, const QByteArray& data)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in address = Loopback(port);
    // 300000 microseconds are 0.3 seconds for each try, so ten unanswered tries take about three
    // seconds.
    timeval timeout{0, 300000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    QByteArray answer;
    // Datagrams may be lost while the map starts: a few tries.
    for (int attempt = 0; attempt < 10 && answer.isEmpty(); ++attempt) {
        // The same data goes out on every try, so a late answer to an earlier datagram matches as
        // well.
        sendto(fd, data.constData(), static_cast<std::size_t>(data.size()), 0,
               reinterpret_cast<const sockaddr*>(&address), sizeof address);
        char buffer[512];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got > 0)
            answer = QByteArray(buffer, static_cast<int>(got));
    }
    close(fd);
    return answer;
}

} // namespace

class ConfigurationEngineTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    // Starts the engine on the old port, changes the port and adds two maps through the dialogs,
    // applies the configuration, and then checks the result with real sockets.
    void okMovesTheProxyAndStartsTheMaps()
    {
        g_Settings.SetAutostartSync(false);
        const int oldPort = FreePort(SOCK_STREAM);
        int newPort = FreePort(SOCK_STREAM);
        // FreePort has already released the first port and may hand it out again. With equal ports
        // the later check, new one open and old one closed, could not be met.
        while (newPort == oldPort)
            newPort = FreePort(SOCK_STREAM);
        const int tcpMapPort = FreePort(SOCK_STREAM);
        const int udpMapPort = FreePort(SOCK_DGRAM);
        // The file names the old HTTP port and switches the maps on but holds no map, so both maps
        // tested below come from the editor.
        m_home->Write("Tarvixo.ini",
                      "[Port]\nHTTP=" + std::to_string(oldPort) +
                          "\n[system]\nStartHTTP=1\nStartSecure=1\nStartFTPWeb=1\n"
                          "StartGopher=1\nStartSocks=0\nStartSocks4=0\nStartFtp=0\n"
                          "StartTelnet=0\nStartNews=0\nStartMail=0\nStartDNS=-1\nStartMap=1\n"
                          "StartAdmin=0\nAutoDetect=0\nLocalIP=127.0.0.1;\n"
                          "[System]\nDisableExternalUser=0\n");
        // Every client may use the proxy.
        m_home->Write("AccInfo.ini", "[System]\nUserCount=0\nAuthModel=0\nAuthType=0\n"
                                     "WebFilterCount=0\nTimeScheduleCount=0\n");
        // Created before the dialogs because the maps need its ports, and alive until the end of
        // the test to answer the traffic.
        EchoServers echo;
        CDlgOption::SetHostAddressSource([] { return std::vector<std::uint32_t>{}; });

        g_Settings.Load();
        PrepareEngineStart();
        QCOMPARE(StartEngineInProcess(), 1);
        g_ServiceControlClient.Start(nullptr, false);
        QVERIFY(WaitFor([] { return EngineLink().StartServices() == 1; }));
        // The old port has to be seen open first; otherwise finding it closed later would prove
        // nothing.
        QVERIFY(WaitFor([&] { return Accepts(oldPort); }));

        {
            RecordingHooks answers; // only the message boxes; commands go to the engine
            // Commands are passed on to the engine through this link.
            answers.Engine->Forward = std::make_shared<CEngineLink>(g_ServiceControlClient);
            CDlgOption dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            CDlgMap* map = nullptr;
            // Queued before OnCommand(1131) because that call opens the map editor and returns
            // when it closes; the timer then fires inside the editor's event loop.
            QTimer::singleShot(0, [&] {
                map = qobject_cast<CDlgMap*>(QApplication::activeModalWidget());
                QVERIFY(map);
                auto field = [&](int id) { return qobject_cast<QLineEdit*>(FindControl(map, id)); };
                auto* type = qobject_cast<QComboBox*>(FindControl(map, 1165));
                // Each round fills the fields for one map, index 0 for TCP and 1 for UDP, and
                // command 1162 then adds it. Control 1122 takes the echo server's port as the
                // target, 1123 the port the engine listens on.
                for (const auto& [kind, local, remote] :
                     {std::tuple{0, tcpMapPort, echo.TcpPort},
                      std::tuple{1, udpMapPort, echo.UdpPort}}) {
                    type->setCurrentIndex(kind);
                    field(3221)->setText("127.0.0.1");
                    field(1122)->setText(QString::number(remote));
                    field(1123)->setText(QString::number(local));
                    map->OnCommand(1162);
                }
                // Ends the editor, which lets OnCommand(1131) below return.
                map->accept();
            });
            dialog.OnCommand(1131);
            qobject_cast<QLineEdit*>(FindControl(&dialog, 1024))->setText(QString::number(newPort));
            dialog.accept();
            // An accept that refuses its input leaves the result at Rejected, so this shows that
            // the dialog took the port.
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(ApplyConfiguration(&dialog));
            // The message expression may be evaluated even when the check passes, so it looks at
            // the first box only if there is one.
            QVERIFY2(answers.Boxes.empty(),
                     answers.Boxes.empty() ? "" : qPrintable(answers.Boxes[0].Text));
        }

        // Both halves are tested in one poll, so they have to hold together and not merely one
        // after the other.
        QVERIFY(WaitFor([&] { return Accepts(newPort) && !Accepts(oldPort); }));
        // A connection attempt tells when the TCP map is ready. UDP offers no such probe, which is
        // why UdpRoundTrip repeats its datagram instead.
        QVERIFY(WaitFor([&] { return Accepts(tcpMapPort); }));
        QCOMPARE(TcpRoundTrip(tcpMapPort, "through the TCP map"),
                 QByteArray("through the TCP map"));
        QCOMPARE(UdpRoundTrip(udpMapPort, "through the UDP map"),
                 QByteArray("through the UDP map"));

        // Hooks and address source are process-wide and are put back before the engine is
        // finished.
        ResetGuiHooks();
        CDlgOption::SetHostAddressSource({});
        FinishProcess(0);
    }
};

QTEST_MAIN(ConfigurationEngineTest)
#include "ConfigurationEngineTest.moc"
