// Writes down the COMMON block it received and chains back to PCSCHNA with the bytes
// reversed; with the argument "report" it only writes them down.
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "chainlog.h"

int main(int argc, char** argv) {
  const char* fd_text = std::getenv("PC_COMMON_FD");
  const int fd = fd_text != nullptr ? std::atoi(fd_text) : -1;
  pc::Init(argc, argv);
  // Before any file is opened, which could take the same number again.
  const bool still_open = fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
  chainlog::record_visit("B.TXT");
  pc::OpenFile(1, "BFD.TXT", 'O');
  pc::WriteFileLine(1, still_open ? "fd open" : "fd closed");
  pc::CloseFile(1);
  if (!pc::Arguments().empty() && pc::Arguments()[0] == "report") pc::EndProgram(0);
  std::vector<uint8_t> back(pc::ReceivedCommon().begin(), pc::ReceivedCommon().end());
  std::reverse(back.begin(), back.end());
  pc::SetCommonSource([back] { return back; });
  pc::ChainTo("PCSCHNA");
}
