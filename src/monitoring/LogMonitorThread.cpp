/*
 * Carries the lines of files in a watched directory to the output its settings name, and removes
 * each file once its lines are handed on. Control runs from Body through RunPasses, Pass and
 * HandleFile to ProcessFile, which moves lines from m_reader through m_parser into m_batch and
 * empties the batch with Flush. What ties the methods together is a file offset before which every
 * line is exported or skipped: it moves after an export, never ahead of it, and is what gets saved
 * when a file is kept. Offsets that could not be saved wait in m_unsavedProgress, and their files
 * are passed over until then.
 */
#include "monitoring/LogMonitorThread.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include "core/LogFiles.h"
#include "monitoring/MonitorLanes.h"
#include "monitoring/MonitoredDirectory.h"
#include "platform/FileIo.h"
#include "platform/Trash.h"

namespace corvane::monitoring {

// Gives an empty string when the monitor may run, else the text for the log. It changes nothing,
// so RunPasses can ask again before every round and a corrected setting ends the refusal without a
// new thread.
std::string MonitorRefusal(int index, const core::TMonitorRecord& settings,
                           const MonitorOutputs& outputs, const platform::Clock& clock) {
    const std::string monitor = "Monitor " + std::to_string(index);
    if (!outputs.Has(settings.SendTo)) {
        // SendTo may lie beyond the table of names; the message then shows the bare number instead
        // of reading past its end.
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
    // Device and inode are compared, not the paths, so a symbolic link or another spelling of the
    // same directory is recognised too. The order counts: each struct is read after its stat has
    // succeeded. A directory that cannot be examined gives no refusal.
    if (settings.SendTo != core::SendToFile || monitored.empty() || logDir.empty() ||
        ::stat(monitored.c_str(), &watched) != 0 ||
        ::stat(std::string(logDir).c_str(), &written) != 0 || watched.st_dev != written.st_dev ||
        watched.st_ino != written.st_ino) {
        return {};
    }
    const std::string path = core::LogFileName(logDir, settings.SplitLog, clock.Now());
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole path is the name. With
    // "/out/a.log" the slash is at 4 and the name starts at 5: "a.log".
    const std::string name = path.substr(path.rfind('/') + 1);
    if (!MatchesMask(settings.MatchFiles.View(), name)) {
        return {};
    }
    return monitor + " exports to files in its own directory " + monitored + ", and its mask \"" +
           std::string(settings.MatchFiles.View()) + "\" takes them (such as " + name +
           "): its files are left where they are until LogFileDir or the mask is changed";
}

// The thread does not run until Start. The shared pointer keeps the record alive and is also its
// identity, which ShouldEnd compares. m_index stays fixed for messages, while m_monitorIndex turns
// to -1 when the work is over.
TLogMonitorThread::TLogMonitorThread(const MonitorContext& context, int monitorIndex,
                                     std::shared_ptr<core::TMonitorRecord> monitor)
    : m_context(context),
      m_index(monitorIndex),
      m_monitorIndex(monitorIndex),
      m_monitor(std::move(monitor)),
      m_parser(context.Records.LogFields, context.Diagnostics),
      m_thread("Logs:" + std::to_string(monitorIndex)) {}

TLogMonitorThread::~TLogMonitorThread() {
    // Stopped here, while the members that Body uses still exist.
    m_thread.Stop();
}

bool TLogMonitorThread::Start() {
    try {
        return m_thread.Start([this] { Body(); });
    } catch (const std::exception&) {
        // Body will not run after this exception, so the entry is marked free here in its place.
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
        // A last attempt, since the offsets held in memory are lost with this object. What still
        // fails is logged with its offset, so that possible duplicates can be traced.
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
    // Stored last and with release order: whoever reads -1 with acquire order also sees the
    // outputs closed and the record given up.
    m_monitorIndex.store(-1, std::memory_order_release);
}

void TLogMonitorThread::RunPasses() {
    while (!ShouldEnd()) {
        const std::string refusal = Refusal(Settings());
        if (refusal.empty()) {
            // The last error is cleared here if it was a refusal; an error about a kept file is
            // left standing.
            if (!m_refusal.empty()) {
                m_refusal.clear();
                SetLastError({});
            }
            // Leftovers go before new files, so work begun earlier is finished first.
            Pass(true);
            Pass(false);
        } else if (refusal != m_refusal) {
            // The same refusal is logged once, not every round. A text that differs, for instance
            // in the example file name, is logged again.
            m_refusal = refusal;
            SetLastError(refusal);
            m_context.Diagnostics.LogError(refusal);
        }
        // Asked again because a stop may have cut the passes short: the thread then ends without
        // sitting out the wait.
        if (ShouldEnd()) {
            break;
        }
        m_thread.Wait(m_context.Timings.Pass);
    }
}

std::string TLogMonitorThread::Refusal(const core::TMonitorRecord& settings) const {
    return MonitorRefusal(m_index, settings, m_context.Outputs, m_context.Clock);
}

// May be called while the thread works. Each counter is read on its own, so the two need not
// belong to the same moment; the error text is a string and needs the mutex.
MonitorStatistics TLogMonitorThread::Statistics() const {
    MonitorStatistics statistics;
    statistics.MonitorIndex = MonitorIndex();
    statistics.FilesExported = m_filesExported.load(std::memory_order_relaxed);
    statistics.LinesExported = m_linesExported.load(std::memory_order_relaxed);
    std::lock_guard lock(m_errorMutex);
    statistics.LastError = m_lastError;
    return statistics;
}

void TLogMonitorThread::SetLastError(std::string error) {
    std::lock_guard lock(m_errorMutex);
    m_lastError = std::move(error);
}

void TLogMonitorThread::ReportException(std::string_view what) {
    try {
        const std::string text = "Exception in TLogMonitorThread " + std::to_string(m_index) +
                                 " [" + std::string(what) + "]";
        SetLastError(text);
        m_context.Diagnostics.LogError(text);
        m_context.Diagnostics.ReportToEventLog(text);
    } catch (...) {
        // No memory even for the report: the thread ends all the same.
    }
}

// Runs once, before the first pass: m_comments stays the same for the life of the thread, whereas
// the parser picks up changed fields between lines. The first format with the number wins.
bool TLogMonitorThread::LoadCommentChars() {
    const std::int32_t number = Settings().FormatNumber.Get();
    std::string commentChars;
    bool found = false;
    {
        const auto guard = std::as_const(m_context.Records.LogFormats).Lock();
        for (int i = 0; i < guard.Count() && !found; ++i) {
            const core::TLogFormatRecord* format = guard.At(i);
            if (format != nullptr && format->FormatNumber.Get() == number) {
                // Copied while the guard is held, because format must not be used after it.
                commentChars = format->CommentChars.Get();
                found = true;
            }
        }
    }
    // Without its format the monitor can cut no line: the thread ends, and the core thread tries
    // again with a new one in its next cycle.
    if (found) {
        m_comments = CommentRule(commentChars);
    }
    return found;
}

// True on a stop request, or when the list's entry no longer holds this very record object,
// because it was deleted or replaced. An edit made within the record keeps the pointer and so
// keeps the thread.
bool TLogMonitorThread::ShouldEnd() const {
    return m_thread.StopRequested() || m_context.Records.Monitors.Share(m_index) != m_monitor;
}

// Returns a copy, so a caller works with values that do not change under it until it asks again.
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
    // Done once per round and before the names are listed: a file whose offset can be saved now
    // leaves the waiting map and can be handled in this same pass.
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
        // Taking such a file now would start from an outdated offset and export lines twice.
        if (!m_unsavedProgress.contains(dir.Path() + name)) {
            HandleFile(dir, name);
        }
    }
}

void TLogMonitorThread::SaveUnsavedProgress() {
    for (auto it = m_unsavedProgress.begin(); it != m_unsavedProgress.end();) {
        // Splits the key behind its last slash: "/logs/a.log" gives "/logs/" and "a.log". The
        // directory comes from the key, not from the settings, since MonitorDir may have been
        // edited meanwhile.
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
                // An empty file under a processing name is cleared away; under any other name it
                // is left alone here. Neither counts as exported.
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

// Works with two offsets: stored, before which everything is exported or skipped, and pending, the
// end of the last line read. The lines between them are in the batch or were skipped. Every way
// out of the reading sets keep, which decides between saving stored and disposing of the file.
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
    MonitorOutput* const output = OutputFor(settings.SendTo);
    // Lanes need an output that offers them and at least kFrom bytes still to read. The sum stands
    // on the right because the difference would wrap for a file shorter than stored: 100 - 200 is
    // a huge unsigned number.
    if (LaneOutput* lanesOutput = output != nullptr ? output->Lanes() : nullptr;
        lanesOutput != nullptr && ::fstat(file.Fd(), &st) == 0 &&
        static_cast<std::uint64_t>(st.st_size) >= stored + MonitorLanes::kFrom) {
        const ExportTarget target{m_index, m_context.Records.Monitors, m_monitor, settings};
        const MonitorLanes::Job job{dir,
                                    file,
                                    target,
                                    m_comments,
                                    m_context.Records.LogFields,
                                    m_context.Diagnostics,
                                    [this] { return ShouldEnd(); },
                                    kCheckpointInterval};
        MonitorLanes lanes(job);
        const MonitorLanes::Outcome outcome = lanes.Run(*lanesOutput, m_parser, stored);
        stored = outcome.Stored;
        m_linesExported.fetch_add(outcome.Lines, std::memory_order_relaxed);
        error = outcome.Error.Message();
        // Either case skips the reading loop below and goes straight to saving stored.
        keep = outcome.Stopped || !outcome.Error.IsOk();
    }
    m_reader.Reset(file.Fd(), stored);
    std::uint64_t pending = stored;  // the end of the last line read
    auto checkpoint = std::chrono::steady_clock::now();
    bool borrowed = false;  // the batch holds lines that lie in the reader's chunk
    // Hands the batch on; false when reading must stop (the export failed, or a stop is due).
    const auto handOver = [&] {
        borrowed = false;
        if (const Status flushed = Flush(settings, pending, stored); !flushed || ShouldEnd()) {
            error = flushed.Message();
            keep = true;
            return false;
        }
        settings = Settings();  // an edit reaches the next batch
        // Written after a flush, so the saved offset does not run ahead of the export: a crash
        // repeats lines since the last checkpoint but loses none. A failed write is not reported
        // here; the next interval or the keeping of the file writes again.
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
                    if (!m_parser.AddLine(line, m_comments, settings.FormatNumber.Get(), m_batch)) {
                        // With an empty batch nothing before this line is waiting, so stored can
                        // follow at once. Example: a comment ending at 12 moves stored to 12;
                        // after an accepted line ending at 40, a comment ending at 55 moves
                        // pending alone, and the next good flush brings stored to 55.
                        if (m_batch.Empty()) {
                            stored = pending;
                        }
                        break;
                    }
                    borrowed = borrowed || line.inChunk;
                    if (m_batch.Full()) {
                        reading = handOver();
                    }
                    break;
                }
                case LineReader::Status::Error:
                    // The lines read before the error are complete and still go out. If that
                    // export fails as well, its error is the one reported.
                    if (const Status flushed = Flush(settings, pending, stored); !flushed) {
                        error = flushed.Message();
                    } else {
                        error = "Error reading " + dir.Path() + file.Name() + ": " +
                                platform::ErrnoText(m_reader.Error());
                    }
                    keep = true;
                    reading = false;
                    break;
                case LineReader::Status::End: {
                    borrowed = false;
                    if (const Status flushed = Flush(settings, pending, stored); !flushed) {
                        error = flushed.Message();
                        keep = true;
                        reading = false;
                        break;
                    }
                    // Asked after the flush, so Done means that nothing is left to export. Held
                    // keeps the file without an error text, hence without a report; Grown goes on
                    // with the same reader, which can read past an earlier End.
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
        // An offset of 0 needs no saving, as a missing one also means starting at the beginning.
        if (stored > 0 && !dir.WriteProgress(file.Name(), stored)) {
            // Without it the next pass would start the file over: the file waits until its
            // progress is saved.
            const int saveError = errno;
            // From here on Pass skips the file until SaveUnsavedProgress has written this offset.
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
    m_filesExported.fetch_add(1, std::memory_order_relaxed);
    // A filled m_lastReport means that a kept file was reported; this success withdraws the
    // message. Clearing it below lets the same cause be logged anew if it returns.
    if (!m_lastReport.empty()) {
        SetLastError({});
    }
    DisposeFile(dir, file.Name(), settings.RecycleProcessed);
    m_lastReport.clear();
}

TLogMonitorThread::FileEnd TLogMonitorThread::CheckFileEnd(int fd) {
    // Everything read is stored. Someone who opened the file since it was claimed may still
    // write to it: then it waits for a later pass, which reads what they add. Lines appended
    // before this check are read now.
    const Lease lease = TakeWriteLease(fd);
    // The lease is tried before the size is read: an append made before it was granted shows in
    // the size. A result other than Held or Granted leaves the decision to the size alone.
    if (lease == Lease::Held) {
        return FileEnd::Held;
    }
    struct stat st {};
    // After a byte 26 the size must not count: in a file of 100 bytes with the mark at 60, the
    // offset stays below 100, so every check would say Grown and the loop would not end.
    const bool grown = ::fstat(fd, &st) == 0 &&
                       static_cast<std::uint64_t>(st.st_size) > m_reader.Offset() &&
                       !m_reader.MetEndMark();
    if (lease == Lease::Granted) {
        ReleaseLease(fd);
    }
    return grown ? FileEnd::Grown : FileEnd::Done;
}

// Leaves the batch empty whatever happens, and moves stored as far as the output confirmed. Lines
// that did not get out are not kept in memory; a later pass reads them again from stored.
Status TLogMonitorThread::Flush(const core::TMonitorRecord& settings, std::uint64_t pending,
                                std::uint64_t& stored) {
    if (m_batch.Empty()) {
        stored = pending;
        return Status::Ok();
    }
    ExportResult result;
    if (MonitorOutput* output = OutputFor(settings.SendTo)) {
        try {
            result =
                output->Export({m_index, m_context.Records.Monitors, m_monitor, settings}, m_batch);
        } catch (const std::exception& e) {
            // An exception tells nothing about how many lines arrived, so none count as stored and
            // all of the batch may be sent again.
            result = {0, Status::Error(e.what())};
        } catch (...) {
            result = {0, Status::Error("unknown exception")};
        }
    } else {
        result.Error = Status::Error("no output for SendTo " + std::to_string(settings.SendTo));
    }
    m_linesExported.fetch_add(
        result.Ok() ? m_batch.Count() : std::min(result.Stored, m_batch.Count()),
        std::memory_order_relaxed);
    if (result.Ok()) {
        stored = pending;
    } else if (result.Stored > 0) {
        // Stored counts lines and EndOffset takes an index, hence the - 1, which the test for more
        // than 0 keeps from wrapping. With lines ending at 10, 20 and 30 and two stored,
        // EndOffset(1) gives 20, where the file is resumed.
        stored = m_batch.EndOffset(std::min(result.Stored, m_batch.Count()) - 1);
    }
    m_batch.Clear();
    return result.Error;
}

// Makes an output on first use and keeps it until Body ends, so switching SendTo back finds the
// earlier one again. A null result is not remembered as final: the next call tries Make once more.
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
    SetLastError(name + " is kept for a later pass: " + error);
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
    // Two tries at the trash; without recycle the loop is skipped and the file is deleted
    // directly.
    for (int attempt = 0; recycle && attempt < 2; ++attempt) {
        const std::string error = platform::MoveToTrash(path, m_context.Clock.Now());
        if (error.empty()) {
            dir.RemoveProgress(name);
            return;
        }
        m_context.Diagnostics.LogError(kRecycleErrorPrefix + error);
        m_thread.Wait(m_context.Timings.RecycleRetry);
        // The file may have gone in spite of the error or during the wait; then just its progress
        // is left to remove.
        if (!dir.Exists(name)) {
            dir.RemoveProgress(name);
            return;
        }
    }
    // Deleted even when the trash refused it, since a file left here would be picked up again. The
    // file goes before its progress: an interruption between the two leaves an orphan for
    // RemoveOrphanProgress, while the other order could leave a file that is exported from the
    // start again.
    dir.Remove(name);
    dir.RemoveProgress(name);
}

}  // namespace corvane::monitoring
