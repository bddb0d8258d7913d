// Length-prefixed short strings of the record files (`string[N]`): one length byte, then N
// bytes. The length byte of a record read from disk may lie, so every read clamps it to N.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Text.h"

namespace corvane::core {

template <std::size_t N>
struct ShortString {
    static_assert(N >= 1 && N <= 255, "the length byte names at most 255 bytes");

    std::array<std::uint8_t, N + 1> Raw;  // Raw[0] is the length byte

    static constexpr std::size_t Capacity = N;

    std::size_t Length() const { return std::min<std::size_t>(Raw[0], N); }
    bool Empty() const { return Length() == 0; }
    // The stored bytes, valid as long as the record is.
    std::string_view View() const {
        return {reinterpret_cast<const char*>(Raw.data() + 1), Length()};
    }
    std::string Get() const { return std::string(View()); }

    // Stores value cut to N bytes; the bytes after it become zero. The value may be a view of
    // this string itself.
    void Set(std::string_view value) {
        const std::string_view cut = CutUtf8(value, N);
        std::array<std::uint8_t, N + 1> bytes{};
        bytes[0] = static_cast<std::uint8_t>(cut.size());
        std::copy(cut.begin(), cut.end(), bytes.begin() + 1);
        Raw = bytes;
    }
};

}  // namespace corvane::core
