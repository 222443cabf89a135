#include "webproxy/FormValue.h"

#include "core/TextConvert.h"
#include "core/UrlCoding.h"

int GetFormValue(std::string_view form, std::string_view field, std::string& value)
{
    value.clear();
    const std::string key = std::string(field) + "=";
    std::size_t start;
    if (StartsWithNoCase(form, key)) {
        start = key.size();
    } else {
        const std::size_t at = form.find("&" + key);
        if (at == std::string_view::npos)
            return 0;
        start = at + 1 + key.size();
    }
    const std::size_t end = form.find('&', start);
    value = UrlDecode(form.substr(start, end == std::string_view::npos ? end : end - start));
    return 1;
}

bool FormCarriesNul(std::string_view form)
{
    // Every "%00" decodes to a NUL in whichever value it stands (no escape can take its '%'
    // or its digits), so the text is searched as it is: decoding it whole would look at its
    // first 4095 bytes only, and a form may be longer.
    return form.find('\0') != std::string_view::npos || form.find("%00") != std::string_view::npos;
}
