/*
 * Reads the system clock once and splits that single reading into a local date and a time since
 * midnight, so the two never disagree across midnight.
 */
#include "app/core/local_time.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace local_time {

dates::DateTime now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    using namespace std::chrono;
    // tm counts years from 1900 and months from 0.
    const year_month_day date{year{local.tm_year + 1900}, month{unsigned(local.tm_mon + 1)},
                              day{unsigned(local.tm_mday)}};
    const auto time = hours{local.tm_hour} + minutes{local.tm_min} +
                      seconds{std::min(local.tm_sec, 59)} + nanoseconds{now.tv_nsec};
    return dates::DateTime{sys_days{date}, duration_cast<nanoseconds>(time)};
}

} // namespace local_time
