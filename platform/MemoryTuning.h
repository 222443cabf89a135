#pragma once
// Process-wide tuning of the C library's allocator.

namespace platform {

// Caps the allocator's arenas at a few. By default each busy thread soon gets an arena of its
// own (up to eight per core), and with a thread per connection every open connection keeps
// another partly used arena dirty; the per-thread caches still serve most small allocations
// without taking an arena lock. Call it first thing in main, before any thread starts: once
// the allocator has settled its own limit, a later cap is ignored. 1 set, 0 not available (as
// under the sanitizers, whose allocator has no arenas).
int LimitMallocArenas();

} // namespace platform
