#include "platform/TimeZone.h"

#include <time.h>

namespace platform {

long StandardTimeBiasMinutes()
{
    tzset(); // picks up a changed TZ; "timezone" is the standard-time offset, seconds west
    return timezone / 60;
}

} // namespace platform
