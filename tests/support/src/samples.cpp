/*
 * Draws the noise and the mixed runs from a single generator, in a fixed order, then adds three
 * long runs of a single byte.
 */
#include "testsupport/samples.h"

#include <random>

namespace testsupport {

std::vector<std::vector<uint8_t>> run_length_samples(uint32_t seed) {
  using Bytes = std::vector<uint8_t>;
  std::mt19937 rng(seed);
  std::vector<Bytes> samples;
  Bytes noise(20000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  samples.push_back(noise);
  Bytes runs;
  while (runs.size() < 28000) {
    // About a quarter of the runs are 10h, a quarter 00h (a third of the other three quarters) and
    // the rest random.
    const auto v = static_cast<uint8_t>(rng() % 4 == 0 ? 0x10 : rng() % 3 == 0 ? 0 : rng());
    const size_t length = rng() % 8 == 0   ? 1 + rng() % 70000
                          : rng() % 2 == 0 ? 1 + rng() % 5
                                           : 1 + rng() % 300;
    runs.insert(runs.end(), length, v);
  }
  samples.push_back(runs);
  samples.push_back(Bytes(200000, 0xAA));
  samples.push_back(Bytes(70000, 0x00));
  samples.push_back(Bytes(70000, 0x10));
  return samples;
}

}  // namespace testsupport
