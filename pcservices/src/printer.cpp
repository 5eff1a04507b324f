/*
 * Opens a stream connection to the machine's printer socket, sends a one-line header with the port
 * and the job title, and waits for the host's answer. The caller gets the descriptor only after
 * the ready byte has been read, so what it writes next is the job itself. A port outside the
 * three, a path too long for the address, a failed call or a late or different answer all end in
 * an empty Fd.
 */
#include "printer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <string>

#include "machine/bytes.h"
#include "machine/printer_port.h"

namespace pc::detail {
namespace {

// The host answers at once; a host that does not is a printer that is not ready.
constexpr int kAnswerMs = 5000;

std::string_view port_name(machine::Device port) {
  switch (port) {
    case machine::Device::lpt1: return "LPT1";
    case machine::Device::lpt2: return "LPT2";
    case machine::Device::lpt3: return "LPT3";
    default: return "";
  }
}

}  // namespace

machine::Fd connect_printer(const machine::Machine& m, machine::Device port,
                            std::string_view program) {
  const std::string path = m.printer_socket_path();
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (port_name(port).empty() || path.size() >= sizeof a.sun_path) return {};
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  machine::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return {};
  // The job's title: the program's DOS name, as the launcher runs it.
  std::string name = machine::ascii_upper(program.substr(0, program.find('.')));
  // The 6 is the rest of the header: four letters of port, a space and the line end. "report.exe"
  // gives "LPT1 REPORT\n", 12 characters, and the cut keeps longer titles within kMaxHeader.
  name = name.substr(0, machine::printer_port::kMaxHeader - 6);
  const std::string header = std::string(port_name(port)) + " " + name + "\n";
  if (::send(fd.get(), header.data(), header.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(header.size()))
    return {};
  pollfd p{fd.get(), POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&p, 1, kAnswerMs)) < 0 && errno == EINTR) {
  }
  char answer = 0;
  if (ready != 1 || ::recv(fd.get(), &answer, 1, 0) != 1 || answer != machine::printer_port::kReady)
    return {};
  return fd;
}

}  // namespace pc::detail
