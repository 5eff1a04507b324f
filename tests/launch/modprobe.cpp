// A module program for the launch tests: records what it was handed and where it runs in
// RECEIVED.TXT in its current directory, and leaves the screen alone.
#include <string>

#include "common/common_block.h"
#include "pcservices/dosbios.h"
#include "pcservices/runtime.h"

int main(int argc, char** argv) {
  pc::Init(argc, argv);
  int16_t drive = 0;
  pc::GETDRV(drive);
  std::string directory(64, '\0');
  pc::GETDIR(directory);
  directory = directory.substr(0, directory.find('\0'));

  pc::OpenFile(1, "RECEIVED.TXT", 'O');
  const auto block = common::decode_common(pc::ReceivedCommon());
  if (block) {
    pc::WriteFileLine(1, "module=" + std::to_string(block->module_number));
    pc::WriteFileLine(1, "program_drive=" + block->program_drive);
  } else {
    pc::WriteFileLine(1, "common=none");
  }
  pc::WriteFileLine(1, std::string("drive=") + static_cast<char>('A' + drive) + ":");
  pc::WriteFileLine(1, "dir=" + directory);
  pc::CloseFile(1);
  return 0;
}
