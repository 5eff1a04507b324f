// Pages as PDF through cairo's PDF surface: it embeds the subset of the font each page uses
// and the text's Unicode, so a reader can search and copy what was printed.
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "machine/cp437.h"
#include "machine/library.h"
#include "printing/convert.h"

namespace printing {
namespace {

constexpr double kPointsPerInch = 72;
constexpr double kPointsPerUnit = kPointsPerInch / kUnitsPerInch;
constexpr double kLinePoints = kPointsPerInch / kLinesPerInch;
constexpr double kMarginPoints = kPointsPerInch / 2;
// A monospaced face with every glyph of code page 437 (box drawing and blocks included).
constexpr const char* kFamily = "DejaVu Sans Mono";

// cairo, loaded at the first PDF (machine/library.h).
struct Cairo {
  PCSUITE_LIBRARY_FUNCTION(cairo_create);
  PCSUITE_LIBRARY_FUNCTION(cairo_debug_reset_static_data);
  PCSUITE_LIBRARY_FUNCTION(cairo_destroy);
  PCSUITE_LIBRARY_FUNCTION(cairo_font_face_destroy);
  PCSUITE_LIBRARY_FUNCTION(cairo_font_options_create);
  PCSUITE_LIBRARY_FUNCTION(cairo_font_options_destroy);
  PCSUITE_LIBRARY_FUNCTION(cairo_font_options_set_hint_metrics);
  PCSUITE_LIBRARY_FUNCTION(cairo_glyph_free);
  PCSUITE_LIBRARY_FUNCTION(cairo_matrix_init_identity);
  PCSUITE_LIBRARY_FUNCTION(cairo_matrix_init_scale);
  PCSUITE_LIBRARY_FUNCTION(cairo_pdf_surface_create_for_stream);
  PCSUITE_LIBRARY_FUNCTION(cairo_pdf_surface_set_metadata);
  PCSUITE_LIBRARY_FUNCTION(cairo_scaled_font_create);
  PCSUITE_LIBRARY_FUNCTION(cairo_scaled_font_destroy);
  PCSUITE_LIBRARY_FUNCTION(cairo_scaled_font_extents);
  PCSUITE_LIBRARY_FUNCTION(cairo_scaled_font_text_extents);
  PCSUITE_LIBRARY_FUNCTION(cairo_scaled_font_text_to_glyphs);
  PCSUITE_LIBRARY_FUNCTION(cairo_set_scaled_font);
  PCSUITE_LIBRARY_FUNCTION(cairo_set_source_rgb);
  PCSUITE_LIBRARY_FUNCTION(cairo_show_page);
  PCSUITE_LIBRARY_FUNCTION(cairo_show_text_glyphs);
  PCSUITE_LIBRARY_FUNCTION(cairo_status_to_string);
  PCSUITE_LIBRARY_FUNCTION(cairo_surface_destroy);
  PCSUITE_LIBRARY_FUNCTION(cairo_surface_finish);
  PCSUITE_LIBRARY_FUNCTION(cairo_surface_status);
  PCSUITE_LIBRARY_FUNCTION(cairo_text_cluster_free);
  PCSUITE_LIBRARY_FUNCTION(cairo_toy_font_face_create);
};

const Cairo* cairo(std::string& error) {
  static const machine::Loaded<Cairo> kLib("libcairo.so.2", [](auto& lib, Cairo& t) {
    return PCSUITE_LIBRARY_BIND(lib, t, cairo_create) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_debug_reset_static_data) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_destroy) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_font_face_destroy) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_font_options_create) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_font_options_destroy) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_font_options_set_hint_metrics) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_glyph_free) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_matrix_init_identity) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_matrix_init_scale) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_pdf_surface_create_for_stream) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_pdf_surface_set_metadata) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_scaled_font_create) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_scaled_font_destroy) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_scaled_font_extents) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_scaled_font_text_extents) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_scaled_font_text_to_glyphs) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_set_scaled_font) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_set_source_rgb) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_show_page) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_show_text_glyphs) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_status_to_string) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_surface_destroy) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_surface_finish) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_surface_status) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_text_cluster_free) &&
           PCSUITE_LIBRARY_BIND(lib, t, cairo_toy_font_face_create);
  });
  return kLib.get(error);
}

