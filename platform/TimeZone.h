#pragma once
// The local time zone as the access log writes it.

namespace platform {

// Minutes to add to local standard time to get UTC (west positive, e.g. -480 for UTC+08:00).
// Daylight saving is not applied.
long StandardTimeBiasMinutes();

} // namespace platform
