/*
 * Cuts an access-log line into fields from left to right and tests the resulting row against a
 * filter. The cutter remembers its position, so the order of the calls in ParseLogAnalysisLine is
 * the line format itself, and the first missing mark rejects the line. The fields come in another
 * order than the list columns, which Columns arranges.
 */
#include "gui/main/LogAnalysisLine.h"

QStringList LogAnalysisRow::Columns() const
{
    return {Time, Ip, User, Protocol, Action, Content, Url};
}

namespace {

// Cuts fields off the front of a line: each field ends at a mark searched from the position,
// and the position then moves a step past the mark.
class LineCutter {
public:
    explicit LineCutter(const QString& line) : m_line(line) {}

    // The step counts from the mark itself: 1 skips just the mark, 2 also the character after it.
    // A null field skips the text, and a missing mark leaves the position unchanged.
    bool Cut(QChar mark, qsizetype step, QString* field)
    {
        const qsizetype found = m_line.indexOf(mark, m_position);
        if (found < 0)
            return false;
        Take(found, field);
        m_position = found + step;
        return true;
    }

    // The rest of the line without its last character.
    bool CutBeforeLast(QString* field)
    {
        if (m_line.isEmpty())
            return false;
        Take(m_line.size() - 1, field);
        return true;
    }

private:
    void Take(qsizetype end, QString* field) const
    {
        if (field)
            *field = end > m_position ? m_line.mid(m_position, end - m_position) : QString();
    }

    // Only a reference, so the line must outlive the cutter.
    const QString& m_line;
    qsizetype m_position = 0;
};

} // namespace

std::optional<LogAnalysisRow> ParseLogAnalysisLine(const QString& line)
{
    const QChar blank(' ');
    const QChar quote('"');
    LogAnalysisRow row;
    QString status;
    LineCutter cutter(line);
    if (!cutter.Cut(blank, 1, &row.Ip) || !cutter.Cut(blank, 1, nullptr) ||
        !cutter.Cut(blank, 2, &row.User) || !cutter.Cut(QChar(']'), 3, &row.Time) ||
        !cutter.Cut(blank, 1, &row.Action) || !cutter.Cut(quote, 2, &row.Url) ||
        !cutter.Cut(blank, 1, &status) || !cutter.Cut(quote, 1, nullptr) ||
        !cutter.Cut(quote, 3, &row.Protocol) || !cutter.CutBeforeLast(&row.Content))
        return std::nullopt;
    if (row.Protocol.isEmpty())
        return std::nullopt;
    // A status that is not a number becomes 0 and does not reject the line.
    row.Status = status.toInt();
    return row;
}

bool LogAnalysisFilter::Accepts(const LogAnalysisRow& row) const
{
    // Empty filter fields accept everything, and the filled ones must all match. User is compared
    // whole: "Bob" finds "bob", but "bo" does not.
    if (!User.isEmpty() && row.User.compare(User, Qt::CaseInsensitive) != 0)
        return false;
    if (!Protocol.isEmpty() && !row.Protocol.contains(Protocol, Qt::CaseSensitive))
        return false;
    if (Text.isEmpty())
        return true;
    for (const QString* field :
         {&row.Url, &row.Ip, &row.User, &row.Protocol, &row.Action, &row.Time, &row.Content}) {
        if (field->contains(Text, Qt::CaseInsensitive))
            return true;
    }
    return false;
}