struct SurfaceFree {
  const Cairo* lib = nullptr;
  void operator()(cairo_surface_t* s) const { lib->cairo_surface_destroy(s); }
};
struct ContextFree {
  const Cairo* lib = nullptr;
  void operator()(cairo_t* cr) const { lib->cairo_destroy(cr); }
};
struct FaceFree {
  const Cairo* lib = nullptr;
  void operator()(cairo_font_face_t* f) const { lib->cairo_font_face_destroy(f); }
};
struct ScaledFree {
  const Cairo* lib = nullptr;
  void operator()(cairo_scaled_font_t* f) const { lib->cairo_scaled_font_destroy(f); }
};
using Scaled = std::unique_ptr<cairo_scaled_font_t, ScaledFree>;

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The face scaled so that one character is exactly its pitch wide and one line tall, so that
// box-drawing characters of successive lines meet as they did on screen.
Scaled scaled_font(const Cairo* lib, cairo_font_face_t* face, int pitch_units, double& baseline) {
  cairo_matrix_t unit;
  lib->cairo_matrix_init_identity(&unit);
  cairo_font_options_t* options = lib->cairo_font_options_create();
  lib->cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  Scaled one(lib->cairo_scaled_font_create(face, &unit, &unit, options), ScaledFree{lib});
  cairo_font_extents_t fe;
  cairo_text_extents_t te;
  lib->cairo_scaled_font_extents(one.get(), &fe);
  lib->cairo_scaled_font_text_extents(one.get(), "M", &te);
  const double advance = te.x_advance > 0 ? te.x_advance : 0.6;
  const double height = fe.ascent + fe.descent > 0 ? fe.ascent + fe.descent : 1.2;
  cairo_matrix_t m;
  lib->cairo_matrix_init_scale(&m, pitch_units * kPointsPerUnit / advance, kLinePoints / height);
  baseline = fe.ascent * kLinePoints / height;
  Scaled s(lib->cairo_scaled_font_create(face, &m, &unit, options), ScaledFree{lib});
  lib->cairo_font_options_destroy(options);
  return s;
}

struct Style {
  Scaled font;
  double baseline = 0;
};

void show_run(const Cairo* lib, cairo_t* cr, const Style& style,
              const std::vector<const Glyph*>& run, double left, double top) {
  std::string utf8;
  for (const Glyph* g : run) machine::append_utf8(utf8, g->ch);
  cairo_glyph_t* glyphs = nullptr;
  int count = 0;
  cairo_text_cluster_t* clusters = nullptr;
  int cluster_count = 0;
  cairo_text_cluster_flags_t flags{};
  const double y = top + style.baseline;
  if (lib->cairo_scaled_font_text_to_glyphs(
          style.font.get(), left + run.front()->x * kPointsPerUnit, y, utf8.data(),
          static_cast<int>(utf8.size()), &glyphs, &count, &clusters, &cluster_count,
          &flags) != CAIRO_STATUS_SUCCESS)
    return;
  // One glyph a character: each goes to its place on the printer's grid, whatever the face's
  // own advance (a fallback face may not be monospaced).
  if (static_cast<std::size_t>(count) == run.size()) {
    for (std::size_t k = 0; k < run.size(); ++k) glyphs[k].x = left + run[k]->x * kPointsPerUnit;
  }
  lib->cairo_set_scaled_font(cr, style.font.get());
  lib->cairo_show_text_glyphs(cr, utf8.data(), static_cast<int>(utf8.size()), glyphs, count,
                              clusters, cluster_count, flags);
  lib->cairo_glyph_free(glyphs);
  lib->cairo_text_cluster_free(clusters);
}

// cairo keeps the fonts it has loaded, and fontconfig its configuration and the fonts'
// patterns, for as long as the process runs. They are given back at its end, so that a leak
// checker sees only what was lost: at exit, once no PDF is being drawn. One asked for after
// that waits for the process to end. A drawing that does not end soon (or a lock held by a
// thread that a fork left behind) leaves them where they are, for freeing them under it would
// crash.
std::shared_timed_mutex& drawing() {
  static auto* const kDrawing = new std::shared_timed_mutex;  // there for the exit's handlers
  return *kDrawing;
}

// fontconfig, which cairo has loaded by the time its fonts are given back.
struct Fontconfig {
  PCSUITE_LIBRARY_FUNCTION(FcFini);
};

const Fontconfig* fontconfig(std::string& error) {
  static const machine::Loaded<Fontconfig> kLib("libfontconfig.so.1", [](auto& lib, Fontconfig& t) {
    return PCSUITE_LIBRARY_BIND(lib, t, FcFini);
  });
  return kLib.get(error);
}

