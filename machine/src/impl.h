// What one process keeps about the machine it has mapped: the directory, the board and the
// parts over it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "image.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "state.h"

namespace machine {

// The EGA and VGA planes behind A000h: writes reach every plane whose bit is set in the
// sequencer map mask, reads come from the plane in read map select (video.cpp).
class PlaneWindow final : public Memory::Window {
 public:
  explicit PlaneWindow(Image& image) : image_(image) {}
  uint8_t window_read(uint32_t offset) const override;
  void window_write(uint32_t offset, uint8_t v) override;

 private:
  Image& image_;
};

struct Machine::Impl {
  Impl(std::string directory, bool owns, uint8_t* file);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::string dir;
  bool owner = false;
  Image image;
  Memory memory;
  PlaneWindow planes;
  int service_ending = 0;  // the service sent SIGTERM by end_service(), for power_off to wait on
  Dos dos;
  // The bus's window onto the planes, where the adapter has them.
  void map_planes();

  static uint8_t* off_image();
};

// The palette the BIOS loads at boot and on every mode set.
constexpr std::array<uint8_t, 16> kDefaultPalette = {0,  1,  2,  3,  4,  5,  20, 7,
                                                     56, 57, 58, 59, 60, 61, 62, 63};

// A page of an image its file system has no room for ends the program that touches it with
// one line naming the folder (image_fault.cpp); every mapping of an image is watched so.
void watch_image(const void* base, const std::string& parent);
void unwatch_image(const void* base);
std::string image_full_message(const std::string& parent);

bool pid_alive(int pid);
// True when the process has PCMACHINE=dir in its environment (or when that cannot be read).
bool pid_of_machine(int pid, const std::string& dir);
void remove_tree(const std::string& path);

}  // namespace machine
