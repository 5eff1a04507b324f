/*
 * Writes the two kinds of session recording, a line at a time, through RecordFile. KeyRecorder
 * turns keys and mouse events into notation with the wait before each, and CastWriter turns
 * terminal output and resizes into timed JSON events. Each recorder takes its own mutex in the
 * public methods, and the functions ending in _locked rely on it being held. The first failed
 * write stops a recording for good, and failure() keeps its reason.
 */
#include "record.h"

#include <cstdio>
#include <ctime>
#include <utility>

namespace host {

namespace {

// Length of the UTF-8 character starting with lead, 0 for a byte that starts none.
size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; above 0xF4 a
  // character would lie past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

bool RecordFile::open(const std::string& path, std::string& error) {
  return file_.open(path, machine::Existing::replace, error) && file_.publish(error);
}

void RecordFile::line(std::string_view text) {
  // After one failure later lines are dropped, so the recording has no gap in its middle.
  if (!failure_.empty()) return;
  if (file_.write_all(text, failure_)) {
    // Counts whole lines only, which makes it the length to cut back to when a later line goes in
    // partly.
    written_ += static_cast<off_t>(text.size());
    return;
  }
  file_.cut_back(written_);
  failure_ += "; the recording stops there";
}

std::unique_ptr<KeyRecorder> KeyRecorder::open(const std::string& path, std::string& error) {
  std::unique_ptr<KeyRecorder> r(new KeyRecorder());
  if (!r->f_.open(path, error)) return nullptr;
  return r;
}

std::string KeyRecorder::failure() {
  std::lock_guard lock(mu_);
  return f_.failure();
}

void KeyRecorder::typed(KeyPair k) {
  std::lock_guard lock(mu_);
  write_locked(key_notation(k));
}

void KeyRecorder::powered_off() {
  std::lock_guard lock(mu_);
  write_locked("{PowerOff}");
}

void KeyRecorder::mouse(const MouseEvent& e) {
  std::lock_guard lock(mu_);
  // Rows and columns count from 0 here, while the notation written below counts from 1.
  const bool on_screen = e.row >= 0 && e.row < 25 && e.column >= 0 && e.column < 80;
  using A = MouseEvent::Action;
  if (e.action == A::wheel && on_screen) {
    // to_string gives a minus sign but no plus, so the plus is added by hand: 1 becomes {Wheel
    // +1}, -1 becomes {Wheel -1}.
    write_locked(e.wheel > 0 ? "{Wheel +" + std::to_string(e.wheel) + "}"
                             : "{Wheel " + std::to_string(e.wheel) + "}");
  } else if (e.action == A::press && e.button == 0) {
    press_row_ = on_screen ? e.row : -1;
    press_column_ = on_screen ? e.column : -1;
  } else if (e.action == A::release && e.button == 0) {
    // A click is written on release, not on press, since only then is it known that no drag came
    // between. Press and release at row 4, column 9 give {Click 5,10}.
    if (press_row_ == e.row && press_column_ == e.column)
      write_locked("{Click " + std::to_string(e.row + 1) + "," + std::to_string(e.column + 1) +
                   "}");
    press_row_ = press_column_ = -1;
  } else if (e.action == A::move && (e.row != press_row_ || e.column != press_column_)) {
    // Moves inside the pressed cell keep the click alive; leaving the cell cancels it, even if the
    // pointer comes back before the release.
    press_row_ = press_column_ = -1;  // a drag
  }
}

void KeyRecorder::write_locked(const std::string& notation) {
  const auto now = std::chrono::steady_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count();
  // Moves only when a line is written, so the time spent on events that are left out counts
  // towards the next line's wait.
  last_ = now;
  f_.line("{Wait " + std::to_string(ms) + "ms}" + notation + "\n");
}

std::string json_string(std::string_view utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const size_t n = utf8_length(c);
    // The length is checked first, so the loop over the continuation bytes cannot read past the
    // end.
    bool whole = n > 0 && i + n <= utf8.size();
    for (size_t j = 1; whole && j < n; ++j)
      whole = (static_cast<unsigned char>(utf8[i + j]) & 0xC0) == 0x80;
    if (!whole) {
      // Only the one bad byte is replaced, and reading resumes at the next: 0xE2 followed by 'A'
      // gives U+FFFD and then 'A'.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(utf8.substr(i, n));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  return out + "\"";
}

std::unique_ptr<CastWriter> CastWriter::open(const std::string& path, int cols, int rows,
                                             std::string_view term, std::string& error) {
  std::unique_ptr<CastWriter> w(new CastWriter());
  if (!w->f_.open(path, error)) return nullptr;
  w->f_.line("{\"version\": 2, \"width\": " + std::to_string(cols) + ", \"height\": " +
             std::to_string(rows) + ", \"timestamp\": " + std::to_string(std::time(nullptr)) +
             ", \"env\": {\"TERM\": " + json_string(term) + "}}\n");
  // A file that cannot take even its header fails the open, and the caller gets the reason instead
  // of a writer.
  if (!w->f_.failure().empty()) {
    error = w->f_.failure();
    return nullptr;
  }
  return w;
}

std::string CastWriter::failure() {
  std::lock_guard lock(mu_);
  return f_.failure();
}

void CastWriter::event_locked(char kind, std::string_view utf8) {
  // The clock is read with the lock held, so the times in the file never run backwards when
  // several threads write.
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%.6f, \"%c\", ", t, kind);
  f_.line(stamp + json_string(utf8) + "]\n");
}

void CastWriter::output(std::string_view bytes) {
  std::lock_guard lock(mu_);
  // What the last write kept back goes in front of the new bytes, and partial_ is left empty
  // unless this write ends in a cut as well.
  std::string text = std::exchange(partial_, {});
  text.append(bytes);
  // Keep back a character cut off at the end; json_string mends anything else.
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    // The search goes back to the last lead byte, at most three bytes from the end. A write ending
    // in 0xE2 0x82 finds 0xE2 at back 2, whose character needs 3 bytes, so both wait. A complete
    // character or a byte that starts none stays in the text.
    if (utf8_length(c) > back) {
      partial_ = text.substr(text.size() - back);
      text.resize(text.size() - back);
    }
    break;
  }
  // A write that was nothing but the start of a character makes no event yet.
  if (!text.empty()) event_locked('o', text);
}

void CastWriter::resize(int cols, int rows) {
  std::lock_guard lock(mu_);
  event_locked('r', std::to_string(cols) + "x" + std::to_string(rows));
}

}  // namespace host
