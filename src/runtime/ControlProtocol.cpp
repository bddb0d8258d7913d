/*
 * Turns JSON messages into frames and back: a 4-byte length, then the text. EncodeControlFrame
 * builds a frame, while ControlFrameReader::Next takes the next one from the bytes buffered so far
 * and hands its text to ParseControlMessage, which accepts only an object of limited depth. Both
 * directions apply the same size limit.
 */
#include "runtime/ControlProtocol.h"

#include "platform/SingleInstance.h"

namespace corvane::runtime {

namespace {

constexpr std::size_t kLengthBytes = 4;

}  // namespace

// Without a runtime directory the path stays empty rather than pointing into the root directory;
// ControlClient::Connect reports the empty path as an error.
std::string ControlSocketPath() {
    const std::string directory = platform::RuntimeDirectory();
    return directory.empty() ? std::string() : directory + "/" + kControlSocketName;
}

std::string EncodeControlFrame(const nlohmann::json& message) {
    // Invalid UTF-8 in a text (a file name, a status line) is replaced, never a reason to fail.
    const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The limit counts the text without its length bytes, as Next does. An empty result is
    // unambiguous, since dumped JSON has at least one character.
    if (text.size() > kMaxControlFrameBytes) {
        return {};
    }
    const auto size = static_cast<std::uint32_t>(text.size());
    std::string frame;
    frame.reserve(kLengthBytes + text.size());
    // Most significant byte first, whatever the machine's own order: a text of 300 bytes starts
    // with 00 00 01 2c.
    frame += static_cast<char>((size >> 24) & 0xff);
    frame += static_cast<char>((size >> 16) & 0xff);
    frame += static_cast<char>((size >> 8) & 0xff);
    frame += static_cast<char>(size & 0xff);
    frame += text;
    return frame;
}

ControlFrameReader::Outcome ParseControlMessage(std::string_view text, nlohmann::json& message,
                                                std::string& why) {
    // The parser keeps nothing deeper than the limit, so deep nesting costs no memory; the flag
    // then refuses the frame.
    bool tooDeep = false;
    nlohmann::json::parser_callback_t limit = [&tooDeep](int depth, nlohmann::json::parse_event_t,
                                                         nlohmann::json&) {
        if (depth > kMaxControlFrameDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    message = nlohmann::json::parse(text.begin(), text.end(), limit, false);
    // Tested before the result itself, because the parser drops what the callback refuses and the
    // rest could pass for a complete object.
    if (tooDeep) {
        why = "nested deeper than " + std::to_string(kMaxControlFrameDepth) + " levels";
        return ControlFrameReader::Outcome::Bad;
    }
    if (message.is_discarded()) {
        why = "not JSON";
        return ControlFrameReader::Outcome::Bad;
    }
    if (!message.is_object()) {
        why = "not a JSON object";
        return ControlFrameReader::Outcome::Bad;
    }
    return ControlFrameReader::Outcome::Message;
}

ControlFrameReader::Outcome ControlFrameReader::Next(nlohmann::json& message, std::string& why) {
    if (Buffered() < kLengthBytes) {
        return Outcome::NeedMore;
    }
    const auto* head = reinterpret_cast<const unsigned char*>(m_buffer.data() + m_start);
    const std::uint32_t size = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                               (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
    // Refused on the length alone, so an oversized frame's body is not waited for.
    if (size > kMaxControlFrameBytes) {
        why = "a frame of " + std::to_string(size) + " bytes, more than " +
              std::to_string(kMaxControlFrameBytes);
        return Outcome::Bad;
    }
    // m_start has not moved yet, so the length bytes are read again once more data has been
    // appended.
    if (Buffered() < kLengthBytes + size) {
        return Outcome::NeedMore;
    }
    // This is a view into m_buffer, so parsing has to finish before the buffer is cleared or
    // shifted below.
    const std::string_view text(m_buffer.data() + m_start + kLengthBytes, size);
    m_start += kLengthBytes + size;
    const Outcome outcome = ParseControlMessage(text, message, why);
    // Keeps the buffer from growing with every frame taken from its front.
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    } else if (m_start > 64 * 1024) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    return outcome;
}

}  // namespace corvane::runtime
