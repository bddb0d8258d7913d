// Lines of a monitored file as the monitor threads read them: a LF (byte 10) ends a line, CR
// bytes (13) belong to no line wherever they stand, a byte 26 ends the reading as if the file
// ended there, and a line has no length limit. The file is read in large chunks; a line that
// lies within one chunk is handed out in place, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::monitoring {

class LineReader {
  public:
    static constexpr std::size_t kChunkBytes = 1 << 20;

    enum class Status { Line, End, Error };

    struct Line {
        std::string_view text;  // without its LF and CRs; valid until the next call
        std::uint64_t end = 0;  // offset in the file where the next line begins
        // The line held a byte outside 32..126 (other than CR) and grew past one chunk, so its
        // text was not kept: it would be skipped as unprintable anyway, and a binary file with
        // no LF must not be held in memory whole. text is empty then.
        bool dropped = false;
        // text lies in the reader's chunk and stays valid until a call of Next that reads on
        // (see NextInChunk), not only until the next call.
        bool inChunk = false;
        // Every byte of text is known to lie in 32..126; false means not checked.
        bool printable = false;
    };

    explicit LineReader(std::size_t chunkBytes = kChunkBytes) : m_chunkBytes(chunkBytes) {}

    static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

    // Starts reading fd (not owned) at offset. A line that begins at or after limit is not
    // handed out: Next gives End there, and Limited tells that End from the end of the data; a
    // line that begins before it is read to its end. With skipFirst, the bytes up to and
    // including the first LF are passed over: a reader that starts inside a line begins with
    // the next one (the line belongs to whoever read its beginning).
    void Reset(int fd, std::uint64_t offset, std::uint64_t limit = kNoLimit,
               bool skipFirst = false);
    // The next line, End at the end of the data, or Error (errno in Error()) when a read fails.
    // After End, a later call reads on if the file has grown since (unless a byte 26 was met).
    Status Next(Line& line);

    // True when the next call hands out a line of the chunk in hand without reading: lines
    // handed out inChunk stay valid through it.
    bool NextInChunk() const {
        return !m_carrying && m_lastLf != kNone && m_pos <= m_lastLf && m_pos < m_chunkSize;
    }

    int Error() const { return m_error; }
    // Offset of the first byte not yet handed out as part of a line.
    std::uint64_t Offset() const { return m_consumed; }
    bool MetEndMark() const { return m_endMark; }
    // The last End came from the limit, not from the end of the data.
    bool Limited() const { return m_limited; }
    // Gives back a buffer that one huge line made grow.
    void Release();

  private:
    bool Fill();  // reads the next chunk; false at the end of the data or on error

    static constexpr std::size_t kPastLimitBytes = 64 * 1024;

    const std::size_t m_chunkBytes;
    int m_fd = -1;
    std::uint64_t m_readOffset = 0;  // file offset of the byte after m_chunk
    std::uint64_t m_consumed = 0;    // file offset after the last line handed out
    std::unique_ptr<char[]> m_chunk;
    std::size_t m_chunkSize = 0;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t m_pos = 0;         // next unread byte of m_chunk
    std::size_t m_lastLf = kNone;  // the chunk's last LF
    bool m_chunkHasCr = false;     // lines without CR need no copy
    std::string m_carry;           // a line that began in an earlier chunk, CRs removed
    bool m_carrying = false;       // m_carry holds the beginning of a line
    bool m_carryDropped = false;
    std::string m_scratch;  // a line of one chunk with its CRs removed
    bool m_endMark = false;
    std::uint64_t m_limit = kNoLimit;
    bool m_limited = false;
    bool m_skipping = false;  // passing over the rest of a line begun before the start
    int m_error = 0;
};

}  // namespace corvane::monitoring
