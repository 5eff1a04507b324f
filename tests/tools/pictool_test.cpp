// pictool: the picture stream, logo files made from a picture and drawn back, bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "logo.h"
#include "pcservices/video.h"
#include "testsupport/samples.h"
#include "tool_run.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>;

// The cases fix the stream format: 10h is followed by a 16-bit count, low byte first, and repeats
// the byte before it that many more times, while a count of 0 means a literal 10h. So 41 10 02 00
// gives one 41h and two more. A run with nothing before it repeats 00h.
TEST(PictureStream, DecodeAndEncodeCases) {
  struct Case {
    Bytes stream, bytes;
  } decode_cases[] = {
      {{0x41, 0x10, 0x02, 0x00}, {0x41, 0x41, 0x41}},
      {{0x10, 0x03, 0x00}, {0x00, 0x00, 0x00}},
      {{0x10, 0x00, 0x00}, {0x10}},
      {{0x10, 0x00, 0x00, 0x10, 0x01, 0x00}, {0x10, 0x10}},  // an escaped 10h repeats as itself
      {{}, {}},
  };
  for (const auto& c : decode_cases) {
    // Starts false, so the check passes only if decode sets it; the cut streams below start from
    // true for the same reason.
    bool complete = false;
    EXPECT_EQ(pc::picture::decode(c.stream, 1000, &complete), c.bytes);
    EXPECT_TRUE(complete);
  }
  // Here stream holds the plain bytes going in and bytes the packed ones expected. Even a pair is
  // packed: 41 41 becomes 41 10 01 00, which is longer than before.
  Case encode_cases[] = {
      {{0x41, 0x41, 0x10}, {0x41, 0x10, 0x01, 0x00, 0x10, 0x00, 0x00}},
      {{0x00, 0x00}, {0x10, 0x02, 0x00}},  // leading 00h: a run of the starting byte
      {{0x10, 0x10, 0x10}, {0x10, 0x00, 0x00, 0x10, 0x02, 0x00}},
  };
  for (const auto& c : encode_cases) EXPECT_EQ(pc::picture::encode(c.stream), c.bytes);
  // One stream stops right after the marker, the other after half of the count.
  for (Bytes cut : {Bytes{0x41, 0x10}, Bytes{0x41, 0x10, 0x05}}) {
    bool complete = true;
    pc::picture::decode(cut, 1000, &complete);
    EXPECT_FALSE(complete);
  }
}

TEST(PictureStream, EncodeThenDecodeRandomAndRunHeavy) {
  for (const auto& in : testsupport::run_length_samples(7)) {
    auto stream = pc::picture::encode(in);
    bool complete = false;
    // The limit is exactly the size of the input, so a stream that just fills it must still count
    // as complete.
    EXPECT_EQ(pc::picture::decode(stream, in.size(), &complete), in);
    EXPECT_TRUE(complete);
    EXPECT_EQ(pc::picture::encoded_size(in), stream.size());
  }
}

// A black picture of w x h pixels.
shot::Image black_picture(int w, int h) {
  shot::Image img;
  img.width = w;
  img.height = h;
  img.rgb.resize(static_cast<size_t>(w * h * 3));
  return img;
}

// A test picture: a smooth colour field with a few hard-edged shapes.
shot::Image test_picture(int w, int h) {
  shot::Image img = black_picture(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      size_t p = static_cast<size_t>((y * w + x) * 3);
      // Red runs from 0 at the left edge to 255 at the right, and green likewise downwards. Both w
      // and h must be at least 2, or these lines divide by zero.
      img.rgb[p] = static_cast<uint8_t>(255 * x / (w - 1));
      img.rgb[p + 1] = static_cast<uint8_t>(255 * y / (h - 1));
      // Blue is 0 at the middle column and grows to both sides: at w = 400, column 0 gives 200 * 2
      // * 255 / 400 = 255, which still fits a byte.
      img.rgb[p + 2] = static_cast<uint8_t>(std::abs(x - w / 2) * 2 * 255 / w);
      bool disc = std::hypot(x - w / 3, y - h / 2) < h / 5.0;
      bool bar = y > h * 3 / 4 && y < h * 7 / 8;
      if (disc) img.rgb[p] = img.rgb[p + 1] = img.rgb[p + 2] = 255;
      if (bar) img.rgb[p] = img.rgb[p + 1] = img.rgb[p + 2] = 0;
    }
  return img;
}

