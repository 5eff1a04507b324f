// The machine's DOS: its drives over host folders, 8.3 names and paths, file searches, the
// memory arena, the environment and date, the command file a program hands to the
// interpreter, and the program that stays resident. A program reaches it as Machine::dos().
//
// Nothing here throws; the calls report a DosError as interrupt 21h would.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

struct Config;
struct Image;

// DOS error codes as interrupt 21h returns them.
enum class DosError : uint16_t {
  none = 0,
  invalid_function = 1,
  file_not_found = 2,
  path_not_found = 3,
  too_many_open_files = 4,
  access_denied = 5,
  invalid_handle = 6,
  arena_trashed = 7,        // memory control blocks overwritten
  insufficient_memory = 8,  // no free block is large enough
  invalid_block = 9,        // release of a segment that is not an allocated block
  invalid_drive = 15,
  no_more_files = 18,
  write_protected = 19,
  not_ready = 21,  // diskette drive without a diskette
  general_failure = 31,
  disk_full = 39,  // not a DOS 3 code; reported by writes that run out of space
};

// What DOS knows about one file found by a search, as stored in the 43-byte find area.
namespace findarea {
inline constexpr size_t kSize = 43;
inline constexpr size_t kAttr = 21;
inline constexpr size_t kTime = 22;
inline constexpr size_t kDate = 24;
inline constexpr size_t kSize32 = 26;
inline constexpr size_t kName = 30;
}  // namespace findarea

// 8.3 names: true when name is a valid DOS file name (up to 8 characters, optional '.' and up
// to 3, none of the characters DOS refuses).
bool valid_83(std::string_view name);
// The devices DOS names in every folder of every drive. A path that names one never reaches a
// host file: the run-time opens the device instead, resolve() refuses it, and a host file or
// folder of such a name is invisible (searches skip it, lookups do not find it).
enum class Device : uint8_t { none, console, nul, lpt1, lpt2, lpt3, com1, com2 };
// The device a DOS path names: its last name, whatever its extension and folder, one of CON,
// PRN (LPT1), AUX (COM1), NUL, LPT1 to LPT3, COM1 and COM2, in any case and with or without a
// colon ("lpt1:", "C:\TEMP\NUL.TXT"); and CONS:, with its colon, the suite's console. "CONS"
// alone, like "CONSOLE", is a file.
Device device_of(std::string_view dos_path);
// A name (no path) DOS takes for a device: CON, NUL.TXT, lpt1.
bool device_name(std::string_view name);

// DOS wildcard match of an 8.3 name against a pattern with '*' and '?', as DOS does it
// (name and extension matched separately; "*.*" matches every name, "*" names without extension).
bool match_83(std::string_view pattern, std::string_view name);

// Its state is the drive table, the current drive, the date, the environment block and the
// program path in the image's header, the memory arena from segment 0800h, and the command
// file in the machine directory. What this process keeps besides (the searches in progress,
// the host folders' names it has read) belongs to this object, never to a static.
class Dos {
 public:
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // --- drives
  int drive_count() const;             // LASTDRIVE: highest existing letter + 1; test seam
  int current_drive() const;           // int 21h AH=19h, 0 = A:
  void select_drive(int drive);        // int 21h AH=0Eh; an invalid drive is ignored
  bool drive_exists(int drive) const;  // 0 = A:
  bool drive_fixed(int drive) const;   // test seam
  // int 21h AH=1Ch: drive 0 = current, 1 = A:. media F8h fixed, F0h diskette.
  DosError drive_data(int drive, uint8_t& media) const;
  DosError change_directory(std::string_view dos_path);  // int 21h AH=3Bh
  // AH=47h: drive 0 = current; no leading '\'. Answers from the drive table without reading the
  // drive, so an empty diskette drive still reports its directory.
  DosError current_directory(int drive, std::string& path) const;
  DosError free_space(int drive, uint32_t& free_bytes, uint32_t& total_bytes) const;

  // --- files
  // Resolves a DOS path (drive prefix, '\' or '/', '.', '..'; names matched without regard to
  // case against valid 8.3 host names) to a host path. The path never leaves the drive's root.
  // With must_exist false the last component may be missing (to create a file); its host
  // name is then the DOS name in capitals.
  DosError resolve(std::string_view dos_path, std::string& host_path, bool must_exist) const;
  // Finds a program: NAME.COM, NAME.EXE, NAME.BAT in the current directory of the current
  // drive, then along the program path (also plain lower-case host executables there).
  // A name with an extension or a path is looked up as given. Empty when not found.
  std::string find_program(std::string_view name, std::string* found_ext = nullptr) const;
  DosError set_file_time(std::string_view dos_path, uint16_t date, uint16_t time);

