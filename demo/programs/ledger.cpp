// LEDGER: the General Ledger, a module in its own subdirectory, started by chaining. It keeps
// the site's entries in the shared record file LEDGER.DAT on the data drive, which several
// people change at once, each change under a lock of its record (ledger_file.h). It also shows
// what the launcher handed over and leaves traces in the block that the launcher must keep
// (group A, a simple field) or drop (group B).
#include <cstdlib>

#include "ledger_file.h"
#include "module_screen.h"
#include "pcservices/runtime.h"
#include "windows/windows.h"

namespace {

// The texts go in from subscript 1 behind an empty first line, and the count passed on is the
// highest subscript, not the size: one text gives four lines and a count of 3.
void tell(const std::vector<int16_t>& colours, const std::vector<std::string>& text) {
  std::vector<std::string> lines{""};
  lines.insert(lines.end(), text.begin(), text.end());
  lines.emplace_back("");
  lines.emplace_back("[Enter]Continue");
  int16_t column = 0;
  int16_t row = 0;
  windows::MESSAGES(column, row, lines, static_cast<int16_t>(lines.size() - 1), colours);
  windows::WINCLOSE();
}

// What a failed change says: a record someone else holds, or the run-time's message.
std::string failure(pc::RtError e) {
  if (e == pc::RtError::permission_denied) return "Someone else is changing it; try again.";
  return std::string(pc::ErrorMessage(e)) + ".";
}

// Nothing is written until all three answers are in, so Esc at any question leaves the ledger as
// it was. An empty account number also ends it, while an empty name is accepted.
void add(const std::vector<int16_t>& colours) {
  const auto account = demo::ask(colours, "Account number (up to 8 characters)", 8);
  if (!account || account->empty()) return;
  const auto name = demo::ask(colours, "Account name", 32);
  if (!name) return;
  const auto opening = demo::ask(colours, "Opening balance, such as 100.00", 14);
  if (!opening) return;
  const auto cents = demo::parse_money(*opening);
  if (!cents) return tell(colours, {"'" + *opening + "' is no amount."});
  int n = 0;
  // If the lock is refused, add_entry returns 0, but the trap then holds the error, so the message
  // with the entry number is not reached.
  if (const auto e = demo::trapped([&] { n = demo::add_entry({*account, *name, *cents, 0}); }))
    return tell(colours, {"The entry was not added.", failure(*e)});
  tell(colours, {"Entry " + std::to_string(n) + " added: " + *account + ", " + *name + "."});
}

// The count is read without a lock. add_entry only appends, so a number that passes the check here
// stays valid while others add entries.
void post(const std::vector<int16_t>& colours) {
  const int count = demo::entry_count();
  if (count == 0) return tell(colours, {"The ledger has no entries yet."});
  const auto number = demo::ask(colours, "Entry number, 1 to " + std::to_string(count), 6);
  if (!number) return;
  // A text that does not begin with a number gives 0 and so fails the range check below, as does
  // an empty answer.
  const int n = std::atoi(number->c_str());
  if (n < 1 || n > count) return tell(colours, {"There is no entry " + *number + "."});
  const auto amount = demo::ask(colours, "Amount to post, such as -12.50", 14);
  if (!amount) return;
  const auto cents = demo::parse_money(*amount);
  if (!cents) return tell(colours, {"'" + *amount + "' is no amount."});
  std::optional<demo::Entry> changed;
  // The balance shown comes from the entry as demo::post read it again under its lock, so it
  // includes what others posted while the questions were open.
  if (const auto e = demo::trapped([&] { changed = demo::post(n, *cents); }); e || !changed)
    return tell(colours, {"Nothing was posted.", e ? failure(*e) : std::string()});
  tell(colours, {"Entry " + std::to_string(n) + ", " + changed->name + ":",
                 "balance " + demo::money_text(changed->balance) + " after " +
                     std::to_string(changed->postings) +
                     (changed->postings == 1 ? " posting." : " postings.")});
}

void list(const common::CommonBlock& block) {
  std::vector<std::string> lines{"No.  Account   " + demo::padded("Name", 24) +
                                 demo::padded("Balance", 14, true) + "  Postings"};
  const auto entries = demo::all_entries();
  // The heading already takes one line, so the window shows at most kMaxWindowLines - 1 entries.
  for (std::size_t i = 0; i < entries.size() && lines.size() < windows::kMaxWindowLines; ++i) {
    const demo::Entry& e = entries[i];
    // The widths 5, 10, 24, 14 and 10 must match the heading above, whose first text is 15
    // characters long. Names are cut to 24 here, though the file keeps 32.
    lines.push_back(demo::padded(std::to_string(i + 1), 5) + demo::padded(e.account, 10) +
                    demo::padded(e.name, 24) + demo::padded(demo::money_text(e.balance), 14, true) +
                    demo::padded(std::to_string(e.postings), 10, true));
  }
  if (entries.empty()) lines.emplace_back("No entries yet.");
  demo::show_and_wait(block, "General Ledger", "Entries", "[Enter]Back", lines, {13});
}

// The total is summed from the file at each call, so the main screen picks up other people's
// changes whenever it is drawn again.
std::string summary() {
  const auto entries = demo::all_entries();
  int64_t total = 0;
  for (const demo::Entry& e : entries) total += e.balance;
  return demo::entries_text(entries.size()) + ", total " + demo::money_text(total);
}

}  // namespace

