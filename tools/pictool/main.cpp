// pictool: makes the launcher's logo files from a PNG, draws them back, and packs or unpacks
// raw picture streams.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "logo.h"
#include "pcservices/video.h"
#include "tool_cli.h"

namespace {

constexpr const char* kUsage =
    "usage: pictool make IMAGE.png --adapter mono|cga|ega [options] DIR\n"
    "       pictool show DIR OUT.png [--adapter mono|cga|ega] [options]\n"
    "       pictool decode STREAM OUT [--size BYTES]\n"
    "       pictool encode IN STREAM\n"
    "options:\n"
    "  --mode 1|2          CGA: 1 for 320x200 in four colours, 2 for 640x200 (the default)\n"
    "  --palette 0|1       CGA mode 1: 0 green, red, brown; 1 cyan, magenta, grey (default)\n"
    "  --background 0-15   CGA mode 1: the colour of the background (default 0, black)\n"
    "  --dither            Floyd-Steinberg dithering (make)\n"
    "  --reverse           for a site whose control file turns reverse video on\n";

constexpr tool_cli::Tool kTool{"pictool", kUsage};

// Accepts text that strtol reads to its end and that lies from lo to hi; out is written only then.
// Empty text needs its own test because strtol stops at its terminator and returns 0. A number too
// large for long comes back as LONG_MAX and fails the range check for the ranges used here.
bool parse_int(const std::string& text, int lo, int hi, int& out) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// What the command line said. One set of options serves all four commands, and parse() does not
// check that an option suits the command.
struct Args {
  std::vector<std::string> positional;
  std::optional<pictool::LogoKind> adapter;
  pictool::CgaLook cga;
  // These record that an option was given, which cga cannot show because its fields start with
  // defaults.
  bool mode_given = false, colours_given = false;
  bool dither = false, reverse = false;
  std::optional<size_t> size;
};

// Options may stand anywhere among the file names. False with a message on a bad one.
bool parse(int argc, char** argv, Args& a, std::string& error) {
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as it stands, even one that begins with dashes, and moves the loop
    // past it.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    int n = 0;
    if (arg == "--adapter") {
      if (!value(v)) return false;
      if (v == "mono") a.adapter = pictool::LogoKind::mono;
      else if (v == "cga") a.adapter = pictool::LogoKind::cga;
      else if (v == "ega") a.adapter = pictool::LogoKind::ega;
      else return error = "--adapter takes mono, cga or ega, not " + v, false;
    } else if (arg == "--mode") {
      if (!value(v)) return false;
      // The comma operator sets error and returns false in one statement.
      if (!parse_int(v, 1, 2, n)) return error = "--mode takes 1 or 2, not " + v, false;
      a.cga.mode = n;
      a.mode_given = true;
    } else if (arg == "--palette") {
      if (!value(v)) return false;
      if (!parse_int(v, 0, 1, n)) return error = "--palette takes 0 or 1, not " + v, false;
      a.cga.palette = n;
      a.colours_given = true;
    } else if (arg == "--background") {
      if (!value(v)) return false;
      if (!parse_int(v, 0, 15, n)) return error = "--background takes 0 to 15, not " + v, false;
      a.cga.background = n;
      a.colours_given = true;
    } else if (arg == "--size") {
      if (!value(v)) return false;
      // The upper bound of 16,777,216 is the same as kLargestPicture, which decode() applies to
      // its result.
      if (!parse_int(v, 0, 1 << 24, n)) return error = "--size takes a byte count, not " + v, false;
      a.size = static_cast<size_t>(n);
    } else if (arg == "--dither") {
      a.dither = true;
    } else if (arg == "--reverse") {
      a.reverse = true;
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      // A lone "--" and names with a single dash do not come here; they count as file names.
      error = "unknown option " + arg;
      return false;
    } else {
      a.positional.push_back(arg);
    }
  }
  // Colours only mean something in the four-colour mode, so naming them picks it.
  if (a.colours_given && !a.mode_given) a.cga.mode = 1;
  // Checked after the loop, so the order of options does not matter. --palette 0 alone gives mode
  // 1; together with --mode 2 it is an error.
  if (a.colours_given && a.cga.mode != 1) {
    error = "--palette and --background belong to --mode 1";
    return false;
  }
  return true;
}

// No video memory a picture is meant for comes near this; a stream that expands to at most
// this many bytes is at most three times as long (an item gives at least one byte).
constexpr size_t kLargestPicture = 1u << 24;
// Limits what decode() reads to 50,331,648 bytes.
constexpr size_t kLargestPictureStream = 3 * kLargestPicture;