// A picture made of exactly the colours given, changing every other column and every pair of
// rows, so that a pixel drawn in the wrong place shows.
shot::Image pattern(int w, int h, const std::vector<Rgb>& colours) {
  shot::Image img = black_picture(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The product shifts the colours from tile to tile in a grid of 3 by 5. For 640 x 350 and 16
      // colours, x = 300 and y = 100 give 150 + 50 + 1 * 1 = 201, and 201 % 16 = 9.
      size_t i = static_cast<size_t>(x / 2 + y / 2 + (x * 3 / w) * (y * 5 / h)) % colours.size();
      std::copy(colours[i].begin(), colours[i].end(), img.rgb.begin() + (y * w + x) * 3);
    }
  return img;
}

// Mean difference per colour channel. The bytes widen to int before the subtraction, so it may go
// below zero. Both pictures must have the same size, as the loop goes by the length of a alone.
double mean_error(const shot::Image& a, const shot::Image& b) {
  double total = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) total += std::abs(a.rgb[i] - b.rgb[i]);
  return total / static_cast<double>(a.rgb.size());
}

// Colours averaged over blocks of 8 by 8 of the adapter's pixels, so that dithering counts
// by what the eye sees.
double blurred_error(const shot::Image& a, const shot::Image& b) {
  const int k =
      a.width == 640 && a.height == 400 ? 64 : 8;  // a mono logo pixel is half a cell, 8x8
  double total = 0;
  int n = 0;
  // Takes whole blocks only: at 640 x 400 with k = 64 there are 10 by 6, and the last 16 rows are
  // left out. The picture must hold at least one block, or n stays 0 for the division at the end.
  for (int by = 0; by + k <= a.height; by += k)
    for (int bx = 0; bx + k <= a.width; bx += k) {
      // Differences of opposite sign cancel inside a block, which lets a dithered area match a
      // flat one.
      double sa = 0, sb = 0;
      for (int y = by; y < by + k; ++y)
        for (int x = bx; x < bx + k; ++x)
          for (int c = 0; c < 3; ++c) {
            sa += a.pixel(x, y)[static_cast<size_t>(c)];
            sb += b.pixel(x, y)[static_cast<size_t>(c)];
          }
      total += std::abs(sa - sb) / (3.0 * k * k);
      ++n;
    }
  return total / n;
}

// Changes its own copy, as img is passed by value. The weights add up to 1, so the result fits a
// byte: pure red becomes 76 and pure green 150.
shot::Image lightness(shot::Image img) {
  for (size_t i = 0; i < img.rgb.size(); i += 3) {
    auto y = static_cast<uint8_t>(
        std::lround(0.299 * img.rgb[i] + 0.587 * img.rgb[i + 1] + 0.114 * img.rgb[i + 2]));
    img.rgb[i] = img.rgb[i + 1] = img.rgb[i + 2] = y;
  }
  return img;
}

// Takes a picture the whole way: make_logo builds the files in memory, write_logo_files stores
// them in a temporary folder, logo_screen reads them back and render draws them. It uses EXPECT
// because the ASSERT macros return no value and so do not compile in a function that must return
// one.
shot::Image make_and_show(const shot::Image& picture, const pictool::MakeOptions& mo,
                          const pictool::ShowOptions& so) {
  tooltest::TempDir dir;
  std::vector<pictool::LogoFile> files;
  std::string error;
  EXPECT_TRUE(pictool::make_logo(picture, mo, files, error)) << error;
  EXPECT_TRUE(pictool::write_logo_files(dir.path(), files, error)) << error;
  shot::Screen screen;
  shot::Image shown;
  EXPECT_TRUE(pictool::logo_screen(dir.path(), so, screen, error)) << error;
  EXPECT_TRUE(shot::render(screen, shown, error)) << error;
  return shown;
}

