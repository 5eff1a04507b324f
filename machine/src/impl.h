// What one process keeps about the machine it has mapped: the directory, the board and the
// parts over it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "image.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/mouse.h"
#include "machine/video.h"
#include "state.h"

namespace machine {

struct Machine::Impl {
  Impl(std::string directory, bool owns, uint8_t* file);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::string dir;
  bool owner = false;
  Image image;
  Memory memory;
  Video video;
  Keyboard keyboard;
  Mouse mouse;
  int service_ending = 0;  // the service sent SIGTERM by end_service(), for power_off to wait on
  Dos dos;

  static uint8_t* off_image();
};

// A page of an image its file system has no room for ends the program that touches it with
// one line naming the folder (image_fault.cpp); every mapping of an image is watched so.
void watch_image(const void* base, const std::string& parent);
void unwatch_image(const void* base);
std::string image_full_message(const std::string& parent);

// The folder machines are made in, and the check a machine directory passes (directory.cpp).
std::string machine_parent();
bool dir_is_private(int dfd, std::string& error);

bool pid_alive(int pid);
// True when the process has PCMACHINE=dir in its environment (or when that cannot be read).
bool pid_of_machine(int pid, const std::string& dir);
void remove_tree(const std::string& path);

}  // namespace machine
