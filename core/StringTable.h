#pragma once
// The program's numbered English texts (string-table ids), looked up by TranslateString.
#include <string_view>

// The English text of an id; empty when the id has none.
std::string_view GetStringTableText(int id);
