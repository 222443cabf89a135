#pragma once
// Which requests a stored answer may serve: an answer whose header names request headers in
// "Vary" was chosen by their values, so it is stored with those values and served only to a
// request that sends the same ones. The values are described as one line that two requests
// share exactly when the named headers are equal.
#include <string>
#include <string_view>
#include <vector>

// Most header names one Vary may list, and the longest description, that the cache compares;
// an answer that needs more is not stored.
constexpr std::size_t MaxVaryNames = 8;
constexpr std::size_t MaxVariantBytes = 4096;

// Describes the request header values (requestLines: request line first, empty line last) that
// the answer's Vary names: empty when it names none. False when the answer may not be stored,
// nor its stored copy compared: "Vary: *" or more than the cache compares.
bool DescribeVariant(std::string_view answerHeader, const std::vector<std::string>& requestLines,
                     std::string& variant);
