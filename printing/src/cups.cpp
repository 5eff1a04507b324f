#include <cups/cups.h>

#include <memory>

#include "sinks.h"

namespace printing {
namespace {

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};

// Each wait of a connection (connecting, sending, the answer) gives up after this long, so a
// scheduler that stops answering fails the job instead of holding it.
constexpr int kWaitMs = 30'000;

const char* mime_type(Format format) {
  switch (format) {
    case Format::raw: return CUPS_FORMAT_RAW;
    case Format::text: return CUPS_FORMAT_TEXT;
    case Format::pdf: return CUPS_FORMAT_PDF;
  }
  return CUPS_FORMAT_RAW;
}

}  // namespace

bool send_to_cups(const std::string& queue, const Job& job, Format format, std::string_view data,
                  std::string& error) {
  // Read afresh for each job (CUPS_SERVER, client.conf), so that a site may move its server
  // while machines run.
  cupsSetServer(nullptr);
  const std::string server = cupsServer();
  const std::unique_ptr<http_t, HttpClose> http(httpConnect2(
      server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kWaitMs, nullptr));
  if (!http) {
    error = "cannot reach the CUPS server " + server + ": " + cupsLastErrorString();
    return false;
  }
  httpSetTimeout(http.get(), kWaitMs / 1000.0, nullptr, nullptr);
  // Asked first: for a queue it does not have, the job's creation reports only a bare errno.
  cups_dest_t* dest = cupsGetNamedDest(http.get(), queue.c_str(), nullptr);
  if (dest == nullptr) {
    error = "the CUPS server " + server + " has no queue " + queue;
    return false;
  }
  cupsFreeDests(1, dest);
  if (!job.user.empty()) cupsSetUser(job.user.c_str());
  const std::string title = job.title.empty() ? std::string(port_name(job.port)) : job.title;
  const int id = cupsCreateJob(http.get(), queue.c_str(), title.c_str(), 0, nullptr);
  if (id == 0) {
    error = "CUPS queue " + queue + ": " + cupsLastErrorString();
    return false;
  }
  bool sent = cupsStartDocument(http.get(), queue.c_str(), id, title.c_str(), mime_type(format),
                                1) == HTTP_STATUS_CONTINUE;
  sent = sent && cupsWriteRequestData(http.get(), data.data(), data.size()) == HTTP_STATUS_CONTINUE;
  // The answer is read even after a failed write: it holds the scheduler's reason.
  const bool finished = cupsFinishDocument(http.get(), queue.c_str()) == IPP_STATUS_OK;
  if (sent && finished) return true;
  error = "CUPS queue " + queue + ": " + cupsLastErrorString();
  cupsCancelJob2(http.get(), queue.c_str(), id, 0);
  return false;
}

}  // namespace printing
