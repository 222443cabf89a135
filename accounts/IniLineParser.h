#pragma once
// The line rules of the account file's own reader: a line holding a '[' and a later ']' is a
// section header wherever they stand; "key = value" lines store the value trimmed and cut at
// the first comment marker ("\t#", " #", "\t//", " //", searched in that order).
#include <string>
#include <string_view>

class IniKeyMap;

class IniLineParser {
public:
    explicit IniLineParser(IniKeyMap& owner) : m_owner(owner) {}
    void operator()(std::string_view line);

    const std::string& Section() const { return m_section; }

private:
    std::string m_section;
    IniKeyMap& m_owner;
};
