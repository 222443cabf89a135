#pragma once
// Gregorian dates of 1901-2050 to the Chinese lunar calendar, from tables: one word of month
// lengths and one leap-month nibble per lunar year, and the days of the 24 solar terms per
// Gregorian year. Dates outside the tables are refused instead of read past them.
#include <QString>

#include <cstdint>

class CCalendar {
public:
    static constexpr int FIRST_YEAR = 1901;
    static constexpr int LAST_YEAR = 2050;

    CCalendar();                             // today
    CCalendar(int year, int month, int day); // today when the date is refused
    virtual ~CCalendar() = default;

    void SetToday();
    // Accepted for 1901..2050 and a real day of the month; false leaves the date unchanged.
    bool SetDate(int year, int month, int day);
    void GetDate(int& year, int& month, int& day) const;

    static bool IsLeapYear(int year);
    static int GetMonthDays(int year, int month);        // 0 outside 1..12
    static int GetWeekday(int year, int month, int day); // 0 = Sunday
    // Days from the second date to the first.
    static std::int64_t DaysBetween(int y1, int m1, int d1, int y2, int m2, int d2);

    static int GetLeapMonth(int lunarYear); // 0 = none or outside the tables
    // Low 16 bits: days of the month; high 16 bits: days of the leap month that follows it
    // (0 when none). 30 before 1901, 0 after 2050.
    static std::uint32_t GetLunarMonthDays(int lunarYear, int month);
    static int GetLunarYearDays(int lunarYear);
    // days = days since 1901-01-01 (0 and up).
    static void LunarFromDays(int& lunarYear, int& lunarMonth, int& lunarDay, std::int64_t days);
    // The solar-term number of the date (0 = none), or -1 when the date is outside
    // 1901..2050 (the lunar date is then left alone).
    static int SolarToLunar(int year, int month, int day, int& lunarYear, int& lunarMonth,
                            int& lunarDay);
    // 2m - 1 on the month's first term, 2m on its second, 0 otherwise or outside the tables.
    static int GetSolarTerm(int year, int month, int day);

    static QString FormatLunarYear(int lunarYear); // "甲辰 龙年"
    // "　正月" (ideographic space first); "　一月" when firstMonthFlag is 0.
    static QString FormatLunarMonth(int lunarMonth, int firstMonthFlag = 1);
    static QString FormatLunarDay(int lunarDay);

private:
    int m_year = FIRST_YEAR;
    int m_month = 1;
    int m_day = 1;
};