int main(int argc, char** argv) {
  pc::Init(argc, argv);
  auto block = demo::receive_common();
  // not_from_menu ends the program, and everything below relies on that when it uses the block.
  if (!block) demo::not_from_menu("LEDGER");

  // This has to be tested before the end of main puts a journal into the work arrays; the result
  // is kept because the screen is drawn many times.
  const bool work_empty = demo::work_arrays_empty(*block);
  // The launcher never touches this integer, so it counts visits across returning starts.
  block->reserved_int16 = static_cast<int16_t>(block->reserved_int16 + 1);
  const std::vector<int16_t> colours = demo::block_colours(*block);
  // A failed open does not end the module: the error is kept, and it decides below which keys are
  // offered, what the Ledger line says and whether there is a file to close.
  const auto not_open = demo::trapped([&] { demo::open_ledger(block->data_drive); });

  for (;;) {
    std::vector<std::string> lines = demo::received_lines(*block);
    lines.emplace_back("");
    lines.push_back("Visits          " + std::to_string(block->reserved_int16));
    lines.push_back(std::string("Work arrays     ") + (work_empty ? "empty" : "NOT EMPTY"));
    lines.push_back(
        "Ledger          " +
        (not_open ? block->data_drive + "\\LEDGER.DAT: " + failure(*not_open) : summary()));
    const std::string keys = not_open ? "[Enter]Return to the Main Menu"
                                      : "[A]Add  [P]Post  [L]List  [Enter]Return to the Main Menu";
    // Without an open file only Enter is accepted, so add, post and list cannot be reached. Both
    // cases of each letter are listed because show_and_wait compares codes exactly.
    const int16_t key =
        demo::show_and_wait(*block, "General Ledger", "LEDGER", keys, lines,
                            not_open ? std::vector<int16_t>{13}
                                     : std::vector<int16_t>{13, 'A', 'a', 'P', 'p', 'L', 'l'});
    if (key == 13) break;
    if (key == 'A' || key == 'a') add(colours);
    if (key == 'P' || key == 'p') post(colours);
    if (key == 'L' || key == 'l') list(*block);
  }
  if (!not_open) demo::close_ledger();

  common::Array& last_run = block->reserved_arrays[0];
  if (!last_run.texts.empty()) last_run.texts[0] = "LEDGER";
  // The bound 0 to 2 gives three elements, which the three texts assigned next must match.
  common::Array journal = common::Array::make(common::ValueType::text, {common::Bound{0, 2}});
  journal.texts = {"Cash 100.00", "Sales -100.00", "Balance 0.00"};
  block->work_arrays[4] = journal;
  // The block is encoded on the way out, so every change to it has to be made before this call.
  demo::return_to_launcher(*block, demo::Caller::module);
}
