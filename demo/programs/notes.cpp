// NOTES: a module without a subdirectory, started by chaining. It shows what the launcher
// handed over and the first lines of NOTES.TXT on the data drive.
#include "module_screen.h"
#include "pcservices/dosbios.h"
#include "pcservices/runtime.h"

namespace {

std::vector<std::string> first_notes(const std::string& name, std::size_t most) {
  std::vector<std::string> notes;
  // The data drive may be a diskette drive with no diskette in it: "Disk not ready" then
  // means no notes, not the end of the module.
  bool failed = false;
  pc::ErrorTrapScope trap([&failed](pc::RtError) { failed = true; });
  int16_t found = 32;
  std::string area(43, '\0');
  pc::FFIRST(found, name + '\0', area);
  if (failed || found != 0) return notes;
  pc::OpenFile(1, name, 'I');
  while (!failed && notes.size() < most && !pc::EndOfFile(1)) {
    std::string line = pc::ReadLine(1);
    if (!failed) notes.push_back(line.substr(0, 60));
  }
  pc::CloseFile(1);
  return notes;
}

}  // namespace

int main(int argc, char** argv) {
  pc::Init(argc, argv);
  auto block = demo::receive_common();
  if (!block) demo::not_from_menu("NOTES");

  std::vector<std::string> lines = demo::received_lines(*block);
  lines.emplace_back("");
  const std::string file = block->data_drive + "NOTES.TXT";
  const std::vector<std::string> notes = first_notes(file, 6);
  if (notes.empty()) {
    lines.push_back("No notes in " + file);
  } else {
    lines.push_back("Notes in " + file + ":");
    lines.insert(lines.end(), notes.begin(), notes.end());
  }
  demo::show_and_wait(*block, "Notes", "NOTES", "[Enter]Return to the Main Menu", lines, {13});

  common::Array& last_run = block->reserved_arrays[0];
  if (!last_run.texts.empty()) last_run.texts[0] = "NOTES";
  demo::return_to_launcher(*block, demo::Caller::module);
}
