/*
 * Compares two list rows by the text of one column and gives the three-way result a sort needs.
 * CompareListItemsByColumn gets both texts through the context's callback, picks a comparison by
 * type, then flips the sign for descending order. An unknown compare type falls back to text.
 */
#include "core/ListColumnSort.h"

#include "core/TextConvert.h"
#include "platform/NetAddress.h"

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int CompareTextNoCase(const std::string& a, const std::string& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Bytes compare as unsigned, so UTF-8 bytes from 0x80 up sort after ASCII even where char
        // is signed.
        const auto x = static_cast<unsigned char>(LowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(LowerAscii(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    // With a common prefix the shorter text comes first: "abc" against "ABCD" gives -1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The leading whole number of a text (0 when there is none).
long long IntegerValue(const std::string& text)
{
    std::string_view rest = text;
    long long value = 0;
    return ReadLeadingInteger(rest, 10, value) ? value : 0;
}

// A dotted address as a number whose order is the addresses' order (a text that is no address
// reads as 255.255.255.255).
std::uint32_t AddressValue(const std::string& text)
{
    const std::uint32_t net = platform::ParseDottedIPv4(text);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&net);
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Compares rather than subtracts, since the difference of two 32-bit addresses or long long values
// may not fit an int.
template <typename T>
int ThreeWay(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

int CompareListItemsByColumn(std::intptr_t item1, std::intptr_t item2,
                             const ListColumnSortContext& context)
{
    // Calling an empty std::function would throw; without a callback both texts are empty and all
    // rows compare equal.
    const std::string a = context.ItemText ? context.ItemText(item1, context.Column) : "";
    const std::string b = context.ItemText ? context.ItemText(item2, context.Column) : "";
    int result;
    switch (context.CompareType) {
    case LIST_COLUMN_INTEGER: result = ThreeWay(IntegerValue(a), IntegerValue(b)); break;
    case LIST_COLUMN_IPV4: result = ThreeWay(AddressValue(a), AddressValue(b)); break;
    default: result = CompareTextNoCase(a, b); break;
    }
    return context.Ascending ? result : -result;
}
