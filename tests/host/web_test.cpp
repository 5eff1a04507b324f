// The web console's pure parts: the frames a page is sent, what it may send, who may connect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access.h"
#include "door.h"
#include "options.h"
#include "wire.h"

namespace web {
namespace {

View text_view() {
  View v;
  // 80 by 25 cells of two bytes, filled below with grey blanks: a plain starting point from which
  // each test changes only what it is about.
  v.cells.assign(80 * 25 * 2, 0);
  for (size_t i = 0; i < v.cells.size(); i += 2) {
    v.cells[i] = ' ';
    v.cells[i + 1] = 0x07;
  }
  // The looks table has seven bytes for each of 256 attributes, so this is the first byte of the
  // entry for attribute 7.
  v.looks[7 * 7] = 0xAA;
  return v;
}

// The record kinds of a frame, with each cell or row run's first index and count.
std::vector<std::string> records(const std::string& f) {
  std::vector<std::string> out;
  // Reads a number sent low byte first. The casts through uint8_t matter where char is signed:
  // 2000 is D0 07, and a negative D0 would spoil the sum.
  auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(f[at])) |
           static_cast<size_t>(static_cast<uint8_t>(f[at + 1])) << 8;
  };
  // The loop has no step of its own: each case moves on by its record's full length, kind byte
  // included. A wrong length would make the next byte read as a kind.
  for (size_t i = 0; i < f.size();) {
    switch (static_cast<Record>(f[i])) {
      case Record::geometry:
        out.push_back("geometry");
        i += 7;
        break;
      case Record::looks:
        out.push_back("looks");
        i += 1 + 256 * 7;
        break;
      case Record::cursor:
        out.push_back("cursor");
        i += 4;
        break;
      case Record::cells:
        out.push_back("cells " + std::to_string(u16(i + 1)) + "+" + std::to_string(u16(i + 3)));
        // Five bytes of header, which are the kind, the first index and the count, and then two
        // bytes per cell.
        i += 5 + u16(i + 3) * 2;
        break;
      case Record::attributes:
        out.push_back("attributes " + std::to_string(u16(i + 1)) + "+" +
                      std::to_string(u16(i + 3)));
        i += 5 + u16(i + 3);
        break;
      case Record::rows:
        out.push_back("rows " + std::to_string(u16(i + 1)) + "+" + std::to_string(u16(i + 3)));
        // Rows carry three bytes per pixel and no width of their own, so this reader is good only
        // for pictures 640 pixels wide.
        i += 5 + u16(i + 3) * 640 * 3;
        break;
      // The length of an unknown kind is not known either, so reading ends here and the question
      // mark fails the comparison.
      default: out.push_back("?"); i = f.size();
    }
  }
  return out;
}

using Strings = std::vector<std::string>;

TEST(WebFrames, OnlyWhatChanged) {
  const View a = text_view();
  // Without an earlier view everything is sent, with the geometry ahead of the cells that depend
  // on it.
  EXPECT_EQ(records(encode_update(nullptr, a)),
            (Strings{"geometry", "looks", "cells 0+2000", "cursor"}));
  EXPECT_EQ(encode_update(&a, a), "");  // nothing changed: no frame at all

  View b = a;
  b.cells[(81) * 2] = 'x';       // row 1, column 1
  b.cells[(84) * 2 + 1] = 0x1F;  // three unchanged cells later: one run
  b.cells[(1999) * 2] = 'z';     // far away: a run of its own
  // Cells 81 to 84 travel as one run, although the first differs in its character and the last in
  // its attribute: a second header of five bytes would cost more than the unchanged cells between
  // them.
  EXPECT_EQ(records(encode_update(&a, b)), (Strings{"cells 81+4", "cells 1999+1"}));

  View bar = a;  // a highlight bar moves: attributes only
  for (size_t i = 200; i < 234; ++i) bar.cells[i * 2 + 1] = 0x70;
  EXPECT_EQ(records(encode_update(&a, bar)), (Strings{"attributes 200+34"}));
  const std::string f = encode_update(&a, bar);
  // One byte for each of the 34 cells after the header, 39 in all; as full cells the same bar
  // would take 5 + 68 = 73.
  EXPECT_EQ(f.size(), 5u + 34u);
  EXPECT_EQ(static_cast<uint8_t>(f.back()), 0x70);

  View c = a;
  c.cursor_col = 5;
  EXPECT_EQ(records(encode_update(&a, c)), (Strings{"cursor"}));
  View d = a;
  d.looks[0] = 1;  // a palette change redraws through the looks, no cell resent
  EXPECT_EQ(records(encode_update(&a, d)), (Strings{"looks"}));

  // A change from text to graphics sends the new geometry and all 350 rows, but no looks and no
  // cursor.
  View g;
  g.mode = 0x10;
  g.columns = 0;
  g.width = 640;
  g.height = 350;
  g.rgb.assign(640 * 350 * 3, 0);
  EXPECT_EQ(records(encode_update(&a, g)), (Strings{"geometry", "rows 0+350"}));
  View h = g;
  h.rgb[(100 * 640 + 3) * 3] = 0xFF;
  h.rgb[(101 * 640 + 600) * 3 + 2] = 0x55;
  h.rgb[(300 * 640) * 3] = 0xFF;
  // One changed byte resends its row. Rows 100 and 101 are neighbours and share a record, row 300
  // gets its own.
  EXPECT_EQ(records(encode_update(&g, h)), (Strings{"rows 100+2", "rows 300+1"}));
}

