#pragma once
// A text member with a fixed capacity counted in UTF-16 units. Every assignment cuts the text
// to the capacity (never inside a character), so a record field can never hold more than the
// account file, the pages and the wire formats expect.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/TextConvert.h"

template <std::size_t MaxUnits>
class BoundedText {
public:
    static constexpr std::size_t Capacity = MaxUnits;

    BoundedText() = default;
    BoundedText(std::string_view text) : m_value(Cut(text)) {}
    BoundedText(const std::string& text) : m_value(Cut(text)) {}
    BoundedText(const char* text) : m_value(Cut(text ? std::string_view(text) : std::string_view()))
    {
    }

    BoundedText& operator=(std::string_view text)
    {
        m_value = Cut(text);
        return *this;
    }
    BoundedText& operator=(const std::string& text) { return *this = std::string_view(text); }
    BoundedText& operator=(const char* text)
    {
        return *this = (text ? std::string_view(text) : std::string_view());
    }

    const std::string& str() const { return m_value; }
    const char* c_str() const { return m_value.c_str(); }
    bool empty() const { return m_value.empty(); }
    std::size_t size() const { return m_value.size(); }
    void clear() { m_value.clear(); }

    operator const std::string&() const { return m_value; }
    operator std::string_view() const { return m_value; }

    friend bool operator==(const BoundedText& a, const BoundedText& b) = default;
    friend bool operator==(const BoundedText& a, std::string_view b) { return a.m_value == b; }
    friend bool operator==(const BoundedText& a, const std::string& b) { return a.m_value == b; }
    friend bool operator==(const BoundedText& a, const char* b)
    {
        return a.m_value == std::string_view(b ? b : "");
    }

private:
    static std::string Cut(std::string_view text)
    {
        // Most texts are short: a UTF-8 text never has more UTF-16 units than bytes.
        if (text.size() <= MaxUnits)
            return std::string(text);
        return CutToUtf16Units(text, MaxUnits);
    }

    std::string m_value;
};
