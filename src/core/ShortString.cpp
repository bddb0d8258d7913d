#include "core/ShortString.h"

namespace corvane::core {

std::string_view CutUtf8(std::string_view value, std::size_t maxBytes) {
    if (value.size() <= maxBytes) {
        return value;
    }
    // When the first byte left out continues a sequence, find that sequence's lead byte (at
    // most three bytes back) and cut before it if the sequence crosses the cut. Bytes that do
    // not form UTF-8 are cut where they fall.
    const auto isContinuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    std::size_t lead = maxBytes;
    while (lead > 0 && maxBytes - lead < 3 &&
           isContinuation(static_cast<unsigned char>(value[lead]))) {
        --lead;
    }
    const auto leadByte = static_cast<unsigned char>(value[lead]);
    std::size_t sequence = 1;
    if ((leadByte & 0xE0) == 0xC0) {
        sequence = 2;
    } else if ((leadByte & 0xF0) == 0xE0) {
        sequence = 3;
    } else if ((leadByte & 0xF8) == 0xF0) {
        sequence = 4;
    }
    if (lead < maxBytes && sequence > maxBytes - lead) {
        return value.substr(0, lead);
    }
    return value.substr(0, maxBytes);
}

std::string_view TrimControl(std::string_view value) {
    const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!value.empty() && isBlank(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && isBlank(value.back())) {
        value.remove_suffix(1);
    }
    return value;
}

}  // namespace corvane::core