TEST(PictoolLogo, MakeThenShowStaysCloseToThePicture) {
  using pictool::LogoKind;
  // Dithering trades one error for the other, hence two bounds: for EGA the plain one rises from
  // 26 to 34 while the blurred one falls from 16 to 8.
  struct Case {
    const char* what;
    LogoKind adapter;
    pictool::CgaLook cga;
    bool dither, reverse;
    double plain_bound, blurred_bound;
  } cases[] = {
      {"ega", LogoKind::ega, {}, false, false, 26, 16},
      {"ega dithered", LogoKind::ega, {}, true, false, 34, 8},
      {"ega reverse", LogoKind::ega, {}, false, true, 26, 16},
      {"cga mode 1", LogoKind::cga, {1, 1, 0}, false, false, 60, 42},
      {"cga mode 1 dithered", LogoKind::cga, {1, 1, 0}, true, false, 70, 30},
      {"cga mode 2 dithered", LogoKind::cga, {2, 1, 0}, true, false, 105, 20},
      {"cga mode 2 reverse", LogoKind::cga, {2, 1, 0}, false, true, 90, 85},
      {"mono", LogoKind::mono, {}, false, false, 40, 40},
      {"mono dithered", LogoKind::mono, {}, true, false, 60, 30},
  };
  auto picture = test_picture(400, 300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pictool::MakeOptions mo;
    mo.adapter = c.adapter;
    mo.cga = c.cga;
    mo.dither = c.dither;
    mo.reverse = c.reverse;
    pictool::ShowOptions so;
    so.cga = c.cga;
    so.reverse = c.reverse;
    auto shown = make_and_show(picture, mo, so);
    // The target is scaled by pictool's own resample to the size drawn, so that the error measured
    // comes from the colours and not from a different way of scaling.
    auto want = pictool::resample(picture, shown.width, shown.height);
    if (c.adapter == LogoKind::mono) want = lightness(want);  // no colours on a mono display
    EXPECT_LT(mean_error(shown, want), c.plain_bound);
    EXPECT_LT(blurred_error(shown, want), c.blurred_bound);
  }
}

