#pragma once

// The wall-clock time of the system time zone: what "now" and "today" mean in a sheet, and the
// date of a new sheet's header.

#include "engine/dates.h"

namespace local_time {

// The local date and time now, as a date and time without a zone (nanoseconds kept; a leap
// second is held at the last second of its minute).
dates::DateTime now();

} // namespace local_time
