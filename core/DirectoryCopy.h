#pragma once
// Copying a folder tree.
#include <string>

// Copies every file and folder of source into target (created when missing, one level),
// replacing files of the same name. 1 when everything was copied, else 0; the first failure
// ends the copy and leaves what was copied so far. The same folder (with or without a
// trailing '/') is 1 with nothing copied. A target inside the source is refused (0), as it
// would copy itself without end; symbolic links are copied as links, never followed into.
int CopyDirectory(const std::string& source, const std::string& target);
