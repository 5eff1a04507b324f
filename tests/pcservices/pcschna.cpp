// Chains to PCSCHNB with a COMMON block of the size its argument gives; started again with a
// block, writes it down and ends. "missing" and "trapped" chain to a program that is not there.
#include <string>

#include "chainlog.h"

int main(int argc, char** argv) {
  pc::Init(argc, argv);
  const std::string arg = pc::Arguments().empty() ? "64" : pc::Arguments()[0];
  if (arg == "missing" || arg == "trapped") {
    if (arg == "trapped")
      pc::ErrorTrap([](pc::RtError e) {
        pc::OpenFile(2, "TRAPPED.TXT", 'O');
        pc::WriteFileLine(2, std::string(pc::ErrorMessage(e)));
        pc::CloseFile(2);
      });
    pc::ChainTo("NOSUCHPG");
  }
  if (pc::ReceivedCommon().empty()) {
    chainlog::record_visit("A1.TXT");
    const size_t n = std::stoul(arg);
    pc::SetCommonSource([n] { return chainlog::pattern(n); });
    // Left open on purpose: chaining closes it with its line written.
    pc::OpenFile(3, "OPEN.TXT", 'O');
    pc::WriteFileLine(3, "left open");
    pc::ChainTo("PCSCHNB");
  }
  chainlog::record_visit("A2.TXT");
  pc::EndProgram(0);
}