int make(const Args& a) {
  if (a.positional.size() != 2) return kTool.usage_error("make takes IMAGE.png and DIR");
  if (!a.adapter) return kTool.usage_error("make needs --adapter mono, cga or ega");
  std::string error;
  shot::Image picture;
  if (!shot::load_png(a.positional[0], picture, error)) return kTool.failed(error);
  pictool::MakeOptions o;
  o.adapter = *a.adapter;
  o.cga = a.cga;
  o.dither = a.dither;
  o.reverse = a.reverse;
  std::vector<pictool::LogoFile> files;
  // Nothing is written until the whole logo is made in memory. The messages of make_logo() carry
  // no folder, so it is added here; those of write_logo_files() already name it.
  if (!pictool::make_logo(picture, o, files, error))
    return kTool.failed(a.positional[1] + "/" + error);
  if (!pictool::write_logo_files(a.positional[1], files, error)) return kTool.failed(error);
  for (const auto& f : files) std::printf("%s: %zu bytes\n", f.name.c_str(), f.bytes.size());
  if (o.adapter == pictool::LogoKind::cga) {
    // The launcher picks the CGA mode from line 7 of its control file.
    if (o.cga.mode == 1)
      std::printf("control file line 7 (logo colours): %d,%d\n", o.cga.background, o.cga.palette);
    else std::printf("control file line 7 (logo colours): -1,-1\n");
  }
  // The text logo is the same with or without reverse, so there is no setting to report for it.
  if (o.reverse && o.adapter != pictool::LogoKind::mono)
    std::printf("control file line 8 (reverse video): Yes\n");
  return 0;
}

int show(const Args& a) {
  if (a.positional.size() != 2) return kTool.usage_error("show takes DIR and OUT.png");
  pictool::ShowOptions o;
  // Left unset, logo_screen() picks the adapter from the files in the folder.
  o.adapter = a.adapter;
  // CLOGO.BIN holds neither its mode nor its colours, and no logo file records reverse video, so
  // these options must repeat those given to make().
  o.cga = a.cga;
  o.reverse = a.reverse;
  std::string error;
  shot::Screen screen;
  shot::Image image;
  if (!pictool::logo_screen(a.positional[0], o, screen, error)) return kTool.failed(error);
  if (!shot::render(screen, image, error)) return kTool.failed(a.positional[1] + ": " + error);
  if (!shot::save_png(image, a.positional[1], error)) return kTool.failed(error);
  return 0;
}

int decode(const Args& a) {
  if (a.positional.size() != 2) return kTool.usage_error("decode takes STREAM and OUT");
  std::string error;
  std::vector<uint8_t> stream;
  if (!shot::read_file(a.positional[0], stream, error, kLargestPictureStream))
    return kTool.failed(error);
  constexpr size_t kLimit = kLargestPicture;
  bool complete = true;
  // One byte past the limit is asked for, so that a picture of exactly 16,777,216 bytes passes and
  // a larger one is told apart.
  auto bytes = pc::picture::decode(stream, kLimit + 1, &complete);
  if (!complete) return kTool.failed(a.positional[0] + ": the picture stream ends inside an item");
  if (bytes.size() > kLimit)
    return kTool.failed(a.positional[0] + ": the picture expands to more than " +
                        std::to_string(kLimit) + " bytes");
  // --size is a check, not a cut: with --size 16384 the stream must expand to exactly that many
  // bytes, or nothing is written.
  if (a.size && bytes.size() != *a.size)
    return kTool.failed(a.positional[0] + ": the picture expands to " +
                        std::to_string(bytes.size()) + " bytes, not " + std::to_string(*a.size));
  if (!shot::write_file_whole(a.positional[1], bytes, error)) return kTool.failed(error);
  return 0;
}

// The 65,535-byte limit of the launcher's files is not applied here; add_stream() holds it for
// make().
int encode(const Args& a) {
  if (a.positional.size() != 2) return kTool.usage_error("encode takes IN and STREAM");
  std::string error;
  std::vector<uint8_t> bytes;
  if (!shot::read_file(a.positional[0], bytes, error, kLargestPicture)) return kTool.failed(error);
  auto stream = pc::picture::encode(bytes);
  if (!shot::write_file_whole(a.positional[1], stream, error)) return kTool.failed(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = kTool.standard_command(argc, argv)) return *status;
  // argv[1] is read without a look at argc, so this relies on standard_command() to return a
  // status for a call without a command.
  const std::string command = argv[1];
  Args a;
  std::string error;
  // Options are parsed before the command is looked up, so a bad option is reported first, even
  // with an unknown command.
  if (!parse(argc, argv, a, error)) return kTool.usage_error(error);
  if (command == "make") return make(a);
  if (command == "show") return show(a);
  if (command == "decode") return decode(a);
  if (command == "encode") return encode(a);
  return kTool.usage_error("unknown command " + command);
}