TEST(PictoolLogo, PicturesInTheAdaptersOwnColoursComeBackExactly) {
  using pictool::LogoKind;
  std::vector<Rgb> ega_colours;
  for (int n : {0, 1, 2, 4, 7, 20, 36, 63, 9, 18, 27, 45, 54, 56, 62, 33})
    ega_colours.push_back(shot::ega_colour(n));
  struct Case {
    const char* what;
    LogoKind adapter;
    pictool::CgaLook cga;
    int w, h;
    std::vector<Rgb> colours;
  } cases[] = {
      {"ega, sixteen of the 64", LogoKind::ega, {}, 640, 350, ega_colours},
      {"cga mode 1",
       LogoKind::cga,
       {1, 1, 4},
       320,
       200,
       {shot::rgbi_colour(4), shot::rgbi_colour(3), shot::rgbi_colour(5), shot::rgbi_colour(7)}},
      {"cga mode 2", LogoKind::cga, {2, 1, 0}, 640, 200, {{0, 0, 0}, {255, 255, 255}}},
      // Pixel pairs one above the other share their colour: a cell cannot hold normal and bright.
      {"mono, at its 80x50 half cells",
       LogoKind::mono,
       {},
       80,
       50,
       {{0, 0, 0}, {0xAA, 0xAA, 0xAA}, {255, 255, 255}, {0xAA, 0xAA, 0xAA}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The sizes are those of each mode's own pixels, so nothing is lost by scaling down. At 80 x
    // 50 the colour index changes only at even y, which keeps the two halves of a mono cell alike.
    auto picture = pattern(c.w, c.h, c.colours);
    pictool::MakeOptions mo;
    mo.adapter = c.adapter;
    mo.cga = c.cga;
    pictool::ShowOptions so;
    so.cga = c.cga;
    auto shown = make_and_show(picture, mo, so);
    // An exact comparison works here: the total is a sum of whole numbers and is 0 only if no
    // channel differs.
    EXPECT_EQ(mean_error(shown, pictool::resample(picture, shown.width, shown.height)), 0.0);
  }
}

TEST(PictoolLogo, ReverseFilesShowComplementedWithoutTheSetting) {
  // Reverse video complements on the way to the screen: files made for it show attribute
  // 15 - i on a site without it.
  auto picture = pattern(640, 350, {{0, 0, 0}});
  pictool::MakeOptions mo;
  mo.adapter = pictool::LogoKind::ega;
  mo.reverse = true;
  pictool::ShowOptions so;  // reverse off
  auto shown = make_and_show(picture, mo, so);
  tooltest::TempDir dir;
  std::vector<pictool::LogoFile> files;
  std::string error;
  // make_and_show keeps its files to itself, so the logo is made again to look at its palette.
  // This relies on the same input giving the same files.
  ASSERT_TRUE(pictool::make_logo(picture, mo, files, error));
  ASSERT_EQ(files[0].name, "ELOGO.PAL");
  // Black takes i = 0, so the reversed files hold attribute 15 - 0 = 15 and the pixel shows the
  // colour in palette byte 15.
  EXPECT_EQ(shown.pixel(10, 10), shot::ega_colour(files[0].bytes[15]));
}

TEST(PictoolLogo, FileSetsAndSizes) {
  auto picture = test_picture(64, 48);
  struct Case {
    pictool::LogoKind adapter;
    std::vector<std::string> names;
  } cases[] = {
      {pictool::LogoKind::mono, {"MLOGO.BIN"}},
      {pictool::LogoKind::cga, {"CLOGO.BIN"}},
      {pictool::LogoKind::ega, {"ELOGO.PAL", "ELOGO.B", "ELOGO.G", "ELOGO.R", "ELOGO.I"}},
  };
  for (const auto& c : cases) {
    pictool::MakeOptions mo;
    mo.adapter = c.adapter;
    std::vector<pictool::LogoFile> files;
    std::string error;
    ASSERT_TRUE(pictool::make_logo(picture, mo, files, error)) << error;
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.name);
    EXPECT_EQ(names, c.names);
    // 80 * 25 cells of two bytes make 4000; this file is not packed, so its size is checked
    // directly.
    if (c.adapter == pictool::LogoKind::mono) {
      EXPECT_EQ(files[0].bytes.size(), 4000u);
    }
    // This file is packed, so its size is checked after decoding. The limit lies far above the
    // 16384 bytes expected, so that it does not hide a stream that expands too far.
    if (c.adapter == pictool::LogoKind::cga) {
      EXPECT_EQ(pc::picture::decode(files[0].bytes, 100000).size(), 16384u);
    }
    // The palette comes first, unpacked: 16 numbers below 64. The four planes after it are packed
    // and expand to 640 * 350 / 8 = 28000 bytes each.
    if (c.adapter == pictool::LogoKind::ega) {
      EXPECT_EQ(files[0].bytes.size(), 16u);
      for (uint8_t colour : files[0].bytes) EXPECT_LT(colour, 64);
      for (size_t k = 1; k < 5; ++k)
        EXPECT_EQ(pc::picture::decode(files[k].bytes, 100000).size(), 28000u);
    }
  }
}

TEST(PictoolLogo, PlaneTooBigForTheLauncherIsRefused) {
  // White dots placed so that every plane byte runs 10h 10h 20h 20h ...: each pair of 10h
  // costs six bytes, 70,000 in all, past what the launcher can read.
  shot::Image img;
  img.width = 640;
  img.height = 350;
  img.rgb.assign(640 * 350 * 3, 0);
  for (int y = 0; y < 350; ++y)
    for (int b = 0; b < 80; ++b) {
      // Pixel 3 of a byte is bit 4, or 10h, and pixel 2 is bit 5, or 20h. A pair of 20h packs into
      // four bytes, so each group of four plane bytes takes 6 + 4 = 10, and 28000 / 4 = 7000
      // groups make 70000.
      int x = b * 8 + (b % 4 < 2 ? 3 : 2);
      std::fill_n(img.rgb.begin() + (y * 640 + x) * 3, 3, 255);
    }
  pictool::MakeOptions mo;
  mo.adapter = pictool::LogoKind::ega;
  std::vector<pictool::LogoFile> files;
  std::string error;
  EXPECT_FALSE(pictool::make_logo(img, mo, files, error));
  EXPECT_NE(error.find("ELOGO.B: the picture packs into 70000 bytes, more than the 65535"),
            std::string::npos)
      << error;
}

// The tests below run the tool as a process of its own, so they also cover its options, exit codes
// and printed text.
std::string pictool_cmd() { return PICTOOL_PATH; }

TEST(PictoolCli, MakeShowDecodeEncode) {
  tooltest::TempDir dir;
  std::string error;
  ASSERT_TRUE(shot::save_png(test_picture(320, 200), dir.file("in.png"), error)) << error;
  std::string site = dir.file("site");
  ASSERT_EQ(mkdir(site.c_str(), 0755), 0);
  auto made = tooltest::run(pictool_cmd(), {"make", dir.file("in.png"), "--adapter", "cga",
                                            "--palette", "1", "--background", "0", site});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The background is printed before the palette, so --palette 1 --background 0 must give 0,1; the
  // two in the wrong order would give 1,0.
  EXPECT_NE(made.out.find("control file line 7 (logo colours): 0,1"), std::string::npos)
      << made.out;
  auto shown = tooltest::run(pictool_cmd(), {"show", site, dir.file("out.png"), "--mode", "1"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  shot::Image back;
  ASSERT_TRUE(shot::load_png(dir.file("out.png"), back, error)) << error;
  EXPECT_EQ(back.width, 320);
  EXPECT_LT(mean_error(back, test_picture(320, 200)), 60);

  auto decoded = tooltest::run(pictool_cmd(),
                               {"decode", site + "/CLOGO.BIN", dir.file("raw"), "--size", "16384"});
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_EQ(tooltest::slurp(dir.file("raw")).size(), 16384u);
  auto encoded = tooltest::run(pictool_cmd(), {"encode", dir.file("raw"), dir.file("again")});
  ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
  // Packing the unpacked file again must give back the same bytes, so make and encode have to pack
  // alike.
  EXPECT_EQ(tooltest::slurp(dir.file("again")), tooltest::slurp(site + "/CLOGO.BIN"));
}

TEST(PictoolCli, BadInputIsOneLineAndLeavesNoFile) {
  tooltest::TempDir dir;
  std::string site = dir.file("site");
  ASSERT_EQ(mkdir(site.c_str(), 0755), 0);
  tooltest::write(dir.file("fake.png"), "GIF89a not a png");
  // This stream lacks the high byte of its count. The complete one below expands to one byte and
  // five repeats, 6 in all, just past the --size 5 it is tried with. Its NUL is why the length is
  // given.
  tooltest::write(dir.file("cut.bin"), std::string("\x41\x10\x05", 3));
  tooltest::write(dir.file("ok.bin"), std::string("\x41\x10\x05\x00", 4));
  std::string mono = dir.file("mono"), ega = dir.file("ega");
  ASSERT_EQ(mkdir(mono.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(ega.c_str(), 0755), 0);
  tooltest::write(mono + "/MLOGO.BIN", std::string(3999, 'x'));
  tooltest::write(ega + "/ELOGO.PAL", std::string(15, '\0'));
  const std::string fifo = dir.file("pipe.bin"), huge = dir.file("huge.bin");
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so a tool that
  // opened it that way would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  tooltest::write(huge, "");
  // 64 MB is above both limits tested below, 48 MB for decode and 16 MB for encode.
  ASSERT_EQ(::truncate(huge.c_str(), 64L << 20), 0);  // sparse: NULs, stored as nothing
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string must_not_exist;
  } cases[] = {
      {{"make", dir.file("fake.png"), "--adapter", "ega", site},
       dir.file("fake.png") + ": not a PNG file",
       site + "/ELOGO.PAL"},
      {{"make", dir.file("none.png"), "--adapter", "ega", site},
       dir.file("none.png") + ": cannot open: No such file or directory",
       site + "/ELOGO.PAL"},
      {{"decode", dir.file("cut.bin"), dir.file("out")},
       dir.file("cut.bin") + ": the picture stream ends inside an item",
       dir.file("out")},
      {{"decode", dir.file("ok.bin"), dir.file("out"), "--size", "5"},
       dir.file("ok.bin") + ": the picture expands to 6 bytes, not 5",
       dir.file("out")},
      {{"show", mono, dir.file("m.png")},
       mono + "/MLOGO.BIN: 3999 bytes, not the 4000 of a text screen",
       dir.file("m.png")},
      {{"show", ega, dir.file("e.png")},
       ega + "/ELOGO.PAL: 15 bytes, not the 16 of a palette",
       dir.file("e.png")},
      {{"show", site, dir.file("s.png")}, site + ": no logo files", dir.file("s.png")},
      // Devices and FIFOs are refused at once; a file is read no further than its format holds.
      {{"decode", "/dev/zero", dir.file("out")}, "/dev/zero: not a regular file", dir.file("out")},
      {{"encode", fifo, dir.file("out")}, fifo + ": not a regular file", dir.file("out")},
      {{"make", "/dev/zero", "--adapter", "ega", site},
       "/dev/zero: not a regular file",
       site + "/ELOGO.PAL"},
      {{"decode", huge, dir.file("out")}, huge + ": more than 50331648 bytes", dir.file("out")},
      {{"encode", huge, dir.file("out")}, huge + ": more than 16777216 bytes", dir.file("out")},
  };
  // The cases share their folders and run in order: the show case on site expects no logo files,
  // so it depends on the make cases before it having left none.
  for (const auto& c : cases) {
    auto r = tooltest::run(pictool_cmd(), c.args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    // The whole error text is compared, so a second line or a missing line end fails too.
    EXPECT_EQ(r.err, "pictool: " + c.message + "\n");
    EXPECT_FALSE(tooltest::exists(c.must_not_exist)) << c.must_not_exist;
  }
  // A wrong command line ends with 2, bad input with 1. The picture is no PNG either, so the
  // missing option must be noticed first.
  auto usage = tooltest::run(pictool_cmd(), {"make", dir.file("fake.png"), site});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_NE(usage.err.find("--adapter"), std::string::npos);
}

TEST(PictoolCli, MakeReplacesAFileOfAnyCase) {
  // DOS finds names without regard to case: the new logo must replace the old file.
  tooltest::TempDir dir;
  std::string error;
  ASSERT_TRUE(shot::save_png(test_picture(80, 50), dir.file("in.png"), error));
  tooltest::write(dir.file("mlogo.bin"), std::string(4000, '\0'));
  auto r =
      tooltest::run(pictool_cmd(), {"make", dir.file("in.png"), "--adapter", "mono", dir.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The old lower-case name must remain, with no MLOGO.BIN beside it; on a case-sensitive file
  // system the two could exist together.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.png", "mlogo.bin"}));
  EXPECT_NE(tooltest::slurp(dir.file("mlogo.bin")), std::string(4000, '\0'));
}

}  // namespace
