#include "gui/main/UserInfoText.h"

#include <QRegularExpression>

namespace {

// Walks a text as a delimiter-set tokenizer: each call skips the delimiters at the position,
// returns the run up to the next delimiter and moves one past it; a call that finds no run
// returns an empty one and leaves the position invalid.
class Tokenizer {
public:
    explicit Tokenizer(const QString& text) : m_text(text) {}

    bool Valid() const { return m_position >= 0; }

    QString Next(const QString& delimiters)
    {
        if (m_position < 0 || m_position > m_text.size()) {
            m_position = -1;
            return {};
        }
        qsizetype start = m_position;
        while (start < m_text.size() && delimiters.contains(m_text[start]))
            ++start;
        if (start >= m_text.size()) {
            m_position = -1;
            return {};
        }
        qsizetype end = start;
        while (end < m_text.size() && !delimiters.contains(m_text[end]))
            ++end;
        m_position = end + 1;
        return m_text.mid(start, end - start);
    }

    // The rest up to the text's last delimiter, which closes a field that may itself hold the
    // delimiter; a plain Next when no delimiter follows the position.
    QString NextUpToLast(QChar delimiter)
    {
        if (m_position < 0 || m_position > m_text.size())
            return Next(delimiter);
        const qsizetype last = m_text.lastIndexOf(delimiter);
        if (last < m_position)
            return Next(delimiter);
        const qsizetype start = m_position;
        m_position = last + 1;
        return m_text.mid(start, last - start);
    }

    // A call made only while the position is valid; an empty run otherwise.
    QString NextIfValid(const QString& delimiters)
    {
        return Valid() ? Next(delimiters) : QString();
    }

private:
    const QString& m_text;
    qsizetype m_position = 0;
};

QString TimeOfLine(const QString& line)
{
    const QString delimiters = QStringLiteral(": ");
    Tokenizer words(line);
    words.Next(delimiters);
    for (int run = 2; run <= 4; ++run)
        words.NextIfValid(delimiters);
    QString time = words.NextIfValid(delimiters) + ':';
    time += words.NextIfValid(delimiters) + ':';
    time += words.NextIfValid(delimiters);
    return time;
}

} // namespace

UserInfoLogFields ParseUserInfoLogLine(const QString& line)
{
    UserInfoLogFields fields;
    fields.Time = TimeOfLine(line);

    const QString blank = QStringLiteral(" ");
    Tokenizer words(line);
    fields.Ip = words.Next(blank);
    words.NextIfValid(blank);
    fields.User = words.NextIfValid(blank);

    const QString quote = QStringLiteral("\"");
    Tokenizer parts(line);
    parts.Next(quote);
    if (!parts.Valid())
        return fields;
    fields.Action = parts.Next(quote) + ' ';
    if (!parts.Valid())
        return fields;
    // An empty status run was never a status: the line keeps the default.
    const QString status = parts.Next(blank);
    if (!status.isEmpty())
        fields.Status = status.toInt();
    parts.NextIfValid(quote);
    if (!parts.Valid())
        return fields;
    fields.Action += parts.Next(quote) + ' ';
    parts.NextIfValid(quote);
    if (!parts.Valid())
        return fields;
    // The extra text (a page title) is written as it is, quotes and all: it ends at the
    // line's last quote.
    fields.Action += parts.NextUpToLast('"') + ' ';
    return fields;
}

std::vector<ConnectionListEntry> ParseConnectionList(const QString& text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]"));
    static const QRegularExpression entryPattern(
        QStringLiteral("^\\s*(-?\\d+)(?:\\s+([-+]?\\d+))?(?:\\s+(\\S+))?"));
    std::vector<ConnectionListEntry> entries;
    for (const QString& line : text.split(lineBreaks, Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = entryPattern.match(line);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const qlonglong number = match.captured(1).toLongLong(&ok);
        if (!ok)
            continue;
        ConnectionListEntry entry;
        entry.Address = static_cast<std::uint32_t>(number);
        entry.Count = match.captured(2).toInt();
        entry.User = match.captured(3);
        entries.push_back(entry);
    }
    return entries;
}

QString ConnectionAddressText(std::uint32_t address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address & 0xff)
        .arg((address >> 8) & 0xff)
        .arg((address >> 16) & 0xff)
        .arg((address >> 24) & 0xff);
}

bool ConnectionAddressNumber(const QString& dotted, std::uint32_t& address)
{
    const QStringList parts = dotted.split('.');
    if (parts.size() != 4)
        return false;
    address = 0;
    for (int index = 0; index < 4; ++index) {
        bool ok = false;
        const uint part = parts[index].toUInt(&ok);
        if (!ok || part > 255)
            return false;
        address |= static_cast<std::uint32_t>(part) << (8 * index);
    }
    return true;
}

QStringList LogHistoryLines(std::string_view tail, int maxLines)
{
    const size_t first = tail.find("\r\n");
    if (first == std::string_view::npos)
        return {};
    QStringList lines;
    size_t position = first + 2;
    for (;;) {
        const size_t end = tail.find("\r\n", position);
        if (end == std::string_view::npos)
            break;
        lines.append(
            QString::fromUtf8(tail.data() + position, static_cast<qsizetype>(end - position)));
        position = end + 2;
    }
    if (lines.size() > maxLines)
        lines = lines.mid(lines.size() - maxLines);
    return lines;
}

QString UrlOfAction(const QString& action)
{
    const qsizetype blank = action.indexOf(' ');
    if (blank < 0)
        return {};
    QString rest = action.mid(blank + 1);
    const qsizetype next = rest.indexOf(' ');
    if (next >= 0)
        rest.truncate(next);
    return rest;
}
