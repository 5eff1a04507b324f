// The site server's machines: one Host a machine, as the session server runs them (each a
// session of its own: it runs on with nothing attached, until it is powered off or its idle
// time is up), named after its person (alice, then alice-2, ...), its pages handed over by the
// site's door. Safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "front.h"
#include "host.h"
#include "machine/fd.h"
#include "options.h"

namespace host {

struct MachinesSetup {
  std::string exe_dir;  // pchost's own folder: the machines' programs, the page
  Options options;      // every machine's (pchost serve's machine options and commands)
  site::SiteLimits limits;
  std::chrono::seconds idle_off{0};
  // A line for the log, without "pchost: ".
  std::function<void(const std::string&)> say;
};

class SiteMachines final : public site::Machines {
 public:
  explicit SiteMachines(MachinesSetup setup) : setup_(std::move(setup)) {}
  // Every machine powered off, and gone, before it returns.
  ~SiteMachines() override;
  SiteMachines(const SiteMachines&) = delete;
  SiteMachines& operator=(const SiteMachines&) = delete;

  std::vector<site::MachineInfo> list(bool usage = false) override;
  // Boots owner's next machine (the limits checked once more, for a door that did not),
  // before it returns: its pages may be handed to it from then on.
  std::optional<std::string> make(const std::string& owner, std::string& error) override;
  bool power_off(const std::string& name) override;

  // The site's door let a request in for the machine: handed to its console. False (and the
  // connection closed) when the machine is gone meanwhile.
  bool hand_page(const std::string& name, machine::Fd connection, std::string read,
                 std::string what);

 private:
  struct Entry {
    std::string owner;
    std::shared_ptr<Host> host;  // nullptr while it boots
    bool ending = false;         // powered off, on its way out
    // The last reading of its programs' processor time, and the share of a core since the one
    // before it.
    uint64_t ticks = 0;
    std::chrono::steady_clock::time_point read_at{};
    double cpu = 0;
    uint64_t memory = 0;
  };
  void run(const std::string& name, std::shared_ptr<Host> h);

  MachinesSetup setup_;
  std::mutex mu_;
  std::condition_variable gone_;
  std::map<std::string, Entry> machines_;
  int runs_ = 0;  // machines whose run has not yet ended
};

}  // namespace host
