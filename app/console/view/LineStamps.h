// The time stamp before each received line (--timestamps): the wall clock,
// "[YYYY-MM-DD HH:MM:SS.mmm]" in local time, or relative, "[S.mmm +D.mmm]"
// with S the seconds since the start and D those since the line before.
// Pure: the times are given.
#pragma once

#include <chrono>
#include <optional>
#include <string>

enum class StampForm { Wall, Relative };

class LineStamps {
  public:
    using Time = std::chrono::system_clock::time_point;
    LineStamps(StampForm form, Time start) : FForm(form), FStart(start) {}

    StampForm Form() const { return FForm; }
    // The stamp of a line whose first byte arrived at `when`, without a space after it.
    std::string Next(Time when);

    static std::string Wall(Time when);

  private:
    StampForm FForm;
    Time FStart;
    std::optional<Time> FLast;
};
