/*
 * Fills one shared ChafaLib with function pointers from the chafa library at run time and hands it
 * to callers, who reach chafa and glib's g_string_free through it.
 */
#include "chafa_lib.h"

namespace host {

const ChafaLib* chafa_lib(std::string& error) {
  // A function-local static is initialised once even when threads arrive together, so callers
  // share one table.
  static const machine::Loaded<ChafaLib> kLib("libchafa.so.0", [](auto& lib, ChafaLib& t) {
    // The chain stops at the first bind that gives false. A function added to ChafaLib needs its
    // own term here, or this step leaves it unbound.
    return PCSUITE_LIBRARY_BIND(lib, t, chafa_term_db_get_default) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_term_db_detect) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_term_info_have_seq) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_term_info_unref) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_symbol_map_new) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_symbol_map_add_by_tags) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_symbol_map_unref) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_canvas_config_new) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_canvas_config_set_canvas_mode) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_canvas_config_set_pixel_mode) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_canvas_config_set_geometry) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_canvas_config_set_symbol_map) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_canvas_config_set_cell_geometry) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_canvas_config_unref) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_canvas_new) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_canvas_draw_all_pixels) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_canvas_print) &&
           PCSUITE_LIBRARY_BIND(lib, t, chafa_canvas_unref) &&
           PCSUITE_LIBRARY_BIND(lib, t, g_string_free);
  });
  return kLib.get(error);
}

}  // namespace host
