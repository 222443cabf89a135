#include "platform/MemoryTuning.h"

#include <malloc.h>

namespace platform {

namespace {

// Measured with hundreds of idle tunnels open: two and four arenas hold about the same memory
// (a third of the default), four keeps more room for allocations from busy threads.
constexpr int MallocArenas = 4;

} // namespace

int LimitMallocArenas() { return mallopt(M_ARENA_MAX, MallocArenas) == 1 ? 1 : 0; }

} // namespace platform
