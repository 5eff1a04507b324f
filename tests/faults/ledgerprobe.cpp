// A program of the machine for the shared-ledger test: opens C:\LEDGER.DAT, waits for a key so
// that all the machines start together, posts one cent to entry 1 as many times as its first
// argument says, with the ledger's locks or, given /NOLOCK, without them, and ends.
#include <cstdlib>

#include "ledger_file.h"
#include "pcservices/runtime.h"

int main(int argc, char** argv) {
  pc::Init(argc, argv);
  const auto& args = pc::Arguments();
  const int times = args.empty() ? 1 : std::atoi(args[0].c_str());
  const bool locked = !(args.size() > 1 && args[1] == "/NOLOCK");
  demo::open_ledger("C:");
  pc::ReadKey();
  for (int i = 0; i < times; ++i) demo::post(1, 1, locked);
  demo::close_ledger();
  pc::EndProgram(0);
}
