/*
 * Produces reproducible random numbers from one 32-bit seed. The seed is spread over the four
 * state words, each later draw advances that state in place, and the uniform and normal deviates
 * are both built on these raw 64-bit outputs. The ziggurat tables are built at the first normal
 * draw and then shared, read-only, by all generators. A normal draw may consume several outputs,
 * so the order of calls on one generator is part of the result.
 */
#include "dynamics/random.h"

#include <bit>
#include <cmath>

namespace vemo {

namespace {

constexpr double kZigguratR = 3.6541528853610088;
constexpr double kZigguratV = 0.00492867323399;

double density(double x) { return std::exp(-x * x / 2.0); }
double density_inverse(double y) { return std::sqrt(-2.0 * std::log(y)); }

// Layer edges X_0 ... X_256 and the densities F_j = f(X_j).
struct ZigguratTables {
    double x[257];
    double f[257];
    ZigguratTables() {
        // The base layer has an unbounded tail, so its width is that of a rectangle with the same
        // area V and height f(R), which lets it be sampled like the others.
        x[0] = kZigguratV / density(kZigguratR);
        x[1] = kZigguratR;
        for (int j = 1; j <= 254; ++j) x[j + 1] = density_inverse(kZigguratV / x[j] + density(x[j]));
        x[256] = 0.0;
        for (int j = 0; j <= 256; ++j) f[j] = density(x[j]);
    }
};

const ZigguratTables& ziggurat() {
    static const ZigguratTables tables;
    return tables;
}

}  // namespace

std::uint64_t splitmix64_next(std::uint64_t& state) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t y = state;
    y = (y ^ (y >> 30)) * 0xbf58476d1ce4e5b9ULL;
    y = (y ^ (y >> 27)) * 0x94d049bb133111ebULL;
    return y ^ (y >> 31);
}

Xoshiro256 seed_generator(std::uint32_t seed) {
    std::uint64_t first = seed;
    std::uint64_t second = splitmix64_next(first);
    Xoshiro256 g;
    for (std::uint64_t& word : g.s) word = splitmix64_next(second);
    return g;
}

std::uint64_t generator_next(Xoshiro256& g) {
    std::uint64_t* s = g.s;
    const std::uint64_t result = std::rotl(s[0] + s[3], 23) + s[0];
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return result;
}

double generator_uniform(Xoshiro256& g) {
    const std::uint64_t u = generator_next(g);
    const std::uint64_t mantissa = u & ((std::uint64_t{1} << 52) - 1);
    std::uint64_t zeros = static_cast<std::uint64_t>(std::countl_zero(u));
    // Twelve zeros mean that the bits above the mantissa are used up, so further leading zeros
    // come from new outputs. With the top bit set, zeros is 0 and the result lies in [0.5, 1).
    if (zeros >= 12) {
        zeros = 12;
        std::uint64_t v = 0;
        do {
            v = generator_next(g);
            zeros += static_cast<std::uint64_t>(std::countl_zero(v));
        } while (v == 0 && zeros < 1022);
        // The subtraction below is unsigned and would wrap past 1022.
        if (zeros >= 1022) zeros = 1022;
    }
    return std::bit_cast<double>(((1022 - zeros) << 52) | mantissa);
}

double generator_normal(Xoshiro256& g) {
    const ZigguratTables& z = ziggurat();
    for (;;) {
        const std::uint64_t b = generator_next(g);
        const unsigned i = static_cast<unsigned>(b & 0xff);
        // The exponent bits give a value in [2, 4), hence u in [-1, 1). The shift drops the eight
        // bits already spent on the layer index.
        const double u = std::bit_cast<double>(0x4000000000000000ULL | (b >> 12)) - 3.0;
        const double x = u * z.x[i];
        if (std::fabs(x) < z.x[i + 1]) return x;
        if (i == 0) {
            double a = 1.0;
            double c = 0.0;
            do {
                // Both logarithms are at most 0, so the returned value lies at or beyond R on the
                // side given by the sign of u.
                a = std::log(generator_uniform(g)) / kZigguratR;
                c = std::log(generator_uniform(g));
            } while (-2.0 * c < a * a);
            return u < 0.0 ? a - kZigguratR : kZigguratR - a;
        }
        if (z.f[i + 1] + (z.f[i] - z.f[i + 1]) * generator_uniform(g) < density(x)) return x;
    }
}

}  // namespace vemo
