// What a machine's programs cost: their processor time and the memory they hold beyond the
// shared image, read from /proc. A machine's programs are the processes whose environment
// names its directory (PCMACHINE): its service, the program that runs and any it started.
// The parsing is pure; scan() reads the files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace host {

struct Usage {
  uint64_t cpu_ticks = 0;     // user and system time, in clock ticks (sysconf(_SC_CLK_TCK))
  uint64_t memory_bytes = 0;  // resident and not shared with a file or the image (RssAnon)
  int processes = 0;
};

// /proc/PID/stat: utime + stime (fields 14 and 15), read after the command's closing
// parenthesis, which may itself hold blanks and parentheses; nothing for a text that is none.
std::optional<uint64_t> stat_ticks(std::string_view stat);
// /proc/PID/status: RssAnon in bytes; nothing when the line is missing (a kernel thread).
std::optional<uint64_t> anonymous_bytes(std::string_view status);
// /proc/PID/environ: the value of PCMACHINE, "" when it has none.
std::string machine_of(std::string_view environ);

// Every process of this user's that belongs to a machine, summed by machine directory.
std::map<std::string, Usage> scan_machines();

// Processor time as a share of one core between two readings of a machine's programs; 0 when
// the figure fell (a program ended, and its time went with it).
double cpu_percent(uint64_t ticks_before, uint64_t ticks_now, double seconds,
                   long ticks_per_second);

}  // namespace host
