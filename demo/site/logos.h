// The demo site's start-up logo as one picture; pictool turns it into each adapter's files.
#pragma once

#include "shot/shot.h"

namespace demo {

// 640x350, the EGA's screen, so the EGA logo keeps every pixel.
shot::Image draw_logo();

}  // namespace demo
