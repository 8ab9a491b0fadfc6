#pragma once

// Byte strings laid end to end in one buffer sized once. Growing a short fixed prefix with
// vector::insert makes GCC 12 report out-of-bounds copies that cannot happen (release builds),
// so fixtures build their files this way instead.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace vexo_quenor::fixture {

inline std::vector<uint8_t> JoinBytes(std::initializer_list<std::span<const uint8_t>> parts) {
    size_t size = 0;
    for (std::span<const uint8_t> part : parts) size += part.size();
    std::vector<uint8_t> joined(size);
    auto at = joined.begin();
    for (std::span<const uint8_t> part : parts) at = std::copy(part.begin(), part.end(), at);
    return joined;
}

}  // namespace vexo_quenor::fixture
