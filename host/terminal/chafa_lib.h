// chafa, loaded the first time the terminal console draws a picture. A session that stays in
// text modes never maps or relocates chafa, glib and pcre2: about 0.2 ms of every start.
#pragma once

#include <chafa.h>

#include <string>

namespace host {

struct ChafaLib {
  decltype(&chafa_term_db_get_default) term_db_get_default;
  decltype(&chafa_term_db_detect) term_db_detect;
  decltype(&chafa_term_info_have_seq) term_info_have_seq;
  decltype(&chafa_term_info_unref) term_info_unref;
  decltype(&chafa_symbol_map_new) symbol_map_new;
  decltype(&chafa_symbol_map_add_by_tags) symbol_map_add_by_tags;
  decltype(&chafa_symbol_map_unref) symbol_map_unref;
  decltype(&chafa_canvas_config_new) canvas_config_new;
  decltype(&chafa_canvas_config_set_canvas_mode) canvas_config_set_canvas_mode;
  decltype(&chafa_canvas_config_set_pixel_mode) canvas_config_set_pixel_mode;
  decltype(&chafa_canvas_config_set_geometry) canvas_config_set_geometry;
  decltype(&chafa_canvas_config_set_symbol_map) canvas_config_set_symbol_map;
  decltype(&chafa_canvas_config_set_cell_geometry) canvas_config_set_cell_geometry;
  decltype(&chafa_canvas_config_unref) canvas_config_unref;
  decltype(&chafa_canvas_new) canvas_new;
  decltype(&chafa_canvas_draw_all_pixels) canvas_draw_all_pixels;
  decltype(&chafa_canvas_print) canvas_print;
  decltype(&chafa_canvas_unref) canvas_unref;
  decltype(&g_string_free) string_free;  // glib's, through chafa's own dependencies
};

// The library, loaded on the first call (any thread); nullptr, with why in error, when it
// cannot be loaded or lacks a function. Loaded once, never unloaded.
const ChafaLib* chafa_lib(std::string& error);

}  // namespace host
