#pragma once
// The local time zone as the access log writes it, and local times without the C library's
// zone lock on every call.
#include <ctime>

namespace platform {

// Minutes to add to local standard time to get UTC (west positive, e.g. -480 for UTC+08:00).
// Daylight saving is not applied. The zone is read again at once when TZ changed, else at most
// once a minute (reading it costs a look at the zone file); safe on any number of threads.
long StandardTimeBiasMinutes();

// Local broken-down time, as localtime_r gives it. Each thread keeps the minute it converted
// last: a time within that minute is answered from it, while TZ and the zone last read stay the
// same. Every access-log line asks for one, and localtime_r serialises all threads on a lock.
std::tm LocalTimeOf(std::time_t t);

} // namespace platform
