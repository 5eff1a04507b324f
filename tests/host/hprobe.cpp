// A small program of the machine for the host's tests: each argument is one step.
//   text:WORDS    writes WORDS at the cursor ('_' for a blank)
//   key           waits for a key and writes "key ASCII SCAN"
//   menu          a menu of five items with a 34-column bar: Up and Down move it, Enter ends
//                 with the item's number (1-5), Esc ends with 27
//   stuff:WORDS   puts WORDS ('_' for a blank) and a carriage return into the keyboard buffer
//   ahead:WORDS   puts WORDS alone there: keys typed ahead, a line not yet ended
//   leave:WORDS   leaves the line WORDS ('_' for a blank) as the text of C:\EXEC.BAT for the
//                 interpreter, as the launcher does after writing the file
//   exit:N        ends with exit code N
//   mode:N        sets video mode N (hex); in a graphics mode draws a few pixels
//   cursor:R,C    puts the cursor at row R, column C (from 0); hide / show
//   cd:PATH       the DOS current directory; touchfile:NAME creates NAME
//   pid:FILE      writes this process's id to the host file FILE
//   out:PORT=V    writes V to the I/O port PORT (both hex)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/video.h"

namespace {

std::string words(std::string s) {
  for (char& c : s)
    if (c == '_') c = ' ';
  return s;
}

void write(machine::Machine& m, const std::string& s) {
  for (char c : s) m.video().put_char(static_cast<uint8_t>(c), 0x07);
  m.memory().touch();
}

bool get_key(machine::Machine& m, uint8_t& a, uint8_t& s) {
  for (;;) {
    if (m.keyboard().pop(a, s)) return true;
    if (!m.powered()) return false;
    m.keyboard().wait_key();
  }
}

constexpr int kTop = 5, kLeft = 23, kWidth = 34, kItems = 5;
constexpr uint8_t kNormal = 0x1F, kBar = 0x70;

void draw_item(machine::Machine& m, int i, bool bar) {
  const std::string label = " Item " + std::to_string(i + 1) + " \x10 choose me";
  for (int c = 0; c < kWidth; ++c) {
    const char ch = c < static_cast<int>(label.size()) ? label[static_cast<size_t>(c)] : ' ';
    const uint16_t off = static_cast<uint16_t>(((kTop + i) * 80 + kLeft + c) * 2);
    m.memory().poke(m.video().text_segment(), off, static_cast<uint8_t>(ch));
    m.memory().poke(m.video().text_segment(), static_cast<uint16_t>(off + 1), bar ? kBar : kNormal);
  }
}

int menu(machine::Machine& m) {
  // A box around the items, so a screen shows box-drawing glyphs.
  const uint16_t seg = m.video().text_segment();
  auto put = [&](int r, int c, uint8_t ch) {
    const uint16_t off = static_cast<uint16_t>((r * 80 + c) * 2);
    m.memory().poke(seg, off, ch);
    m.memory().poke(seg, static_cast<uint16_t>(off + 1), kNormal);
  };
  for (int c = kLeft - 1; c <= kLeft + kWidth; ++c) {
    put(kTop - 1, c, 0xCD);
    put(kTop + kItems, c, 0xCD);
  }
  for (int r = kTop - 1; r <= kTop + kItems; ++r) {
    put(r, kLeft - 1, 0xBA);
    put(r, kLeft + kWidth, 0xBA);
  }
  put(kTop - 1, kLeft - 1, 0xC9);
  put(kTop - 1, kLeft + kWidth, 0xBB);
  put(kTop + kItems, kLeft - 1, 0xC8);
  put(kTop + kItems, kLeft + kWidth, 0xBC);
  int sel = 0;
  for (int i = 0; i < kItems; ++i) draw_item(m, i, i == sel);
  for (;;) {
    m.video().set_cursor(kTop + sel, kLeft);
    m.video().set_cursor_visible(true);
    m.memory().touch();
    uint8_t a = 0, s = 0;
    if (!get_key(m, a, s)) return 1;
    m.video().set_cursor_visible(false);
    if (a == 13) return sel + 1;
    if (a == 27) return 27;
    const int before = sel;
    if (a == 0 && s == 72 && sel > 0) --sel;
    if (a == 0 && s == 80 && sel < kItems - 1) ++sel;
    if (sel != before) {
      draw_item(m, before, false);
      draw_item(m, sel, true);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto m = machine::Machine::attach_from_env(error);
  if (!m) {
    std::fprintf(stderr, "hprobe: %s\n", error.c_str());
    return 255;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto colon = arg.find(':');
    const std::string verb = arg.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : arg.substr(colon + 1);
    if (verb == "text") {
      write(*m, words(value));
    } else if (verb == "key") {
      uint8_t a = 0, s = 0;
      if (!get_key(*m, a, s)) return 1;
      write(*m, "key " + std::to_string(a) + " " + std::to_string(s) + "\r\n");
    } else if (verb == "menu") {
      return menu(*m);
    } else if (verb == "stuff") {
      for (char c : words(value)) m->keyboard().push(static_cast<uint8_t>(c), 0);
      m->keyboard().push(13, 0x1C);
    } else if (verb == "ahead") {
      for (char c : words(value)) m->keyboard().push(static_cast<uint8_t>(c), 0);
    } else if (verb == "leave") {
      std::string host;
      if (m->dos().resolve("C:\\EXEC.BAT", host, false) != machine::DosError::none ||
          !m->dos().leave_command_file(host, words(value) + "\r\n"))
        return 4;
    } else if (verb == "exit") {
      return std::atoi(value.c_str());
    } else if (verb == "mode") {
      const auto mode = static_cast<uint8_t>(std::strtol(value.c_str(), nullptr, 16));
      if (!m->video().set_mode(mode)) return 3;
      if (mode == 4) {
        auto cga =
            m->memory().raw(machine::linear(machine::kTextColourSeg, 0), machine::kCgaMemoryBytes);
        for (size_t k = 0; k < 80 * 50; ++k) cga[k] = 0xE4;  // colours 3,2,1,0 in stripes
      } else if (mode == 0x10) {
        m->video().out(0x3C4, 2);
        m->video().out(0x3C5, 0x0F);
        for (uint16_t k = 0; k < 80 * 100; ++k) m->memory().poke(0xA000, k, 0xF0);
      }
      m->memory().touch();
    } else if (verb == "cursor") {
      const auto comma = value.find(',');
      m->video().set_cursor(std::atoi(value.substr(0, comma).c_str()),
                            std::atoi(value.substr(comma + 1).c_str()));
      m->memory().touch();
    } else if (verb == "hide" || verb == "show") {
      m->video().set_cursor_visible(verb == "show");
      m->memory().touch();
    } else if (verb == "cd") {
      if (m->dos().change_directory(value) != machine::DosError::none) return 4;
    } else if (verb == "touchfile") {
      std::string host;
      if (m->dos().resolve(value, host, false) != machine::DosError::none) return 5;
      std::ofstream(host) << "x";
    } else if (verb == "out") {
      const auto eq = value.find('=');
      m->video().out(static_cast<uint16_t>(std::strtol(value.substr(0, eq).c_str(), nullptr, 16)),
                     static_cast<uint8_t>(std::strtol(value.substr(eq + 1).c_str(), nullptr, 16)));
    } else if (verb == "pid") {
      std::ofstream(value) << ::getpid() << "\n";
    } else {
      std::fprintf(stderr, "hprobe: unknown step %s\n", arg.c_str());
      return 254;
    }
  }
  return 0;
}
