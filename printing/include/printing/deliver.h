// Sending a finished job where its port's target says.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include "printing/convert.h"
#include "printing/printers.h"

namespace printing {

struct Job {
  Port port = Port::lpt1;
  std::string title;  // the module's name, as its program is called
  std::string user;   // who ran it
  std::time_t finished = 0;
  std::string data;  // what the module wrote, byte for byte
};

struct DeliverOptions {
  Paper paper = kA4;
  // A command that has not ended by then is killed with its whole process group, and the job
  // fails: a print command that hangs must not hold the next job forever.
  std::chrono::milliseconds command_time{std::chrono::seconds(60)};
};

// The job's bytes in the target's format: raw as written; text or PDF converted
// (convert.h). Empty when there is nothing to print: no byte at all, or, converted, no page.
bool render(const Job& job, Format format, Paper paper, std::string& out, std::string& error);

// Renders the job and sends it:
//   cups:QUEUE  a job of the CUPS server libcups finds (CUPS_SERVER, client.conf, the local
//               scheduler) named after the job's title for its user, as application/vnd.cups-raw,
//               text/plain or application/pdf;
//   DIR/        one new file DIR/YYYYMMDD-HHMMSS-PORT-TITLE-USER.prn (.txt, .pdf), written under a
//               hidden name and moved into place whole, never over a file or through a link;
//   |COMMAND    /bin/sh -c COMMAND with the job on its standard input and PCSUITE_JOB_TITLE,
//               PCSUITE_JOB_USER, PCSUITE_JOB_PORT and PCSUITE_JOB_FORMAT in its environment:
//               nothing of the job reaches the command line; its output is dropped, and when it
//               fails its first line of errors is the reason.
// A job with nothing to print goes nowhere and is no failure. False with the reason otherwise.
bool deliver(const Target& target, const Job& job, const DeliverOptions& options,
             std::string& error);

// The folder's file name for a job, without the folder: the title and user keep only letters,
// digits, '.', '_' and '-'.
std::string job_file_name(const Job& job, Format format);

}  // namespace printing
