// The launcher's start-up logo files, made from a picture and drawn back as the launcher
// shows them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shot/shot.h"

namespace pictool {

// Which of the launcher's three logos a picture is made for.
enum class LogoKind { mono, cga, ega };

// Sizes of the expanded pictures and of the files the launcher reads.
inline constexpr size_t kMonoBytes = 4000;
inline constexpr size_t kCgaBytes = 16384;
inline constexpr size_t kPlaneBytes = 28000;
inline constexpr size_t kPaletteBytes = 16;
// The launcher takes the record length of a picture file from the low 16 bits of its size.
inline constexpr size_t kLargestStream = 65535;

struct CgaLook {
  int mode = 2;        // 1: 320x200 in four colours, 2: 640x200 black and white
  int palette = 1;     // mode 1: 0 green, red, brown; 1 cyan, magenta, grey
  int background = 0;  // mode 1: colour 0-15 of the pixels of value 0
};

struct MakeOptions {
  LogoKind adapter = LogoKind::ega;
  CgaLook cga;
  bool dither = false;   // Floyd-Steinberg error diffusion
  bool reverse = false;  // for a site with reverse video: stored complemented, shown right
};

struct LogoFile {
  std::string name;  // "MLOGO.BIN", ...
  std::vector<uint8_t> bytes;
};

// The picture is scaled to fill the adapter's screen and each pixel mapped to the nearest
// colour the adapter can show there. A plane that packs into more bytes than the launcher
// reads is an error (only a dithered picture of fine dots comes near it).
bool make_logo(const shot::Image& picture, const MakeOptions& options, std::vector<LogoFile>& files,
               std::string& error);
// Writes every file into dir, or none: files written before a failure are removed again.
bool write_logo_files(const std::string& dir, const std::vector<LogoFile>& files,
                      std::string& error);

struct ShowOptions {
  std::optional<LogoKind> adapter;  // unset: EGA when "ELOGO.PAL" is there, else CGA, else mono
  CgaLook cga;
  bool reverse = false;
};
// The screen the launcher would show from the logo files in dir. Files are found without
// regard to case, as DOS finds them. A text logo or palette of the wrong size, a missing
// plane file, a picture stream that ends inside an item or is longer than the launcher reads
// are errors; a stream that expands to less than the screen leaves the rest black, as the
// mode switch left it.
bool logo_screen(const std::string& dir, const ShowOptions& options, shot::Screen& screen,
                 std::string& error);

// Helpers, public for the tests.
shot::Image resample(const shot::Image& src, int width, int height);
using Rgb = std::array<uint8_t, 3>;
// Index of the nearest palette colour of every pixel, with error diffusion when asked.
std::vector<uint8_t> quantise(const shot::Image& img, std::span<const Rgb> palette, bool dither);
// Sixteen EGA colour numbers (0-63) that suit the picture, darkest first.
std::array<uint8_t, 16> choose_ega_palette(const shot::Image& img);
// The 16,384 bytes of CGA graphics memory as pixels and back.
std::vector<uint8_t> cga_pack(std::span<const uint8_t> pixels, int mode);
// Every byte inverted: a reverse-video site stores its pictures so.
void complement(std::vector<uint8_t>& bytes);
// Colour-select port value of the two-colour CGA logo: white on black.
inline constexpr uint8_t kCgaMode2Select = 0x0F;

}  // namespace pictool
