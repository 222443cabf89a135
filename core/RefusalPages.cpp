#include "core/RefusalPages.h"

#include "core/ProgramHelpers.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "platform/AtomicFile.h"

#include <fstream>
#include <initializer_list>
#include <iterator>

namespace {

// The built-in pages carry their own status line: a refused request (a CONNECT above all)
// must never look like a success to the client.
constexpr const char* REFUSAL_STATUS_LINES = "HTTP/1.0 403 Forbidden\r\nServer: Proxy\r\n\r\n";

std::string BuildPage(const char* heading, std::initializer_list<const char*> fields)
{
    std::string html = std::string(REFUSAL_STATUS_LINES) +
                       "<html>\r\n"
                       "<head><meta http-equiv=\"Content-Type\" "
                       "content=\"text/html; charset=utf-8\"></head>\r\n"
                       "<body>\r\n";
    html += std::string("<h1>") + heading + "</h1>\r\n<h2>\r\n";
    std::size_t i = 0;
    for (const char* field : fields) {
        html += field;
        if (++i < fields.size()) {
            html += "<br>";
        }
        html += "\r\n";
    }
    html += "</h2>\r\n</body>\r\n</html>";
    return html;
}

std::string PathOf(const std::string& appDir, const char* relative)
{
    return appDir + "/" + relative;
}

} // namespace

const char* RefusalPageFile(RefusalPage page)
{
    switch (page) {
    case RefusalPage::Account: return "web/authinfo-account.htm";
    case RefusalPage::Site: return "web/authinfo-site.htm";
    case RefusalPage::Content: return "web/authinfo-content.htm";
    }
    return "";
}

std::string BuiltInRefusalPage(RefusalPage page)
{
    switch (page) {
    case RefusalPage::Account:
        return BuildPage("Unauthorized ...", {"IP Address: %IP%", "MAC Address: %MAC%",
                                              "Server Time: %Time%", "Auth Result: %AuthResult%"});
    case RefusalPage::Site:
        return BuildPage("Web site unauthorized...",
                         {"Account Name: %UserName%", "Site: %HostName%", "Referer: %Referer%",
                          "Filter Name: %FilterName%", "Filter Type: %Permit%",
                          "Filter Item: %Item%"});
    case RefusalPage::Content:
        return BuildPage(
            "Web content unauthorized...",
            {"Account Name: %UserName%", "Filter Name: %FilterName%", "Filter Item: %Item%"});
    }
    return {};
}

std::string ReadRefusalPage(const std::string& appDir, RefusalPage page)
{
    std::ifstream in(PathOf(appDir, RefusalPageFile(page)), std::ios::binary);
    if (!in) {
        return BuiltInRefusalPage(page);
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return BuiltInRefusalPage(page);
    }
    // The page is used as a zero-terminated text.
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string::npos) {
        bytes.resize(nul);
    }
    return WideToUtf8(Utf8ToWide(bytes));
}

int WriteRefusalPage(const std::string& appDir, RefusalPage page, const std::string& html)
{
    if (!CreateDirectoryPath(appDir + "/web")) {
        return 0;
    }
    return platform::WriteFileAtomic(PathOf(appDir, RefusalPageFile(page)), html, 0644);
}

std::string ReadPacFile(const std::string& appDir)
{
    std::ifstream in(PathOf(appDir, "AutoProxy.pac"), std::ios::binary);
    if (!in) {
        return {};
    }
    std::string bytes(MAX_PAC_FILE_BYTES, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // Sent as a zero-terminated text.
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string::npos) {
        bytes.resize(nul);
    }
    return bytes;
}
