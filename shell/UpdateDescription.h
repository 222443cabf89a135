#pragma once
// The update service's answer: an XML document whose entry //QvUpdate/Config/Config with
// id value "1" says whether an update is offered and where its package is. A missing element
// or attribute reads as an empty text.
#include <cstdint>
#include <optional>
#include <string>

struct UpdateDescription {
    bool UpdateOffered = false; // Update = "YES" (any case)
    bool Forced = false;        // Silent = "YES": no question, the installer runs silently
    std::string ProductName;
    std::uint64_t PackageSize = 0; // 0 = not given (also when absent or not a number)
    std::string Info;              // the pairs "\n" already turned into line breaks
    std::string PackageUrl;

    // The entry with id 1; nothing when the text does not parse or has no such entry.
    static std::optional<UpdateDescription> Parse(const std::string& xml);
};

// The file-name part of a package URL (after its last '/', without query or fragment),
// reduced to a plain name; empty when nothing usable is left ("", "." and "..").
std::string PackageFileName(const std::string& url);
// The product name reduced to letters, digits, '.', '_' and '-'.
std::string SafeProductName(const std::string& name);
