// A module program for the shared-site test: adds its program name as a line to D:\RAN.TXT
// (a drive of its machine's own), then chains back to the launcher when it was chained to,
// or ends when DOS started it from the command file.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "common/common_chain.h"
#include "machine/dos.h"
#include "pcservices/runtime.h"

int main(int argc, char** argv) {
  pc::Init(argc, argv);
  std::string name = argc > 0 ? argv[0] : "";
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string host;
  if (pc::Pc().dos().resolve("D:\\RAN.TXT", host, false) == machine::DosError::none) {
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const std::string line = name + "\n";
    if (fd >= 0) {
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
    }
  }
  if (auto block = common::receive_common()) common::chain_with_common(*block, "START");
  return 0;
}
