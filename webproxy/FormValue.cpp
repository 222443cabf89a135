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
    // Decoding is one pass over the bytes, so the whole text decodes as its values do.
    return form.find('\0') != std::string_view::npos ||
           UrlDecode(form).find('\0') != std::string::npos;
}
