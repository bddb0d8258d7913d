#include "monitoring/MonitorLanes.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "monitoring/MonitoredDirectory.h"
#include "platform/FileIo.h"

namespace corvane::monitoring {

MonitorLanes::Outcome MonitorLanes::Run(LaneOutput& output, LogLineParser& parser,
                                        std::uint64_t stored) {
    m_base = stored;
    m_stored = stored;
    m_checkpoint = std::chrono::steady_clock::now();
    for (Piece& piece : m_pieces) {
        piece.Prepared = output.NewPrepared();
        m_free.push_back(&piece);
    }
    const std::unique_ptr<LaneOutput> secondOutput = output.NewLane();
    LogLineParser secondParser(m_job.Fields, m_job.Diagnostics);
    Outcome outcome;
    try {
        m_second.Start([&] { RunLane(false, *secondOutput, secondParser); });
    } catch (const std::system_error&) {
        outcome.Stored = stored;
        return outcome;  // no second thread: the plain reading takes the whole file
    }
    RunLane(true, output, parser);
    m_second.Join();
    outcome.Stored = m_stored;
    outcome.Stopped = m_stopAsked;
    outcome.Lines = m_lines;
    if (!m_error.empty()) {
        outcome.Error = Status::Error(std::move(m_error));
    }
    return outcome;
}

void MonitorLanes::Fail(std::string error) {
    std::lock_guard lock(m_mutex);
    if (!m_stop) {
        m_error = error.empty() ? "unknown error" : std::move(error);
        m_stop = true;
    }
    m_changed.notify_all();
}

void MonitorLanes::RunLane(bool first, LaneOutput& output, LogLineParser& parser) {
    try {
        LineReader reader(kRegionBytes + 1);  // a region and the byte before it
        LineBatch batch;
        for (;;) {
            if (first && m_job.ShouldEnd()) {
                std::lock_guard lock(m_mutex);
                m_stopAsked = true;
                m_stop = true;
                m_changed.notify_all();
            }
            std::uint64_t region = 0;
            std::uint64_t reached = 0;
            Piece* piece = nullptr;
            {
                std::unique_lock lock(m_mutex);
                // The first lane looks at the stop test at least every tenth of a second.
                m_changed.wait_for(lock, std::chrono::milliseconds(100),
                                   [&] { return m_stop || m_next < m_turn + kAhead; });
                if (m_stop) {
                    return;
                }
                if (m_next >= m_turn + kAhead) {
                    continue;
                }
                region = m_next++;
                piece = m_free.back();  // one per region in [m_turn, m_next)
                m_free.pop_back();
                // The regions read so far all come before this one.
                reached = m_reached;
            }
            ReadRegion(region, reached, reader, batch, parser, output, *piece);

            std::unique_lock lock(m_mutex);
            if (piece->Last) {
                m_reached = std::max(m_reached, *piece->Last);
            }
            m_ready[region % kAhead] = piece;
            if (!m_writing) {
                WriteReady(lock, output);
            }
            // Otherwise the lane that writes takes this region in its turn.
        }
    } catch (const std::exception& e) {
        Fail(e.what());
    } catch (...) {
        Fail("unknown exception");
    }
}

void MonitorLanes::WriteReady(std::unique_lock<std::mutex>& lock, LaneOutput& output) {
    m_writing = true;
    // A region read later by the other lane is written by whichever lane finds it ready.
    while (!m_stop && m_ready[m_turn % kAhead] != nullptr) {
        Piece* const ready = std::exchange(m_ready[m_turn % kAhead], nullptr);
        lock.unlock();
        ExportResult result;
        try {
            result = output.Commit(m_job.Target, *ready->Prepared);
        } catch (...) {
            lock.lock();
            m_writing = false;
            throw;
        }
        lock.lock();
        if (!result.Ok()) {
            m_lines += std::min(result.Stored, ready->Ends.size());
            if (result.Stored > 0 && !ready->Ends.empty()) {
                m_stored = ready->Ends[std::min(result.Stored, ready->Ends.size()) - 1];
            }
            m_error = result.Error.Message();
            m_stop = true;
        } else {
            m_lines += ready->Ends.size();
            if (ready->Last) {
                m_stored = std::max(m_stored, *ready->Last);
            }
            if (!ready->ReadError.empty()) {
                m_error = std::move(ready->ReadError);
                m_stop = true;
            } else if (ready->DataEnd) {
                m_stop = true;  // the file ends in this region
            }
        }
        ++m_turn;
        m_free.push_back(ready);
        m_changed.notify_all();
        if (std::chrono::steady_clock::now() - m_checkpoint >= m_job.CheckpointInterval) {
            const std::uint64_t stored = m_stored;
            lock.unlock();
            m_job.Dir.WriteProgress(m_job.File.Name(), stored);
            lock.lock();
            m_checkpoint = std::chrono::steady_clock::now();
        }
    }
    m_writing = false;
}

void MonitorLanes::ReadRegion(std::uint64_t region, std::uint64_t reached, LineReader& reader,
                              LineBatch& batch, LogLineParser& parser, LaneOutput& output,
                              Piece& piece) {
    // The region's lines are those that begin in it; the one that begins last is read to its
    // end. Beyond region 0, the line that goes on from the region before is not this region's:
    // the byte before the region tells whether one does.
    const std::uint64_t start = m_base + region * kRegionBytes;
    reader.Reset(m_job.File.Fd(), region == 0 ? start : start - 1, start + kRegionBytes,
                 region > 0);
    piece.Prepared->Clear();
    piece.Ends.clear();
    piece.Last.reset();
    piece.DataEnd = false;
    piece.ReadError.clear();
    if (reached >= start + kRegionBytes) {
        return;  // inside a line that a region before read whole
    }
    const std::int32_t format = m_job.Target.Settings.FormatNumber.Get();
    batch.Clear();
    bool borrowed = false;
    const auto prepare = [&] {
        output.Prepare(m_job.Target, batch, *piece.Prepared);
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
                if (parser.AddLine(line, m_job.Comments, format, batch)) {
                    borrowed = borrowed || line.inChunk;
                    if (batch.Count() >= kBatchLines || batch.Full()) {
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
                piece.ReadError = "Error reading " + m_job.Dir.Path() + m_job.File.Name() + ": " +
                                  platform::ErrnoText(reader.Error());
                reading = false;
                break;
        }
    }
    prepare();
    reader.Release();
}

}  // namespace corvane::monitoring
