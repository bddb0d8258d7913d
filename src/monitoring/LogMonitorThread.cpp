#include "monitoring/LogMonitorThread.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "monitoring/MonitoredDirectory.h"
#include "platform/FileIo.h"
#include "platform/Trash.h"
#include "processing/FilterLogWriter.h"

namespace corvane::monitoring {

TLogMonitorThread::TLogMonitorThread(const MonitorContext& context, int monitorIndex,
                                     std::shared_ptr<core::TMonitorRecord> monitor)
    : m_context(context),
      m_index(monitorIndex),
      m_monitorIndex(monitorIndex),
      m_monitor(std::move(monitor)),
      m_parser(context.Records.LogFields, context.Diagnostics),
      m_thread("Logs:" + std::to_string(monitorIndex)) {}

TLogMonitorThread::~TLogMonitorThread() {
    m_thread.Stop();
}

bool TLogMonitorThread::Start() {
    try {
        return m_thread.Start([this] { Body(); });
    } catch (const std::exception&) {
        m_monitorIndex.store(-1, std::memory_order_release);
        return false;
    }
}

void TLogMonitorThread::Body() {
    try {
        if (LoadCommentChars()) {
            RunPasses();
        }
    } catch (const std::exception& e) {
        ReportException(e.what());
    } catch (...) {
        ReportException("unknown exception");
    }
    try {
        SaveUnsavedProgress();
        for (const auto& [path, offset] : m_unsavedProgress) {
            m_context.Diagnostics.LogError("Monitor " + std::to_string(m_index) +
                                           ": the progress of " + path +
                                           " could not be saved: lines before offset " +
                                           std::to_string(offset) + " may be stored again");
        }
    } catch (...) {
        // No memory for the report: the thread ends all the same.
    }
    // However the body ended, the table entry must come free for a new thread.
    m_outputs.clear();  // closes the thread's database connection, if it has one
    m_monitor.reset();
    m_monitorIndex.store(-1, std::memory_order_release);
}

void TLogMonitorThread::RunPasses() {
    while (!ShouldEnd()) {
        const std::string refusal = Refusal(Settings());
        if (refusal.empty()) {
            m_refusal.clear();
            Pass(true);
            Pass(false);
        } else if (refusal != m_refusal) {
            m_refusal = refusal;
            m_context.Diagnostics.LogError(refusal);
        }
        if (ShouldEnd()) {
            break;
        }
        m_thread.Wait(m_context.Timings.Pass);
    }
}

std::string TLogMonitorThread::Refusal(const core::TMonitorRecord& settings) const {
    const std::string monitor = "Monitor " + std::to_string(m_index);
    if (!m_context.Outputs.Has(settings.SendTo)) {
        const std::string sendTo = settings.SendTo < core::kSendToNames.size()
                                       ? std::string(core::kSendToNames[settings.SendTo])
                                       : std::to_string(settings.SendTo);
        return monitor + " sends to \"" + sendTo +
               "\", for which there is no output: its files are left where they are";
    }
    // A file export into the monitored directory whose files the mask takes: every pass would
    // take the last pass's output again, forever.
    const std::string monitored = MonitoredPath(settings.MonitorDir.View());
    const std::string_view logDir = settings.LogFileDir.View();
    struct stat watched {};
    struct stat written {};
    if (settings.SendTo != core::SendToFile || monitored.empty() || logDir.empty() ||
        ::stat(monitored.c_str(), &watched) != 0 ||
        ::stat(std::string(logDir).c_str(), &written) != 0 || watched.st_dev != written.st_dev ||
        watched.st_ino != written.st_ino) {
        return {};
    }
    const std::string path =
        processing::FilterLogWriter::FileName(logDir, settings.SplitLog, m_context.Clock.Now());
    const std::string name = path.substr(path.rfind('/') + 1);
    if (!MatchesMask(settings.MatchFiles.View(), name)) {
        return {};
    }
    return monitor + " exports to files in its own directory " + monitored + ", and its mask \"" +
           std::string(settings.MatchFiles.View()) + "\" takes them (such as " + name +
           "): its files are left where they are until LogFileDir or the mask is changed";
}

void TLogMonitorThread::ReportException(std::string_view what) {
    try {
        const std::string text = "Exception in TLogMonitorThread " + std::to_string(m_index) +
                                 " [" + std::string(what) + "]";
        m_context.Diagnostics.LogError(text);
        m_context.Diagnostics.ReportToEventLog(text);
    } catch (...) {
        // No memory even for the report: the thread ends all the same.
    }
}

bool TLogMonitorThread::LoadCommentChars() {
    const std::int32_t number = Settings().FormatNumber.Get();
    std::string commentChars;
    bool found = false;
    {
        const auto guard = std::as_const(m_context.Records.LogFormats).Lock();
        for (int i = 0; i < guard.Count() && !found; ++i) {
            const core::TLogFormatRecord* format = guard.At(i);
            if (format != nullptr && format->FormatNumber.Get() == number) {
                commentChars = format->CommentChars.Get();
                found = true;
            }
        }
    }
    // Without its format the monitor can cut no line: the thread ends, and the core thread tries
    // again with a new one in its next cycle.
    if (found) {
        std::vector<std::string> entries;
        SplitCommentChars(commentChars, entries);
        // The same test as IsCommentLine, one look-up per line.
        for (const std::string& entry : entries) {
            if (entry.size() == 1) {
                m_commentFirst[static_cast<unsigned char>(entry[0])] = true;
            }
        }
    }
    return found;
}

bool TLogMonitorThread::ShouldEnd() const {
    return m_thread.StopRequested() || m_context.Records.Monitors.Share(m_index) != m_monitor;
}

core::TMonitorRecord TLogMonitorThread::Settings() const {
    return m_context.Records.Monitors.Read(m_monitor,
                                           [](const core::TMonitorRecord& r) { return r; });
}

void TLogMonitorThread::Pass(bool leftovers) {
    const core::TMonitorRecord settings = Settings();
    const MonitoredDirectory dir(MonitoredPath(settings.MonitorDir.View()));
    if (!dir.Ok()) {
        return;  // gone for now; the next pass looks again
    }
    if (leftovers) {
        SaveUnsavedProgress();
        dir.RemoveOrphanProgress();
    }
    const std::vector<std::string> names =
        dir.List(leftovers ? MonitoredDirectory::kLeftoverMask : settings.MatchFiles.View());
    for (const std::string& name : names) {
        if (ShouldEnd()) {
            return;
        }
        if (!m_unsavedProgress.contains(dir.Path() + name)) {
            HandleFile(dir, name);
        }
    }
}

void TLogMonitorThread::SaveUnsavedProgress() {
    for (auto it = m_unsavedProgress.begin(); it != m_unsavedProgress.end();) {
        const std::size_t slash = it->first.rfind('/') + 1;
        const MonitoredDirectory dir(it->first.substr(0, slash));
        const std::string name = it->first.substr(slash);
        // A file that is gone needs no progress; one whose directory is away for now still does.
        if (dir.Ok() && (!dir.Exists(name) || dir.WriteProgress(name, it->second))) {
            it = m_unsavedProgress.erase(it);
        } else {
            ++it;
        }
    }
}

void TLogMonitorThread::HandleFile(const MonitoredDirectory& dir, const std::string& name) {
    // An unexpected failure ends the handling of this file only; what it opened closes with it.
    try {
        const core::TMonitorRecord settings = Settings();
        ClaimedFile file;
        switch (dir.Claim(name, m_context.Clock.Now(), settings.CreateEmptyFile, file)) {
            case ClaimStatus::Claimed:
                ProcessFile(dir, file);
                break;
            case ClaimStatus::Empty:
                if (IsProcessingName(name)) {
                    DisposeFile(dir, name, settings.RecycleProcessed);
                }
                break;
            case ClaimStatus::Skipped:
                break;
        }
    } catch (...) {
        m_batch.Clear();
    }
}

bool TLogMonitorThread::AddLine(const LineReader::Line& line, std::int32_t format, LineBatch& batch,
                                LogLineParser& parser) const {
    if (line.dropped || !(line.printable || IsPrintableLine(line.text)) ||
        (!line.text.empty() && m_commentFirst[static_cast<unsigned char>(line.text[0])])) {
        return false;
    }
    const std::string_view text = line.inChunk ? batch.Borrow(line.text) : batch.Keep(line.text);
    batch.AddCut(text, line.end, line.percentFree, [&](std::vector<std::string_view>& values) {
        parser.AppendLogLine(format, text, values);
    });
    return true;
}

bool TLogMonitorThread::BatchFull(const LineBatch& batch) {
    return batch.Count() >= kBatchLines || batch.Bytes() >= kBatchBytes ||
           batch.ValueCount() >= LineBatch::kMaxValues;
}

void TLogMonitorThread::ProcessFile(const MonitoredDirectory& dir, ClaimedFile& file) {
    // The name is this file's now, whatever an earlier file of that name left unsaved.
    m_unsavedProgress.erase(dir.Path() + file.Name());
    core::TMonitorRecord settings = Settings();
    m_batch.Clear();
    std::uint64_t stored = file.Offset();  // every line before it is stored (or skipped)
    std::string error;
    bool keep = false;
    // The bulk of a large file in lanes first; the reading below takes what they leave.
    struct stat st {};
    if (auto* fileExport = dynamic_cast<FileExport*>(OutputFor(settings.SendTo));
        fileExport != nullptr && ::fstat(file.Fd(), &st) == 0 &&
        static_cast<std::uint64_t>(st.st_size) >= stored + kLanesFrom) {
        keep = !RunLanes(dir, file, settings, *fileExport, stored, error);
    }
    m_reader.Reset(file.Fd(), stored);
    std::uint64_t pending = stored;  // the end of the last line read
    auto checkpoint = std::chrono::steady_clock::now();
    bool borrowed = false;  // the batch holds lines that lie in the reader's chunk
    // Hands the batch on; false when reading must stop (the export failed, or a stop is due).
    const auto handOver = [&] {
        borrowed = false;
        if (!Flush(settings, pending, stored, error) || ShouldEnd()) {
            keep = true;
            return false;
        }
        settings = Settings();  // an edit reaches the next batch
        if (std::chrono::steady_clock::now() - checkpoint >= kCheckpointInterval) {
            dir.WriteProgress(file.Name(), stored);
            checkpoint = std::chrono::steady_clock::now();
        }
        return true;
    };
    // An unexpected failure (out of memory) keeps the file with the progress made so far.
    try {
        for (bool reading = !keep; reading;) {
            // Lines are cut where the reader read them: they go out before it reads on.
            if (borrowed && !m_reader.NextInChunk() && !handOver()) {
                break;
            }
            LineReader::Line line;
            switch (m_reader.Next(line)) {
                case LineReader::Status::Line: {
                    pending = line.end;
                    if (!AddLine(line, settings.FormatNumber.Get(), m_batch, m_parser)) {
                        if (m_batch.Empty()) {
                            stored = pending;
                        }
                        break;
                    }
                    borrowed = borrowed || line.inChunk;
                    if (BatchFull(m_batch)) {
                        reading = handOver();
                    }
                    break;
                }
                case LineReader::Status::Error:
                    if (Flush(settings, pending, stored, error)) {
                        error = "Error reading " + dir.Path() + file.Name() + ": " +
                                platform::ErrnoText(m_reader.Error());
                    }
                    keep = true;
                    reading = false;
                    break;
                case LineReader::Status::End: {
                    borrowed = false;
                    if (!Flush(settings, pending, stored, error)) {
                        keep = true;
                        reading = false;
                        break;
                    }
                    const FileEnd end = CheckFileEnd(file.Fd());
                    keep = end == FileEnd::Held;
                    reading = end == FileEnd::Grown;
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        keep = true;
        error = e.what();
    }
    m_reader.Release();
    m_batch.Clear();
    if (keep) {
        if (stored > 0 && !dir.WriteProgress(file.Name(), stored)) {
            // Without it the next pass would start the file over: the file waits until its
            // progress is saved.
            const int saveError = errno;
            m_unsavedProgress[dir.Path() + file.Name()] = stored;
            ReportKept(file.Name(), "its progress could not be saved (" +
                                        platform::ErrnoText(saveError) +
                                        "): it waits until it can be");
        }
        file.Close();
        if (!error.empty()) {
            ReportKept(file.Name(), error);
        }
        return;
    }
    file.Close();
    DisposeFile(dir, file.Name(), settings.RecycleProcessed);
    m_lastReport.clear();
}

// A region's lines made ready for writing, and what its reading found.
struct TLogMonitorThread::Piece {
    FileExport::Prepared Prepared;
    std::vector<std::uint64_t> Ends;    // where each prepared line ends in the file
    std::optional<std::uint64_t> Last;  // the end of the region's last line
    bool DataEnd = false;               // the file ends in the region
    std::string ReadError;
};

struct TLogMonitorThread::Lanes {
    // Regions read ahead of the one written next, at most: it bounds the memory, and the lead
    // lets a lane go on while the other is held up.
    static constexpr std::uint64_t kAhead = 4;

    Lanes(const MonitoredDirectory& dir, ClaimedFile& file, const core::TMonitorRecord& settings,
          std::uint64_t base)
        : Dir(dir), File(file), Settings(settings), Base(base), Stored(base) {
        for (std::unique_ptr<Piece>& piece : Pieces) {
            piece = std::make_unique<Piece>();
            Free.push_back(piece.get());
        }
    }

    const MonitoredDirectory& Dir;
    ClaimedFile& File;
    const core::TMonitorRecord& Settings;
    std::uint64_t Base;  // where region 0 begins: a line begins there
    std::array<std::unique_ptr<Piece>, kAhead> Pieces;

    std::mutex Mutex;  // guards the members below
    std::condition_variable Changed;
    std::uint64_t Next = 0;              // the region taken next
    std::uint64_t Turn = 0;              // the region whose lines are written next
    std::array<Piece*, kAhead> Ready{};  // by region % kAhead: read, waiting for its turn
    std::vector<Piece*> Free;
    bool Writing = false;    // a lane is writing: it writes every ready region in turn
    bool Stop = false;       // no further region is written
    bool Failed = false;     // a failure stopped them: Error tells which
    bool StopAsked = false;  // the thread is asked to end
    std::uint64_t Stored = 0;
    // The furthest end of a line read so far: a region that ends before it lies inside a line
    // begun earlier, and is not read at all.
    std::uint64_t Reached = 0;
    std::string Error;
    std::chrono::steady_clock::time_point Checkpoint = std::chrono::steady_clock::now();

    void Fail(std::string error) {
        std::lock_guard lock(Mutex);
        if (!Stop) {
            Failed = true;
            Error = std::move(error);
            Stop = true;
        }
        Changed.notify_all();
    }
};

bool TLogMonitorThread::RunLanes(const MonitoredDirectory& dir, ClaimedFile& file,
                                 const core::TMonitorRecord& settings, FileExport& output,
                                 std::uint64_t& stored, std::string& error) {
    Lanes lanes(dir, file, settings, stored);
    FileExport secondOutput(m_context.Clock);
    LogLineParser secondParser(m_context.Records.LogFields, m_context.Diagnostics);
    std::thread second;
    try {
        second = std::thread([&] { RunLane(1, lanes, secondOutput, secondParser); });
    } catch (const std::system_error&) {
        return true;  // no second thread: the plain reading takes the whole file
    }
    RunLane(0, lanes, output, m_parser);
    second.join();
    stored = lanes.Stored;
    if (lanes.Failed) {
        error = lanes.Error;
        return false;
    }
    return !lanes.StopAsked;
}

void TLogMonitorThread::RunLane(int lane, Lanes& lanes, FileExport& output, LogLineParser& parser) {
    try {
        LineReader reader(kLaneRegionBytes + 1);  // a region and the byte before it
        LineBatch batch;
        const ExportTarget target{m_index, m_context.Records.Monitors, m_monitor, lanes.Settings};
        const std::int32_t format = lanes.Settings.FormatNumber.Get();
        for (;;) {
            if (lane == 0 && ShouldEnd()) {
                std::lock_guard lock(lanes.Mutex);
                lanes.StopAsked = true;
                lanes.Stop = true;
                lanes.Changed.notify_all();
            }
            std::uint64_t region = 0;
            std::uint64_t reached = 0;
            Piece* piece = nullptr;
            {
                std::unique_lock lock(lanes.Mutex);
                // Lane 0 looks at the stop request at least every tenth of a second.
                lanes.Changed.wait_for(lock, std::chrono::milliseconds(100), [&] {
                    return lanes.Stop || lanes.Next < lanes.Turn + Lanes::kAhead;
                });
                if (lanes.Stop) {
                    return;
                }
                if (lanes.Next >= lanes.Turn + Lanes::kAhead) {
                    continue;
                }
                region = lanes.Next++;
                piece = lanes.Free.back();  // one per region in [Turn, Next)
                lanes.Free.pop_back();
                // The regions read so far all come before this one.
                reached = lanes.Reached;
            }
            ReadRegion(lanes, region, reached, reader, batch, parser, output, target, format,
                       *piece);

            std::unique_lock lock(lanes.Mutex);
            if (piece->Last) {
                lanes.Reached = std::max(lanes.Reached, *piece->Last);
            }
            lanes.Ready[region % Lanes::kAhead] = piece;
            if (lanes.Writing) {
                continue;  // the lane that writes takes this one in its turn
            }
            lanes.Writing = true;
            // Every region that is ready, in file order; a region read later by the other lane
            // is written by whichever lane finds it ready.
            while (!lanes.Stop && lanes.Ready[lanes.Turn % Lanes::kAhead] != nullptr) {
                Piece* const ready =
                    std::exchange(lanes.Ready[lanes.Turn % Lanes::kAhead], nullptr);
                lock.unlock();
                ExportResult result = output.Commit(target, ready->Prepared);
                lock.lock();
                if (!result.Ok()) {
                    if (result.Stored > 0 && !ready->Ends.empty()) {
                        lanes.Stored = ready->Ends[std::min(result.Stored, ready->Ends.size()) - 1];
                    }
                    lanes.Failed = true;
                    lanes.Error = std::move(result.Error);
                    lanes.Stop = true;
                } else {
                    if (ready->Last) {
                        lanes.Stored = std::max(lanes.Stored, *ready->Last);
                    }
                    if (!ready->ReadError.empty()) {
                        lanes.Failed = true;
                        lanes.Error = std::move(ready->ReadError);
                        lanes.Stop = true;
                    } else if (ready->DataEnd) {
                        lanes.Stop = true;  // the file ends in this region
                    }
                }
                ++lanes.Turn;
                lanes.Free.push_back(ready);
                lanes.Changed.notify_all();
                if (std::chrono::steady_clock::now() - lanes.Checkpoint >= kCheckpointInterval) {
                    const std::uint64_t stored = lanes.Stored;
                    lock.unlock();
                    lanes.Dir.WriteProgress(lanes.File.Name(), stored);
                    lock.lock();
                    lanes.Checkpoint = std::chrono::steady_clock::now();
                }
            }
            lanes.Writing = false;
        }
    } catch (const std::exception& e) {
        lanes.Fail(e.what());
    } catch (...) {
        lanes.Fail("unknown exception");
    }
}

void TLogMonitorThread::ReadRegion(const Lanes& lanes, std::uint64_t region, std::uint64_t reached,
                                   LineReader& reader, LineBatch& batch, LogLineParser& parser,
                                   FileExport& output, const ExportTarget& target,
                                   std::int32_t format, Piece& piece) {
    // The region's lines are those that begin in it; the one that begins last is read to its
    // end. Beyond region 0, the line that goes on from the region before is not this region's:
    // the byte before the region tells whether one does.
    const std::uint64_t start = lanes.Base + region * kLaneRegionBytes;
    reader.Reset(lanes.File.Fd(), region == 0 ? start : start - 1, start + kLaneRegionBytes,
                 region > 0);
    piece.Prepared.Clear();
    piece.Ends.clear();
    piece.Last.reset();
    piece.DataEnd = false;
    piece.ReadError.clear();
    if (reached >= start + kLaneRegionBytes) {
        return;  // inside a line that a region before read whole
    }
    batch.Clear();
    bool borrowed = false;
    const auto prepare = [&] {
        output.Prepare(target, batch, piece.Prepared);
        for (std::size_t i = 0; i < batch.Count(); ++i) {
            piece.Ends.push_back(batch.EndOffset(i));
        }
        batch.Clear();
        borrowed = false;
    };
    for (bool reading = true; reading;) {
        if (borrowed && !reader.NextInChunk()) {
            prepare();  // before the reader reads over the lines
        }
        LineReader::Line line;
        switch (reader.Next(line)) {
            case LineReader::Status::Line: {
                piece.Last = line.end;
                if (AddLine(line, format, batch, parser)) {
                    borrowed = borrowed || line.inChunk;
                    if (batch.Count() >= kLaneBatchLines || BatchFull(batch)) {
                        prepare();
                    }
                }
                break;
            }
            case LineReader::Status::End:
                piece.DataEnd = !reader.Limited() || reader.MetEndMark();
                reading = false;
                break;
            case LineReader::Status::Error:
                piece.ReadError = "Error reading " + lanes.Dir.Path() + lanes.File.Name() + ": " +
                                  platform::ErrnoText(reader.Error());
                reading = false;
                break;
        }
    }
    prepare();
    reader.Release();
}

TLogMonitorThread::FileEnd TLogMonitorThread::CheckFileEnd(int fd) {
    // Everything read is stored. Someone who opened the file since it was claimed may still
    // write to it: then it waits for a later pass, which reads what they add. Lines appended
    // before this check are read now.
    const Lease lease = TakeWriteLease(fd);
    if (lease == Lease::Held) {
        return FileEnd::Held;
    }
    struct stat st {};
    const bool grown = ::fstat(fd, &st) == 0 &&
                       static_cast<std::uint64_t>(st.st_size) > m_reader.Offset() &&
                       !m_reader.MetEndMark();
    if (lease == Lease::Granted) {
        ReleaseLease(fd);
    }
    return grown ? FileEnd::Grown : FileEnd::Done;
}

bool TLogMonitorThread::Flush(const core::TMonitorRecord& settings, std::uint64_t pending,
                              std::uint64_t& stored, std::string& error) {
    if (m_batch.Empty()) {
        stored = pending;
        return true;
    }
    ExportResult result;
    if (MonitorOutput* output = OutputFor(settings.SendTo)) {
        try {
            result =
                output->Export({m_index, m_context.Records.Monitors, m_monitor, settings}, m_batch);
        } catch (const std::exception& e) {
            result = {0, e.what()};
        } catch (...) {
            result = {0, "unknown exception"};
        }
    } else {
        result.Error = "no output for SendTo " + std::to_string(settings.SendTo);
    }
    if (result.Ok()) {
        stored = pending;
    } else if (result.Stored > 0) {
        stored = m_batch.EndOffset(std::min(result.Stored, m_batch.Count()) - 1);
    }
    m_batch.Clear();
    error = result.Error;
    return result.Ok();
}

MonitorOutput* TLogMonitorThread::OutputFor(std::uint8_t sendTo) {
    if (m_outputs.size() <= sendTo) {
        m_outputs.resize(std::size_t{sendTo} + 1);
    }
    if (!m_outputs[sendTo]) {
        m_outputs[sendTo] = m_context.Outputs.Make(sendTo);
    }
    return m_outputs[sendTo].get();
}

void TLogMonitorThread::ReportKept(const std::string& name, const std::string& error) {
    // Once per cause: a file that waits for its destination is retried every pass.
    if (error == m_lastReport) {
        return;
    }
    m_lastReport = error;
    m_context.Diagnostics.LogError("Monitor " + std::to_string(m_index) + ": " + name +
                                   " is kept for a later pass: " + error);
}

void TLogMonitorThread::DisposeFile(const MonitoredDirectory& dir, const std::string& name,
                                    bool recycle) {
    const std::string path = dir.Path() + name;
    for (int attempt = 0; recycle && attempt < 2; ++attempt) {
        const std::string error = platform::MoveToTrash(path, m_context.Clock.Now());
        if (error.empty()) {
            dir.RemoveProgress(name);
            return;
        }
        m_context.Diagnostics.LogError(kRecycleErrorPrefix + error);
        m_thread.Wait(m_context.Timings.RecycleRetry);
        if (!dir.Exists(name)) {
            dir.RemoveProgress(name);
            return;
        }
    }
    dir.Remove(name);
    dir.RemoveProgress(name);
}

}  // namespace corvane::monitoring
