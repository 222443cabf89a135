#pragma once
// INI files with the rules of the classic profile functions:
//  - section and key names compare ASCII case-insensitively; the first match wins;
//  - values are trimmed of blanks; a string read drops one pair of enclosing quotes;
//  - integers read an optional sign and digits, stop at the first other character, wrap to
//    32 bits (4294967295 reads as -1), and text without digits reads as 0;
//  - lines starting with ';' are comments; unknown sections, keys and comments survive writes;
//  - text is UTF-8; a UTF-8 byte-order mark is skipped (and written back once) and a UTF-16LE
//    file (with its mark) is read and written back as UTF-8.
// Writes are read-modify-write of the whole file under a process-wide mutex plus flock() on a
// hidden lock file beside it, written to a temporary file, fsync'ed and renamed into place, so a
// crash or a full disk never leaves a half-written file and two processes never lose a change.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class IniDocument {
public:
    IniDocument() = default;
    static IniDocument Parse(std::string_view bytes);

    // Raw value after trimming (no quote removal); nullopt when the key is absent.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    // Raw value exactly as it stands after '=' (not trimmed); for keys whose leading blanks matter.
    std::optional<std::string> FindUntrimmed(std::string_view section, std::string_view key) const;

    // Profile-style string read: trimmed, one pair of enclosing quotes removed, default when
    // absent.
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view defaultValue = "") const;
    // Profile-style integer read (see above); default only when the key is absent.
    int GetInt(std::string_view section, std::string_view key, int defaultValue) const;

    bool HasSection(std::string_view section) const;
    bool HasKey(std::string_view section, std::string_view key) const;
    // "key=value" entries of a section, as stored (keys and values trimmed, no quote removal).
    std::vector<std::string> GetSectionLines(std::string_view section) const;
    std::vector<std::string> GetSectionNames() const;

    // Writes "key=value" (also when value is empty), replacing the first match or appending
    // to the section, which is created at the end of the file when missing.
    void SetString(std::string_view section, std::string_view key, std::string_view value);
    void SetInt(std::string_view section, std::string_view key, int value);
    void DeleteKey(std::string_view section, std::string_view key);
    void DeleteSection(std::string_view section);

    // The file's text: UTF-8 without a byte-order mark, lines ended by "\n".
    std::string Serialize() const;

private:
    struct Line {
        std::string text; // the line as read or written, without its line end
    };
    struct Section {
        std::string name;   // as spelled in the file; empty for lines before the first header
        std::string header; // the header line as read
        std::vector<Line> lines;
    };
    std::vector<Section> m_sections;
    // The file began with a UTF-8 byte-order mark: it is written back with exactly one.
    bool m_utf8Mark = false;

    const Section* FindSection(std::string_view name) const;
    Section* FindSection(std::string_view name);
};

class IniFile {
public:
    // Reads the file; a missing or unreadable file gives an empty document.
    static IniDocument Read(const std::string& path);
    // Read-modify-write under both locks. Returns 1 on success, 0 when the file could not be
    // written (the previous file is then left as it was). New files get the given mode.
    static int Update(const std::string& path, const std::function<void(IniDocument&)>& change,
                      unsigned mode = 0600);
    // The hidden file beside path whose flock() serialises writers of other processes.
    static std::string LockFilePath(const std::string& path);

    // Single-key conveniences in the manner of the profile functions.
    static std::string GetProfileString(const std::string& path, std::string_view section,
                                        std::string_view key, std::string_view defaultValue = "");
    static int GetProfileInt(const std::string& path, std::string_view section,
                             std::string_view key, int defaultValue);
    // An empty value deletes the key, as the profile functions do when given no value.
    static int WriteProfileString(const std::string& path, std::string_view section,
                                  std::string_view key, std::string_view value,
                                  unsigned mode = 0600);
};

} // namespace platform
