#pragma once
// Whole-file replacement that never leaves a half-written file: the data goes to a temporary
// file in the same folder, is fsync'ed and renamed over the target.
#include <string>
#include <string_view>

namespace platform {

// Returns 1 when the file now holds exactly data, else 0 (the previous file stays intact).
// A file that does not exist yet is created with mode; an existing file keeps its mode.
int WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0600);

// Reads a whole file; returns 0 when it cannot be opened or read. maxBytes bounds the read:
// a longer file is refused (returns 0), never cut.
int ReadWholeFile(const std::string& path, std::string& data, size_t maxBytes = 64u << 20);

// Test seam: when set, WriteFileAtomic fails after writing this many bytes of the temporary file.
void SetAtomicWriteFailureAfterForTest(long bytes); // -1 turns it off

} // namespace platform
