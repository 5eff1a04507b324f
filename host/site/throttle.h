// How often a login may be tried: per address and per user, each a bucket of attempts that
// refills at a steady rate (a burst, then one more every interval). Pure: the clock is given.
// What it holds is bounded: a bucket that has refilled is the same as none and is dropped,
// and once max_keys buckets are in use, new keys share one bucket, so that a crowd of
// addresses or made-up names cannot grow the table nor go unthrottled.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace site {

struct ThrottleRule {
  int burst = 10;                                          // attempts at once
  std::chrono::seconds interval{std::chrono::seconds(6)};  // for each one after them
};

class Throttle {
 public:
  using Clock = std::chrono::steady_clock;
  Throttle(ThrottleRule rule, size_t max_keys) : rule_(rule), max_keys_(max_keys) {}

  // How long key must wait for its next attempt: zero when it may try now.
  Clock::duration wait(std::string_view key, Clock::time_point now) const;
  // One attempt of key's spent (a bucket already empty stays empty).
  void spend(std::string_view key, Clock::time_point now);
  // key starts afresh (a user who logged in).
  void forgive(std::string_view key);

  size_t keys() const { return buckets_.size(); }

 private:
  struct Bucket {
    double tokens = 0;  // attempts left, as of at
    Clock::time_point at{};
  };
  double level(const Bucket& b, Clock::time_point now) const;
  const Bucket* bucket(std::string_view key) const;
  void sweep(Clock::time_point now);

  ThrottleRule rule_;
  size_t max_keys_;
  std::unordered_map<std::string, Bucket> buckets_;
  Bucket shared_;  // the keys that found the table full
  bool shared_used_ = false;
};

}  // namespace site
