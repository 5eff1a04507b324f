/*
 * Finds a console font and turns it into 256 glyphs indexed by code-page 437 character. load_font
 * has read_all unpack the file into memory, takes the glyph layout from the header, checks it
 * against the bytes present, and then picks a glyph for each character. find_font only chooses a
 * path, so callers run it first and pass the result to load_font. Reading goes through zlib, which
 * passes plain files through unchanged.
 */
#include "font.h"

#include <zlib.h>

#include <unistd.h>
#include <cstdlib>
#include <map>
#include <memory>

#include "machine/bytes.h"
#include "machine/cp437.h"
#include "machine/library.h"
#include "shot/shot.h"

namespace shot {

namespace {

// zlib, loaded at the first font read (machine/library.h).
struct Zlib {
  PCSUITE_LIBRARY_FUNCTION(gzopen);
  PCSUITE_LIBRARY_FUNCTION(gzread);
  PCSUITE_LIBRARY_FUNCTION(gzclose);
};

const Zlib* zlib(std::string& error) {
  static const machine::Loaded<Zlib> kLib("libz.so.1", [](auto& lib, Zlib& t) {
    return PCSUITE_LIBRARY_BIND(lib, t, gzopen) && PCSUITE_LIBRARY_BIND(lib, t, gzread) &&
           PCSUITE_LIBRARY_BIND(lib, t, gzclose);
  });
  return kLib.get(error);
}

// The deleter carries the function table because gzclose is reached only through it; unique_ptr
// skips the call when gzopen returned null.
struct GzCloser {
  const Zlib* lib;
  void operator()(gzFile_s* f) const { lib->gzclose(f); }
};

bool read_all(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  const Zlib* lib = zlib(error);
  if (lib == nullptr) {
    error = path + ": " + error;
    return false;
  }
  std::unique_ptr<gzFile_s, GzCloser> f(lib->gzopen(path.c_str(), "rb"), GzCloser{lib});
  if (!f) {
    error = path + ": cannot open the font";
    return false;
  }
  constexpr size_t kMax = 1u << 20;  // no console font comes near this
  bytes.clear();
  uint8_t buf[8192];
  // The size is tested after each block, so a small file that unpacks to something huge is stopped
  // at most 8192 bytes past the limit.
  for (;;) {
    int n = lib->gzread(f.get(), buf, sizeof buf);
    if (n < 0) {
      error = path + ": the font file is damaged";
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
    if (bytes.size() > kMax) {
      error = path + ": too large for a console font";
      return false;
    }
  }
  return true;
}

}  // namespace

bool load_font(const std::string& path, Font& font, std::string& error) {
  std::vector<uint8_t> b;
  if (!read_all(path, b, error)) return false;

  size_t glyph_count = 0, glyph_bytes = 0, height = 0, width = 0, offset = 0;
  bool has_table = false, psf2 = false;
  // PSF1 has a four-byte header and a fixed width of 8; its fourth byte is both the height and the
  // bytes per glyph.
  if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {
    glyph_count = (b[2] & 1) ? 512 : 256;
    has_table = (b[2] & 6) != 0;
    height = glyph_bytes = b[3];
    width = 8;
    offset = 4;
  } else if (b.size() >= 32 && machine::get32(b, 0) == 0x864AB572u) {
    psf2 = true;
    offset = machine::get32(b, 8);
    has_table = (machine::get32(b, 12) & 1) != 0;
    glyph_count = machine::get32(b, 16);
    glyph_bytes = machine::get32(b, 20);
    height = machine::get32(b, 24);
    width = machine::get32(b, 28);
  } else {
    error = path + ": not a PSF console font";
    return false;
  }
  if (width != 8 || height != 16 || glyph_bytes != 16) {
    error = path + ": the font's glyphs are " + std::to_string(width) + "x" +
            std::to_string(height) + ", not 8x16";
    return false;
  }
  // offset is compared first, or the subtraction would wrap. glyph_bytes is 16 by now, so the
  // division has no zero divisor, and dividing instead of multiplying cannot overflow.
  if (glyph_count < 256 || glyph_count > 65536 || offset > b.size() ||
      (b.size() - offset) / glyph_bytes < glyph_count) {
    error = path + ": the font file is cut short";
    return false;
  }
  // For a PSF1 font of 256 glyphs this is 4 + 256 * 16 = 4100.
  const size_t table = offset + glyph_count * glyph_bytes;

  // Unicode code point -> glyph, from the table; first glyph named wins.
  std::map<char32_t, size_t> by_code;
  if (has_table) {
    size_t at = table, glyph = 0;
    bool in_sequence = false;
    while (at < b.size() && glyph < glyph_count) {
      // PSF1 entries are 16-bit units: FFFF ends a glyph's list and FFFE opens a sequence of
      // combined characters. Sequences are skipped, since one code point out of several does not
      // stand for the glyph alone.
      if (!psf2) {
        if (at + 1 >= b.size()) break;
        char32_t u = machine::get16(b, at);
        at += 2;
        if (u == 0xFFFF) {
          ++glyph;
          in_sequence = false;
        } else if (u == 0xFFFE) {
          in_sequence = true;
        } else if (!in_sequence) {
          by_code.emplace(u, glyph);
        }
      } else {
        // FF and FE cannot occur in UTF-8, so PSF2 uses them as the same two marks.
        uint8_t c = b[at];
        if (c == 0xFF) {
          ++glyph;
          in_sequence = false;
          ++at;
        } else if (c == 0xFE) {
          in_sequence = true;
          ++at;
        } else {
          char32_t u = 0;
          const std::string_view bytes(reinterpret_cast<const char*>(b.data()), b.size());
          if (!machine::utf8_next(bytes, at, u)) break;
          if (!in_sequence) by_code.emplace(u, glyph);
        }
      }
    }
  }

  for (int c = 0; c < 256; ++c) {
    size_t glyph = static_cast<size_t>(c);  // fonts without a table are in code-page order
    // Tests the map, not has_table, so an empty table also falls back to file order. A character
    // the table lacks keeps the glyph at its own number, which exists because glyph_count is at
    // least 256.
    if (!by_code.empty()) {
      auto it = by_code.find(machine::cp437_glyph(static_cast<uint8_t>(c)));
      if (it != by_code.end()) glyph = it->second;
    }
    for (size_t r = 0; r < 16; ++r)
      font.glyphs[static_cast<size_t>(c)][r] = b[offset + glyph * 16 + r];
  }
  font.glyphs[0] = {};  // NUL is blank on the PC whatever the font puts there
  return true;
}

bool find_font(std::string& path, std::string& error) {
  // An empty variable counts as unset. The named path is returned untested, and load_font reports
  // what is wrong with it.
  if (const char* env = std::getenv("PCSUITE_FONT"); env && *env) {
    path = env;
    return true;
  }
  static constexpr const char* kPlaces[] = {
      "/usr/share/consolefonts/default8x16.psf.gz",
      "/usr/share/consolefonts/default8x16.psfu.gz",
      "/usr/share/consolefonts/default8x16.psf",
      "/usr/share/kbd/consolefonts/default8x16.psfu.gz",
      "/usr/share/kbd/consolefonts/default8x16.psf.gz",
  };
  for (const char* p : kPlaces) {
    if (access(p, R_OK) == 0) {
      path = p;
      return true;
    }
  }
  error =
      "no 8x16 console font found (install the Debian package console-data, or name a "
      "PSF font in PCSUITE_FONT)";
  return false;
}

}  // namespace shot
