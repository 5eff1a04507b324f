// Layout of the machine image file, shared by every process of one virtual PC.
// The numbers are part of the file format (another language may map the file), so they
// are pinned below; docs/machine.md describes the same layout.
#pragma once

#include <pthread.h>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "machine/machine.h"
#include "machine/mouse.h"

namespace machine {

inline constexpr char kImageMagic[8] = {'P', 'C', 'M', 'A', 'C', 'H', '1', '\0'};
inline constexpr uint32_t kImageVersion = 1;
inline constexpr uint32_t kStateSize = 0x20000;
inline constexpr uint32_t kImageOffset = kStateSize;
inline constexpr uint32_t kPlanesOffset = kImageOffset + kImageSize;
inline constexpr uint32_t kFileSize = kPlanesOffset + 4 * kPlaneSize;
inline constexpr size_t kRootMax = 4096;
inline constexpr size_t kCwdMax = 68;  // DOS keeps at most 63 characters plus NUL
inline constexpr size_t kEnvMax = 4096;
inline constexpr size_t kPathListMax = 8192;
inline constexpr size_t kProgramMax = 128;  // a DOS path of 67 and a name of 12, with room
inline constexpr size_t kProgramAt = 0x1C800;
inline constexpr const char* kImageName = "image";
inline constexpr std::string_view kDirPrefix = "pcmachine.";  // then mkdtemp's six characters
inline constexpr const char* kSocketName = "scrbuf.sock";

struct DriveState {
  uint8_t present;
  uint8_t fixed;
  uint8_t reserved[2];
  char cwd[kCwdMax];    // DOS form, capitals, no leading '\', "" at the root
  char root[kRootMax];  // absolute host folder; "" = no diskette
};
static_assert(offsetof(DriveState, cwd) == 4);
static_assert(offsetof(DriveState, root) == 72);
static_assert(sizeof(DriveState) == 4168);

// The video card as its ports left it; the sequencer and graphics indexes sit earlier in
// the header, where the first version of the layout put them.
struct VideoRegisters {
  uint8_t attr_index;     // attribute controller index (3C0h)
  uint8_t attr_flipflop;  // 0 = next 3C0h write is an index, 1 = data
  uint8_t status_toggle;  // next value of the retrace bits of 3DAh/3BAh
  uint8_t crtc_index;
  uint8_t palette[16];
  uint8_t seq[256];
  uint8_t gc[256];
  uint8_t attr[32];
  uint8_t crtc[256];
  uint8_t port_value[0x400];    // last value written to each port
  uint32_t port_writes[0x400];  // writes per port
};
static_assert(offsetof(VideoRegisters, palette) == 4);
static_assert(offsetof(VideoRegisters, port_writes) == 1844);
static_assert(sizeof(VideoRegisters) == 5940);

// A lock shared by every process of the machine: a robust, recursive, process-shared mutex
// (a holder that dies leaves it to the next taker), and how deep its holder is inside.
struct ImageLock {
  pthread_mutex_t mutex;
  uint32_t depth;  // changed by the holder only
  uint32_t reserved;
};
static_assert(sizeof(pthread_mutex_t) == 40);
static_assert(sizeof(ImageLock) == 48);

inline constexpr size_t kRegistersAt = 76;  // where the header places them
inline constexpr size_t kDrivesAt = 0x2000;

struct Machine::State {
  char magic[8];
  uint32_t version;
  uint32_t state_size;
  uint32_t image_offset;
  uint32_t planes_offset;
  uint32_t file_size;
  uint8_t adapter;
  uint8_t diskettes;
  uint8_t current_drive;
  uint8_t boot_drive;
  uint16_t memory_kb;
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t seq_index;  // last index written to 3C4h
  uint8_t gc_index;   // last index written to 3CEh
  int32_t host_pid;
  int32_t service_pid;
  uint32_t powered;       // 1 while the machine runs
  uint32_t change_count;  // futex word: bumped by touch()
  uint32_t beep_count;
  uint32_t kbd_seq;      // futex word: bumped on every key push and at power-off
  uint32_t kbd_waiting;  // a program waits for a key
  uint32_t int_lock;     // thread id holding "interrupts off", 0 = free (the lock: interrupts)
  uint32_t dos_lock;     // thread id inside the memory arena, 0 = free (the lock: arena)
  VideoRegisters regs;
  MouseState mouse;
  ImageLock interrupts;  // "interrupts off"; int_lock names its holder
  ImageLock arena;       // the memory arena; dos_lock names its holder
  uint8_t reserved1[kDrivesAt - (kRegistersAt + sizeof(VideoRegisters) + sizeof(MouseState) +
                                 2 * sizeof(ImageLock))];
  DriveState drives[26];
  uint8_t reserved2[kProgramAt - (0x2000 + 26 * sizeof(DriveState))];
  // The running program's DOS name, NUL-terminated; changed in the arena lock.
  char program[kProgramMax];
  uint8_t reserved3[0x1D000 - (kProgramAt + kProgramMax)];
  char env[kEnvMax];                // "NAME=value\0" ... "\0", as a DOS environment block
  char program_path[kPathListMax];  // host folders, each NUL-terminated, then an empty one
};

static_assert(offsetof(Machine::State, version) == 8);
static_assert(offsetof(Machine::State, state_size) == 12);
static_assert(offsetof(Machine::State, image_offset) == 16);
static_assert(offsetof(Machine::State, planes_offset) == 20);
static_assert(offsetof(Machine::State, file_size) == 24);
static_assert(offsetof(Machine::State, adapter) == 28);
static_assert(offsetof(Machine::State, diskettes) == 29);
static_assert(offsetof(Machine::State, current_drive) == 30);
static_assert(offsetof(Machine::State, boot_drive) == 31);
static_assert(offsetof(Machine::State, memory_kb) == 32);
static_assert(offsetof(Machine::State, year) == 34);
static_assert(offsetof(Machine::State, month) == 36);
static_assert(offsetof(Machine::State, day) == 37);
static_assert(offsetof(Machine::State, seq_index) == 38);
static_assert(offsetof(Machine::State, gc_index) == 39);
static_assert(offsetof(Machine::State, host_pid) == 40);
static_assert(offsetof(Machine::State, service_pid) == 44);
static_assert(offsetof(Machine::State, powered) == 48);
static_assert(offsetof(Machine::State, change_count) == 52);
static_assert(offsetof(Machine::State, beep_count) == 56);
static_assert(offsetof(Machine::State, kbd_seq) == 60);
static_assert(offsetof(Machine::State, kbd_waiting) == 64);
static_assert(offsetof(Machine::State, int_lock) == 68);
static_assert(offsetof(Machine::State, dos_lock) == 72);
static_assert(offsetof(Machine::State, regs) == kRegistersAt);
static_assert(offsetof(Machine::State, regs.attr_index) == 76);
static_assert(offsetof(Machine::State, regs.attr_flipflop) == 77);
static_assert(offsetof(Machine::State, regs.status_toggle) == 78);
static_assert(offsetof(Machine::State, regs.crtc_index) == 79);
static_assert(offsetof(Machine::State, regs.palette) == 80);
static_assert(offsetof(Machine::State, regs.seq) == 96);
static_assert(offsetof(Machine::State, regs.gc) == 352);
static_assert(offsetof(Machine::State, regs.attr) == 608);
static_assert(offsetof(Machine::State, regs.crtc) == 640);
static_assert(offsetof(Machine::State, regs.port_value) == 896);
static_assert(offsetof(Machine::State, regs.port_writes) == 1920);
static_assert(offsetof(Machine::State, mouse) == 6016);
static_assert(offsetof(Machine::State, interrupts) == 6080);
static_assert(offsetof(Machine::State, arena) == 6128);
static_assert(offsetof(Machine::State, drives) == kDrivesAt);
static_assert(kDrivesAt == 0x2000);
static_assert(offsetof(Machine::State, program) == kProgramAt);
static_assert(offsetof(Machine::State, env) == 0x1D000);
static_assert(offsetof(Machine::State, program_path) == 0x1E000);
static_assert(sizeof(Machine::State) == kStateSize);
static_assert(kFileSize == 0x160000);
static_assert(offsetof(MouseState, taken) == 4);
static_assert(offsetof(MouseState, active) == 8);
static_assert(offsetof(MouseState, placed) == 9);
static_assert(offsetof(MouseState, shown) == 10);
static_assert(offsetof(MouseState, buttons) == 12);
static_assert(offsetof(MouseState, column) == 14);
static_assert(offsetof(MouseState, row) == 15);
static_assert(offsetof(MouseState, x) == 16);
static_assert(offsetof(MouseState, y) == 18);
static_assert(offsetof(MouseState, presses) == 20);
static_assert(offsetof(MouseState, releases) == 26);
static_assert(offsetof(MouseState, press_x) == 32);
static_assert(offsetof(MouseState, press_y) == 38);
static_assert(offsetof(MouseState, release_x) == 44);
static_assert(offsetof(MouseState, release_y) == 50);
static_assert(offsetof(MouseState, wheel) == 56);
static_assert(offsetof(MouseState, wheel_x) == 58);
static_assert(offsetof(MouseState, wheel_y) == 60);
static_assert(sizeof(MouseState) == 64);

}  // namespace machine
