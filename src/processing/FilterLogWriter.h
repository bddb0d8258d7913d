// The "Save to Log File" action: appends a datagram as one CR LF line to a log file named after
// the hour, day or month, and reports its own failures so that filtering always goes on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Diagnostics.h"
#include "platform/Clock.h"

namespace corvane::processing {

class FilterLogWriter {
  public:
    static constexpr const char* kOpenErrorPrefix = "Error Writing to Log File : ";
    static constexpr const char* kExceptionStatus =
        "An exception occurred while writing to the Log File, check the error log for more "
        "information.";

    FilterLogWriter(core::Diagnostics& diagnostics, const platform::Clock& clock);
    ~FilterLogWriter();
    FilterLogWriter(const FilterLogWriter&) = delete;
    FilterLogWriter& operator=(const FilterLogWriter&) = delete;

    // Writes text and CR LF to directory + "/" + the period's name + ".LOG" (split 0 day,
    // 1 month, any other value hour). Never throws; failures go to the status line and the
    // event log. When it returns, the line is in the file (written with write(2)).
    // Receiver thread only: the writer is not safe for concurrent calls.
    void WriteFilterLogFile(std::string_view directory, std::uint8_t split, std::string_view text);

    // Closes every kept descriptor; the next line opens its file again by name.
    void CloseAll();

    // The file name a line written at `now` goes to.
    static std::string FileName(std::string_view directory, std::uint8_t split,
                                const platform::LocalDateTime& now);

  private:
    // A file kept open between lines. Keeping it open blocks nobody on Linux; before each line
    // the name is checked to still lead to this file, so a file moved or deleted by another
    // program is followed by a new file of the right name.
    struct OpenFile {
        std::string path;
        std::string directory;  // as given, to tell when the period has moved on
        std::uint8_t split = 0;
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        std::chrono::steady_clock::time_point lastUse;
    };

    // A few rules writing at once each keep their file; beyond that the least recently used
    // file is closed.
    static constexpr std::size_t kMaxOpenFiles = 8;
    // A file that has seen no line for this long is closed, so that a file another program
    // deleted does not hold its disk space for long.
    static constexpr std::chrono::seconds kIdleClose{30};

    static void AppendFileName(std::string& out, std::string_view directory, std::uint8_t split,
                               const platform::LocalDateTime& now);
    // The index of the kept file for path if that name still leads to it, or -1.
    int FindCurrent(const std::string& path);
    // Opens (or creates) path and keeps it; -1 with errno set on failure.
    int Open(const std::string& path, std::string_view directory, std::uint8_t split,
             std::chrono::steady_clock::time_point at);
    // Closes files of a period that has ended for their rule.
    void CloseEndedPeriods(const platform::LocalDateTime& now);
    void CloseIdle(std::chrono::steady_clock::time_point at);
    void Close(std::size_t index);
    // Appends text and CR LF in full; false with errno set otherwise. A part of the line that
    // did get in is taken out again, so the file keeps whole lines.
    static bool AppendLine(int fd, std::string_view text);
    void ReportException(std::string_view message);

    core::Diagnostics& m_diagnostics;
    const platform::Clock& m_clock;
    std::vector<OpenFile> m_files;
    std::string m_path;  // reused buffer for the file name
};

}  // namespace corvane::processing
