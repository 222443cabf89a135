/*
 * Parses INI text into a list of sections holding their raw lines, answers lookups from it, and
 * writes changed documents back under locks. Lines stay as text and are split into key and value
 * again at each lookup, which is how comments and unknown lines survive a save. The first section
 * in a parsed document has no header and holds whatever precedes the first one. IniFile::Update
 * ties it together: lock, read, parse, let the callback edit, serialize, then replace the file if
 * the text changed.
 */
#include "platform/IniFile.h"

#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/Utf8Codec.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

#include "platform/UniqueDescriptor.h"

namespace platform {

namespace {

// Both views point into the line that was parsed, so an Entry must not outlive that text or be
// used after it changes.
struct Entry {
    bool isEntry = false;
    std::string_view key;   // trimmed
    std::string_view value; // everything after the first '='
};

Entry ParseEntry(std::string_view line)
{
    Entry e;
    const std::string_view t = TrimView(line);
    if (t.empty() || t.front() == ';' || t.front() == '[')
        return e;
    // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c". A line without '=' is
    // no entry, but it stays in the document.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return e;
    e.isEntry = true;
    e.key = TrimView(line.substr(0, eq));
    e.value = line.substr(eq + 1);
    return e;
}

bool IsHeader(std::string_view line)
{
    const std::string_view t = TrimView(line);
    return !t.empty() && t.front() == '[';
}

// Call only when IsHeader is true, because substr(1) needs a non-empty trimmed line. The name ends
// at the last ']', so "[a]b] x" gives "a]b"; without a ']' the rest of the line is the name.
std::string HeaderName(std::string_view line)
{
    std::string_view t = TrimView(line).substr(1);
    const auto close = t.rfind(']');
    if (close != std::string_view::npos)
        t = t.substr(0, close);
    return Trim(t);
}

// A line break inside a name or value would split the line and could forge other entries.
std::string OneLine(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c != '\r' && c != '\n')
            out += c;
    }
    return out;
}

// Removes one matching pair only: a lone quote character or a pair that differs, such as "'a\"",
// is returned unchanged.
std::string StripQuotes(std::string_view v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return std::string(v.substr(1, v.size() - 2));
    return std::string(v);
}

// Optional sign and digits; stops at the first other character and wraps to 32 bits.
int ParseProfileInt(std::string_view v)
{
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) {
        negative = v[i] == '-';
        ++i;
    }
    // Unsigned arithmetic makes overflow wrap in a defined way. For "-12abc" the loop stops at 'a'
    // with n = 12, and 0 - 12 wraps to 4294967284, which converts to -12.
    std::uint32_t n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
        n = n * 10u + static_cast<std::uint32_t>(v[i] - '0');
    if (negative)
        n = 0u - n;
    return static_cast<int>(n);
}

std::string DecodeUtf16Le(std::string_view bytes)
{
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    // Low byte first: 0x41 0x00 becomes 0x0041. The casts to unsigned char keep bytes from 0x80 up
    // from being sign-extended, and an odd last byte is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return WideToUtf8(wide);
}

// "a.ini" gives ".", "/a.ini" gives "/" and "/etc/a.ini" gives "/etc".
std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One mutex for the updates of all paths in this process. It is not recursive, so a change
// callback must not call Update or WriteProfileString itself.
std::mutex g_UpdateMutex;

// Holds flock() on the hidden lock file beside the INI file for the lifetime of the object.
class FileLock {
public:
    // Waits without a time limit until the lock is free. The lock sits on a separate file because
    // saving renames a new file over the INI file, and a lock on the old one would not hold back a
    // process that opens the new one.
    FileLock(const std::string& path, unsigned mode)
    {
        const std::string lockPath = IniFile::LockFilePath(path);
        m_fd.Reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode & 0666));
        if (!m_fd)
            return;
        int rc;
        do {
            rc = ::flock(m_fd.Get(), LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        // Dropping the descriptor makes Locked() false, so Update gives up instead of writing
        // without the lock.
        if (rc != 0)
            m_fd.Reset();
    }
    bool Locked() const { return m_fd.IsOpen(); }

private:
    UniqueDescriptor m_fd; // closing it releases the lock
};

} // namespace

