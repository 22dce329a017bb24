// The block pass of the scan: in a block of source bytes, the stretch of
// whole lines that cannot hold the call pattern, counted in one go.
//
// A position stops the pass when it may start the pattern (its first byte
// and its last two bytes at their places; near the block's end the first
// byte alone), or when it holds a CR that is not just before an LF: such a
// CR is dropped when read, so the pattern may run across it. Every other
// line of the block is passed over by its LF alone.
//
// Several implementations (vector code where the CPU has it, and a portable
// one) give the same answers; the fastest this CPU runs is chosen once.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace report {

// The bytes of a call pattern that the pass compares.
struct pattern_bytes {
    explicit pattern_bytes(std::string_view pattern);  // at least 3 bytes, no CR or LF
    std::size_t length;
    char first, before_last, last;
};

struct stretch {
    std::size_t stop;        // the first position that stops the pass, or the block's size
    std::size_t lines;       // LFs from the start up to stop
    std::size_t line_start;  // just after the last of them; the start when there is none
};

struct block_pass {
    const char* name;
    bool (*available)();
    // The stretch of block[from, size).
    stretch (*skip)(const char* block, std::size_t from, std::size_t size, const pattern_bytes& pattern);
};

// Every implementation, the portable one first.
std::span<const block_pass> every_block_pass();
// The fastest one this CPU runs, chosen at the first call.
const block_pass& best_block_pass();

}  // namespace report
