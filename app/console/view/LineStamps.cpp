/*
 * Turns given times into stamp text. Next remembers the time of each call, so it must be called
 * once for each line, in the order shown.
 */
#include "app/console/view/LineStamps.h"

#include <time.h>

#include <cstdio>

namespace {

// Whole milliseconds from `from` to `to`, never below zero.
long long MillisecondsBetween(LineStamps::Time from, LineStamps::Time to) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    // The system clock can be set back; zero keeps a minus sign out of the seconds and the
    // milliseconds.
    return ms > 0 ? ms : 0;
}

}  // namespace

std::string LineStamps::Wall(Time when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::snprintf(text, sizeof text, "[%04d-%02d-%02d %02d:%02d:%02d.%03d]", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

std::string LineStamps::Next(Time when) {
    // The first line is measured from the start. With lines at 1.200 s and 3.750 s, the stamps are
    // [1.200 +1.200] and [3.750 +2.550].
    const Time previous = FLast.value_or(FStart);
    FLast = when;
    if (FForm == StampForm::Wall) return Wall(when);
    const long long total = MillisecondsBetween(FStart, when);
    const long long since = MillisecondsBetween(previous, when);
    char text[64];
    std::snprintf(text, sizeof text, "[%lld.%03lld +%lld.%03lld]", total / 1000, total % 1000,
                  since / 1000, since % 1000);
    return text;
}
