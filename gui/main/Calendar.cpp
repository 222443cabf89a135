/*
 * Converts a Gregorian date by counting days from 1901-01-01 and walking that count through the
 * lunar year and month lengths. SolarToLunar checks the date, takes the count from DaysBetween,
 * hands it to LunarFromDays and returns the solar term. GetLunarMonthDays packs a month and the
 * leap month after it into one value, which the year and month walks split again. The object holds
 * just one Gregorian date; the conversions are static and work on constant tables.
 */
#include "gui/main/Calendar.h"

#include <ctime>

#include "gui/base/GuiHooks.h"

namespace {

// Month lengths per lunar year 1901-2050: month 1 is bit 15 (set = 30 days); a leap month
// follows its month's bit directly. The words of 1933, 1954, 1956, 1978, 1989, 2013 and 2025
// follow the almanac: older copies of this table put a month's new moon a day off there.
constexpr std::uint16_t MONTH_WORDS[] = {
    0x4AE0, 0xA570, 0x5268, 0xD260, 0xD950, 0x6AA8, 0x56A0, 0x9AD0, 0x4AE8, 0x4AE0, 0xA4D8, 0xA4D0,
    0xD250, 0xD548, 0xB550, 0x56A0, 0x96D0, 0x95B0, 0x49B8, 0x49B0, 0xA4B0, 0xB258, 0x6A50, 0x6D40,
    0xADA8, 0x2B60, 0x9570, 0x4978, 0x4970, 0x64B0, 0xD4A0, 0xEA50, 0x6B48, 0x5AD0, 0x2B60, 0x9370,
    0x92E0, 0xC968, 0xC950, 0xD4A0, 0xDA50, 0xB550, 0x56A0, 0xAAD8, 0x25D0, 0x92D0, 0xC958, 0xA950,
    0xB4A8, 0x6CA0, 0xB550, 0x55A8, 0x4DA0, 0xA5D0, 0x52B8, 0x52D0, 0xA950, 0xE950, 0x6AA0, 0xAD50,
    0xAB50, 0x4B60, 0xA570, 0xA570, 0x5260, 0xE930, 0xD950, 0x5AA8, 0x56A0, 0x96D0, 0x4AE8, 0x4AD0,
    0xA4D0, 0xD268, 0xD250, 0xD528, 0xB540, 0xB5A0, 0x96D0, 0x95B0, 0x49B0, 0xA4B8, 0xA4B0, 0xB258,
    0x6A50, 0x6D40, 0xADA0, 0xAB60, 0x9570, 0x4978, 0x4970, 0x64B0, 0x6A50, 0xEA50, 0x6B28, 0x5AC0,
    0xAB60, 0x9368, 0x92E0, 0xC960, 0xD4A8, 0xD4A0, 0xDA50, 0x5AA8, 0x56A0, 0xAAD8, 0x25D0, 0x92D0,
    0xC958, 0xA950, 0xB4A0, 0xB550, 0xAD50, 0x55A8, 0x4BA0, 0xA5B0, 0x52B8, 0x52B0, 0xA930, 0x74A8,
    0x6AA0, 0xAD50, 0x4DA8, 0x4B60, 0xA570, 0xA4E0, 0xD260, 0xE930, 0xD530, 0x5AA0, 0x6B50, 0x96D0,
    0x4AE8, 0x4AD0, 0xA4D0, 0xD258, 0xD250, 0xD520, 0xDAA0, 0xB5A0, 0x56D0, 0x4AD8, 0x49B0, 0xA4B8,
    0xA4B0, 0xAA50, 0xB528, 0x6D20, 0xADA0, 0x55B0,
};

// The leap month per lunar year, one nibble each (high nibble for an even offset).
constexpr std::uint8_t LEAP_MONTHS[] = {
    0x00, 0x50, 0x04, 0x00, 0x20, 0x60, 0x05, 0x00, 0x20, 0x70, 0x05, 0x00, 0x40, 0x02, 0x06,
    0x00, 0x50, 0x03, 0x07, 0x00, 0x60, 0x04, 0x00, 0x20, 0x70, 0x05, 0x00, 0x30, 0x80, 0x06,
    0x00, 0x40, 0x03, 0x07, 0x00, 0x50, 0x04, 0x08, 0x00, 0x60, 0x04, 0x0A, 0x00, 0x60, 0x05,
    0x00, 0x30, 0x80, 0x05, 0x00, 0x40, 0x02, 0x07, 0x00, 0x50, 0x04, 0x09, 0x00, 0x60, 0x04,
    0x00, 0x20, 0x60, 0x05, 0x00, 0x30, 0xB0, 0x06, 0x00, 0x50, 0x02, 0x07, 0x00, 0x50, 0x03,
};

// Per Gregorian year and month: high nibble = 15 - day of the first solar term, low nibble =
// day of the second - 15.
constexpr std::uint8_t SOLAR_TERMS[] = {
#include "gui/main/CalendarSolarTerms.inc"
};

constexpr int YEARS = CCalendar::LAST_YEAR - CCalendar::FIRST_YEAR + 1;
// All tables must span FIRST_YEAR to LAST_YEAR: 150 month words, 75 nibble pairs, 1800 solar-term
// bytes. Changing the years alone stops the build.
static_assert(sizeof(MONTH_WORDS) / sizeof(MONTH_WORDS[0]) == YEARS);
static_assert(sizeof(LEAP_MONTHS) * 2 == YEARS);
static_assert(sizeof(SOLAR_TERMS) == YEARS * 12);

// Days before each month in a common year; WEEKDAY_OFFSETS is the same modulo 7 (March: 59 gives
// 3). The leap day is added by the users of both.
constexpr int MONTH_STARTS[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int WEEKDAY_OFFSETS[] = {0, 3, 3, 6, 1, 4, 6, 2, 5, 0, 3, 5};

bool InTables(int year) { return year >= CCalendar::FIRST_YEAR && year <= CCalendar::LAST_YEAR; }

// Floor division, so that years before year 1 still count leap days right.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    // C++ division truncates towards zero, so a negative inexact quotient is lowered by one: -1 /
    // 4 gives 0, then -1.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

const char16_t* const STEMS = u"甲乙丙丁戊己庚辛壬癸";
const char16_t* const BRANCHES = u"子丑寅卯辰巳午未申酉戌亥";
const char16_t* const ANIMALS = u"鼠牛虎兔龙蛇马羊猴鸡狗猪";
const char16_t* const MONTH_NAMES = u"正二三四五六七八九十";
const char16_t* const DAY_TENS = u"初十廿";
const char16_t* const DAY_UNITS = u"一二三四五六七八九十";

QString Char(const char16_t* table, int index) { return QString(QChar(table[index])); }

} // namespace

CCalendar::CCalendar() { SetToday(); }

CCalendar::CCalendar(int year, int month, int day)
{
    // The members start at 1901-01-01, so the object holds a valid date even when today is refused
    // too.
    if (!SetDate(year, month, day))
        SetToday();
}

void CCalendar::SetToday()
{
    const std::time_t now = GuiNow();
    std::tm utc{};
    gmtime_r(&now, &utc);
    // Outside the tables the date stays what it was.
    SetDate(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
}

bool CCalendar::SetDate(int year, int month, int day)
{
    if (!InTables(year) || month < 1 || month > 12 || day < 1 || day > GetMonthDays(year, month))
        return false;
    m_year = year;
    m_month = month;
    m_day = day;
    return true;
}

void CCalendar::GetDate(int& year, int& month, int& day) const
{
    year = m_year;
    month = m_month;
    day = m_day;
}

bool CCalendar::IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int CCalendar::GetMonthDays(int year, int month)
{
    switch (month) {
    case 2: return IsLeapYear(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12: return 31;
    default: return 0;
    }
}

int CCalendar::GetWeekday(int year, int month, int day)
{
    // A common year shifts the weekday by one, as 365 % 7 is 1, hence y % 7 plus the leap days so
    // far. 2024-02-10: 0 + 505 + 5 - 20, plus 3 + 10, is 503, and 503 % 7 = 6, Saturday. The month
    // must be 1 to 12, as it indexes the table.
    const std::int64_t y = year - 1;
    std::int64_t w = y % 7 + FloorDiv(y, 4) + FloorDiv(y, 400) - FloorDiv(y, 100);
    w += WEEKDAY_OFFSETS[month - 1] + day;
    if (IsLeapYear(year) && month > 2)
        ++w;
    return static_cast<int>(((w % 7) + 7) % 7);
}

std::int64_t CCalendar::DaysBetween(int y1, int m1, int d1, int y2, int m2, int d2)
{
    const std::int64_t a = y1 - 1;
    const std::int64_t b = y2 - 1;
    // Whole years and their leap days first, then the days within each year. 1901-02-19 against
    // 1901-01-01 gives (31 + 19) - (0 + 1) = 49.
    std::int64_t n = (std::int64_t{y1} - y2) * 365 + FloorDiv(a, 4) - FloorDiv(b, 4) -
                     (FloorDiv(a, 100) - FloorDiv(b, 100)) + FloorDiv(a, 400) - FloorDiv(b, 400);
    n += MONTH_STARTS[m1 - 1] + d1 + ((IsLeapYear(y1) && m1 > 2) ? 1 : 0);
    n -= MONTH_STARTS[m2 - 1] + d2 + ((IsLeapYear(y2) && m2 > 2) ? 1 : 0);
    return n;
}

int CCalendar::GetLeapMonth(int lunarYear)
{
    if (!InTables(lunarYear))
        return 0;
    // For 2023 the offset is 122, so byte 61 (0x20) and its high nibble give leap month 2.
    const int offset = lunarYear - FIRST_YEAR;
    const std::uint8_t packed = LEAP_MONTHS[offset / 2];
    return offset % 2 == 0 ? packed >> 4 : packed & 0x0F;
}

std::uint32_t CCalendar::GetLunarMonthDays(int lunarYear, int month)
{
    if (lunarYear < FIRST_YEAR)
        return 30;
    if (lunarYear > LAST_YEAR || month < 1 || month > 12)
        return 0;
    const std::uint16_t word = MONTH_WORDS[lunarYear - FIRST_YEAR];
    const int leap = GetLeapMonth(lunarYear);
    // Months after the leap month sit one bit lower, since the leap month takes a bit of its own.
    // 2023 has the word 0x4DA8 and leap month 2: month 2 reads bit 14 (30 days), its leap month
    // bit 13 (29), month 3 bit 12 (29).
    int bit = 16 - month;
    if (leap != 0 && month > leap)
        --bit;
    std::uint32_t days = (word & (1u << bit)) ? 30 : 29;
    if (month == leap)
        days |= ((word & (1u << (bit - 1))) ? 30u : 29u) << 16;
    return days;
}

int CCalendar::GetLunarYearDays(int lunarYear)
{
    int total = 0;
    for (int month = 1; month <= 12; ++month) {
        const std::uint32_t days = GetLunarMonthDays(lunarYear, month);
        total += static_cast<int>((days & 0xFFFF) + (days >> 16));
    }
    return total;
}

void CCalendar::LunarFromDays(int& lunarYear, int& lunarMonth, int& lunarDay, std::int64_t days)
{
    // 1901-01-01 falls in lunar 1900, before the tables, so its last two months are fixed here:
    // day 18 is the 29th of month 11, days 19 to 48 are month 12, and day 49 opens lunar 1901.
    if (days <= 18) {
        lunarYear = 1900;
        lunarMonth = 11;
        lunarDay = static_cast<int>(days) + 11;
        return;
    }
    if (days <= 48) {
        lunarYear = 1900;
        lunarMonth = 12;
        lunarDay = static_cast<int>(days) - 18;
        return;
    }
    days -= 49;
    int year = FIRST_YEAR;
    // The last table year ends the search, so no read past the tables.
    while (year < LAST_YEAR && days >= GetLunarYearDays(year)) {
        days -= GetLunarYearDays(year);
        ++year;
    }
    int month = 1;
    const int leap = GetLeapMonth(year);
    // Stops at month 12, which takes whatever is left. A leap month gets the number of the month
    // before it, with nothing in the result to tell them apart: 62 days into lunar 2023, less 29
    // and 30, leaves 3, the 4th of leap month 2.
    for (; month < 12; ++month) {
        const std::uint32_t lengths = GetLunarMonthDays(year, month);
        const int length = static_cast<int>(lengths & 0xFFFF);
        if (days < length)
            break;
        days -= length;
        if (month == leap) {
            const int leapLength = static_cast<int>(lengths >> 16);
            if (days < leapLength)
                break;
            days -= leapLength;
        }
    }
    lunarYear = year;
    lunarMonth = month;
    lunarDay = static_cast<int>(days) + 1;
}

int CCalendar::SolarToLunar(int year, int month, int day, int& lunarYear, int& lunarMonth,
                            int& lunarDay)
{
    // This check also keeps the day count at 0 or above, as LunarFromDays requires.
    if (!InTables(year) || month < 1 || month > 12 || day < 1 || day > GetMonthDays(year, month))
        return -1;
    LunarFromDays(lunarYear, lunarMonth, lunarDay, DaysBetween(year, month, day, 1901, 1, 1));
    return GetSolarTerm(year, month, day);
}

int CCalendar::GetSolarTerm(int year, int month, int day)
{
    if (!InTables(year) || month < 1 || month > 12)
        return 0;
    const std::uint8_t packed = SOLAR_TERMS[(year - FIRST_YEAR) * 12 + month - 1];
    // Days before 15 are compared with the first term, the rest with the second. A byte 0x96 means
    // days 6 and 21; in March these return 5 and 6.
    const int termDay = day < 15 ? 15 - (packed >> 4) : 15 + (packed & 0x0F);
    if (day != termDay)
        return 0;
    return day <= 15 ? 2 * month - 1 : 2 * month;
}

QString CCalendar::FormatLunarYear(int lunarYear)
{
    // Year 4 starts a 60-year cycle; adding 60 keeps earlier years positive. 2024 gives 2020 % 60
    // = 40: stem 0, branch and animal 4.
    const int k = ((lunarYear - 4) % 60 + 60) % 60;
    return Char(STEMS, k % 10) + Char(BRANCHES, k % 12) + QChar(u' ') + Char(ANIMALS, k % 12) +
           QChar(u'年');
}

QString CCalendar::FormatLunarMonth(int lunarMonth, int firstMonthFlag)
{
    if (lunarMonth == 11)
        return QStringLiteral(u"十一月");
    if (lunarMonth > 10)
        return QStringLiteral(u"十二月");
    if (lunarMonth < 1)
        return QString();
    const QString name = (lunarMonth == 1 && firstMonthFlag == 0)
                             ? QStringLiteral(u"一")
                             : Char(MONTH_NAMES, lunarMonth - 1);
    return QChar(u'\u3000') + name + QChar(u'月');
}

QString CCalendar::FormatLunarDay(int lunarDay)
{
    // 20 and 30 are spelled out because the general rule would give "十十" and "廿十"; 10 comes out
    // right as "初十".
    if (lunarDay == 20)
        return QStringLiteral(u"二十");
    if (lunarDay == 30)
        return QStringLiteral(u"三十");
    if (lunarDay < 1 || lunarDay > 30)
        return QString();
    return Char(DAY_TENS, (lunarDay - 1) / 10) + Char(DAY_UNITS, (lunarDay - 1) % 10);
}
