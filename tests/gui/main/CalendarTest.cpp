// The lunar calendar: the documented dates and texts as one table, every day of 1901-2050
// against months taken from an independent converter (python3-lunardate), the day count and
// weekday against the standard library, and dates outside the tables.
#include <QFile>
#include <QTest>

#include <chrono>

#include "gui/main/Calendar.h"

// Checks CCalendar's lunar dates, day and month names, solar terms, day counts and weekdays. Most
// slots call static functions and share no state, so they can run alone and in any order; one slot
// also keeps an object to see what a refused date does to it. Fixed rows pin single dates and the
// ends of the tables, while two loops walk day by day through long spans and compare with a CSV
// file and with std::chrono. The CSV is found through TARVIXO_SOURCE_DIR, so the source tree must
// be present when the test runs.
class CalendarTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this slot with KnownDates() by the _data ending and runs that slot once for
    // each row. A row gives the solar date first and then the expected lunar one, and the column
    // names must match those in QFETCH.
    void KnownDates_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("m");
        QTest::addColumn<int>("d");
        QTest::addColumn<int>("ly");
        QTest::addColumn<int>("lm");
        QTest::addColumn<int>("ld");
        QTest::newRow("first day") << 1901 << 1 << 1 << 1900 << 11 << 11;
        // 1 January is day 11 of the eleventh month, so 19 January is day 29 and the new month
        // begins on the 20th: that month has 29 days.
        QTest::newRow("twelfth month 1900") << 1901 << 1 << 20 << 1900 << 12 << 1;
        QTest::newRow("new year 1901") << 1901 << 2 << 19 << 1901 << 1 << 1;
        QTest::newRow("new year 2023") << 2023 << 1 << 22 << 2023 << 1 << 1;
        // A leap month carries the number of the month before it, so 22 March is again day 1 of
        // month 2, and month 3 starts 29 days later.
        QTest::newRow("leap second month") << 2023 << 3 << 22 << 2023 << 2 << 1;
        QTest::newRow("after the leap month") << 2023 << 4 << 20 << 2023 << 3 << 1;
        QTest::newRow("new year 2024") << 2024 << 2 << 10 << 2024 << 1 << 1;
        // The lunar year changes at its own new year: 9 February 2024 still belongs to lunar 2023,
        // and its day 30 shows that the last month is a long one.
        QTest::newRow("eve 2024") << 2024 << 2 << 9 << 2023 << 12 << 30;
        QTest::newRow("last day") << 2050 << 12 << 31 << 2050 << 11 << 18;
        // Months whose length older tables got wrong.
        QTest::newRow("fifth month 2013") << 2013 << 6 << 8 << 2013 << 5 << 1;
        QTest::newRow("fifth month 2025") << 2025 << 5 << 27 << 2025 << 5 << 1;
    }
    void KnownDates()
    {
        QFETCH(int, y);
        QFETCH(int, m);
        QFETCH(int, d);
        QFETCH(int, ly);
        QFETCH(int, lm);
        QFETCH(int, ld);
        int lunarYear = 0, lunarMonth = 0, lunarDay = 0;
        // A refusal is -1. The results start at 0, which no row expects, so a value left unwritten
        // would fail the comparisons.
        QVERIFY(CCalendar::SolarToLunar(y, m, d, lunarYear, lunarMonth, lunarDay) >= 0);
        QCOMPARE(lunarYear, ly);
        QCOMPARE(lunarMonth, lm);
        QCOMPARE(lunarDay, ld);
    }

    void YearsAndTexts()
    {
        // 2023 has thirteen months because of its leap month. The total agrees with the rows
        // above: from 22 January 2023 to 10 February 2024 is 365 + 19 = 384 days. 2024 has twelve
        // months.
        QCOMPARE(CCalendar::GetLunarYearDays(2023), 384);
        QCOMPARE(CCalendar::GetLunarYearDays(2024), 354);
        QCOMPARE(CCalendar::FormatLunarYear(2024), QStringLiteral(u"甲辰 龙年"));
        // The days where the wording changes: 10 and 20 have names of their own, 21 to 29 begin
        // with another sign than 20, and 30 differs again.
        const struct {
            int day;
            const char16_t* text;
        } days[] = {{1, u"初一"},  {10, u"初十"}, {11, u"十一"}, {20, u"二十"},
                    {21, u"廿一"}, {29, u"廿九"}, {30, u"三十"}};
        for (const auto& row : days)
            QCOMPARE(CCalendar::FormatLunarDay(row.day), QString::fromUtf16(row.text));
        // The second argument decides whether month 1 gets its festive name or the plain number.
        // Names of two characters are led by a full-width space, so they are as wide as those of
        // months 11 and 12.
        QCOMPARE(CCalendar::FormatLunarMonth(1, 1), QStringLiteral(u"\u3000正月"));
        QCOMPARE(CCalendar::FormatLunarMonth(1, 0), QStringLiteral(u"\u3000一月"));
        QCOMPARE(CCalendar::FormatLunarMonth(10, 1), QStringLiteral(u"\u3000十月"));
        QCOMPARE(CCalendar::FormatLunarMonth(11, 1), QStringLiteral(u"十一月"));
        QCOMPARE(CCalendar::FormatLunarMonth(12, 1), QStringLiteral(u"十二月"));
    }

    void SolarTerms()
    {
        // Terms are numbered from 1 to 24, two to a month, so month m has 2m - 1 and 2m: March
        // ends with 6 and December with 24. The answer is 0 on a day without a term.
        QCOMPARE(CCalendar::GetSolarTerm(1901, 1, 6), 1);
        QCOMPARE(CCalendar::GetSolarTerm(1901, 1, 21), 2);
        QCOMPARE(CCalendar::GetSolarTerm(1901, 1, 7), 0);
        // Generated rows: 2024's spring equinox on 20 March, winter solstice on 21 December.
        QCOMPARE(CCalendar::GetSolarTerm(2024, 3, 20), 6);
        QCOMPARE(CCalendar::GetSolarTerm(2024, 12, 21), 24);
        // The same term as in 2024, one day later: the date moves from year to year, so it cannot
        // be fixed by month and day.
        QCOMPARE(CCalendar::GetSolarTerm(2023, 3, 21), 6);
    }

    // Every day from 1930 on: the lunar month and day from the month starts that the
    // independent converter gives. Before 1929 China kept other local times and the
    // published tables differ from each other in a few months.
    void EveryDayAgainstOracle()
    {
        QFile csv(QStringLiteral(TARVIXO_SOURCE_DIR "/tests/gui/main/lunar_month_starts.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        csv.readLine();
        struct Start {
            std::chrono::sys_days day;
            int year, month, firstDay;
        };
        std::vector<Start> starts;
        while (!csv.atEnd()) {
            // Used are the solar start date, the lunar year and month, and the lunar day on that
            // date; the fourth field is merely counted. A row with another number of fields ends
            // the test here.
            const QList<QByteArray> f = csv.readLine().trimmed().split(',');
            QCOMPARE(f.size(), 5);
            const QList<QByteArray> ymd = f[0].split('-');
            const std::chrono::year_month_day date{std::chrono::year(ymd[0].toInt()),
                                                   std::chrono::month(ymd[1].toUInt()),
                                                   std::chrono::day(ymd[2].toUInt())};
            starts.push_back(
                {std::chrono::sys_days(date), f[1].toInt(), f[2].toInt(), f[4].toInt()});
        }
        const std::chrono::sys_days last = std::chrono::sys_days(std::chrono::year_month_day{
            std::chrono::year(2050), std::chrono::December, std::chrono::day(31)});
        int mismatches = 0;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            // A month ends where the next row starts. The last row has no successor and runs to
            // the end of 2050, with the following day as its open end.
            const auto end =
                i + 1 < starts.size() ? starts[i + 1].day : last + std::chrono::days(1);
            for (auto day = starts[i].day; day < end; day += std::chrono::days(1)) {
                const std::chrono::year_month_day ymd(day);
                // Tested for each day and not for each row, because a month that starts in 1929
                // can run into 1930.
                if (ymd.year() < std::chrono::year(1930))
                    continue;
                int ly = 0, lm = 0, ld = 0;
                CCalendar::SolarToLunar(int(ymd.year()), int(unsigned(ymd.month())),
                                        int(unsigned(ymd.day())), ly, lm, ld);
                // Counted from the row's own first day, so a row may begin in the middle of a
                // month: with first day 11, the date two days later is expected to be day 13.
                const int expectedDay = starts[i].firstDay + int((day - starts[i].day).count());
                if (ly != starts[i].year || lm != starts[i].month || ld != expectedDay) {
                    // All mismatches are counted but just the first five are printed, so one wrong
                    // month length does not flood the log with each day after it.
                    if (++mismatches <= 5)
                        qWarning("%d-%u-%u: %d-%d-%d, expected %d-%d-%d", int(ymd.year()),
                                 unsigned(ymd.month()), unsigned(ymd.day()), ly, lm, ld,
                                 starts[i].year, starts[i].month, expectedDay);
                }
            }
        }
        QCOMPARE(mismatches, 0);
    }

    void DaysAndWeekdaysAgainstStandardLibrary()
    {
        using namespace std::chrono;
        const sys_days origin = sys_days(year(1901) / January / 1);
        // The span is wider than the lunar tables on purpose, as these two functions must work
        // without them. It includes 1900, which is no leap year, and 2000, which is one. Days
        // before the origin count as negative: 31 December 1900 gives -1.
        for (sys_days day = sys_days(year(1890) / January / 1);
             day <= sys_days(year(2060) / December / 31); day += days(1)) {
            const year_month_day ymd(day);
            const int y = int(ymd.year()), m = int(unsigned(ymd.month())),
                      d = int(unsigned(ymd.day()));
            if (CCalendar::DaysBetween(y, m, d, 1901, 1, 1) != (day - origin).count())
                QFAIL(qPrintable(QStringLiteral("days of %1-%2-%3").arg(y).arg(m).arg(d)));
            // c_encoding() counts from Sunday = 0 to Saturday = 6, and GetWeekday() has to use the
            // same numbers.
            if (CCalendar::GetWeekday(y, m, d) != int(weekday(day).c_encoding()))
                QFAIL(qPrintable(QStringLiteral("weekday of %1-%2-%3").arg(y).arg(m).arg(d)));
        }
    }

    // Dates outside the tables are refused instead of read past them.
    void OutsideTheTables()
    {
        // -7 is no possible result, so finding it unchanged shows that a refused call did not
        // write to the year.
        int ly = -7, lm = -7, ld = -7;
        QCOMPARE(CCalendar::SolarToLunar(2051, 1, 1, ly, lm, ld), -1);
        QCOMPARE(CCalendar::SolarToLunar(1900, 12, 31, ly, lm, ld), -1);
        QCOMPARE(ly, -7);
        QCOMPARE(CCalendar::GetSolarTerm(2051, 1, 6), 0);
        // The two sides answer differently: 0 days for a year after the tables, but 30 for 1900.
        QCOMPARE(CCalendar::GetLunarMonthDays(2051, 1), 0u);
        QCOMPARE(CCalendar::GetLunarMonthDays(1900, 1), 30u);
        CCalendar calendar(2024, 2, 10);
        // One date lies past the tables and the other does not exist, as 2023 has no 29 February.
        // Both must leave the object at the date it was constructed with.
        QVERIFY(!calendar.SetDate(2051, 1, 1));
        QVERIFY(!calendar.SetDate(2023, 2, 29));
        int y = 0, m = 0, d = 0;
        calendar.GetDate(y, m, d);
        // Year, month and day are packed into one number, so a single comparison covers all three:
        // 2024 * 10000 + 2 * 100 + 10 = 20240210.
        QCOMPARE(y * 10000 + m * 100 + d, 20240210);
    }
};

// The calendar needs no widgets, so this main runs without a display.
QTEST_GUILESS_MAIN(CalendarTest)
#include "CalendarTest.moc"
