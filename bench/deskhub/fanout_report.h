#pragma once

// What the fan-out benchmark prints: the table of runs, then per receiver
// count the comparison lines "vs <target> N=<n> <figure> <ratio>x" of the
// relay against each other target (or the reason there is no ratio).

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "bench/deskhub/fanout_run.h"

namespace fanout {

// Results by target key, then by receiver count.
using results_t = std::map<std::string, std::map<std::size_t, result_t>>;

// The machine's load averages ("1.02 0.88 0.75"), to judge the figures by.
std::string load_average();

void print_table_header();
void print_row(const std::string& target, std::size_t n, const result_t& r);

// others: the keys of the targets compared with "deskhub"; missing: by key,
// why a target could not run (empty when it could).
void print_comparisons(const results_t& results, const std::vector<std::size_t>& counts,
                       const std::vector<std::string>& others,
                       const std::map<std::string, std::string>& missing);

}  // namespace fanout