IniDocument IniDocument::Parse(std::string_view bytes)
{
    // A mark written twice (by an editor that added its own) is one mark: a second one left in
    // the text would hide the first section and come back doubled at the next save.
    constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";
    IniDocument doc;
    std::string converted;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        converted = DecodeUtf16Le(bytes.substr(2));
        // From here the view refers to converted, which must live until the loop below has copied
        // each line out. The UTF-8 mark flag stays false, so such a file is saved without a mark.
        bytes = converted;
    } else if (bytes.substr(0, utf8Mark.size()) == utf8Mark) {
        doc.m_utf8Mark = true;
    }
    while (bytes.substr(0, utf8Mark.size()) == utf8Mark) {
        bytes.remove_prefix(utf8Mark.size());
    }

    doc.m_sections.push_back(Section{}); // lines before the first header
    size_t pos = 0;
    // A final line without a line feed is still taken, and a line feed at the very end adds no
    // empty line: "a=1\n" and "a=1" both give one line.
    while (pos < bytes.size()) {
        auto end = bytes.find('\n', pos);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view line = bytes.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (IsHeader(line)) {
            Section s;
            s.name = HeaderName(line);
            s.header = std::string(line);
            doc.m_sections.push_back(std::move(s));
        } else {
            doc.m_sections.back().lines.push_back(Line{std::string(line)});
        }
    }
    return doc;
}

const IniDocument::Section* IniDocument::FindSection(std::string_view name) const
{
    const std::string_view wanted = TrimView(name);
    for (const auto& s : m_sections) {
        // The header test keeps the lines before the first header out of reach even for an empty
        // name, while a section written as "[]" can be found by it.
        if (!s.header.empty() && EqualsNoCase(s.name, wanted))
            return &s;
    }
    return nullptr;
}

IniDocument::Section* IniDocument::FindSection(std::string_view name)
{
    return const_cast<Section*>(static_cast<const IniDocument*>(this)->FindSection(name));
}

// Searches only the first section of that name; keys in a later section with the same name are not
// seen. The value is returned as a copy because the Entry only views the line.
std::optional<std::string> IniDocument::FindUntrimmed(std::string_view section,
                                                      std::string_view key) const
{
    const Section* s = FindSection(section);
    if (!s)
        return std::nullopt;
    const std::string_view wanted = TrimView(key);
    for (const auto& line : s->lines) {
        const Entry e = ParseEntry(line.text);
        if (e.isEntry && EqualsNoCase(e.key, wanted))
            return std::string(e.value);
    }
    return std::nullopt;
}

std::optional<std::string> IniDocument::Find(std::string_view section, std::string_view key) const
{
    auto raw = FindUntrimmed(section, key);
    if (!raw)
        return std::nullopt;
    return Trim(*raw);
}

std::string IniDocument::GetString(std::string_view section, std::string_view key,
                                   std::string_view defaultValue) const
{
    const auto v = Find(section, key);
    return v ? StripQuotes(*v) : std::string(defaultValue);
}

int IniDocument::GetInt(std::string_view section, std::string_view key, int defaultValue) const
{
    const auto v = Find(section, key);
    // Quotes come off before parsing, so "12" in quotes reads as 12. Blanks inside the quotes are
    // not trimmed, and a leading one stops the parse at 0.
    return v ? ParseProfileInt(StripQuotes(*v)) : defaultValue;
}

bool IniDocument::HasSection(std::string_view section) const
{
    return FindSection(section) != nullptr;
}

bool IniDocument::HasKey(std::string_view section, std::string_view key) const
{
    return FindUntrimmed(section, key).has_value();
}

std::vector<std::string> IniDocument::GetSectionLines(std::string_view section) const
{
    std::vector<std::string> out;
    const Section* s = FindSection(section);
    if (!s)
        return out;
    for (const auto& line : s->lines) {
        const Entry e = ParseEntry(line.text);
        if (e.isEntry)
            out.push_back(std::string(e.key) + "=" + Trim(e.value));
    }
    return out;
}

std::vector<std::string> IniDocument::GetSectionNames() const
{
    std::vector<std::string> out;
    for (const auto& s : m_sections) {
        if (!s.header.empty())
            out.push_back(s.name);
    }
    return out;
}

void IniDocument::SetString(std::string_view section, std::string_view key, std::string_view value)
{
    const std::string cleanKey = Trim(OneLine(key));
    const std::string cleanValue = OneLine(value);
    Section* s = FindSection(section);
    if (!s) {
        // A default-constructed document has no sections at all, and back() below needs one.
        if (m_sections.empty())
            m_sections.push_back(Section{});
        // A blank line between sections, for people who read the file.
        Section& last = m_sections.back();
        const bool fileEmpty = m_sections.size() == 1 && last.lines.empty();
        // The blank line is added after a bare header or a non-blank last line, but not when one
        // is already there or when the document is still empty.
        if (!fileEmpty &&
            (last.lines.empty() ? !last.header.empty() : !TrimView(last.lines.back().text).empty()))
            last.lines.push_back(Line{""});
        Section fresh;
        fresh.name = Trim(OneLine(section));
        fresh.header = "[" + fresh.name + "]";
        m_sections.push_back(std::move(fresh));
        // Taken after push_back, which may move the sections and leave earlier pointers and the
        // reference last dangling.
        s = &m_sections.back();
    }
    for (auto& line : s->lines) {
        const Entry e = ParseEntry(line.text);
        if (e.isEntry && EqualsNoCase(e.key, cleanKey)) {
            // Keeps the key's spelling from the file. The new text is built completely before the
            // assignment, which matters because e.key views the text being replaced.
            line.text = std::string(e.key) + "=" + cleanValue;
            return;
        }
    }
    // Append after the section's last non-blank line, so the blank line before the next
    // section stays where it is.
    auto insertAt = s->lines.end();
    // With lines "a=1" and "" the new entry goes between them; in a section of blank lines only it
    // lands directly under the header.
    while (insertAt != s->lines.begin() && TrimView((insertAt - 1)->text).empty())
        --insertAt;
    s->lines.insert(insertAt, Line{cleanKey + "=" + cleanValue});
}

