#pragma once
// The windows' repair of configured addresses that the host no longer has: the engine hears
// of what was saved through the link in force.
#include <cstdint>
#include <vector>

// 1 when settings or accounts were changed and saved, else 0.
int RepairBindAddresses(const std::vector<std::uint32_t>& hostAddresses);
