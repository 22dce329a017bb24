// Pseudo-random numbers in 0..MAX.
//
// The default source starts from a fixed state and is never seeded, so runs
// of a program repeat. A tool that wants a new draw per run constructs one
// with a seed; a test derives its own source to hand the store chosen values.
#pragma once

#include <cstdint>

namespace platform {

class random_source {
public:
    static constexpr std::int16_t MAX = 32767;

    random_source() = default;
    explicit random_source(std::uint32_t seed) : state_(seed) {}
    virtual ~random_source() = default;

    // The classic linear congruential step.
    virtual std::int16_t next() {
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<std::int16_t>((state_ / 65536u) % (static_cast<std::uint32_t>(MAX) + 1u));
    }

private:
    std::uint32_t state_ = 1;
};

}  // namespace platform
