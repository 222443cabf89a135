// Any bytes as an INI file: parsed, queried, changed and written back; what is written must
// read back to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    platform::IniDocument doc = platform::IniDocument::Parse(bytes);
    for (const std::string& section : doc.GetSectionNames()) {
        for (const std::string& line : doc.GetSectionLines(section))
            doc.GetString(section, line.substr(0, line.find('=')));
        doc.GetInt(section, "Port", 0);
    }
    doc.SetString("System", "Fuzz", "1");
    doc.DeleteKey("System", "Language");
    const std::string written = doc.Serialize();
    if (platform::IniDocument::Parse(written).Serialize() != written)
        std::abort(); // a save that reads back differently loses settings at the next save
    return 0;
}