TEST(WebInput, KeysByNameAndTheOtherMessages) {
  struct Case {
    std::string msg;
    bool ok;
    Input::Kind kind;
    host::KeyPair key;
    host::MouseEvent mouse{};
  };
  using A = host::MouseEvent::Action;
  // clang-format off
  const std::vector<Case> cases = {
      {std::string("\x01\x00" "Enter", 7), true, Input::Kind::key, {13, 0x1C}},
      {std::string("\x01\x00" "a", 3), true, Input::Kind::key, {'a', 0x1E}},
      {std::string("\x01\x00" "A", 3), true, Input::Kind::key, {'A', 0x1E}},
      {"\x01\x02" "A", true, Input::Kind::key, {1, 0x1E}},
      {"\x01\x03" "F10", true, Input::Kind::key, {0, 113}},
      {"\x01\x02Home", true, Input::Kind::key, {0, 119}},
      {"\x01\x01Tab", true, Input::Kind::key, {0, 15}},
      {"\x01\x04" "A", false, {}, {}},   // no such modifier
      {"\x01\x02" "5", false, {}, {}},   // Ctrl-5 is no PC key
      {std::string("\x01\x00" "Nope", 6), false, {}, {}},
      {std::string("\x01\x00" "\xC3\xA9", 4), true, Input::Kind::key, {0x82, 0}},  // é
      {std::string("\x01\x00" "\xE2\x82\xAC", 5), false, {}, {}},  // the euro: not in the code page
      {"\x01\x02\xC3\xA9", false, {}, {}},  // Ctrl with a character: no such key
      {"\x02", true, Input::Kind::take, {}},
      {"\x03", true, Input::Kind::power_off, {}},
      {"\x03x", false, {}, {}},
      {"\x04\x40", true, Input::Kind::locks, {}},
      {"\x04\x41", false, {}, {}},       // only the three lock bits
      {std::string("\x05\x00\x00\x07\x18\x00", 6), true, Input::Kind::mouse, {},
       {A::press, 0, 7, 24, 0}},
      {std::string("\x05\x01\x02\x18\x4F\x00", 6), true, Input::Kind::mouse, {},
       {A::release, 2, 24, 79, 0}},
      {std::string("\x05\x03\x00\x00\x00\xFF", 6), true, Input::Kind::mouse, {},
       {A::wheel, 0, 0, 0, -1}},
      {std::string("\x05\x03\x00\x00\x00\x00", 6), false, {}, {}},  // a turn of no steps
      {std::string("\x05\x00\x00\x00\x00\x01", 6), false, {}, {}},  // steps on a press
      {std::string("\x05\x04\x00\x00\x00\x00", 6), false, {}, {}},  // no such action
      {std::string("\x05\x00\x03\x00\x00\x00", 6), false, {}, {}},  // no fourth button
      {std::string("\x05\x00\x00\x19\x00\x00", 6), false, {}, {}},  // row 25
      {std::string("\x05\x00\x00\x00\x50\x00", 6), false, {}, {}},  // column 80
      {std::string("\x05\x00\x00\x00\x00", 5), false, {}, {}},
      {std::string("\x06\x00" "dir", 5), true, Input::Kind::text, {}},
      {std::string("\x06\x01", 2), true, Input::Kind::text, {}},  // an empty piece that goes on
      {"\x06", false, {}, {}},          // no flags
      {"\x06\x02x", false, {}, {}},     // no such flag
      {"\x09", false, {}, {}},
      {"", false, {}, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    Input in;
    EXPECT_EQ(decode_input(c.msg, in), c.ok) << c.msg;
    if (!c.ok) continue;
    EXPECT_EQ(in.kind, c.kind) << c.msg;
    if (c.kind == Input::Kind::key) {
      EXPECT_EQ(in.key, c.key) << c.msg;
    }
    if (c.kind == Input::Kind::mouse) {
      EXPECT_EQ(in.mouse, c.mouse) << c.msg;
    }
  }
}

TEST(WebInput, TextTypesWhatAKeyboardWould) {
  using K = host::KeyPair;
  struct Case {
    std::string text;
    bool ok;
    std::vector<K> keys;
  };
  const K enter{13, 0x1C};
  // clang-format off
  const std::vector<Case> cases = {
      {"aB%", true, {{'a', 0x1E}, {'B', 0x30}, {'%', 0x06}}},
      {"a\nb", true, {{'a', 0x1E}, enter, {'b', 0x30}}},
      {"\r\n\r\n", true, {enter, enter}},  // CR LF is one line break
      {"\r\r", true, {enter, enter}},
      {"\r\x1b\n", true, {enter}},                // what is left out splits no CR LF
      {"\t", true, {{9, 0x0F}}},
      {"\xC3\xA9\xC2\xA3", true, {{0x82, 0}, {0x9C, 0}}},   // é £ as Alt+keypad codes
      {"a\xC2\xA0" "b", true, {{'a', 0x1E}, {' ', 0x39}, {'b', 0x30}}},  // a no-break space
      // Keys that would edit or command, and the code page's pictures of control codes (the
      // smiley is byte 1, Ctrl-A), are no text; nor is what the code page lacks (the euro).
      {"\x1b\x08\x7f\x01\xE2\x98\xBA\xE2\x82\xAC", true, {}},
      {"a\xC3", false, {}},                 // cut inside a character
      {"\xFF", false, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::vector<K> keys = {{1, 1}};
    EXPECT_EQ(text_keys(c.text, keys), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(keys, c.keys) << c.text;
    } else {
      EXPECT_EQ(keys, (std::vector<K>{{1, 1}})) << "untouched on an error: " << c.text;
    }
  }
}

TEST(WebInput, ATextIsTypedWholeOrNotAtAll) {
  std::vector<host::KeyPair> keys;
  TextPieces pieces;
  // Pieces may end inside a character and inside a CR LF.
  EXPECT_FALSE(pieces.add("d\xC3", true, keys));
  EXPECT_FALSE(pieces.add("\xA9\r", true, keys));
  ASSERT_TRUE(pieces.add("\nx", false, keys));
  EXPECT_EQ(keys, (std::vector<host::KeyPair>{{'d', 0x20}, {0x82, 0}, {13, 0x1C}, {'x', 0x2D}}));
  // The next text starts afresh.
  ASSERT_TRUE(pieces.add("y", false, keys));
  EXPECT_EQ(keys.size(), 1u);

  // One byte past the bound drops the text whole, its tail included, and only that text.
  const std::string piece(kMaxInputMessage - 2, 'a');
  size_t sent = 0;
  for (; sent + piece.size() <= kMaxTextBytes; sent += piece.size())
    EXPECT_FALSE(pieces.add(piece, true, keys));
  EXPECT_FALSE(pieces.add(std::string(kMaxTextBytes - sent + 1, 'a'), true, keys));
  EXPECT_FALSE(pieces.add("rm -r", false, keys));
  ASSERT_TRUE(pieces.add("ok", false, keys));
  EXPECT_EQ(keys.size(), 2u);
  // At the bound exactly, all of it.
  std::string full(kMaxTextBytes, 'b');
  EXPECT_FALSE(pieces.add(std::string_view(full).substr(0, 1000), true, keys));
  ASSERT_TRUE(pieces.add(std::string_view(full).substr(1000), false, keys));
  EXPECT_EQ(keys.size(), kMaxTextBytes);
  // A text that is not UTF-8 is dropped whole too.
  EXPECT_FALSE(pieces.add("dir\xFF", false, keys));
}

TEST(WebAccess, TokensHostsAndOrigins) {
  Tokens t, u;
  std::string error;
  ASSERT_TRUE(make_tokens(t, error)) << error;
  ASSERT_TRUE(make_tokens(u, error)) << error;
  EXPECT_EQ(t.control.size(), 32u);  // 128 bits in hex
  EXPECT_NE(t.control, t.watch);
  // Two calls must give different tokens; a fixed value would pass the length check above.
  EXPECT_NE(t.control, u.control);

  EXPECT_EQ(token_of("/?t=abc"), "abc");
  // The parameter is found by its name, wherever it stands among the others, and ends at the next
  // ampersand.
  EXPECT_EQ(token_of("/live?x=1&t=abc&y=2"), "abc");
  EXPECT_EQ(token_of("/"), "");
  EXPECT_EQ(path_of("/live?t=abc"), "/live");

  EXPECT_EQ(role_of(t.control, t), Role::control);
  EXPECT_EQ(role_of(t.watch, t), Role::watch);
  // token_of yields an empty string when the address has no token, so an empty one must not earn a
  // role.
  EXPECT_EQ(role_of("", t), Role::none);
  EXPECT_EQ(role_of(u.control, t), Role::none);
  // The whole token has to match: 31 of its 32 characters, or one character more, give no role.
  EXPECT_EQ(role_of(t.control.substr(0, 31), t), Role::none);
  EXPECT_EQ(role_of(t.control + "0", t), Role::none);

  EXPECT_TRUE(host_allowed("127.0.0.1:8080", true, 8080));
  EXPECT_TRUE(host_allowed("localhost:8080", true, 8080));
  EXPECT_TRUE(host_allowed("[::1]:8080", true, 8080));
  // With true as the second argument only the loopback names pass, and only with the server's own
  // port.
  EXPECT_FALSE(host_allowed("127.0.0.1:8081", true, 8080));
  EXPECT_FALSE(host_allowed("rebound.example:8080", true, 8080));
  EXPECT_TRUE(host_allowed("pc.example", false, 8080));  // behind a proxy: any name
  // Even where any name is accepted, the header has to be there.
  EXPECT_FALSE(host_allowed("", false, 8080));

  EXPECT_TRUE(origin_allowed("http://127.0.0.1:8080", "127.0.0.1:8080"));
  EXPECT_TRUE(origin_allowed("https://pc.example", "pc.example"));
  EXPECT_FALSE(origin_allowed("http://elsewhere.example", "127.0.0.1:8080"));
  // The part after the scheme must equal the host in full. This origin merely begins with it and
  // names a different site.
  EXPECT_FALSE(origin_allowed("http://127.0.0.1:8080.example", "127.0.0.1:8080"));
  EXPECT_FALSE(origin_allowed("", "127.0.0.1:8080"));
  // Browsers send "null" for pages without an origin of their own; it is refused just like a
  // missing one.
  EXPECT_FALSE(origin_allowed("null", "127.0.0.1:8080"));
}

TEST(WebAccess, ListenAddresses) {
  struct Case {
    std::string text;
    bool ok;
    std::string address;
    int port;
  };
  // A bare port listens on the loopback address alone, so other machines are reached only if an
  // address is spelled out. Port 0 is accepted; 65536 is one past the largest port. An IPv6
  // address needs brackets, since in ::1:8080 the port could as well be part of the address. Host
  // names other than localhost are refused.
  const std::vector<Case> cases = {
      {"8080", true, "127.0.0.1", 8080},
      {"0", true, "127.0.0.1", 0},
      {"localhost:80", true, "127.0.0.1", 80},
      {"0.0.0.0:8080", true, "0.0.0.0", 8080},
      {"[::1]:8080", true, "::1", 8080},
      {"[::]:9", true, "::", 9},
      {"65536", false, "", 0},
      {"-1", false, "", 0},
      {"", false, "", 0},
      {"pc.example:80", false, "", 0},
      {"::1:8080", false, "", 0},
      {"127.0.0.1:", false, "", 0},
  };
  for (const auto& c : cases) {
    host::WebAddress w;
    std::string error;
    EXPECT_EQ(host::parse_web_address(c.text, w, error), c.ok) << c.text;
    // The address and port count only on success; on failure there must be a message to show
    // instead.
    if (c.ok) {
      EXPECT_EQ(w.address, c.address) << c.text;
      EXPECT_EQ(w.port, c.port) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(WebDoor, CountsWhoIsInsideAgainstTheCaps) {
  Limits limits;
  limits.connections = 6;
  limits.unauthenticated = 3;
  limits.pages = 2;
  Door door(limits, 100);
  std::vector<Door::Pass> in;
  for (int i = 0; i < 3; ++i) {
    auto p = door.enter();
    ASSERT_TRUE(p) << i;
    in.push_back(std::move(*p));
  }
  EXPECT_FALSE(door.enter());  // the unauthenticated are full
  in[0].authenticate();
  in[0].authenticate();  // once only
  EXPECT_EQ(door.unauthenticated(), 2);
  EXPECT_FALSE(in[1].to_page(false));  // no token shown: no page
  EXPECT_TRUE(in[0].to_page(false));
  auto take = [&](bool authenticate) {
    auto p = door.enter();
    if (!p) return false;
    if (authenticate) p->authenticate();
    in.push_back(std::move(*p));
    return true;
  };
  ASSERT_TRUE(take(true));   // 4 open, 2 of them unauthenticated
  ASSERT_TRUE(take(false));  // 5 open, 3
  EXPECT_FALSE(door.enter());
  in[1].authenticate();
  ASSERT_TRUE(take(false));  // 6 open, 3
  in[2].authenticate();
  EXPECT_EQ(door.unauthenticated(), 2);
  EXPECT_FALSE(door.enter());  // all six places taken
  EXPECT_TRUE(in[3].to_page(false));
  EXPECT_FALSE(in[1].to_page(false));  // two pages at most
  EXPECT_EQ(door.pages(), 2);

  int left = 0;
  door.on_leave = [&] { ++left; };
  Door::Pass moved = std::move(in[0]);  // a page handed on stays one page
  EXPECT_EQ(door.pages(), 2);
  in.clear();
  EXPECT_EQ(left, 5);
  EXPECT_EQ(door.open(), 1);
  EXPECT_EQ(door.pages(), 1);
  moved = Door::Pass();
  EXPECT_EQ(left, 6);
  EXPECT_EQ(door.open(), 0);
  EXPECT_EQ(door.pages(), 0);
  EXPECT_EQ(door.unauthenticated(), 0);
}

// A full door makes room by closing the connection that has waited longest without a token;
// one whose server cannot close it yet is passed over, and a door full of tokens stays shut.
TEST(WebDoor, ANewcomerTakesThePlaceOfTheLongestWaitingStranger) {
  Limits limits;
  limits.connections = 4;
  limits.unauthenticated = 3;
  Door door(limits, 100);
  std::vector<int> closed;
  std::vector<Door::Pass> in;
  for (int i = 0; i < 3; ++i) {
    in.push_back(std::move(*door.enter()));
    if (i > 0) in.back().on_evict([&closed, i] { closed.push_back(i); });
  }
  auto newcomer = door.enter();
  ASSERT_TRUE(newcomer);  // the first has no closer yet: the second is closed instead
  EXPECT_EQ(closed, std::vector<int>{1});
  EXPECT_EQ(door.open(), 3);
  EXPECT_EQ(door.unauthenticated(), 3);
  in[1].authenticate();  // too late: it was closed
  EXPECT_EQ(in[1].stage(), Door::Stage::unauthenticated);
  in.erase(in.begin() + 1);  // its Pass goes at last and counts no second time
  EXPECT_EQ(door.open(), 3);
  EXPECT_EQ(door.unauthenticated(), 3);
  in.push_back(std::move(*newcomer));

  in[0].authenticate();
  in[1].authenticate();
  in.push_back(std::move(*door.enter()));
  in.back().authenticate();
  EXPECT_EQ(door.open(), 4);
  EXPECT_FALSE(door.enter()) << "the one stranger left cannot be closed yet";
  in[2].on_evict([&closed] { closed.push_back(9); });
  EXPECT_TRUE(door.enter());
  EXPECT_EQ(closed, (std::vector<int>{1, 9}));
  in.erase(in.begin() + 2);
  EXPECT_EQ(door.open(), 3);
  in.push_back(std::move(*door.enter()));
  in.back().authenticate();
  EXPECT_FALSE(door.enter()) << "four tokens: no stranger to close";
  EXPECT_EQ(closed.size(), 2u);
}

// Pages that only watch give way, the oldest first, to a page that may type when the pages
// are full; never to another that watches, and a page that types never gives way.
TEST(WebDoor, APageThatTypesDisplacesTheOldestThatWatches) {
  Limits limits;
  limits.pages = 2;
  Door door(limits, 100);
  std::vector<int> closed;
  std::vector<Door::Pass> in;
  const auto page = [&](bool watch_only) {
    auto p = door.enter();
    p->authenticate();
    if (!p->to_page(watch_only)) return false;
    const int n = static_cast<int>(in.size());
    p->on_evict([&closed, n] { closed.push_back(n); });
    in.push_back(std::move(*p));
    return true;
  };
  ASSERT_TRUE(page(true));
  ASSERT_TRUE(page(true));
  EXPECT_FALSE(door.room_for_page(true));
  EXPECT_TRUE(door.room_for_page(false));
  EXPECT_FALSE(page(true)) << "a watcher displaces nobody";
  EXPECT_TRUE(page(false));
  EXPECT_EQ(closed, std::vector<int>{0});
  EXPECT_EQ(door.pages(), 2);
  EXPECT_EQ(door.open(), 2);
  in.erase(in.begin());  // the displaced page's Pass goes at last, and counts no second time
  EXPECT_EQ(door.pages(), 2);
  EXPECT_TRUE(page(false));
  EXPECT_EQ(closed, (std::vector<int>{0, 1}));
  EXPECT_FALSE(door.room_for_page(false)) << "two pages that type: neither gives way";
  EXPECT_FALSE(page(false));
}

TEST(WebDoor, TheDescriptorLimitLowersEveryCap) {
  struct Case {
    rlim_t soft;
    int open_now, reserved, room;
  };
  const std::vector<Case> cases = {
      {1024, 16, 32, 976},
      {64, 16, 32, 16},
      {40, 16, 32, 0},
      {RLIM_INFINITY, 16, 32, 2147483599},
  };
  for (const auto& c : cases) EXPECT_EQ(descriptor_room(c.soft, c.open_now, c.reserved), c.room);

  const Limits limits;  // 256 connections, 64 of them unauthenticated, 64 pages
  const Door roomy(limits, descriptor_room(1024, 16, 32));
  EXPECT_EQ(roomy.connections(), 256);
  EXPECT_EQ(roomy.pages_allowed(), 64);
  Door tight(limits, descriptor_room(64, 16, 32));
  EXPECT_EQ(tight.connections(), 16);
  EXPECT_EQ(tight.pages_allowed(), 16);
  std::vector<Door::Pass> in;
  while (auto p = tight.enter()) in.push_back(std::move(*p));
  EXPECT_EQ(in.size(), 16u);
}

TEST(WebDoor, AcceptWaitsLongerWhileTheKernelHasNoDescriptor) {
  using std::chrono::milliseconds;
  Door door(Limits{}, 100);
  std::vector<milliseconds> waits;
  for (int i = 0; i < 7; ++i) waits.push_back(door.accept_failed());
  EXPECT_EQ(waits, (std::vector<milliseconds>{
                       milliseconds(50), milliseconds(100), milliseconds(200), milliseconds(400),
                       milliseconds(800), milliseconds(1000), milliseconds(1000)}));
  door.accepted();
  EXPECT_EQ(door.accept_failed(), milliseconds(50));
}

// The usage text states the defaults the server keeps.
TEST(WebDoor, UsageGivesTheDefaultCaps) {
  const std::string usage = host::usage_text();
  const Limits limits;
  EXPECT_NE(usage.find("--web-connections N         browser connections open at once (default " +
                       std::to_string(limits.connections) + ")"),
            std::string::npos);
  EXPECT_NE(usage.find("--web-pages N               pages watching at once, of those (default " +
                       std::to_string(limits.pages) + ")"),
            std::string::npos);
}

}  // namespace
}  // namespace web
