#pragma once
// Looking up one field of a URL-encoded form body ("a=1&b=2").
#include <string>
#include <string_view>

// 1 and the decoded value when the field is present, else 0 and an empty value. The field may
// start the text in any letter case; later in the text it must follow an '&' with its exact
// case. The value runs to the next '&' and is URL-decoded (UTF-8).
int GetFormValue(std::string_view form, std::string_view field, std::string& value);

// Whether a form text holds a NUL byte as it is or in any URL-decoded value.
bool FormCarriesNul(std::string_view form);
