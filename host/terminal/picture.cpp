/*
 * Turns a frame's pixels into terminal output through chafa, as an image protocol or as character
 * art. The first draw loads the library and settles the pixel mode, colours and symbols, which
 * later draws reuse. Each draw then converts the frame to RGBA, prints it through a canvas of its
 * own and appends the result to out, replacing line breaks with cursor positions.
 */
#include "picture.h"

#include <unistd.h>

#include <cstdint>
#include <vector>

#include "chafa_lib.h"

namespace host {

struct PictureArt::Chafa {
  // A reference, so the library table must outlive this object: the destructor still calls through
  // it.
  const ChafaLib& lib;
  ChafaTermInfo* info = nullptr;
  ChafaPixelMode pixels = CHAFA_PIXEL_MODE_SYMBOLS;
  ChafaCanvasMode canvas = CHAFA_CANVAS_MODE_TRUECOLOR;
  ChafaSymbolMap* symbols = nullptr;

  Chafa(const ChafaLib& l, ColourDepth depth, bool utf8, bool images) : lib(l) {
    info = lib.chafa_term_db_detect(lib.chafa_term_db_get_default(), environ);
    // The first sequence the terminal has wins: kitty, then sixel, then iTerm2. With none of them,
    // pixels keeps its initial symbols mode.
    if (!images) pixels = CHAFA_PIXEL_MODE_SYMBOLS;
    else if (lib.chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
      pixels = CHAFA_PIXEL_MODE_KITTY;
    else if (lib.chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS))
      pixels = CHAFA_PIXEL_MODE_SIXELS;
    else if (lib.chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE))
      pixels = CHAFA_PIXEL_MODE_ITERM2;
    canvas = depth == ColourDepth::direct ? CHAFA_CANVAS_MODE_TRUECOLOR
             : depth == ColourDepth::c256 ? CHAFA_CANVAS_MODE_INDEXED_240
             : depth == ColourDepth::c16  ? CHAFA_CANVAS_MODE_INDEXED_16
             : depth == ColourDepth::c8   ? CHAFA_CANVAS_MODE_INDEXED_8
                                          : CHAFA_CANVAS_MODE_FGBG;
    symbols = lib.chafa_symbol_map_new();
    lib.chafa_symbol_map_add_by_tags(
        symbols, utf8
                     ? static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE)
                     : CHAFA_SYMBOL_TAG_ASCII);
  }
  ~Chafa() {
    lib.chafa_symbol_map_unref(symbols);
    lib.chafa_term_info_unref(info);
  }
  // A copy would unref the same symbol map and terminal info a second time.
  Chafa(const Chafa&) = delete;
  Chafa& operator=(const Chafa&) = delete;
};

PictureArt::PictureArt(ColourDepth depth, bool utf8, bool images)
    : depth_(depth), utf8_(utf8), images_(images) {}

// Defined here because unique_ptr can delete Chafa only where the type is complete.
PictureArt::~PictureArt() = default;

bool PictureArt::draw(const Frame& f, int w, int h, int top, int left, int cell_w, int cell_h,
                      std::string& out, std::string& why) {
  // After a failed load chafa_ stays null, so the next draw tries again.
  if (!chafa_) {
    const ChafaLib* lib = chafa_lib(why);
    if (lib == nullptr) return false;
    chafa_ = std::make_unique<Chafa>(*lib, depth_, utf8_, images_);
  }
  const ChafaLib& lib = chafa_->lib;
  std::vector<uint8_t> rgba(static_cast<size_t>(f.width * f.height) * 4);
  for (size_t i = 0; i < f.pixels.size(); ++i) {
    // The casts keep the low byte: 0x112233 becomes 0x11, 0x22, 0x33, then opaque alpha.
    rgba[i * 4] = static_cast<uint8_t>(f.pixels[i] >> 16);
    rgba[i * 4 + 1] = static_cast<uint8_t>(f.pixels[i] >> 8);
    rgba[i * 4 + 2] = static_cast<uint8_t>(f.pixels[i]);
    rgba[i * 4 + 3] = 255;
  }
  ChafaCanvasConfig* cfg = lib.chafa_canvas_config_new();
  lib.chafa_canvas_config_set_canvas_mode(cfg, chafa_->canvas);
  lib.chafa_canvas_config_set_pixel_mode(cfg, chafa_->pixels);
  lib.chafa_canvas_config_set_geometry(cfg, w, h);
  lib.chafa_canvas_config_set_symbol_map(cfg, chafa_->symbols);
  if (cell_w > 0 && cell_h > 0) lib.chafa_canvas_config_set_cell_geometry(cfg, cell_w, cell_h);
  ChafaCanvas* canvas = lib.chafa_canvas_new(cfg);
  lib.chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba.data(), f.width,
                                   f.height, f.width * 4);
  GString* gs = lib.chafa_canvas_print(canvas, chafa_->info);
  auto line_start = [&](int i) {
    return "\x1b[" + std::to_string(top + i + 1) + ";" + std::to_string(left + 1) + "H";
  };
  out += line_start(0);
  int line = 0;
  for (gsize i = 0; i < gs->len; ++i) {
    // In raw output mode a line feed would not return to the picture's left edge. With top 2 and
    // left 10, the second line starts with ESC[4;11H.
    if (gs->str[i] == '\n') out += "\x1b[0m" + line_start(++line);
    else out += gs->str[i];
  }
  out += "\x1b[0m";
  lib.g_string_free(gs, TRUE);
  lib.chafa_canvas_unref(canvas);
  lib.chafa_canvas_config_unref(cfg);
  return true;
}

}  // namespace host