void IniDocument::SetInt(std::string_view section, std::string_view key, int value)
{
    SetString(section, key, std::to_string(value));
}

void IniDocument::DeleteKey(std::string_view section, std::string_view key)
{
    Section* s = FindSection(section);
    if (!s)
        return;
    const std::string_view wanted = TrimView(key);
    // Every copy goes, so that a later duplicate cannot reappear as the value.
    std::erase_if(s->lines, [&](const Line& line) {
        const Entry e = ParseEntry(line.text);
        return e.isEntry && EqualsNoCase(e.key, wanted);
    });
}

void IniDocument::DeleteSection(std::string_view section)
{
    const std::string_view wanted = TrimView(section);
    // Removes each section of that name, with its comments, since a remaining duplicate would
    // become the first match. Lines before the first header are spared.
    std::erase_if(m_sections, [&](const Section& s) {
        return !s.header.empty() && EqualsNoCase(s.name, wanted);
    });
}

std::string IniDocument::Serialize() const
{
    std::string out = m_utf8Mark ? "\xEF\xBB\xBF" : "";
    // Reading drops one CR before each LF: a line whose own text ends with a CR gets a CR LF,
    // so that the CR is still there after the next read.
    const auto addLine = [&out](const std::string& text) {
        out += text;
        out += !text.empty() && text.back() == '\r' ? "\r\n" : "\n";
    };
    for (const auto& s : m_sections) {
        if (!s.header.empty())
            addLine(s.header);
        for (const auto& line : s.lines)
            addLine(line.text);
    }
    return out;
}

std::string IniFile::LockFilePath(const std::string& path)
{
    return FolderOf(path) + "/." + NameOf(path) + ".lock";
}

// Takes no lock: writers rename a finished file into place, so a reader gets the old or the new
// text whole. Separate reads may see different versions; for values that belong together, query
// one document.
IniDocument IniFile::Read(const std::string& path)
{
    std::string bytes;
    if (!ReadWholeFile(path, bytes))
        return IniDocument{};
    return IniDocument::Parse(bytes);
}

int IniFile::Update(const std::string& path, const std::function<void(IniDocument&)>& change,
                    unsigned mode)
{
    try {
        // The mutex comes first and the file lock second, and both are held until the new file is
        // in place. Reading before locking could overwrite another process's change with stale
        // text.
        std::lock_guard<std::mutex> guard(g_UpdateMutex);
        FileLock lock(path, mode);
        if (!lock.Locked())
            return 0;
        std::string before;
        const bool existed = ReadWholeFile(path, before) != 0;
        // A file that is there but cannot be read must not be replaced by the change alone.
        if (!existed && ::access(path.c_str(), F_OK) == 0)
            return 0;
        IniDocument doc = IniDocument::Parse(before);
        change(doc);
        const std::string after = doc.Serialize();
        // Skips the write when nothing changed. A missing file is still created, even if the
        // callback adds nothing.
        if (existed && after == before)
            return 1;
        // An exception from the callback or from allocation before this point leaves the file
        // untouched; unwinding frees both locks and the result is 0.
        return WriteFileAtomic(path, after, mode);
    } catch (...) {
        return 0;
    }
}

std::string IniFile::GetProfileString(const std::string& path, std::string_view section,
                                      std::string_view key, std::string_view defaultValue)
{
    return Read(path).GetString(section, key, defaultValue);
}

int IniFile::GetProfileInt(const std::string& path, std::string_view section, std::string_view key,
                           int defaultValue)
{
    return Read(path).GetInt(section, key, defaultValue);
}

int IniFile::WriteProfileString(const std::string& path, std::string_view section,
                                std::string_view key, std::string_view value, unsigned mode)
{
    // Capturing the views by reference works because Update runs the callback before it returns.
    return Update(
        path,
        [&](IniDocument& doc) {
            if (value.empty())
                doc.DeleteKey(section, key);
            else
                doc.SetString(section, key, value);
        },
        mode);
}

} // namespace platform
