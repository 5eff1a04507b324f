// chafa, loaded the first time the terminal console draws a picture. A session that stays in
// text modes never maps or relocates chafa, glib and pcre2: about 0.2 ms of every start.
#pragma once

#include <chafa.h>

#include <string>

#include "machine/library.h"

namespace host {

struct ChafaLib {
  PCSUITE_LIBRARY_FUNCTION(chafa_term_db_get_default);
  PCSUITE_LIBRARY_FUNCTION(chafa_term_db_detect);
  PCSUITE_LIBRARY_FUNCTION(chafa_term_info_have_seq);
  PCSUITE_LIBRARY_FUNCTION(chafa_term_info_unref);
  PCSUITE_LIBRARY_FUNCTION(chafa_symbol_map_new);
  PCSUITE_LIBRARY_FUNCTION(chafa_symbol_map_add_by_tags);
  PCSUITE_LIBRARY_FUNCTION(chafa_symbol_map_unref);
  PCSUITE_LIBRARY_FUNCTION(chafa_canvas_config_new);
  PCSUITE_LIBRARY_FUNCTION(chafa_canvas_config_set_canvas_mode);
  PCSUITE_LIBRARY_FUNCTION(chafa_canvas_config_set_pixel_mode);
  PCSUITE_LIBRARY_FUNCTION(chafa_canvas_config_set_geometry);
  PCSUITE_LIBRARY_FUNCTION(chafa_canvas_config_set_symbol_map);
  PCSUITE_LIBRARY_FUNCTION(chafa_canvas_config_set_cell_geometry);
  PCSUITE_LIBRARY_FUNCTION(chafa_canvas_config_unref);
  PCSUITE_LIBRARY_FUNCTION(chafa_canvas_new);
  PCSUITE_LIBRARY_FUNCTION(chafa_canvas_draw_all_pixels);
  PCSUITE_LIBRARY_FUNCTION(chafa_canvas_print);
  PCSUITE_LIBRARY_FUNCTION(chafa_canvas_unref);
  PCSUITE_LIBRARY_FUNCTION(g_string_free);  // glib's, through chafa's own dependencies
};

// The library, loaded on the first call (any thread); nullptr, with why in error, when it
// cannot be loaded or lacks a function. Loaded once, never unloaded.
const ChafaLib* chafa_lib(std::string& error);

}  // namespace host
