// Load: several client processes issue mixed requests against one service at once. Every
// load must return exactly what that client stored in its own records. Prints requests/s.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pcservices/runtime.h"
#include "pcservices/sbclient.h"
#include "testsupport/attach.h"
#include "testsupport/testmachine.h"

namespace {

// Forks client processes that each run a fixed cycle of eight request kinds against one service
// started by the parent. Loads, the size query and the presence check are verified; the text,
// show, grab and swap calls only add traffic. Each child hands its error count back as its exit
// status, and the parent sums these after waiting for them all.
constexpr int kClients = 8;
constexpr int kRequests = 10000;
constexpr int kRecordsEach = 16;
constexpr size_t kRecordLength = 64;

std::string record_text(int client, int record, int version) {
  std::string s(kRecordLength, '\0');
  // Consecutive stores to a slot are 128 requests apart, which shifts every byte by 384 & 0xFF =
  // 128, so a stale record shows.
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char>((client * 31 + record * 7 + version * 3 + static_cast<int>(i)) & 0xFF);
  return s;
}

// One client's run; returns the number of wrong answers.
int client(int id) {
  testsupport::attach_as("sb_load");
  std::vector<int> version(kRecordsEach, -1);
  int errors = 0;
  const std::string row(40, static_cast<char>('A' + id));
  for (int i = 0; i < kRequests; ++i) {
    // A store and the load after it share i / 8 and so the slot: i = 16 and 17 both give slot 2.
    // For client 3 that is record 50, in a range no other client uses.
    const int slot = (i / 8) % kRecordsEach;
    const auto record = static_cast<int16_t>(id * kRecordsEach + slot);
    switch (i % 8) {
      case 0:
        version[size_t(slot)] = i;
        pc::SBSTORE(record, record_text(id, slot, i));
        break;
      case 1: {
        // The filler is constant while record bytes ascend, so a load that leaves the buffer
        // untouched counts as wrong.
        std::string data(kRecordLength, '\xEE');
        pc::SBLOAD(record, data);
        if (data != record_text(id, slot, version[size_t(slot)])) ++errors;
        break;
      }
      case 2: pc::SBTEXT(static_cast<int16_t>(id * 40), row, int16_t{0x1F}); break;
      case 3: pc::SBSHOW(static_cast<int16_t>(id * 80), int16_t{40}, int16_t{2}); break;
      case 4: pc::SBGRAB(int16_t{0}, int16_t{40}, int16_t{4}); break;
      case 5: {
        int16_t size = 0;
        pc::SBSIZE(size);
        // 32768 does not fit a signed 16-bit value, hence the unsigned comparison.
        if (static_cast<uint16_t>(size) != 32768) ++errors;
        break;
      }
      case 6: pc::SBSWAP(static_cast<int16_t>(10 * 80 + id * 8), int16_t{8}, int16_t{4}); break;
      case 7: {
        int16_t present = 0;
        pc::BUFCHK(present);
        if (present != 1) ++errors;
        break;
      }
    }
  }
  return errors;
}

}  // namespace

int main() {
  testsupport::TestMachine tm;
  if (!tm.start_service()) {
    std::fprintf(stderr, "sb_load: the service did not start\n");
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (int c = 0; c < kClients; ++c) {
    const pid_t pid = ::fork();
    // An exit status keeps only eight bits, so 256 errors would read as 0 without the cap. _exit
    // skips destructors, leaving the parent's TestMachine to the parent.
    if (pid == 0) _exit(std::min(client(c), 125));
    pids.push_back(pid);
  }
  int errors = 0;
  bool all_ran = true;
  for (const pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) errors += WEXITSTATUS(status);
    else all_ran = false;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double total = double(kClients) * kRequests;
  std::printf("clients            %d\n", kClients);
  std::printf("requests each      %d\n", kRequests);
  std::printf("wrong answers      %d%s\n", errors, all_ran ? "" : " (a client did not finish)");
  std::printf("elapsed            %.3f s\n", seconds);
  std::printf("requests/second    %.0f\n", total / seconds);
  return errors == 0 && all_ran ? 0 : 1;
}
