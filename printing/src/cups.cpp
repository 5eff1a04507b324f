#include <cups/cups.h>

#include <memory>

#include "machine/library.h"
#include "sinks.h"

namespace printing {
namespace {

// libcups, loaded at the first job for a queue (machine/library.h).
struct Cups {
  PCSUITE_LIBRARY_FUNCTION(cupsSetServer);
  PCSUITE_LIBRARY_FUNCTION(cupsServer);
  PCSUITE_LIBRARY_FUNCTION(ippPort);
  PCSUITE_LIBRARY_FUNCTION(cupsEncryption);
  PCSUITE_LIBRARY_FUNCTION(httpConnect2);
  PCSUITE_LIBRARY_FUNCTION(httpSetTimeout);
  PCSUITE_LIBRARY_FUNCTION(httpClose);
  PCSUITE_LIBRARY_FUNCTION(cupsLastErrorString);
  PCSUITE_LIBRARY_FUNCTION(cupsGetNamedDest);
  PCSUITE_LIBRARY_FUNCTION(cupsFreeDests);
  PCSUITE_LIBRARY_FUNCTION(cupsSetUser);
  PCSUITE_LIBRARY_FUNCTION(cupsCreateJob);
  PCSUITE_LIBRARY_FUNCTION(cupsStartDocument);
  PCSUITE_LIBRARY_FUNCTION(cupsWriteRequestData);
  PCSUITE_LIBRARY_FUNCTION(cupsFinishDocument);
  PCSUITE_LIBRARY_FUNCTION(cupsCancelJob2);
};

const Cups* cups(std::string& error) {
  static const machine::Loaded<Cups> kLib("libcups.so.2", [](auto& lib, Cups& t) {
    return PCSUITE_LIBRARY_BIND(lib, t, cupsSetServer) &&
           PCSUITE_LIBRARY_BIND(lib, t, cupsServer) && PCSUITE_LIBRARY_BIND(lib, t, ippPort) &&
           PCSUITE_LIBRARY_BIND(lib, t, cupsEncryption) &&
           PCSUITE_LIBRARY_BIND(lib, t, httpConnect2) &&
           PCSUITE_LIBRARY_BIND(lib, t, httpSetTimeout) &&
           PCSUITE_LIBRARY_BIND(lib, t, httpClose) &&
           PCSUITE_LIBRARY_BIND(lib, t, cupsLastErrorString) &&
           PCSUITE_LIBRARY_BIND(lib, t, cupsGetNamedDest) &&
           PCSUITE_LIBRARY_BIND(lib, t, cupsFreeDests) &&
           PCSUITE_LIBRARY_BIND(lib, t, cupsSetUser) &&
           PCSUITE_LIBRARY_BIND(lib, t, cupsCreateJob) &&
           PCSUITE_LIBRARY_BIND(lib, t, cupsStartDocument) &&
           PCSUITE_LIBRARY_BIND(lib, t, cupsWriteRequestData) &&
           PCSUITE_LIBRARY_BIND(lib, t, cupsFinishDocument) &&
           PCSUITE_LIBRARY_BIND(lib, t, cupsCancelJob2);
  });
  return kLib.get(error);
}

struct HttpClose {
  const Cups* c;
  void operator()(http_t* http) const { c->httpClose(http); }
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
  const Cups* c = cups(error);
  if (c == nullptr) {
    error = "cannot print to CUPS: " + error;
    return false;
  }
  // Read afresh for each job (CUPS_SERVER, client.conf), so that a site may move its server
  // while machines run.
  c->cupsSetServer(nullptr);
  const std::string server = c->cupsServer();
  const std::unique_ptr<http_t, HttpClose> http(
      c->httpConnect2(server.c_str(), c->ippPort(), nullptr, AF_UNSPEC, c->cupsEncryption(), 1,
                      kWaitMs, nullptr),
      HttpClose{c});
  if (!http) {
    error = "cannot reach the CUPS server " + server + ": " + c->cupsLastErrorString();
    return false;
  }
  c->httpSetTimeout(http.get(), kWaitMs / 1000.0, nullptr, nullptr);
  // Asked first: for a queue it does not have, the job's creation reports only a bare errno.
  cups_dest_t* dest = c->cupsGetNamedDest(http.get(), queue.c_str(), nullptr);
  if (dest == nullptr) {
    error = "the CUPS server " + server + " has no queue " + queue;
    return false;
  }
  c->cupsFreeDests(1, dest);
  if (!job.user.empty()) c->cupsSetUser(job.user.c_str());
  const std::string title = job.title.empty() ? std::string(port_name(job.port)) : job.title;
  const int id = c->cupsCreateJob(http.get(), queue.c_str(), title.c_str(), 0, nullptr);
  if (id == 0) {
    error = "CUPS queue " + queue + ": " + c->cupsLastErrorString();
    return false;
  }
  bool sent = c->cupsStartDocument(http.get(), queue.c_str(), id, title.c_str(), mime_type(format),
                                   1) == HTTP_STATUS_CONTINUE;
  sent =
      sent && c->cupsWriteRequestData(http.get(), data.data(), data.size()) == HTTP_STATUS_CONTINUE;
  // The answer is read even after a failed write: it holds the scheduler's reason.
  const bool finished = c->cupsFinishDocument(http.get(), queue.c_str()) == IPP_STATUS_OK;
  if (sent && finished) return true;
  error = "CUPS queue " + queue + ": " + c->cupsLastErrorString();
  c->cupsCancelJob2(http.get(), queue.c_str(), id, 0);
  return false;
}

}  // namespace printing
