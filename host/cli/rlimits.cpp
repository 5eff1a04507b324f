/*
 * Reads the process's soft resource limits and turns the first one below its floor into a one-line
 * message, so a caller can stop before a machine is started.
 */
#include "rlimits.h"

namespace host {

namespace {

rlim_t soft(int resource) {
  // A limit that cannot be read counts as unlimited, and so is passed over by the checks below.
  rlimit l{};
  return ::getrlimit(resource, &l) == 0 ? l.rlim_cur : RLIM_INFINITY;
}

std::string below(const char* what, const char* option, rlim_t have, rlim_t need,
                  const char* unit) {
  return std::string("the ") + what + " limit (ulimit " + option + ") is " + std::to_string(have) +
         unit + "; a machine needs at least " + std::to_string(need) + unit;
}

}  // namespace

Limits current_limits() { return {soft(RLIMIT_STACK), soft(RLIMIT_NOFILE), soft(RLIMIT_AS)}; }

std::string limits_problem(const Limits& l) {
  // The division rounds down: 131071 bytes is under the 131072 floor and is shown as 127 KB.
  if (l.stack_bytes != RLIM_INFINITY && l.stack_bytes < kMinStackBytes)
    return below("stack", "-s", l.stack_bytes / 1024, kMinStackBytes / 1024, " KB");
  if (l.descriptors != RLIM_INFINITY && l.descriptors < kMinDescriptors)
    return below("open-file", "-n", l.descriptors, kMinDescriptors, "");
  if (l.address_space_bytes != RLIM_INFINITY && l.address_space_bytes < kMinAddressSpaceBytes)
    return below("address-space", "-v", l.address_space_bytes / 1024, kMinAddressSpaceBytes / 1024,
                 " KB");
  return "";
}

}  // namespace host
