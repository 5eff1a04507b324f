// A tmux server of its own for a test: a real terminal emulator to run pchost in and read back.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// What `sh -c cmd` writes on its standard output.
std::string shell(const std::string& cmd);

bool have_tmux();

class Tmux {
 public:
  // The server's socket name is made unique by the test process's pid, the name and a count.
  explicit Tmux(const std::string& name);
  ~Tmux();  // kills the server and everything in it
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // A tmux command line (arguments after "tmux"); its output and errors.
  std::string run(const std::string& args) const;
  // The pane of session "t", with its SGR sequences when colours.
  std::string capture(bool colours = false) const;
  // A format of session "t", such as "#{cursor_x}", without the newline.
  std::string display(const std::string& format) const;
  // Waits for pred: the pane is drawn asynchronously. The limit only bounds a failing wait,
  // so it is generous: a loaded machine under the sanitizers can take seconds to draw.
  static bool wait_for(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool shows(const std::string& text) const;

 private:
  std::string base_;
};

}  // namespace testsupport
