// The machine's screen to its consoles: the monitor thread's loop, and the list of consoles it
// shows each frame on, to which a console may be added or from which it may be taken while
// the machine runs.
#pragma once

#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "console.h"
#include "machine/machine.h"

namespace host {

class ConsoleList {
 public:
  // From now on c is shown every frame, and at once the last one shown, if any.
  void add(Console* c);
  // Once remove() returns, the monitor shows c nothing more: it may be destroyed.
  void remove(Console* c);
  void show(const Frame& f);
  void bell();

 private:
  std::mutex mu_;
  std::vector<Console*> consoles_;
  std::optional<Frame> last_;
};

// Shows every complete frame of m on consoles until stop is asked for (and the machine woken)
// or the machine is off: on a touch, unless the display is disabled (then the last frame
// stays until it is enabled again). A program touches the screen at every step of its
// drawing; once it waits for a key it has finished, so the frame is shown then, or one frame
// time after the frame before it at the latest: a change after a quiet frame time goes out at
// once, so pacing never holds back the first frame of a burst. Between changes it sleeps: a
// machine that waits for a key costs nothing.
void monitor(const machine::Machine& m, ConsoleList& consoles, const std::stop_token& stop);

}  // namespace host
