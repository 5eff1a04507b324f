// The machine's printers on the host. A program of the machine that opens LPT1: to LPT3: (or
// PRN) connects to the printer socket in the machine directory and says which port and who it
// is; the spooler answers whether the port has a printer, takes what the program writes as one
// job until it closes the device, ends or writes nothing for the idle time, and sends each
// finished job to the port's target on a thread of its own.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "printing/deliver.h"
#include "printing/printers.h"

namespace host {

// A finished job, as the spooler keeps it for a look afterwards (the web console's list).
struct PrintedJob {
  int id = 0;  // from 1, in the order the jobs ended
  printing::Port port = printing::Port::lpt1;
  std::string title;  // the program's name
  std::time_t finished = 0;
  std::size_t bytes = 0;
  std::string target;  // where it went, as the mapping reads
  std::string error;   // empty when it was delivered
};

// The printers of a machine whose boot drive is the folder site: the site's printers.conf, then
// the command line's mappings over it. False with the message for a file that is not read or a
// folder target that is not there.
bool machine_printers(const std::string& site, const std::vector<printing::Mapping>& options,
                      printing::PrinterMap& map, std::string& error);

// What a failed job's notice says.
std::string printout_failed(const PrintedJob& job);
// How the web console lists a job: "14:30 LEDGER on LPT1", and "(not printed)" after one that
// failed.
std::string printout_label(const PrintedJob& job);

class Spooler {
 public:
  struct Settings {
    printing::PrinterMap map;
    // A job of a program that writes nothing for this long ends; 0: only its close and the
    // program's end end it.
    std::chrono::milliseconds idle{std::chrono::seconds(15)};
    printing::DeliverOptions deliver;
    std::string user;  // the jobs' user: whoever runs pchost
    // Called on the delivery thread once a job has gone (or failed to).
    std::function<void(const PrintedJob&)> done;
  };

  // Listens on socket_path (a new socket, in the machine directory) and serves it until
  // finish().
  static std::unique_ptr<Spooler> start(const std::string& socket_path, Settings settings,
                                        std::string& error);
  ~Spooler();  // finish()
  Spooler(const Spooler&) = delete;
  Spooler& operator=(const Spooler&) = delete;

  // Stops taking connections, reads what the programs wrote before they ended, ends every
  // open job and returns once each has been delivered or has failed.
  void finish();

  // The last jobs that ended (at most 16), oldest first.
  std::vector<PrintedJob> jobs() const;
  // A kept job as a PDF on the paper of the delivery settings, and the name to save it as
  // (printing::job_file_name); false when the job is no longer kept or had nothing to print.
  bool pdf(int id, std::string& out, std::string& file_name) const;

  struct Impl;

 private:
  explicit Spooler(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace host
