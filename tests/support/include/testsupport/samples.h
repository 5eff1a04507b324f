// Sample inputs shared by the tests of more than one layer.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

// Byte strings that stress a run-length coder: noise, runs of every length from 1 to past
// 65,535 (of 10h and 00h among them), and lone runs longer than a 16-bit count. The same
// seed gives the same samples.
std::vector<std::vector<uint8_t>> run_length_samples(uint32_t seed);

}  // namespace testsupport
