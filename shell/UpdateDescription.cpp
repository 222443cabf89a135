/*
 * Turns the update service's XML answer into an UpdateDescription and reduces names taken from it
 * to plain characters. Parse picks one entry and reads its fields through small converters that
 * give a default instead of failing. PackageFileName and SafeProductName are separate steps that
 * the caller applies to the parsed URL and product name.
 */
#include "shell/UpdateDescription.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

std::string Value(const pugi::xml_node& entry, const char* name)
{
    // In pugixml a missing child or attribute is a null object that can still be queried, so no
    // check is needed at each step.
    return entry.child(name).attribute("value").as_string("");
}

bool IsYes(const std::string& text)
{
    // The length is compared first because std::equal reads three characters of "YES" only if text
    // has three.
    return text.size() == 3 && std::equal(text.begin(), text.end(), "YES", [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

std::uint64_t ParseSize(const std::string& text)
{
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    // The whole text must be digits that fit: "1200" gives 1200, while "1200k", an empty text or
    // an overflowing number gives 0.
    return error == std::errc() && end == text.data() + text.size() ? size : 0;
}

std::string ExpandLineBreaks(std::string text)
{
    // The two characters shrink to one, so the search goes on at at + 1, right behind the new line
    // break.
    for (std::size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1))
        text.replace(at, 2, "\n");
    return text;
}

} // namespace

std::optional<UpdateDescription> UpdateDescription::Parse(const std::string& xml)
{
    pugi::xml_document document;
    if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
        return std::nullopt;
    const pugi::xpath_node found = document.select_node("//QvUpdate/Config/Config[id/@value='1']");
    if (!found)
        return std::nullopt;
    const pugi::xml_node entry = found.node();
    UpdateDescription description;
    description.UpdateOffered = IsYes(Value(entry, "Update"));
    description.Forced = IsYes(Value(entry, "Silent"));
    description.ProductName = Value(entry, "ProductName");
    description.PackageSize = ParseSize(Value(entry, "PackageSize"));
    description.Info = ExpandLineBreaks(Value(entry, "Info"));
    description.PackageUrl = Value(entry, "Url");
    return description;
}

std::string PackageFileName(const std::string& url)
{
    // For "/a/setup.run?v=2" this leaves "/a/setup.run", and the next step "setup.run". The query
    // goes first because it may contain a '/' itself.
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::string name =
        path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    std::erase_if(
        name, [](char c) { return c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20; });
    // Tested after the erasing, which can itself produce such a name: ":.." becomes "..".
    if (name == "." || name == "..")
        return {};
    return name;
}

std::string SafeProductName(const std::string& name)
{
    std::string safe;
    // Other characters are dropped, not replaced: "My App/2.0" becomes "MyApp2.0".
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')
            safe += c;
    return safe;
}
