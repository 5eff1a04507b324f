/*
 * Keeps the site's machines in a table by name, guarded by mu_, with a detached thread to drive
 * each one. make() reserves a name under the lock, boots the Host without it, then starts a thread
 * in run(), which stays until the machine ends and takes it off the table. power_off() and the
 * destructor only post an event and mark the entry as ending; the removal is left to run(). runs_
 * counts the threads, so that the destructor can wait for them.
 */
#include "machines.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "usage.h"

namespace host {

SiteMachines::~SiteMachines() {
  std::unique_lock lock(mu_);
  for (auto& [name, e] : machines_)
    if (e.host && !e.ending) {
      e.ending = true;
      e.host->post({HostEvent::Kind::power_off});
    }
  // The wait lets go of mu_, which run() needs to erase its entry and count itself out. The
  // threads are detached, so this count is what keeps them from outliving the object.
  gone_.wait(lock, [this] { return runs_ == 0; });
}

std::vector<site::MachineInfo> SiteMachines::list(bool usage) {
  // The processes are looked at before the lock: a look at every one takes a while.
  std::map<std::string, Usage> used;
  if (usage) used = scan_machines();
  const auto now = std::chrono::steady_clock::now();
  static const long kTicks = ::sysconf(_SC_CLK_TCK);
  std::vector<std::pair<std::string, std::shared_ptr<Host>>> hosts;
  std::vector<site::MachineInfo> out;
  std::lock_guard lock(mu_);
  for (auto& [name, e] : machines_) {
    if (!e.host || e.ending) continue;
    const SessionRow row = e.host->row();
    site::MachineInfo m;
    m.name = name;
    m.owner = e.owner;
    m.running = row.running;
    m.idle_seconds = row.idle_seconds;
    m.pages = static_cast<int>(row.pages + row.terminals);
    if (usage) {
      // Usage is keyed by the machine's directory, not its name; a machine with no process found
      // counts as zero.
      const auto it = used.find(e.host->directory());
      const Usage u = it != used.end() ? it->second : Usage{};
      const double seconds = std::chrono::duration<double>(now - e.read_at).count();
      // A share over less than a second says little: the last one stands until then.
      if (e.read_at == std::chrono::steady_clock::time_point{} || seconds >= 1.0) {
        // The first reading only sets the starting point, and the share stays 0. Later, 150 ticks
        // more over 2 seconds at 100 ticks a second make 75 percent.
        if (e.read_at != std::chrono::steady_clock::time_point{})
          e.cpu = cpu_percent(e.ticks, u.cpu_ticks, seconds, kTicks);
        e.ticks = u.cpu_ticks;
        e.read_at = now;
      }
      e.memory = u.memory_bytes;
      m.cpu_percent = e.cpu;
      m.memory_bytes = e.memory;
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::optional<std::string> SiteMachines::make(const std::string& owner, std::string& error) {
  std::string name;
  {
    std::lock_guard lock(mu_);
    std::vector<site::MachineInfo> running;
    // Machines still booting count towards the limits, so two calls at once cannot both take the
    // last place; those on their way out do not.
    for (const auto& [n, e] : machines_)
      if (!e.ending) running.push_back({n, e.owner, {}, 0, 0, 0, 0});
    switch (site::room_for(running, owner, setup_.limits)) {
      case site::Room::yes: break;
      case site::Room::person_full:
        error = "you have as many machines as a person may (" +
                std::to_string(setup_.limits.machines_per_person) + ")";
        return std::nullopt;
      case site::Room::site_full:
        error = "the site runs as many machines as it may (" +
                std::to_string(setup_.limits.machines) + ")";
        return std::nullopt;
    }
    // The person's name, then NAME-2, NAME-3, ...: a name is taken until its machine is gone.
    name = owner;
    // With alice gone and alice-2 still there, the next is alice again.
    for (int n = 2; machines_.contains(name); ++n) name = owner + "-" + std::to_string(n);
    machines_[name].owner = owner;  // taken while it boots
  }
  auto release = [&] {
    std::lock_guard lock(mu_);
    machines_.erase(name);
  };
  HostSetup hs;
  hs.exe_dir = setup_.exe_dir;
  hs.say = [say = setup_.say, name](const std::string& line) {
    if (say) say(name + ": " + line);
  };
  hs.session = name;
  hs.idle_off = setup_.idle_off;
  hs.site_pages = setup_.limits.pages_per_machine;
  // Built and booted without mu_, so a slow boot holds up no other call.
  auto h = std::make_shared<Host>(setup_.options, std::move(hs));
  int status = 0;
  if (!h->prepare(error, status) || !h->boot(error, status)) {
    h.reset();
    release();
    return std::nullopt;
  }
  {
    std::lock_guard lock(mu_);
    machines_[name].host = h;
    // Counted before the thread exists, so that the destructor also waits for one that has not
    // begun to run.
    ++runs_;
  }
  try {
    std::thread([this, name, h]() mutable { run(name, std::move(h)); }).detach();
  } catch (const std::system_error& e) {
    error = std::string("no thread for the machine: ") + e.what();
    {
      std::lock_guard lock(mu_);
      --runs_;
      machines_.erase(name);
    }
    return std::nullopt;
  }
  if (setup_.say) setup_.say("machine " + name + " of " + owner + " is on");
  return name;
}

void SiteMachines::run(const std::string& name, std::shared_ptr<Host> h) {
  h->start();
  const Farewell bye = h->run_to_end(-1, nullptr);
  std::string owner;
  {
    // Off the list before it goes, so that no page or terminal is handed to it on its way out.
    std::lock_guard lock(mu_);
    if (const auto it = machines_.find(name); it != machines_.end()) owner = it->second.owner;
    machines_.erase(name);
  }
  if (setup_.say) {
    for (const auto& n : bye.notes) setup_.say(name + ": " + n);
    setup_.say("machine " + name + " of " + owner + " is off");
  }
  // This thread's hold on the Host ends before the count falls, while the destructor still waits.
  h.reset();
  std::lock_guard lock(mu_);
  --runs_;
  // Notified with mu_ held: the destructor cannot leave its wait, and destroy gone_, before this
  // call is over.
  gone_.notify_all();
}

bool SiteMachines::power_off(const std::string& name) {
  std::lock_guard lock(mu_);
  const auto it = machines_.find(name);
  if (it == machines_.end() || !it->second.host || it->second.ending) return false;
  it->second.ending = true;
  it->second.host->post({HostEvent::Kind::power_off});
  return true;
}

bool SiteMachines::hand_page(const std::string& name, machine::Fd connection, std::string read,
                             std::string what) {
  // A copy of the pointer keeps the Host alive once mu_ is released, even if run() drops its own
  // meanwhile. It is null while the machine boots.
  std::shared_ptr<Host> h;
  {
    std::lock_guard lock(mu_);
    const auto it = machines_.find(name);
    if (it == machines_.end() || it->second.ending) return false;
    h = it->second.host;
  }
  return h && h->hand_page(std::move(connection), std::move(read), std::move(what));
}

}  // namespace host
