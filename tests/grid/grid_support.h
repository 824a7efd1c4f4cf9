#pragma once
// Shared pieces of the grid dynamics tests: one-dimensional target options and reading the numbers of
// the files the target writes.

#include <sstream>
#include <string>
#include <vector>

#include "input/options.h"
#include "test_support.h"

namespace vemo::testing {

struct Packet {
    double position = 0.0;
    double momentum = 0.0;
    double gamma = 1.0;
};

// A real-time target on one dimension with estimate-level plans and a table row only at the ends.
inline QuantumDynamicsOptions one_dimensional_options(PotentialOptions potential, Bounds bounds,
                                                      std::uint32_t npoint, Packet packet, double time_step,
                                                      double mass, std::uint32_t iterations) {
    QuantumDynamicsOptions o;
    o.potential = std::move(potential);
    o.initial_conditions.position = {packet.position};
    o.initial_conditions.momentum = {packet.momentum};
    o.initial_conditions.gamma = {packet.gamma};
    o.time_step = time_step;
    o.mass = mass;
    o.grid.bounds = {bounds};
    o.grid.npoint = npoint;
    o.iterations = iterations;
    o.log_interval = 1000000;
    o.fft.plan = PlannerEffort::estimate;
    return o;
}

// The header counts and the numbers of each following line of a matrix-style file.
struct Table {
    std::size_t rows = 0, cols = 0;
    std::vector<std::vector<double>> values;
};

inline Table read_table(const std::string& path) {
    std::istringstream in(read_text(path));
    Table t;
    in >> t.rows >> t.cols;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<double> row;
        double v;
        while (fields >> v) row.push_back(v);
        t.values.push_back(row);
    }
    return t;
}

}  // namespace vemo::testing