  // int 21h AH=4Eh/4Fh: fills the 43-byte find area (attribute, packed time and date of the
  // modification time in local time, size low word first, NUL-terminated 8.3 name in capitals).
  // Files are yielded in name order. A diskette drive without a diskette gives not_ready.
  // "." and ".." are never reported. A copy of an area continues the same search; an area that
  // names no live search gives no_more_files. An area shorter than 43 bytes: invalid_function.
  DosError find_first(std::string_view path, uint8_t attributes, std::span<uint8_t> area);
  DosError find_next(std::span<uint8_t> area);

  // --- memory arena (memory control blocks in conventional memory)
  DosError allocate(uint16_t paragraphs, uint16_t& segment);  // int 21h AH=48h
  DosError release(uint16_t segment);                         // int 21h AH=49h
  uint16_t block_paragraphs(uint16_t segment) const;          // size in the block's MCB; test seam

  // --- environment and date
  std::string environment(std::string_view name) const;  // COMSPEC, PATH; "" when unset
  // SET name=value for the whole machine; an empty value removes the name. Names are kept in
  // capitals. False when the environment block (4 KB) has no room left.
  bool set_environment(std::string_view name, std::string_view value);  // test seam
  void date(int& year, int& month, int& day) const;                     // int 21h AH=2Ah
  std::vector<std::string> program_path() const;

  // --- the command file a program hands to the interpreter (EXEC.BAT)
  // Machines that share a site folder write the same command file there; each runs the text
  // its own program wrote, whatever another machine wrote over the file since. The program
  // leaves the file's host path and text here (in the machine directory) once the file is
  // written; the interpreter, about to run a command file of that host path, takes the text
  // instead of reading the file. Starting a program drops what was left, so a text never
  // outlives the command line that its program queued. False with errno when it cannot be
  // kept (the interpreter then reads the file).
  bool leave_command_file(std::string_view host_path, std::string_view text);
  std::optional<std::string> take_command_file(std::string_view host_path);
  void drop_command_file();

  // --- the program running, by its DOS name ("C:\\LEDGER\\LEDGER.EXE"): the interpreter sets it
  // when it starts a program and a program that chains to another sets the one it becomes, so
  // that it names the innermost program, whoever started it. A name longer than the record
  // keeps its last characters (the program's own name). Empty before the first program.
  void set_program(std::string_view dos_name);
  std::string program() const;
  // How a program that find_program found as host_path (its extension found_ext) is named on
  // the machine: the full DOS path when it lies on a drive ("START" in C:\ is "C:\START.EXE"),
  // the name as asked with its extension when it was found along the program path.
  std::string program_name(std::string_view name, std::string_view found_ext,
                           const std::string& host_path) const;

  // --- the resident program (int 21h AH=31h keeps a program's memory when it ends): here a
  // process of the host that outlives its start, the screen-buffer service. Power-off ends it.
  void set_resident_pid(int pid);
  int resident_pid() const;  // 0 when none

  // --- a machine booted ahead of its run (the host's spare, its service already resident)
  // is given that run's site: the drives and their roots, the boot drive (current now, every
  // drive at its root), the date and the program path, as a boot from cfg would set them.
  // The memory arena, the resident program and the environment block stay as they are. False
  // with a message (and nothing changed) for a drive whose root is no folder.
  bool take_site(const Config& cfg, std::string& error);

 private:
  friend class Machine;
  struct Kept;  // what this process keeps: the searches in progress, the folders' names read
  // What a boot writes of DOS, checked against the host before the image is touched: the
  // drives' roots as real paths, the environment block and the program path list.
  struct Layout {
    std::array<std::string, 26> roots;
    std::string environment;
    std::string program_path;
  };

  Dos(Image& image, const std::string& machine_dir);
  static bool plan(const Config& cfg, Layout& layout, std::string& error);
  void set_up(const Config& cfg, const Layout& layout);
  // The arena's lock, on a fresh image and on the blank pages a power-off leaves in its place.
  void set_up_lock();
  int take_resident_pid();  // for power-off: the pid, and none any more

  Image& image_;
  const std::string& dir_;
  std::unique_ptr<Kept> kept_;
};

}  // namespace machine
