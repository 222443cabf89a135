#include "webproxy/CacheVariant.h"

#include "core/TextConvert.h"
#include "webproxy/HttpLines.h"
#include "webproxy/RequestParsing.h"

namespace {

// Bytes that would make the description ambiguous or break its line become %XX.
void AppendEscaped(std::string& out, std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7e || c == '%' || c == '&' || c == '=' || c == ',') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
}

// The names of every Vary line of the header, in lower case and in their order.
bool VaryNames(std::string_view header, std::vector<std::string>& names)
{
    bool comparable = true;
    ForEachHeaderLine(header, [&](std::string_view line) {
        std::string value;
        if (!GetHeaderValue(line, "Vary", value)) {
            return;
        }
        std::size_t start = 0;
        while (start <= value.size()) {
            std::size_t comma = value.find(',', start);
            if (comma == std::string::npos) {
                comma = value.size();
            }
            const std::string name = ToLowerAscii(Trim(value.substr(start, comma - start)));
            if (name == "*") {
                comparable = false; // chosen by more than the request's headers
            } else if (!name.empty()) {
                names.push_back(name);
            }
            start = comma + 1;
        }
    });
    return comparable && names.size() <= MaxVaryNames;
}

} // namespace

bool DescribeVariant(std::string_view answerHeader, const std::vector<std::string>& requestLines,
                     std::string& variant)
{
    variant.clear();
    std::vector<std::string> names;
    if (!VaryNames(answerHeader, names)) {
        return false;
    }
    for (const std::string& name : names) {
        if (!variant.empty()) {
            variant += '&';
        }
        AppendEscaped(variant, name);
        // Every line of the name, in order: a header sent twice is compared as a whole. A
        // header the request lacks differs from one it sends empty.
        bool first = true;
        std::string value;
        for (std::size_t i = 1; i < requestLines.size(); ++i) {
            if (IsEmptyLine(requestLines[i]) || !GetHeaderValue(requestLines[i], name, value)) {
                continue;
            }
            variant += first ? '=' : ',';
            first = false;
            AppendEscaped(variant, value);
        }
        if (variant.size() > MaxVariantBytes) {
            return false;
        }
    }
    return true;
}
