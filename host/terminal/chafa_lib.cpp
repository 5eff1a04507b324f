#include "chafa_lib.h"

#include <dlfcn.h>

namespace host {

namespace {

struct Loaded {
  ChafaLib lib{};
  bool ok = false;
  std::string error;
};

template <typename F>
bool bind(void* handle, const char* name, F& fn, std::string& error) {
  void* p = ::dlsym(handle, name);
  if (p == nullptr) {
    error = std::string("libchafa.so.0 has no ") + name;
    return false;
  }
  fn = reinterpret_cast<F>(p);
  return true;
}

Loaded load() {
  Loaded l;
  void* h = ::dlopen("libchafa.so.0", RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why = ::dlerror();
    l.error = why != nullptr ? why : "libchafa.so.0 cannot be loaded";
    return l;
  }
  ChafaLib& c = l.lib;
  l.ok = bind(h, "chafa_term_db_get_default", c.term_db_get_default, l.error) &&
         bind(h, "chafa_term_db_detect", c.term_db_detect, l.error) &&
         bind(h, "chafa_term_info_have_seq", c.term_info_have_seq, l.error) &&
         bind(h, "chafa_term_info_unref", c.term_info_unref, l.error) &&
         bind(h, "chafa_symbol_map_new", c.symbol_map_new, l.error) &&
         bind(h, "chafa_symbol_map_add_by_tags", c.symbol_map_add_by_tags, l.error) &&
         bind(h, "chafa_symbol_map_unref", c.symbol_map_unref, l.error) &&
         bind(h, "chafa_canvas_config_new", c.canvas_config_new, l.error) &&
         bind(h, "chafa_canvas_config_set_canvas_mode", c.canvas_config_set_canvas_mode, l.error) &&
         bind(h, "chafa_canvas_config_set_pixel_mode", c.canvas_config_set_pixel_mode, l.error) &&
         bind(h, "chafa_canvas_config_set_geometry", c.canvas_config_set_geometry, l.error) &&
         bind(h, "chafa_canvas_config_set_symbol_map", c.canvas_config_set_symbol_map, l.error) &&
         bind(h, "chafa_canvas_config_set_cell_geometry", c.canvas_config_set_cell_geometry,
              l.error) &&
         bind(h, "chafa_canvas_config_unref", c.canvas_config_unref, l.error) &&
         bind(h, "chafa_canvas_new", c.canvas_new, l.error) &&
         bind(h, "chafa_canvas_draw_all_pixels", c.canvas_draw_all_pixels, l.error) &&
         bind(h, "chafa_canvas_print", c.canvas_print, l.error) &&
         bind(h, "chafa_canvas_unref", c.canvas_unref, l.error) &&
         bind(h, "g_string_free", c.string_free, l.error);
  return l;
}

}  // namespace

const ChafaLib* chafa_lib(std::string& error) {
  static const Loaded kLoaded = load();
  if (!kLoaded.ok) error = kLoaded.error;
  return kLoaded.ok ? &kLoaded.lib : nullptr;
}

}  // namespace host
