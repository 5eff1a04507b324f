/*
 * Keeps ledger entries as fixed-length text records and turns them, and amounts of money, into
 * text and back. open_ledger must come first, since the other file routines use the one file
 * number it opens. Adding locks the count in record 1, while posting locks only the entry's own
 * record, so postings to different entries do not wait for each other. Reading takes no lock. A
 * refused lock is raised again for the caller's trap, and the routine then returns an empty result
 * without touching the file.
 */
#include "ledger_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "module_screen.h"
#include "pcservices/runtime.h"

namespace demo {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

template <typename T>
T number(std::string_view s) {
  s = trimmed(s);
  // The 0 stays when no number can be read or it does not fit T, so a blank count or balance field
  // counts as 0.
  T v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// The count takes 8 characters, then 54 blanks and CR LF fill the record to 64.
std::string count_record(int n) {
  return padded(std::to_string(n), 8) + std::string(kLedgerRecord - 10, ' ') + "\r\n";
}

// Takes the lock or raises the error past this routine's own trap, for the caller's trap or
// the program's end: false then, and nothing may be read or written.
bool lock(int first, int last) {
  std::optional<pc::RtError> failed;
  {
    const pc::ErrorTrapScope trap([&failed](pc::RtError e) { failed = e; });
    pc::LockRecords(kLedgerFile, first, last);
  }
  // Raised only after the inner trap has gone out of scope; inside it, the error would come back
  // to this routine instead of reaching the caller.
  if (failed) pc::RaiseError(*failed);
  return !failed;
}

}  // namespace

std::string encode_entry(const Entry& e) {
  return padded(e.account, 8) + padded(e.name, 32) + padded(std::to_string(e.balance), 14, true) +
         padded(std::to_string(e.postings), 8, true) + "\r\n";
}

Entry decode_entry(std::string_view r) {
  // substr throws when it starts beyond the end, so a record that is too short gives empty fields
  // instead.
  const auto at = [&](std::size_t from, std::size_t n) {
    return from < r.size() ? r.substr(from, n) : std::string_view{};
  };
  Entry e;
  e.account = std::string(trimmed(at(0, 8)));
  e.name = std::string(trimmed(at(8, 32)));
  e.balance = number<int64_t>(at(40, 14));
  e.postings = number<int32_t>(at(54, 8));
  return e;
}

std::string money_text(int64_t cents) {
  const uint64_t whole = static_cast<uint64_t>(cents < 0 ? -cents : cents);
  std::string units = std::to_string(whole / 100);
  // Works from the right: 1234567 becomes 1234,567 at i = 4, then 1,234,567 at i = 1.
  for (int i = static_cast<int>(units.size()) - 3; i > 0; i -= 3)
    units.insert(static_cast<std::size_t>(i), ",");
  char fraction[4];
  std::snprintf(fraction, sizeof fraction, ".%02u", static_cast<unsigned>(whole % 100));
  return (cents < 0 ? "-" : "") + units + fraction;
}

std::string entries_text(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " entry" : " entries");
}

std::optional<int64_t> parse_money(std::string_view text) {
  std::string digits;
  text = trimmed(text);
  const bool negative = !text.empty() && text.front() == '-';
  if (negative || (!text.empty() && text.front() == '+')) text.remove_prefix(1);
  std::size_t decimals = 0;
  bool point = false;
  for (const char c : text) {
    if (c == ',' && !point) continue;
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    // Refuses a third decimal, a second point, a comma after the point and a fourteenth digit;
    // with the zeros added below, the number still fits 64 bits.
    if (c < '0' || c > '9' || decimals == 2 || digits.size() > 12) return std::nullopt;
    digits += c;
    if (point) ++decimals;
  }
  if (digits.empty()) return std::nullopt;
  // Fills up to whole cents: "12.5" leaves the digits 125 with one decimal, and one zero makes
  // 1250.
  digits.append(2 - decimals, '0');
  const auto cents = number<int64_t>(digits);
  return negative ? -cents : cents;
}

void open_ledger(std::string_view data_drive) {
  pc::OpenFile(kLedgerFile, std::string(data_drive) + "\\" + std::string(kLedgerName), 'R',
               kLedgerRecord);
}

void close_ledger() { pc::CloseFile(kLedgerFile); }

int entry_count() { return number<int>(pc::ReadRecord(kLedgerFile, 1).substr(0, 8)); }

int add_entry(const Entry& e) {
  if (!lock(1, 1)) return 0;
  // The count is read under the lock, so two people adding at once cannot get the same number.
  // With 4 entries the new one is entry 5 in record 6, written before the count that makes it
  // visible.
  const int n = entry_count() + 1;
  pc::WriteRecord(kLedgerFile, n + 1, encode_entry(e));
  pc::WriteRecord(kLedgerFile, 1, count_record(n));
  pc::UnlockRecords(kLedgerFile, 1, 1);
  return n;
}

std::optional<Entry> post(int n, int64_t cents, bool locked) {
  if (locked && !lock(n + 1, n + 1)) return std::nullopt;
  // The entry must be read after the lock is taken; a balance read earlier could overwrite someone
  // else's posting.
  Entry e = read_entry(n);
  e.balance += cents;
  ++e.postings;
  pc::WriteRecord(kLedgerFile, n + 1, encode_entry(e));
  if (locked) pc::UnlockRecords(kLedgerFile, n + 1, n + 1);
  return e;
}

Entry read_entry(int n) { return decode_entry(pc::ReadRecord(kLedgerFile, n + 1)); }

std::vector<Entry> all_entries() {
  std::vector<Entry> out;
  // A negative count is taken as none, and a damaged one cannot cause more than 100,000 reads.
  const int count = std::clamp(entry_count(), 0, 100'000);
  for (int n = 1; n <= count; ++n) out.push_back(read_entry(n));
  return out;
}

}  // namespace demo
