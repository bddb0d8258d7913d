/*
 * Cuts a byte stream into messages, framed either by a leading octet count or by line ends. The
 * first byte chooses the way; a bad count switches to lines, and no step here leads back. Reads
 * may break anywhere: the state, the count and the bytes held in m_partial carry an unfinished
 * frame from one Feed to the next. Messages over the limit are handed on cut, and the rest of them
 * is skipped. The sink receives views into the read or a temporary buffer, so it must copy what it
 * wants to keep.
 */
#include "syslog/StreamFramer.h"

#include <algorithm>
#include <cstring>

namespace corvane::syslog {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

void TStreamFramer::Feed(const char* data, std::size_t size, Sink& sink) {
    std::size_t position = 0;
    while (position < size) {
        const char* at = data + position;
        const std::size_t left = size - position;
        switch (m_state) {
            case State::Start:
                // The byte is only looked at, not consumed: the loop comes round again and the
                // chosen state reads it.
                m_state = IsDigit(*at) ? State::Count : State::Line;
                break;
            case State::Count:
                position += FeedCount(at, left, sink);
                break;
            case State::Body:
                position += FeedBody(at, left, sink);
                break;
            case State::SkipBody: {
                // The minimum is taken in 64 bits before narrowing; it is at most left, so the
                // cast loses nothing.
                const std::size_t skipped =
                    static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, left));
                m_remaining -= skipped;
                position += skipped;
                if (m_remaining == 0) {
                    m_state = State::Count;
                }
                break;
            }
            case State::Line:
                position += FeedLine(at, left, sink);
                break;
            case State::SkipLine: {
                const void* lf = std::memchr(at, '\n', left);
                if (lf == nullptr) {
                    position = size;
                } else {
                    position += static_cast<std::size_t>(static_cast<const char*>(lf) - at) + 1;
                    m_state = State::Line;
                }
                break;
            }
        }
    }
}

std::size_t TStreamFramer::FeedCount(const char* data, std::size_t size, Sink& sink) {
    std::size_t used = 0;
    while (used < size) {
        const char c = data[used];
        // Line breaks are skipped only before the first digit; after one, as in "5\n", they make
        // the count invalid.
        if (m_digits == 0 && (c == '\n' || c == '\r')) {
            // Some senders end each counted frame with a line break as well: nothing lost.
            ++used;
            continue;
        }
        if (IsDigit(c) && m_digits < kMaxCountDigits) {
            m_count = m_count * 10 + static_cast<std::uint64_t>(c - '0');
            // The digits are also kept as text, because they belong to the first line if the count
            // turns out bad: "12x hi\n" then arrives whole as "12x hi".
            m_partial.push_back(c);
            ++m_digits;
            ++used;
            continue;
        }
        const char* reason = nullptr;
        if (IsDigit(c)) {
            reason = "an octet count of more than nine digits";
        } else if (m_digits == 0) {
            reason = "a frame that does not start with an octet count";
        } else if (c != ' ') {
            reason = "an octet count not followed by a space";
        } else if (m_count == 0) {
            reason = "an octet count of 0";
        }
        if (reason != nullptr) {
            // The digits read so far start the first line; this byte is read as part of it.
            m_state = State::Line;
            m_digits = 0;
            m_count = 0;
            sink.FramingError(reason);
            // This may return 0 when the first byte is the bad one. Feed still gets on, because
            // the state has changed and FeedLine reads that byte next.
            return used;
        }
        ++used;  // the space
        // The digits must go before the body starts, or they would be counted and delivered as its
        // first bytes.
        m_partial.clear();
        m_remaining = m_count;
        m_bodyCut = m_count > m_maxMessage;
        m_digits = 0;
        m_count = 0;
        m_state = State::Body;
        return used;
    }
    return used;
}

std::size_t TStreamFramer::FeedBody(const char* data, std::size_t size, Sink& sink) {
    // Bytes of this frame that are kept: up to the limit.
    const std::uint64_t keptTotal = m_bodyCut ? m_maxMessage : m_remaining + m_partial.size();
    const std::size_t wantKept = static_cast<std::size_t>(keptTotal) - m_partial.size();
    if (m_partial.empty() && size >= wantKept) {
        // The whole kept part lies in this read: handed over without a copy.
        m_remaining -= wantKept;
        DeliverBody(std::string_view(data, wantKept), sink);
        return wantKept;
    }
    const std::size_t take = std::min(size, wantKept);
    m_partial.append(data, take);
    m_remaining -= take;
    if (m_partial.size() == keptTotal) {
        // The buffer is moved out first, so m_partial is already empty while the sink reads the
        // message.
        std::string body;
        body.swap(m_partial);
        DeliverBody(body, sink);
        // Keeps the buffer for the next frame.
        body.clear();
        m_partial.swap(body);
    }
    return take;
}

void TStreamFramer::DeliverBody(std::string_view body, Sink& sink) {
    // Needs m_remaining already lowered by the kept bytes: what is left then is the part over the
    // limit. The state is set before the sink is called.
    m_state = m_remaining == 0 ? State::Count : State::SkipBody;
    sink.Message(body, m_bodyCut);
}

std::size_t TStreamFramer::FeedLine(const char* data, std::size_t size, Sink& sink) {
    const void* found = std::memchr(data, '\n', size);
    const std::size_t lineBytes =
        found == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(found) - data);
    if (found != nullptr && m_partial.empty()) {
        EndLine(std::string_view(data, lineBytes), sink);
        return lineBytes + 1;
    }
    // One byte beyond the limit is held: it may be the CR of a line that just fits.
    const std::size_t room = m_maxMessage + 1 - m_partial.size();
    if (lineBytes > room) {
        m_partial.append(data, room);
        m_state = State::SkipLine;
        sink.Message(std::string_view(m_partial).substr(0, m_maxMessage), true);
        m_partial.clear();
        // With the buffer already full room is 0 and nothing is consumed; SkipLine then drops
        // everything up to and including the line feed.
        return room;
    }
    m_partial.append(data, lineBytes);
    if (found == nullptr) {
        return size;
    }
    std::string line;
    line.swap(m_partial);
    EndLine(line, sink);
    line.clear();
    m_partial.swap(line);
    return lineBytes + 1;
}

void TStreamFramer::EndLine(std::string_view line, Sink& sink) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return;  // an empty line carries no message
    }
    // Reached with a line over the limit when it came whole in one read, or when the one extra
    // byte held was not a CR.
    if (line.size() > m_maxMessage) {
        sink.Message(line.substr(0, m_maxMessage), true);
    } else {
        sink.Message(line, false);
    }
}

bool TStreamFramer::Finish(Sink& sink) {
    // The result tells whether the stream ended without losing an unfinished frame. A last line
    // without its line feed is still delivered, while a counted body that is short is dropped. In
    // the skipping states the cut message has already gone out, so ending there counts as
    // complete.
    switch (m_state) {
        case State::Line:
            if (!m_partial.empty()) {
                std::string line;
                line.swap(m_partial);
                EndLine(line, sink);
            }
            return true;
        case State::Count:
            return m_digits == 0;
        case State::Body:
            m_partial.clear();
            return false;
        default:
            return true;
    }
}

bool TStreamFramer::HasPartial() const {
    switch (m_state) {
        case State::Count:
            return m_digits > 0;
        case State::Body:
            // True even before the first body byte, since the count has already promised a
            // message.
            return true;
        case State::Line:
            return !m_partial.empty();
        default:
            return false;
    }
}

}  // namespace corvane::syslog
