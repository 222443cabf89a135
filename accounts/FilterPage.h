#pragma once
// Builds the page that answers a request a web filter blocked, from the administrator's template.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// & < > " ' as HTML entities.
std::string EscapeHtml(std::string_view text);

// The template with a plain "200 OK" status line and header put in front unless it starts with
// its own "HTTP/", and every placeholder (e.g. "%HostName%") replaced by its HTML-escaped value.
// Replacement is one pass over the template: a value is never searched for placeholders again.
std::string BuildFilterPage(std::string_view pageTemplate,
                            const std::vector<std::pair<std::string, std::string>>& values);
