#include <gtest/gtest.h>

#include "common/module_record.h"
#include "core/catalogue.h"
#include "core/menu_model.h"

namespace launcher {
namespace {

common::ModuleRecord make_module(int16_t number, std::string text, uint8_t menu_flag = 1) {
  common::ModuleRecord r;
  r.number = number;
  r.menu_text = std::move(text);
  r.program = "PROG";
  r.menu_flag = menu_flag;
  r.validity = 1;
  return r;
}

std::vector<uint8_t> file_of(const common::ModuleRecord& r) {
  const auto s = common::scramble_module_record(r);
  return {s.begin(), s.end()};
}

std::vector<std::string> texts(const Catalogue& c) {
  std::vector<std::string> out;
  for (int i = 1; i <= c.count; ++i)
    out.push_back(common::trim_field(c.table[static_cast<std::size_t>(i)].substr(41, 32)));
  return out;
}

TEST(Catalogue, ValidityByteMustUnscrambleToOne) {
  CatalogueBuilder b;
  EXPECT_TRUE(b.offer(file_of(make_module(1, "scrambled"))));
  auto plain = common::build_module_record(make_module(2, "plain"));  // stored without scrambling
  EXPECT_FALSE(b.offer(plain));
  common::ModuleRecord invalid = make_module(3, "invalid");
  invalid.validity = 2;
  EXPECT_FALSE(b.offer(file_of(invalid)));
  auto file = file_of(make_module(4, "short"));
  EXPECT_TRUE(b.offer(std::span(file).first(93)));   // byte 93 still there
  EXPECT_FALSE(b.offer(std::span(file).first(92)));  // byte 93 missing: 0
  EXPECT_FALSE(b.offer({}));
  const Catalogue c = b.finish();
  EXPECT_EQ(texts(c), (std::vector<std::string>{"scrambled", "short"}));
}

TEST(Catalogue, SortOrder) {
  struct Case {
    std::vector<std::pair<int16_t, const char*>> files;  // in search order
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {{{30, "c"}, {10, "a"}, {20, "b"}}, {"a", "b", "c"}},
      {{{5, "first"}, {1, "one"}, {5, "second"}, {5, "third"}},
       {"one", "first", "second", "third"}},
      {{{0, "zero"}, {7, "seven"}, {-5, "minus"}, {-32768, "least"}},
       {"least", "minus", "zero", "seven"}},
      {{{9, "only"}}, {"only"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    CatalogueBuilder b;
    for (const auto& [n, text] : c.files) b.offer(file_of(make_module(n, text)));
    const Catalogue cat = b.finish();
    EXPECT_EQ(texts(cat), c.expected);
    EXPECT_EQ(cat.table[0], common::start_diskette_entry());
    for (int i = 1; i <= cat.count; ++i)
      EXPECT_EQ(cat.table[static_cast<std::size_t>(i)].size(), 96U);
    for (std::size_t i = static_cast<std::size_t>(cat.count) + 1; i < 33; ++i)
      EXPECT_EQ(cat.table[i], "");
  }
}

TEST(Catalogue, KeepsTheFirst32Found) {
  CatalogueBuilder b;
  for (int i = 0; i < 40; ++i) {
    // Numbers fall from 100, so the first 32 offers carry 100 to 69. Offer 33 has the lower number
    // 68 and is still refused: the limit goes by search order, before sorting.
    const bool entered =
        b.offer(file_of(make_module(static_cast<int16_t>(100 - i), "m" + std::to_string(i))));
    EXPECT_EQ(entered, i < 32) << i;
  }
  const Catalogue c = b.finish();
  ASSERT_EQ(c.count, 32);
  EXPECT_EQ(texts(c).front(), "m31");  // lowest number among the 32 kept
  EXPECT_EQ(texts(c).back(), "m0");
}

TEST(MenuModel, Entries) {
  CatalogueBuilder b;
  b.offer(file_of(make_module(2, "Payroll")));
  b.offer(file_of(make_module(1, "Hidden", 0)));
  common::ModuleRecord blank = make_module(3, std::string("  \0\0  ", 6));
  b.offer(file_of(blank));
  b.offer(file_of(make_module(4, "  General Ledger  ")));
  const Catalogue c = b.finish();

  MenuList m = build_menu_list(c.table, c.count, true);
  ASSERT_EQ(m.count, 4);
  EXPECT_EQ(m.items[1], "Payroll");
  EXPECT_EQ(m.map[1], 2);  // table index: Hidden sorts first
  EXPECT_EQ(m.items[2], "");
  EXPECT_EQ(m.items[3], "General Ledger");
  EXPECT_EQ(m.map[3], 4);
  EXPECT_EQ(m.items[4], "System Manager");
  EXPECT_EQ(m.map[4], kSystemManager);
  add_exit_entry(m);
  add_exit_entry(m);
  EXPECT_EQ(m.count, 5);
  EXPECT_EQ(m.items[5], "Exit to DOS");

  EXPECT_EQ(build_menu_list(c.table, c.count, false).count, 3);
  EXPECT_EQ(build_menu_list(c.table, 0, false).count, 0);
  EXPECT_EQ(build_menu_list(c.table, 0, true).count, 1);
  // a count beyond the table, as a damaged block might hold, reads only the table
  EXPECT_EQ(build_menu_list(c.table, 999, false).count, 3);
  EXPECT_EQ(build_menu_list(c.table, -4, false).count, 0);
}

}  // namespace
}  // namespace launcher
