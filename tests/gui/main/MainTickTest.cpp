// The main window's tick arithmetic against a fake clock: chart values, the idle hang-up with
// a tick count that wraps, the scheduled power-off's exact time text and the tray frames.
#include <QTest>

#include "gui/main/MainTick.h"

class MainTickTest : public QObject {
    Q_OBJECT
private slots:
    void ChartValues()
    {
        const struct {
            long connections;
            int maximum, current, expected;
        } connections[] = {{0, 100, 50, 0},  {1, 100, 0, 1}, {250, 100, 0, 100}, {1, 1000, 0, 1},
                           {50, 100, 0, 50}, {7, 0, 33, 33}, {7, -5, 12, 12}};
        for (const auto& row : connections)
            QCOMPARE(ConnectionChartValue(row.connections, row.maximum, row.current), row.expected);
        const struct {
            std::uint64_t bytes;
            std::int64_t maximum;
            int expected;
        } bandwidth[] = {{0, 262144, 0},
                         {1, 262144, 1},
                         {131072, 262144, 51},
                         {262143, 262144, 100},
                         {100ull * 1024 * 1024, 262144, 100},
                         {~0ull, 262144, 100},
                         {3'000'000'000ull, 2'147'483'647, 100},
                         {1'000'000'000ull, 2'147'483'647, 47}};
        for (const auto& row : bandwidth)
            QCOMPARE(BandwidthChartValue(row.bytes, row.maximum), row.expected);
    }

    void ShutdownTimeIsExactText()
    {
        std::tm at0730{};
        at0730.tm_hour = 7;
        at0730.tm_min = 30;
        QVERIFY(!ShutdownDue(at0730, true, "7:30"));
        QVERIFY(!ShutdownDue(at0730, false, "07:30"));
        for (int second : {0, 1, 59}) {
            at0730.tm_sec = second;
            QVERIFY(ShutdownDue(at0730, true, "07:30"));
        }
        std::tm at0731 = at0730;
        at0731.tm_min = 31;
        QVERIFY(!ShutdownDue(at0731, true, "07:30"));
        QCOMPARE(ClockText(at0730), QStringLiteral(" 07:30:59"));
    }

    void IdleHangUp()
    {
        int hangUps = 0;
        bool connected = true;
        const DialUpPort dialUp{[&] { return connected; }, [&] { ++hangUps; }};
        const std::uint32_t tenMinutes = 10 * 60 * 1000;

        CIdleHangUp idle;
        idle.Start(1000);
        QVERIFY(!idle.OnTick(1000 + tenMinutes, 0, true, 10, dialUp)); // not past the period
        QVERIFY(idle.OnTick(1000 + tenMinutes + 1, 0, true, 10, dialUp));
        QCOMPARE(hangUps, 1);

        // A proxy connection in between starts the period again.
        idle.Start(0);
        QVERIFY(!idle.OnTick(tenMinutes - 5, 3, true, 10, dialUp));
        QVERIFY(!idle.OnTick(tenMinutes + 10, 0, true, 10, dialUp));
        QVERIFY(idle.OnTick(2 * tenMinutes, 0, true, 10, dialUp));
        QCOMPARE(hangUps, 2);

        // The tick count wraps: 0xFFFFFF00 to 0x100 is 512 ms, not a long idle time.
        idle.Start(0xFFFFFF00u);
        QVERIFY(!idle.OnTick(0x100u, 0, true, 10, dialUp));
        QCOMPARE(hangUps, 2);

        // Off, or no link: nothing is hung up.
        idle.Start(0);
        QVERIFY(!idle.OnTick(3 * tenMinutes, 0, false, 10, dialUp));
        connected = false;
        QVERIFY(!idle.OnTick(3 * tenMinutes, 0, true, 10, dialUp));
        QCOMPARE(idle.LastActivity(), 3 * tenMinutes);
        QCOMPARE(hangUps, 2);
    }

    void TrayFramesCycle()
    {
        CTrayAnimation animation;
        QList<int> frames;
        for (int i = 0; i < 7; ++i)
            frames.append(animation.Next());
        QCOMPARE(frames, (QList<int>{0, 1, 2, 0, 1, 2, 0}));
    }
};

QTEST_GUILESS_MAIN(MainTickTest)
#include "MainTickTest.moc"
