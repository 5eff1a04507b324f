/*
 * Turns a ServerMessage into the bytes of one packet and back. encode writes the kind as one byte,
 * then every field in a fixed order; decode reads them in that same order through Reader, which
 * takes each field off the front of what is left. A field added or moved in one must change in the
 * other too, and in Reader::rows for a SessionRow. The protocol number is only carried here, not
 * compared.
 */
#include "wire.h"

namespace host {
namespace {

// The low byte goes first whatever the processor's own order: 0x01020304 becomes 04 03 02 01.
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

// The length in front lets a text hold any byte, a zero too: "AB" is 02 00 00 00 41 42.
void put_text(std::string& out, std::string_view s) {
  put32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

void put_texts(std::string& out, const std::vector<std::string>& list) {
  put32(out, static_cast<uint32_t>(list.size()));
  for (const auto& s : list) put_text(out, s);
}

// Reads fields off the front of the bytes; once one does not fit, every read fails.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool u32(uint32_t& v) {
    if (rest_.size() < 4) return false;
    v = 0;
    for (size_t i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(static_cast<uint8_t>(rest_[i])) << (8 * i);
    rest_.remove_prefix(4);
    return true;
  }
  bool u64(uint64_t& v) {
    uint32_t lo = 0, hi = 0;
    if (!u32(lo) || !u32(hi)) return false;
    v = lo | (static_cast<uint64_t>(hi) << 32);
    return true;
  }
  bool text(std::string& s) {
    uint32_t n = 0;
    if (!u32(n) || n > rest_.size()) return false;
    s.assign(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return true;
  }
  bool texts(std::vector<std::string>& list) {
    uint32_t n = 0;
    // Each entry takes four bytes at least: a count beyond that is a lie, not an allocation.
    if (!u32(n) || n > rest_.size() / 4) return false;
    list.resize(n);
    for (auto& s : list)
      if (!text(s)) return false;
    return true;
  }
  bool rows(std::vector<SessionRow>& list) {
    uint32_t n = 0;
    // 28 bytes is the smallest row: three empty texts of 4, two numbers of 4 and one of 8.
    if (!u32(n) || n > rest_.size() / 28) return false;
    list.resize(n);
    for (auto& r : list)
      if (!text(r.name) || !text(r.site) || !text(r.running) || !u32(r.terminals) ||
          !u32(r.pages) || !u64(r.idle_seconds))
        return false;
    return true;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Kinds run from 1 to 9 and from 64 to 71; the gap between is refused.
bool known(uint8_t kind) {
  return (kind >= static_cast<uint8_t>(ServerMsg::list) &&
          kind <= static_cast<uint8_t>(ServerMsg::detach)) ||
         (kind >= static_cast<uint8_t>(ServerMsg::rows) &&
          kind <= static_cast<uint8_t>(ServerMsg::exit));
}

}  // namespace

std::string encode(const ServerMessage& m) {
  std::string out;
  out += static_cast<char>(m.kind);
  put32(out, m.protocol);
  put32(out, m.number);
  put32(out, m.flags);
  put_text(out, m.name);
  put_text(out, m.text);
  put_text(out, m.cwd);
  put_texts(out, m.args);
  put_texts(out, m.env);
  put32(out, static_cast<uint32_t>(m.rows.size()));
  for (const auto& r : m.rows) {
    put_text(out, r.name);
    put_text(out, r.site);
    put_text(out, r.running);
    put32(out, r.terminals);
    put32(out, r.pages);
    put64(out, r.idle_seconds);
  }
  return out;
}

bool decode(std::string_view bytes, ServerMessage& out) {
  if (bytes.empty() || !known(static_cast<uint8_t>(bytes[0]))) return false;
  // Filled aside, so that out is untouched when a later field fails.
  ServerMessage m;
  m.kind = static_cast<ServerMsg>(bytes[0]);
  Reader r(bytes.substr(1));
  // The first failed read ends the chain, and done() refuses bytes left over after the last row.
  if (!r.u32(m.protocol) || !r.u32(m.number) || !r.u32(m.flags) || !r.text(m.name) ||
      !r.text(m.text) || !r.text(m.cwd) || !r.texts(m.args) || !r.texts(m.env) || !r.rows(m.rows) ||
      !r.done())
    return false;
  out = std::move(m);
  return true;
}

}  // namespace host
