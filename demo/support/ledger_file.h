// The General Ledger's entries: one shared record file on the site's data drive, LEDGER.DAT,
// that many people change at once. Every change is made under a lock of the records it
// touches: lock, read, change, write, unlock. Reports reads the same file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

// A record is a line of text, so the file can be read with any viewer too:
//   1-8 account, 9-40 name, 41-54 balance in cents, 55-62 postings, CR LF.
// Record 1 holds the number of entries (1-8); entry n is record n + 1.
inline constexpr int kLedgerRecord = 64;
inline constexpr int kLedgerFile = 1;  // the file number the ledger routines use
inline constexpr std::string_view kLedgerName = "LEDGER.DAT";

struct Entry {
  std::string account;  // at most 8 characters
  std::string name;     // at most 32
  int64_t balance = 0;  // in cents
  int32_t postings = 0;
  bool operator==(const Entry&) const = default;
};

std::string encode_entry(const Entry& e);
Entry decode_entry(std::string_view record);
// "1,234.56", "-0.05".
std::string money_text(int64_t cents);
// "1 entry", "3 entries".
std::string entries_text(std::size_t n);
// "12.5", "-3", "1,000.00" into cents; nothing for a text that is no amount.
std::optional<int64_t> parse_money(std::string_view text);

// The routines below work on file kLedgerFile of the run-time, opened by open_ledger; each
// raises the run-time's errors as the file routines do (a lock that is not granted in time is
// "Permission denied", trappable).

// Opens (creating when missing) data_drive's LEDGER.DAT, such as "C:" -> "C:\LEDGER.DAT".
void open_ledger(std::string_view data_drive);
void close_ledger();
int entry_count();
// Appends an entry; its number (from 1), 0 when the lock of the count was not granted.
int add_entry(const Entry& e);
// Adds cents to entry n's balance and counts the posting; the entry as it now is, or nothing
// when its lock was not granted. locked says whether the record is locked around the change
// (only a test leaves it unlocked, to show what the locks are for).
std::optional<Entry> post(int n, int64_t cents, bool locked = true);
Entry read_entry(int n);
std::vector<Entry> all_entries();

}  // namespace demo
