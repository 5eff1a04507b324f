// LEDGER: a module in its own subdirectory, started by chaining. It shows what the launcher
// handed over and leaves traces in the block that the launcher must keep (group A, a simple
// field) or drop (group B).
#include "module_screen.h"
#include "pcservices/runtime.h"

int main(int argc, char** argv) {
  pc::Init(argc, argv);
  auto block = demo::receive_common();
  if (!block) demo::not_from_menu("LEDGER");

  const bool work_empty = demo::work_arrays_empty(*block);
  // The launcher never touches this integer, so it counts visits across returning starts.
  block->reserved_int16 = static_cast<int16_t>(block->reserved_int16 + 1);

  std::vector<std::string> lines = demo::received_lines(*block);
  lines.emplace_back("");
  lines.push_back("Visits          " + std::to_string(block->reserved_int16));
  lines.push_back(std::string("Work arrays     ") + (work_empty ? "empty" : "NOT EMPTY"));
  lines.push_back("Journal         3 postings, balance 0.00");
  demo::show_and_wait(*block, "General Ledger", "LEDGER", "[Enter]Return to the Main Menu", lines,
                      {13});

  common::Array& last_run = block->reserved_arrays[0];
  if (!last_run.texts.empty()) last_run.texts[0] = "LEDGER";
  common::Array journal = common::Array::make(common::ValueType::text, {common::Bound{0, 2}});
  journal.texts = {"Cash 100.00", "Sales -100.00", "Balance 0.00"};
  block->work_arrays[4] = journal;
  demo::return_to_launcher(*block, demo::Caller::module);
}