// Registered once both are loaded, so that they are there when it runs.
void release_fonts() {
  using namespace std::chrono_literals;
  std::string error;
  const Cairo* lib = cairo(error);
  const Fontconfig* fc = fontconfig(error);
  if (lib == nullptr || fc == nullptr) return;
  if (!drawing().try_lock_for(2s)) return;  // for good: nothing is drawn after this
  lib->cairo_debug_reset_static_data();     // its fonts first: they hold fontconfig's patterns
  fc->FcFini();
}

}  // namespace

Paper locale_paper() {
  locale_t loc = ::newlocale(LC_PAPER_MASK, "", nullptr);
  if (loc == nullptr) return kA4;
  // glibc gives the paper's size in millimetres as the word of the answer.
  const auto word = [&](nl_item item) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(::nl_langinfo_l(item, loc)));
  };
  const unsigned width = word(_NL_PAPER_WIDTH);
  const unsigned height = word(_NL_PAPER_HEIGHT);
  ::freelocale(loc);
  if (width == 216 && height == 279) return kLetter;
  if (width == 210 && height == 297) return kA4;
  if (width < 50 || height < 50 || width > 2000 || height > 2000) return kA4;
  return {width * kPointsPerInch / 25.4, height * kPointsPerInch / 25.4};
}

int lines_per_page(Paper paper) {
  return std::max(1,
                  static_cast<int>(std::floor((paper.height - 2 * kMarginPoints) / kLinePoints)));
}

bool to_pdf(const Document& doc, Paper paper, const PdfInfo& info, std::string& pdf,
            std::string& error) {
  pdf.clear();
  const Cairo* lib = cairo(error);
  if (lib == nullptr) {
    error = "cannot make the PDF: " + error;
    return false;
  }
  static const bool kReleasedAtExit = [] {
    std::string unused;  // without fontconfig its fonts stay: nothing to report for a PDF
    return fontconfig(unused) != nullptr && std::atexit(release_fonts) == 0;
  }();
  (void)kReleasedAtExit;
  const std::shared_lock drawn(drawing());
  const std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
      lib->cairo_pdf_surface_create_for_stream(append, &pdf, paper.width, paper.height),
      SurfaceFree{lib});
  lib->cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, info.title.c_str());
  lib->cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_AUTHOR,
                                      info.author.c_str());
  lib->cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "pcsuite");
  const std::unique_ptr<cairo_t, ContextFree> cr(lib->cairo_create(surface.get()),
                                                 ContextFree{lib});
  lib->cairo_set_source_rgb(cr.get(), 0, 0, 0);

  const std::unique_ptr<cairo_font_face_t, FaceFree> regular(
      lib->cairo_toy_font_face_create(kFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL),
      FaceFree{lib});
  const std::unique_ptr<cairo_font_face_t, FaceFree> bold(
      lib->cairo_toy_font_face_create(kFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD),
      FaceFree{lib});
  Style styles[2][2];  // [bold][condensed]
  for (int b = 0; b < 2; ++b) {
    for (int c = 0; c < 2; ++c) {
      Style& s = styles[b][c];
      s.font = scaled_font(lib, b ? bold.get() : regular.get(), c ? kCondensedUnits : kPicaUnits,
                           s.baseline);
    }
  }
  const double left = std::max(0.0, (paper.width - kCarriageUnits * kPointsPerUnit) / 2);

  for (const Page& page : doc.pages) {
    for (std::size_t n = 0; n < page.lines.size(); ++n) {
      const double top = kMarginPoints + static_cast<double>(n) * kLinePoints;
      const Line& line = page.lines[n];
      // Runs of one style whose characters follow each other are drawn together.
      std::vector<const Glyph*> run;
      for (std::size_t k = 0; k <= line.size(); ++k) {
        const Glyph* g = k < line.size() ? &line[k] : nullptr;
        if (!run.empty()) {
          const Glyph& last = *run.back();
          const int pitch = last.condensed ? kCondensedUnits : kPicaUnits;
          if (g == nullptr || g->bold != last.bold || g->condensed != last.condensed ||
              g->x != last.x + pitch) {
            show_run(lib, cr.get(), styles[last.bold ? 1 : 0][last.condensed ? 1 : 0], run, left,
                     top);
            run.clear();
          }
        }
        if (g != nullptr) run.push_back(g);
      }
    }
    lib->cairo_show_page(cr.get());
  }
  lib->cairo_surface_finish(surface.get());
  const cairo_status_t status = lib->cairo_surface_status(surface.get());
  if (status != CAIRO_STATUS_SUCCESS) {
    error = std::string("cannot make the PDF: ") + lib->cairo_status_to_string(status);
    pdf.clear();
    return false;
  }
  return true;
}

}  // namespace printing
