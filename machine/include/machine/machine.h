// The virtual PC: one machine is one directory holding a memory image that every
// program running on that PC maps shared. All programs of the suite reach the PC
// (memory, ports, BIOS, DOS drives and files) through this API only.
//
// Nothing here throws; DOS-style calls report a DosError, BIOS-style calls a bool
// or nothing, exactly as the real services would.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/pc.h"
#include "machine/wait.h"

namespace machine {

class Dos;
class Keyboard;
class Memory;
class Mouse;
class Video;

struct DriveConfig {
  bool present = false;  // the letter exists on this machine
  // The host folder that is the drive's root; empty for a diskette drive without a diskette.
  std::string root;
};

// Fixed at boot.
struct Config {
  Adapter adapter = Adapter::vga;
  int diskettes =
      1;  // 1..4 diskette drives (equipment bits 7-6); A: and B: are the diskette letters
  std::array<DriveConfig, 26> drives{};  // index 0 = A:
  int boot_drive = 2;                    // current drive at boot, 0 = A:
  bool caps_lock = false, num_lock = false, scroll_lock = false;
  int year = 0, month = 0, day = 0;  // the machine's date; 0 = the host's local date at boot
  int memory_kb = 640;
  // Host folders searched for programs after the current directory.
  std::vector<std::string> program_path;
  std::string comspec = "C:\\COMMAND.COM";

  // A: a diskette drive with no diskette, C: a fixed disk whose root is the host's current
  // directory.
  static Config defaults();
};

// A machine booted, attached or powered off, and its parts handed out. What a program needs
// around it has a header of its own: the folder machines live in and the variable that names
// one (machine/directory.h), the program started ahead of its turn (machine/gate.h), the image
// page without room (machine/image_fault.h). A method marked "test seam" has no caller among
// the suite's programs: the tests look into the machine through it, so it stays.
class Machine {
 public:
  // Boots a new machine: a fresh directory (mode 0700) under $XDG_RUNTIME_DIR or the system
  // temp directory, the memory image laid out and initialised from cfg (vectors 0, BIOS data
  // area, blank text screen, DOS memory arena). Removes machine directories whose host died
  // first (remove_orphans, machine/directory.h). The returned machine owns the directory:
  // power_off() (or the destructor) removes it.
  static std::unique_ptr<Machine> boot(const Config& cfg, std::string& error);
  // What of a boot depends on no setting: the machine directory with its memory image made
  // (its room checked, and reserved where the file system can do so without writing it) and
  // mapped, not yet laid out. A host may make it on another thread while it reads its
  // settings, and boot with it; destroyed unused, it removes the directory. That boot removes
  // no orphans: the host calls remove_orphans() (machine/directory.h) once its programs are on
  // their way.
  class Blank {
   public:
    Blank(Blank&& other) noexcept;
    Blank& operator=(Blank&&) = delete;
    Blank(const Blank&) = delete;
    ~Blank();
    const std::string& error() const { return error_; }  // why it could not be made, or ""

   private:
    friend class Machine;
    Blank() = default;
    std::string dir_;
    void* base_ = nullptr;
    std::string error_;
  };
  static Blank make_blank();
  static std::unique_ptr<Machine> boot(const Config& cfg, std::string& error, Blank blank);
  // Maps an existing machine. Refuses a directory that is not ours or is open to others.
  static std::unique_ptr<Machine> attach(const std::string& dir, std::string& error);
  // attach() of the directory named by the environment variable kEnvVar (machine/directory.h).
  static std::unique_ptr<Machine> attach_from_env(std::string& error);

  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const std::string& directory() const;
  std::string socket_path() const;  // the screen-buffer service's socket in the machine directory
  // The host's printer socket in the machine directory (machine/printer_port.h).
  std::string printer_socket_path() const;
  bool is_owner() const;  // test seam

  // --- processes and power
  int host_pid() const;
  bool powered() const;
  // Ends the machine: stops its service, marks it off, and (owner only) removes the directory.
  void power_off();
  // Asks the screen-buffer service to end (SIGTERM) and returns at once, for a host whose
  // programs are done: the service's exit overlaps what the host puts away before it calls
  // power_off(), which waits for the service as ever.
  void end_service();

  // --- the parts
  Memory& memory() { return *memory_; }
  const Memory& memory() const { return *memory_; }
  Video& video() { return *video_; }
  const Video& video() const { return *video_; }
  Keyboard& keyboard() { return *keyboard_; }
  const Keyboard& keyboard() const { return *keyboard_; }
  Mouse& mouse() { return *mouse_; }
  const Mouse& mouse() const { return *mouse_; }
  Dos& dos() { return *dos_; }
  const Dos& dos() const { return *dos_; }

  struct State;  // the shared header at the start of the image file (layout in src/state.h)

 private:
  Machine() = default;
  struct Impl;
  void set_impl(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  Memory* memory_ = nullptr;
  Video* video_ = nullptr;
  Keyboard* keyboard_ = nullptr;
  Mouse* mouse_ = nullptr;
  Dos* dos_ = nullptr;
};

}  // namespace machine
