// What the monitor thread tests share: a clock that moves on a second per reading, an output
// that can be made to fail, and a fixture with real directories, a log format and monitors.
#pragma once

#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/RecordLists.h"
#include "monitoring/MonitorThreads.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

namespace corvane::monitoring::test_support {

inline constexpr std::int32_t kFormat = 7;

// Each reading is one second later than the one before: every claim gets a name of its own.
class TickingClock final : public platform::Clock {
  public:
    platform::LocalDateTime Now() const override {
        std::lock_guard lock(m_mutex);
        platform::LocalDateTime now = m_now;
        if (++m_now.second == 60) {
            m_now.second = 0;
            if (++m_now.minute == 60) {
                m_now.minute = 0;
                ++m_now.hour;
            }
        }
        return now;
    }

  private:
    mutable std::mutex m_mutex;
    mutable platform::LocalDateTime m_now{2024, 1, 31, 0, 0, 0, 0};
};

// Stores each line as its values joined by "|"; after `budget` lines it fails, keeping the lines
// of the batch it stored before.
class RecordingOutput final : public MonitorOutput {
  public:
    struct Store {
        std::mutex mutex;
        std::vector<std::string> lines;
        std::size_t budget = std::numeric_limits<std::size_t>::max();
        int failures = 0;
        test::Gate* gate = nullptr;  // the first export waits here until released

        std::vector<std::string> Lines() {
            std::lock_guard lock(mutex);
            return lines;
        }
        void SetBudget(std::size_t lines) {
            std::lock_guard lock(mutex);
            budget = lines;
        }
        int Failures() {
            std::lock_guard lock(mutex);
            return failures;
        }
    };

    explicit RecordingOutput(Store& store) : m_store(store) {}

    ExportResult Export(const ExportTarget&, const LineBatch& batch) override {
        if (m_store.gate != nullptr) {
            m_store.gate->Pass();
        }
        std::lock_guard lock(m_store.mutex);
        for (std::size_t i = 0; i < batch.Count(); ++i) {
            if (m_store.budget == 0) {
                ++m_store.failures;
                return {i, Status::Error("the test output is down")};
            }
            --m_store.budget;
            std::string joined;
            for (const std::string_view value : batch.Values(i)) {
                joined += joined.empty() ? "" : "|";
                joined += value;
            }
            m_store.lines.push_back(joined);
        }
        return {batch.Count(), {}};
    }

  private:
    Store& m_store;
};

class MonitorFixture {
  public:
    MonitorFixture() {
        // The trash of these tests; each test runs in a process of its own.
        ::setenv("XDG_DATA_HOME", xdg.Path().c_str(), 1);
        AddFormat(kFormat, "#");
        threads.Outputs().Register(core::SendToDatabase,
                                   [this] { return std::make_unique<RecordingOutput>(store); });
    }
    ~MonitorFixture() { threads.Stop(); }

    // Fields: a "Find Character" space, then "Rest of Line".
    void AddFormat(std::int32_t number, const std::string& commentChars) {
        const int index = records.LogFormats.AddLogFormat();
        core::TLogFormatRecord format = core::TLogFormatRecord::New();
        format.FormatNumber = number;
        format.CommentChars.Set(commentChars);
        records.LogFormats.Set(index, format);
        AddField(number, 0, core::FieldFindCharacter, ' ');
        AddField(number, 1, core::FieldRestOfLine, 0);
    }
    void AddField(std::int32_t format, std::int32_t order, std::uint8_t type, char character) {
        const int index = records.LogFields.AddLogField();
        core::TLogFieldRecord field = core::TLogFieldRecord::New();
        field.FormatNumber = format;
        field.FieldOrder = order;
        field.FieldType = type;
        field.Character = static_cast<std::uint8_t>(character);
        records.LogFields.Set(index, field);
    }

    int AddMonitor(const std::string& dir, const std::string& mask, std::uint8_t sendTo,
                   bool recycle = true) {
        const int index = records.Monitors.AddMonitor();
        records.Monitors.Update(records.Monitors.Share(index), [&](core::TMonitorRecord& m) {
            m.Active = true;
            m.MonitorDir.Set(dir);
            m.MatchFiles.Set(mask);
            m.SendTo = sendTo;
            m.FormatNumber = kFormat;
            m.LogFileDir.Set(dest.Path());
            m.DestFormat.Set("%Field1%|%Field2%");
            m.RecycleProcessed = recycle;
        });
        return index;
    }

    std::string TrashDir() const { return xdg.File("Trash"); }
    std::string ErrorLog() {
        return test::ReadFile(diag.diagnostics.ErrorLogPath(diag.clock.Now()));
    }

    test::TempDir data;
    test::TempDir watched;
    test::TempDir dest;
    test::TempDir xdg;
    test::DiagnosticsFixture diag{data.Dir()};
    TickingClock clock;
    core::SharedRecords records;
    RecordingOutput::Store store;
    MonitorThreads threads{
        records, diag.diagnostics, clock,
        MonitorTimings{std::chrono::milliseconds(20), std::chrono::milliseconds(10),
                       std::chrono::milliseconds(5)}};
};

}  // namespace corvane::monitoring::test_support
