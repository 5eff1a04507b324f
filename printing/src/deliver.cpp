/*
 * Turns a finished print job into bytes and hands them to one sink. deliver calls render, which
 * passes the job's data through as it is or runs it through interpret and then to_text or to_pdf,
 * and then picks the CUPS, folder or command sink by the target's kind. An empty result counts as
 * delivered. Failures come back as false, with error passed down for the called step to fill.
 */
#include "printing/deliver.h"

#include "sinks.h"

namespace printing {
namespace {

std::string_view extension(Format format) {
  switch (format) {
    case Format::raw: return ".prn";
    case Format::text: return ".txt";
    case Format::pdf: return ".pdf";
  }
  return ".prn";
}

// Only characters that mean nothing to a shell or a file system, whatever the name was.
std::string file_part(std::string_view s) {
  std::string out;
  // Cuts to 32 bytes, not characters, and replaces byte by byte: a two-byte UTF-8 letter becomes
  // two underscores.
  for (const char c : s.substr(0, 32)) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    out += plain ? c : '_';
  }
  if (!out.empty() && out.front() == '.') out.front() = '_';
  return out;
}

}  // namespace

// The title and user are added only when not empty: for LPT1, "Q1 report" and "ann" as PDF, the
// name ends in -LPT1-Q1_report-ann.pdf after the local finishing time.
std::string job_file_name(const Job& job, Format format) {
  std::tm tm{};
  ::localtime_r(&job.finished, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string name = std::string(stamp) + "-" + std::string(port_name(job.port));
  for (const std::string& part : {job.title, job.user})
    if (!part.empty()) name += "-" + file_part(part);
  return name + std::string(extension(format));
}

bool render(const Job& job, Format format, Paper paper, std::string& out, std::string& error) {
  out.clear();
  switch (format) {
    case Format::raw: out = job.data; return true;
    case Format::text: out = to_text(interpret(job.data)); return true;
    case Format::pdf: {
      const Document doc = interpret(job.data, lines_per_page(paper));
      // No pages means success with out left empty, which deliver takes as nothing to send.
      if (doc.pages.empty()) return true;
      return to_pdf(doc, paper, {job.title, job.user}, out, error);
    }
  }
  return true;
}

bool deliver(const Target& target, const Job& job, const DeliverOptions& options,
             std::string& error) {
  std::string data;
  if (!render(job, target.format, options.paper, data, error)) return false;
  // Returns before any sink is reached, so an empty job makes no file and starts no command.
  if (data.empty()) return true;
  switch (target.kind) {
    case SinkKind::cups: return send_to_cups(target.where, job, target.format, data, error);
    case SinkKind::folder:
      return write_to_folder(target.where, job_file_name(job, target.format), data, error);
    case SinkKind::command:
      return run_command(target.where, job, target.format, data, options.command_time, error);
  }
  return false;
}

}  // namespace printing
