/*
 * Token buckets by key, refilled without a timer: level() works out the tokens from the time since
 * a bucket was last written. wait() changes nothing, so an attempt counts only once spend()
 * records it.
 */
#include "throttle.h"

#include <algorithm>
#include <cmath>

namespace site {

double Throttle::level(const Bucket& b, Clock::time_point now) const {
  const double per = std::chrono::duration<double>(rule_.interval).count();
  const double since = std::chrono::duration<double>(now - b.at).count();
  // At one token per 6 s, a bucket left at 0 holds 1.5 after 9 s. An interval of zero adds 1e9,
  // which the cap turns into a full bucket.
  return std::min(static_cast<double>(rule_.burst), b.tokens + (per > 0 ? since / per : 1e9));
}

const Throttle::Bucket* Throttle::bucket(std::string_view key) const {
  const auto it = buckets_.find(std::string(key));
  if (it != buckets_.end()) return &it->second;
  // nullptr means a full burst: an unknown key is held to the shared bucket only while the table
  // is full.
  return shared_used_ && buckets_.size() >= max_keys_ ? &shared_ : nullptr;
}

Throttle::Clock::duration Throttle::wait(std::string_view key, Clock::time_point now) const {
  const Bucket* b = bucket(key);
  if (b == nullptr) return {};
  const double have = level(*b, now);
  if (have >= 1) return {};
  const auto missing = std::chrono::duration<double>(rule_.interval) * (1 - have);
  // With 0.25 tokens and 6 s each, 4.5 s are missing and 5 are returned; rounding down would call
  // the key back too early.
  return std::chrono::ceil<std::chrono::seconds>(missing);
}

void Throttle::sweep(Clock::time_point now) {
  std::erase_if(buckets_, [&](const auto& kv) { return level(kv.second, now) >= rule_.burst; });
  if (shared_used_ && level(shared_, now) >= rule_.burst) shared_used_ = false;
}

void Throttle::spend(std::string_view key, Clock::time_point now) {
  auto it = buckets_.find(std::string(key));
  if (it == buckets_.end()) {
    if (buckets_.size() >= max_keys_) sweep(now);
    if (buckets_.size() >= max_keys_) {
      if (!shared_used_) shared_ = {static_cast<double>(rule_.burst), now};
      shared_used_ = true;
      shared_ = {std::max(0.0, level(shared_, now) - 1), now};
      return;
    }
    it = buckets_.emplace(std::string(key), Bucket{static_cast<double>(rule_.burst), now}).first;
  }
  Bucket& b = it->second;
  b = {std::max(0.0, level(b, now) - 1), now};
}

void Throttle::forgive(std::string_view key) { buckets_.erase(std::string(key)); }

}  // namespace site
