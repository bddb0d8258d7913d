#include "monitoring/LineReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "monitoring/ByteScan.h"

namespace corvane::monitoring {

namespace {

constexpr char kEndMark = 26;

}  // namespace

void LineReader::Reset(int fd, std::uint64_t offset, std::uint64_t limit, bool skipFirst) {
    m_limit = limit;
    m_limited = false;
    m_skipping = skipFirst;
    m_fd = fd;
    m_readOffset = offset;
    m_consumed = offset;
    m_chunkSize = 0;
    m_pos = 0;
    m_lastLf = kNone;
    m_carry.clear();
    m_carrying = false;
    m_carryDropped = false;
    m_endMark = false;
    m_error = 0;
}

void LineReader::Release() {
    if (m_carry.capacity() > 4 * m_chunkBytes) {
        std::string().swap(m_carry);
    }
    if (m_scratch.capacity() > 4 * m_chunkBytes) {
        std::string().swap(m_scratch);
    }
}

bool LineReader::Fill() {
    if (!m_chunk) {
        // Not cleared first: only what a read fills is touched (a first touch of a page costs
        // more than the read of it on some virtual machines).
        m_chunk = std::make_unique_for_overwrite<char[]>(m_chunkBytes);
    }
    // Up to the limit, then in small pieces: only the line that crosses it is read on.
    std::size_t want = m_chunkBytes;
    if (m_limit != kNoLimit) {
        want = m_readOffset < m_limit
                   ? static_cast<std::size_t>(std::min<std::uint64_t>(want, m_limit - m_readOffset))
                   : std::min<std::size_t>(want, kPastLimitBytes);
    }
    ssize_t n = 0;
    do {
        n = ::pread(m_fd, m_chunk.get(), want, static_cast<off_t>(m_readOffset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        m_error = errno;
        return false;
    }
    if (n == 0) {
        return false;
    }
    m_chunkSize = static_cast<std::size_t>(n);
    m_pos = 0;
    if (const void* mark = std::memchr(m_chunk.get(), kEndMark, m_chunkSize)) {
        m_chunkSize = static_cast<std::size_t>(static_cast<const char*>(mark) - m_chunk.get());
        m_endMark = true;
    }
    m_readOffset += m_chunkSize;
    m_chunkHasCr = std::memchr(m_chunk.get(), '\r', m_chunkSize) != nullptr;
    const void* lastLf = ::memrchr(m_chunk.get(), '\n', m_chunkSize);
    m_lastLf = lastLf != nullptr
                   ? static_cast<std::size_t>(static_cast<const char*>(lastLf) - m_chunk.get())
                   : kNone;
    return true;
}

LineReader::Status LineReader::Next(Line& line) {
    line = Line{};
    for (;;) {
        if (m_pos >= m_chunkSize && !m_carrying && !m_skipping && m_readOffset >= m_limit) {
            m_consumed = m_readOffset;
            m_limited = true;  // nothing to read for: the next line begins past the limit
            return Status::End;
        }
        if (m_pos >= m_chunkSize && (m_endMark || !Fill())) {
            if (m_error != 0) {
                return Status::Error;
            }
            m_consumed = m_readOffset;
            m_skipping = false;  // a line begun before the start, ended by the end of the data
            // An unterminated last line counts when something but CRs is in it.
            if (m_carrying) {
                m_carrying = false;
                if (!m_carry.empty() || m_carryDropped) {
                    line.text = m_carry;
                    line.dropped = m_carryDropped;
                    line.end = m_consumed;
                    return Status::Line;
                }
            }
            return Status::End;
        }
        const char* begin = m_chunk.get() + m_pos;
        const std::size_t left = m_chunkSize - m_pos;
        if (m_skipping) {
            const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', left));
            m_pos = lf != nullptr ? static_cast<std::size_t>(lf - m_chunk.get()) + 1 : m_chunkSize;
            m_skipping = lf == nullptr;
            m_consumed = m_readOffset - (m_chunkSize - m_pos);
            if (m_skipping && m_readOffset >= m_limit && !m_endMark) {
                // The skipped line covers the limit, so no line begins before it: reading on to
                // its end would read a long line again for every region it crosses.
                m_skipping = false;
                m_limited = true;
                return Status::End;
            }
            continue;
        }
        if (!m_carrying && m_readOffset - left >= m_limit) {
            m_limited = true;  // the next line begins at or after the limit
            return Status::End;
        }
        if (!m_carrying) {
            // Most lines are printable text ending in LF: one pass finds the end and shows that.
            const std::size_t run = PrintableRun(std::string_view(begin, left));
            if (run < left && begin[run] == '\n') {
                line.text = std::string_view(begin, run);
                line.inChunk = true;
                line.printable = true;
                m_pos += run + 1;
                m_consumed = m_readOffset - (m_chunkSize - m_pos);
                line.end = m_consumed;
                return Status::Line;
            }
        }
        const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', left));
        const std::size_t length = lf != nullptr ? static_cast<std::size_t>(lf - begin) : left;
        const std::string_view piece(begin, length);
        if (lf == nullptr || m_carrying) {
            // The line began in an earlier chunk or goes on in the next one: collect it.
            if (!m_carrying) {
                m_carrying = true;
                m_carryDropped = false;
                m_carry.clear();
            }
            // Runs of printable bytes go in whole; CRs are left out.
            for (std::size_t i = 0; i < piece.size() && !m_carryDropped;) {
                const std::size_t run = i + PrintableRun(piece.substr(i));
                m_carry.append(piece, i, run - i);
                if (run < piece.size() && piece[run] != '\r') {
                    m_carryDropped = true;
                    m_carry.clear();
                }
                i = run + 1;
            }
            if (lf == nullptr) {
                m_pos = m_chunkSize;
                continue;
            }
            m_carrying = false;
            line.text = m_carry;
            line.dropped = m_carryDropped;
        } else if (m_chunkHasCr && piece.find('\r') != std::string_view::npos) {
            m_scratch.clear();
            for (const char c : piece) {
                if (c != '\r') {
                    m_scratch.push_back(c);
                }
            }
            line.text = m_scratch;
        } else {
            line.text = piece;
            line.inChunk = true;
        }
        m_pos += length + 1;
        m_consumed = m_readOffset - (m_chunkSize - m_pos);
        line.end = m_consumed;
        return Status::Line;
    }
}

}  // namespace corvane::monitoring
