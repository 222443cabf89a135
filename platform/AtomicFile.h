#pragma once
// Whole-file replacement that never leaves a half-written file: the data goes to a temporary
// file in the same folder, is fsync'ed and renamed over the target.
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Returns 1 when the file now holds exactly data, else 0 (the previous file stays intact).
// A file that does not exist yet is created with mode; an existing file keeps its owner, group
// and mode, less any bit for others that mode does not give (a secret file, created without
// them, never stays readable by others whatever its history).
int WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0600);

// Removes the hidden temporaries that writes cut short (a kill, a power cut) left in folder:
// "." name ".XXXXXX" for the names isOwnFile accepts, untouched for minAgeSeconds (a write
// of another process may be under way). Returns how many were removed.
int RemoveStaleTemporaries(const std::string& folder,
                           const std::function<bool(std::string_view name)>& isOwnFile,
                           int minAgeSeconds = 60);

// Reads a whole file; returns 0 when it cannot be opened or read. maxBytes bounds the read:
// a longer file is refused (returns 0), never cut.
int ReadWholeFile(const std::string& path, std::string& data, size_t maxBytes = 64u << 20);

// Test seam: when set, WriteFileAtomic fails after writing this many bytes of the temporary file.
void SetAtomicWriteFailureAfterForTest(long bytes); // -1 turns it off

} // namespace platform
