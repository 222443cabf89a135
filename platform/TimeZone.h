#pragma once
// The local time zone as the access log writes it.

namespace platform {

// Minutes to add to local standard time to get UTC (west positive, e.g. -480 for UTC+08:00).
// Daylight saving is not applied. The zone is read again at once when TZ changed, else at most
// once a minute (reading it costs a look at the zone file); safe on any number of threads.
long StandardTimeBiasMinutes();

} // namespace platform
