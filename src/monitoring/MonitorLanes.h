// A large file read in two lanes, for an output that has them (LaneOutput): each lane takes the
// next region of kRegionBytes and reads, cuts and makes ready its lines on a thread of its own
// (a line belongs to the region it begins in). The regions' lines are written in file order by
// whichever lane finds the next region ready, while the lanes go on up to kAhead regions ahead,
// so a lane held up for a moment does not stop the other. The lanes share nothing per line, so
// they run side by side even where moving data between two cores is slow. Regions small enough
// to stay in a core's cache were the quickest (bench/README.md, "Log monitoring").
//
// The lanes stop at the end of the data, at the first failure or when the owner's stop test
// says so; the owner's plain reading then goes on from where they stored. Progress is saved
// every checkpoint interval while they run.
//
// Threads: Run is called on the monitor thread, which is lane 0; lane 1 is a WorkerThread of
// the object, started and joined by Run. The two share the members below m_mutex, under it.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "monitoring/LineReader.h"
#include "monitoring/LogLineParser.h"
#include "monitoring/MonitorOutput.h"
#include "platform/Status.h"
#include "platform/WorkerThread.h"

namespace corvane::monitoring {

class ClaimedFile;
class MonitoredDirectory;

class MonitorLanes {
  public:
    static constexpr std::uint64_t kRegionBytes = 1 << 18;
    // Files with at least this many bytes left to read are read in lanes.
    static constexpr std::uint64_t kFrom = 4 * kRegionBytes;

    // The file and how its lines are taken; all of it outlives the object.
    struct Job {
        const MonitoredDirectory& Dir;
        ClaimedFile& File;
        // The monitor and the settings taken as the file's reading begins.
        const ExportTarget& Target;
        const CommentRule& Comments;
        const core::LogFieldList& Fields;  // for the second lane's parser
        core::Diagnostics& Diagnostics;
        std::function<bool()> ShouldEnd;  // asked on the owner's thread, at least every 0.1 s
        std::chrono::milliseconds CheckpointInterval;
    };

    struct Outcome {
        std::uint64_t Stored = 0;  // every line before it is stored (or skipped)
        bool Stopped = false;      // the owner's stop test ended them
        std::uint64_t Lines = 0;   // lines the output stored
        Status Error;              // what failed, when something did
    };

    explicit MonitorLanes(const Job& job) : m_job(job) {}
    MonitorLanes(const MonitorLanes&) = delete;
    MonitorLanes& operator=(const MonitorLanes&) = delete;

    // Reads the file from stored (a line begins there) with output and parser as lane 0. When
    // no second thread can be had, nothing is read and Stored is stored.
    Outcome Run(LaneOutput& output, LogLineParser& parser, std::uint64_t stored);

  private:
    // Regions read ahead of the one written next, at most: it bounds the memory, and the lead
    // lets a lane go on while the other is held up.
    static constexpr std::uint64_t kAhead = 4;
    // A lane makes its lines ready in small batches, whose values stay in the core's cache.
    static constexpr std::size_t kBatchLines = 256;

    // A region's lines made ready for writing, and what its reading found.
    struct Piece {
        std::unique_ptr<PreparedLines> Prepared;
        std::vector<std::uint64_t> Ends;    // where each prepared line ends in the file
        std::optional<std::uint64_t> Last;  // the end of the region's last line
        bool DataEnd = false;               // the file ends in the region
        std::string ReadError;
    };

    void RunLane(bool first, LaneOutput& output, LogLineParser& parser);
    // Reads, cuts and makes ready one region into piece; reached: the furthest line end that
    // the regions before it have read.
    void ReadRegion(std::uint64_t region, std::uint64_t reached, LineReader& reader,
                    LineBatch& batch, LogLineParser& parser, LaneOutput& output, Piece& piece);
    // Writes every region that is ready, in file order; called with lock held, by one lane at
    // a time.
    void WriteReady(std::unique_lock<std::mutex>& lock, LaneOutput& output);
    void Fail(std::string error);

    const Job& m_job;
    std::uint64_t m_base = 0;  // where region 0 begins: a line begins there
    std::array<Piece, kAhead> m_pieces;

    std::mutex m_mutex;  // guards the members below
    std::condition_variable m_changed;
    std::uint64_t m_next = 0;              // the region taken next
    std::uint64_t m_turn = 0;              // the region whose lines are written next
    std::array<Piece*, kAhead> m_ready{};  // by region % kAhead: read, waiting for its turn
    std::vector<Piece*> m_free;
    bool m_writing = false;  // a lane is writing: it writes every ready region in turn
    bool m_stop = false;     // no further region is written
    bool m_stopAsked = false;
    std::uint64_t m_stored = 0;
    std::uint64_t m_lines = 0;  // lines the output stored
    // The furthest end of a line read so far: a region that ends before it lies inside a line
    // begun earlier, and is not read at all.
    std::uint64_t m_reached = 0;
    std::string m_error;  // a failure stopped them
    std::chrono::steady_clock::time_point m_checkpoint;

    // Last, so that it is joined before the members its body uses go.
    platform::WorkerThread m_second{"Logs lane"};
};

}  // namespace corvane::monitoring
