// Cuts one TCP connection's byte stream into syslog messages (RFC 6587). The first byte of the
// connection decides the framing for the whole connection: a digit means octet counting
// ("57 <13>..."), anything else means one message per line ("<13>...\n", a CR before the LF is
// dropped too).
//
// Limits: a message longer than the limit is handed over cut to the limit (cut = true) and the
// rest of its frame is skipped. An octet count that cannot be right (0, more than nine digits,
// digits not followed by a space) is a framing error: from that byte on the connection is read
// as lines, the count's digits included, so that no byte that came in is thrown away unseen.
// Memory: the framer holds at most one unfinished message (limit + 1 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::syslog {

class TStreamFramer {
  public:
    // What the framer tells its owner.
    class Sink {
      public:
        virtual ~Sink() = default;
        // One message, without its framing; cut: it was longer than the limit.
        virtual void Message(std::string_view message, bool cut) = 0;
        // The octet count could not be used; the connection is read as lines from here on.
        virtual void FramingError(std::string_view reason) = 0;
    };

    // The longest octet count taken as one: up to 999,999,999 bytes.
    static constexpr int kMaxCountDigits = 9;

    explicit TStreamFramer(std::size_t maxMessage) : m_maxMessage(maxMessage) {}

    // Hands every message completed by these bytes to sink, in order.
    void Feed(const char* data, std::size_t size, Sink& sink);
    // The sender closed the connection in order: a last line without its LF is handed over,
    // as rsyslog does. Returns false when an octet-counted frame was unfinished; it is dropped,
    // since its own count says that it is not whole.
    bool Finish(Sink& sink);
    // Whether bytes of an unfinished message wait (lost when the connection breaks).
    bool HasPartial() const;

  private:
    enum class State : std::uint8_t {
        Start,     // no byte of the connection seen yet
        Count,     // octet counting: reading the count (or between frames)
        Body,      // octet counting: reading m_remaining bytes of a message
        SkipBody,  // octet counting: skipping m_remaining bytes of a cut message
        Line,      // line framing: reading up to the LF
        SkipLine,  // line framing: skipping the rest of a cut line
    };

    // Each returns how many bytes of data it used.
    std::size_t FeedCount(const char* data, std::size_t size, Sink& sink);
    std::size_t FeedBody(const char* data, std::size_t size, Sink& sink);
    std::size_t FeedLine(const char* data, std::size_t size, Sink& sink);
    // The line in m_partial (or the view) ends: hands it over, cut where it is too long.
    void EndLine(std::string_view line, Sink& sink);
    void DeliverBody(std::string_view body, Sink& sink);

    const std::size_t m_maxMessage;
    State m_state = State::Start;
    std::uint64_t m_remaining = 0;  // Body, SkipBody
    std::uint64_t m_count = 0;      // Count: the value of the digits so far
    int m_digits = 0;               // Count: how many digits so far
    bool m_bodyCut = false;         // Body: the frame is longer than the limit
    std::string m_partial;          // the unfinished message (or the count's digits)
};

}  // namespace corvane::syslog
