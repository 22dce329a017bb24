// Pseudo-random numbers in 0..32767 from a fixed start, so runs repeat.
#pragma once

#include <cstdint>

namespace platform {

class random_source {
public:
    static constexpr std::int16_t MAX = 32767;
    // The classic linear congruential step; never seeded.
    std::int16_t next() {
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<std::int16_t>((state_ / 65536u) % 32768u);
    }

private:
    std::uint32_t state_ = 1;
};

}  // namespace platform
