// cairo and fontconfig keep every font they have loaded, with its patterns, for the life of the
// process. They are freed when the tests end, so that LeakSanitizer reports only what the code
// under test lost.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

namespace {

class FontCaches : public testing::Environment {
 public:
  void TearDown() override {
    cairo_debug_reset_static_data();  // its fonts first: they hold fontconfig's patterns
    FcFini();
  }
};

// Registered before gtest's main runs the tests, which owns it from here.
[[maybe_unused]] testing::Environment* const kFontCaches =
    testing::AddGlobalTestEnvironment(new FontCaches);

}  // namespace
