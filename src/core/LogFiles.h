// The log files that the "Save to Log File" action and the monitors' file export write: one
// per hour, day or month, named after it, and lines appended to them whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace corvane::core {

// Appends directory + "/" (unless it ends in one) + YYYYMM, then DD unless split is SplitMonth,
// then HH unless split is SplitDay or SplitMonth, + ".LOG": the file a line written at now goes
// to.
void AppendLogFileName(std::string& out, std::string_view directory, std::uint8_t split,
                       const platform::LocalDateTime& now);
std::string LogFileName(std::string_view directory, std::uint8_t split,
                        const platform::LocalDateTime& now);
// The part of now that the name is made of: lines with equal keys share a file.
std::int64_t LogFilePeriod(const platform::LocalDateTime& now, std::uint8_t split);

struct LineAppend {
    std::size_t lines = 0;  // leading lines of the data that are in the file
    int error = 0;          // the errno value of the failure; 0 when every line is in
    bool opened = false;    // the file was opened: the failure came from the write or the close
};

// Appends data to path with one open, one write and one close; ends are where its lines end,
// counted from base (the last one ends the data). A missing directory is created, its last level
// only: a directory the user named but has not made yet should not keep every line waiting,
// while a missing parent (an unmounted share, a typing error) still does. A write that fails
// part way keeps the whole lines that got in: a torn last line is cut off again unless another
// program appended meanwhile. After a failed close no line counts, as exporting lines again is
// the lesser harm.
LineAppend AppendLines(const std::string& path, std::string_view data,
                       std::span<const std::size_t> ends, std::size_t base = 0);

}  // namespace corvane::core
