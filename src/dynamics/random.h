#pragma once
// The pseudo-random generators of the classical ensemble: xoshiro256++ seeded through SplitMix64,
// uniform doubles in [0, 1) and standard normal deviates by the 256-layer ziggurat method.

#include <cstdint>

namespace vemo {

struct Xoshiro256 {
    std::uint64_t s[4] = {0, 0, 0, 0};
};

// One SplitMix64 step: advances `state` and returns its output.
std::uint64_t splitmix64_next(std::uint64_t& state);

// The generator seeded from a 32-bit option value: one SplitMix64 step on the seed gives the start of a
// second SplitMix64, whose first four outputs are the state words.
Xoshiro256 seed_generator(std::uint32_t seed);

// The next raw 64-bit output.
std::uint64_t generator_next(Xoshiro256& g);

// A uniform double in [0, 1): the low 52 bits of one output are the mantissa, and the exponent falls by
// one for every leading zero bit of the output stream (at most down to the smallest normal exponent).
double generator_uniform(Xoshiro256& g);

// A standard normal deviate (Marsaglia and Tsang's ziggurat with 256 layers).
double generator_normal(Xoshiro256& g);

}  // namespace vemo
