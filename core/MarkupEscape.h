#pragma once
// Escaping of outside values for HTML pages and XML documents.
#include <string>
#include <string_view>

// &, <, >, " and ' as character references (valid in HTML text, attributes and XML alike).
std::string EscapeHtml(std::string_view text);
// An XML element name made from any text: characters that a name may not hold become '_', and
// a name that would not begin with a letter or '_' gets a leading '_'.
std::string XmlElementName(std::string_view text);
