/*
 * Keeps a virtual PC in one memory-mapped file, shared by the process that boots it and the
 * processes that attach to it. boot checks the configuration, creates a private folder, fills the
 * image and writes its magic last; attach maps the same file and refuses it without that magic.
 * Writes to memory, ports and the console change the mapped bytes and set a dirty flag, which
 * touch turns into one step of change_count. Waiters sleep on futex words inside the image, and
 * power_off clears powered before it moves those words. The owner then removes the folder.
 */
#include "machine/machine.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <elf.h>
#include <filesystem>
#include <thread>

#include "impl.h"
#include "machine/fd.h"
#include "machine/replace.h"
#include "state.h"

namespace machine {

namespace {

constexpr std::array<uint8_t, 16> kDefaultPalette = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// Gives atomic access to plain fields of the mapped image, so that threads and processes sharing
// the pages can load, exchange and add without a lock.
template <typename T>
std::atomic_ref<T> at(T& v) {
  return std::atomic_ref<T>(v);
}

uint32_t tid() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

// Reads errno, so it has to run before any clean-up that may change it; boot therefore builds its
// message first and calls remove_tree after.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Cuts a source that is too long and always ends it with a NUL. cap must be at least 1, since cap
// - 1 would wrap round at 0.
void copy_cstr(char* dst, size_t cap, std::string_view src) {
  const size_t n = std::min(src.size(), cap - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// A shared folder in memory that anyone may write: sticky, so nobody can move a machine
// directory of ours away, and with room to spare for an image.
bool usable_memory_folder(const char* path) {
  struct stat sb {};
  struct statfs fs {};
  struct statvfs vfs {};
  // The space test asks for sixteen images, 16 x 1,441,792 = 23,068,672 bytes, counted in the
  // blocks an unprivileged user may take.
  return ::stat(path, &sb) == 0 && S_ISDIR(sb.st_mode) && (sb.st_mode & S_ISVTX) != 0 &&
         ::access(path, W_OK | X_OK) == 0 && ::statfs(path, &fs) == 0 && fs.f_type == TMPFS_MAGIC &&
         ::statvfs(path, &vfs) == 0 &&
         static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize >= 16u * kFileSize;
}

// The run-time directory; else the temporary directory the user named; else /dev/shm, so that
// the image is memory and not a disk file the kernel writes back; else the temporary directory.
std::string machine_parent() {
  // A relative path is passed over: the folder name is handed on to other processes, whose working
  // directory may differ.
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x != nullptr && x[0] == '/') {
    struct stat sb {};
    if (::stat(x, &sb) == 0 && S_ISDIR(sb.st_mode) && ::access(x, W_OK | X_OK) == 0) return x;
  }
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. A TMPDIR with a value skips /dev/shm even when that has room,
  // because the user's choice comes first.
  if ((tmpdir == nullptr || tmpdir[0] == '\0') && usable_memory_folder("/dev/shm")) return "/dev/shm";
  std::error_code ec;
  auto t = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : t.string();
}

// A machine directory must be ours and closed to everybody else.
bool dir_is_private(int dfd, std::string& error) {
  struct stat sb {};
  if (::fstat(dfd, &sb) != 0) {
    error = errno_text("machine directory");
    return false;
  }
  if (!S_ISDIR(sb.st_mode)) {
    error = "machine directory is not a directory";
    return false;
  }
  if (sb.st_uid != ::geteuid()) {
    error = "machine directory belongs to another user";
    return false;
  }
  // A single permission bit for group or others is enough to refuse: mode 0700 passes, 0710 and
  // 0701 do not.
  if ((sb.st_mode & 077) != 0) {
    error = "machine directory is open to other users";
    return false;
  }
  return true;
}

// How long a folder without a complete image is left alone, since another process may be in the
// middle of boot. With a modification time of 1000 it counts as stale from 1061 on.
constexpr long kHalfMadeGraceSeconds = 60;

// The image's pages are first written later, by whichever program touches them; on a full
// file system that program would die of SIGBUS. So its space is taken at boot or not at all,
// and a file-size limit below it refuses the boot instead of ending it with SIGXFSZ.
std::string reserve_image(int fd, const std::string& parent) {
  const std::string size = "1,441,792 bytes";
  static_assert(kFileSize == 1'441'792);
  rlimit lim {};
  // A soft limit equal to the image size still passes, because the file never grows beyond
  // kFileSize.
  if (::getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < kFileSize)
    return "the file-size limit (" + std::to_string(lim.rlim_cur) + " bytes) is below the memory image's " + size;
  // With SIGXFSZ ignored, a limit that is hit comes back as EFBIG instead of ending the process.
  // The disposition belongs to the whole process, so the old one is put back straight after the
  // call.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  // posix_fallocate returns its error number and does not set errno, which is why the messages
  // below are made from err.
  const int err = ::posix_fallocate(fd, 0, kFileSize);
  ::sigaction(SIGXFSZ, &old, nullptr);
  if (err == EFBIG) return "the file-size limit is below the memory image's " + size;
  if (err != 0) return "no room for the memory image (" + size + ") in " + parent + ": " + std::strerror(err);
  return "";
}

// Removes the folders of machines whose host has ended. boot runs it before it makes its own
// folder, and the prefix tested here has to match the mkdtemp template there. Folders that cannot
// be opened, or are not private to this user, are passed over.
void cleanup_orphans(const std::string& parent) {
  DIR* d = ::opendir(parent.c_str());
  if (d == nullptr) return;
  // The names are collected first and the directory closed, so that no entry is removed while
  // readdir is still walking through them.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, "pcmachine.", 10) == 0) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const auto& n : names) {
    const std::string dir = parent + "/" + n;
    Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dfd.get() < 0) continue;
    std::string err;
    if (!dir_is_private(dfd.get(), err)) continue;
    // Boot writes the image and its header within moments of creating the folder; a folder
    // without an image, or with an image without its header, for a minute was left half made
    // (a boot killed, or refused at a file-size limit) or half removed.
    const auto stale = [](int fd) {
      struct stat sb {};
      return ::fstat(fd, &sb) == 0 && sb.st_mtime + kHalfMadeGraceSeconds < std::time(nullptr);
    };
    Fd ifd(::openat(dfd.get(), kImageName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (ifd.get() < 0) {
      if (stale(dfd.get())) remove_tree(dir);
      continue;
    }
    Machine::State head{};
    // Only the fields before reserved1 are read; the owner's and the service's process numbers
    // have to stay in that part of State for this clean-up to see them.
    constexpr size_t kHead = offsetof(Machine::State, reserved1);
    if (::pread(ifd.get(), &head, kHead, 0) != static_cast<ssize_t>(kHead) ||
        std::memcmp(head.magic, kImageMagic, sizeof kImageMagic) != 0) {
      // Image and folder must both be stale. A boot that has just created either of them has a
      // recent time on it and keeps its folder.
      if (stale(ifd.get()) && stale(dfd.get())) remove_tree(dir);
      continue;
    }
    // A living host keeps its machine, and a header without a host number gives no proof that the
    // owner has ended, so both are left alone.
    if (head.host_pid <= 0 || pid_alive(head.host_pid)) continue;
    // Process numbers are reused, so the service is killed only when its environment does not
    // speak against this folder.
    if (head.service_pid > 0 && pid_alive(head.service_pid) && pid_of_machine(head.service_pid, dir))
      ::kill(head.service_pid, SIGKILL);
    remove_tree(dir);
  }
}

// Waits for a process to end; reaps it when it is our child (a zombie still answers kill 0).
// A pidfd turns readable the moment the process ends, child or not, so power-off does not
// wait a polling interval per process; without one (an old kernel) it polls.
bool wait_gone(int pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Fd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    // waitpid fails for a process that is not our child, and pid_alive then decides. pid_alive
    // also counts a zombie as ended, so a process that waits for another parent's reaping does not
    // hold this up.
    if (::waitpid(pid, &status, WNOHANG) == pid || !pid_alive(pid)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The process is looked at before the clock, so a limit of 0 still reports one that has
    // already gone.
    if (left.count() <= 0) return false;
    if (ended) {
      pollfd p{ended.get(), POLLIN, 0};
      // Readable once is enough: should it stay so (the process not yet reaped), poll no more.
      if (::poll(&p, 1, static_cast<int>(left.count()) + 1) > 0) ended.reset();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// Mode control byte for BIOS modes 0 to 7; modes 3 and 7 take the default. Each value has bit 08h
// set, the bit display_enabled tests, so a mode set through this table leaves the display on.
uint8_t mode_control_for(uint8_t mode) {
  switch (mode) {
    case 0: return 0x2C;
    case 1: return 0x28;
    case 2: return 0x2D;
    case 4: return 0x2A;
    case 5: return 0x2E;
    case 6: return 0x1E;
    default: return 0x29;
  }
}

}  // namespace

// ---------------------------------------------------------------- helpers shared with dos.cpp

bool futex_wait(uint32_t* word, uint32_t expected, long timeout_ms) {
  timespec ts{};
  timespec* tp = nullptr;
  if (timeout_ms >= 0) {
    ts.tv_sec = timeout_ms / 1000;
    ts.tv_nsec = (timeout_ms % 1000) * 1000000L;
    tp = &ts;
  }
  return syscall(SYS_futex, word, FUTEX_WAIT, expected, tp, nullptr, 0) == 0;
}

void futex_wake(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

namespace {
// Nesting depth of the locks this thread holds. Address bit 2 picks the counter, so two
// neighbouring 32-bit words have one each, while words 8 bytes apart share one and must not be
// held together by the same thread.
thread_local int t_lock_depth[2] = {0, 0};
int& depth_for(uint32_t* word) {
  return t_lock_depth[(reinterpret_cast<uintptr_t>(word) >> 2) & 1];
}
}  // namespace

// Takes a lock whose word holds 0 when free and the owner's thread number when held. A thread that
// already owns it only raises its depth, so each lock_word needs its own unlock_word.
void lock_word(uint32_t* word) {
  const uint32_t me = tid();
  auto w = at(*word);
  if (w.load() == me) {  // nested in this thread
    ++depth_for(word);
    return;
  }
  for (;;) {
    uint32_t expected = 0;
    if (w.compare_exchange_strong(expected, me)) break;
    // The owner died without unlocking. Exchanging its number for ours, and not storing 0 first,
    // lets exactly one of several waiters inherit the lock; the others start again with the new
    // owner's number.
    if (expected != 0 && !pid_alive(static_cast<int>(expected))) {
      if (w.compare_exchange_strong(expected, me)) break;
      continue;
    }
    // The short timeout matters: an owner that dies sends no wake-up, so a waiter must come back
    // every 10 ms to see whether it still lives.
    futex_wait(word, expected, 10);
  }
  depth_for(word) = 1;
}

// Only the outermost call frees the word. Ownership is not checked, so it must be called by the
// thread that holds the lock. The word is cleared before the wake-up, or woken threads would find
// it still held and sleep again.
void unlock_word(uint32_t* word) {
  if (--depth_for(word) > 0) return;
  depth_for(word) = 0;
  at(*word).store(0);
  futex_wake(word);
}

bool pid_alive(int pid) {
  if (pid <= 0) return false;
  // EPERM means that the process exists but belongs to somebody else, so it counts as alive.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie has ended already; only its parent's reaping is left.
  Fd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  // kill has already found the process, so a stat file that cannot be read does not turn the
  // answer to dead.
  if (fd.get() < 0) return true;
  char buf[512];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return true;
  buf[n] = '\0';
  // The program name stands in brackets and may itself hold spaces or brackets, so the state
  // letter is looked for after the last one: in "123 (a) b) Z 1" the first bracket would give b,
  // the last gives Z.
  const char* close = std::strrchr(buf, ')');
  return !(close != nullptr && close[1] == ' ' && close[2] == 'Z');
}

// Tells whether a process was started with this machine's folder in its environment, which guards
// against killing a stranger that was given a reused number. It answers false only when an
// environment was read and lacks the entry.
bool pid_of_machine(int pid, const std::string& dir) {
  Fd fd(::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return true;
  std::string env;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    env.append(buf, static_cast<size_t>(n));
  }
  if (env.empty()) return true;  // not readable (or a zombie): trust the recorded pid
  const std::string want = std::string(Machine::kEnvVar) + "=" + dir;
  size_t pos = 0;
  while (pos < env.size()) {
    const size_t end = env.find('\0', pos);
    const std::string_view item(env.data() + pos, (end == std::string::npos ? env.size() : end) - pos);
    // The whole entry is compared, so a folder whose name merely starts with dir does not match.
    if (item == want) return true;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return false;
}

// Errors are dropped, and a tree may be left partly in place; a caller that needs it gone has to
// look, as power_off does.
void remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// The reserve pages are a static array and not a mapping of ours; unmapping them would tear a hole
// in the program's own data.
Machine::Impl::~Impl() {
  if (base != nullptr && base != off_image()) ::munmap(base, kFileSize);
}

// st, mem and planes are all derived from base, so they have to move together; this is the one
// place that sets them.
void Machine::Impl::point_at(uint8_t* file) {
  base = file;
  st = reinterpret_cast<State*>(base);
  mem = base + kImageOffset;
  planes = base + kPlanesOffset;
}

uint8_t* Machine::Impl::off_image() {
  // Blank pages for a machine powered off when no fresh mapping could be had; untouched
  // pages of it cost no memory.
  alignas(4096) static uint8_t blank[kFileSize];
  return blank;
}

// ---------------------------------------------------------------- configuration

Config Config::defaults() {
  Config c;
  c.drives[0].present = true;
  c.drives[2].present = true;
  std::error_code ec;
  c.drives[2].root = std::filesystem::current_path(ec).string();
  c.boot_drive = 2;
  return c;
}

// ---------------------------------------------------------------- boot and attach

std::unique_ptr<Machine> Machine::boot(const Config& cfg, std::string& error) {
  if (cfg.diskettes < 1 || cfg.diskettes > 4) {
    error = "diskette drives must be 1 to 4";
    return nullptr;
  }
  if (cfg.memory_kb < 64 || cfg.memory_kb > 640) {
    error = "memory must be 64 to 640 KB";
    return nullptr;
  }
  if (static_cast<uint8_t>(cfg.adapter) > 3) {
    error = "unknown display adapter";
    return nullptr;
  }
  if (cfg.boot_drive < 0 || cfg.boot_drive > 25 || !cfg.drives[static_cast<size_t>(cfg.boot_drive)].present) {
    error = "boot drive does not exist";
    return nullptr;
  }
  std::array<std::string, 26> roots;
  for (size_t i = 0; i < 26; ++i) {
    const auto& d = cfg.drives[i];
    if (!d.present || d.root.empty()) continue;
    char buf[PATH_MAX];
    // The root is stored as an absolute path with links resolved, so it means the same folder to
    // an attached program that runs in another directory.
    if (::realpath(d.root.c_str(), buf) == nullptr) {
      error = errno_text(std::string("drive ") + static_cast<char>('A' + i) + ": root " + d.root);
      return nullptr;
    }
    struct stat sb {};
    if (::stat(buf, &sb) != 0 || !S_ISDIR(sb.st_mode)) {
      error = std::string("drive ") + static_cast<char>('A' + i) + ": root is not a folder";
      return nullptr;
    }
    roots[i] = buf;
    // Room for the closing NUL is required here, so copy_cstr below never cuts a root short and
    // points a drive at a different folder.
    if (roots[i].size() >= kRootMax) {
      error = "drive root path too long";
      return nullptr;
    }
  }
  std::string env;
  env += "COMSPEC=" + cfg.comspec;
  env.push_back('\0');
  // The extra byte is the empty string that ends the environment. It is not written: the newly
  // reserved file reads as zeros, so the byte after the copied text is already 0. The program path
  // list below ends in the same way.
  if (env.size() + 1 > kEnvMax) {
    error = "COMSPEC too long";
    return nullptr;
  }
  std::string plist;
  for (const auto& p : cfg.program_path) {
    if (p.empty()) continue;
    plist += p;
    plist.push_back('\0');
  }
  if (plist.size() + 1 > kPathListMax) {
    error = "program path too long";
    return nullptr;
  }

  const std::string parent = machine_parent();
  cleanup_orphans(parent);
  std::string tmpl = parent + "/pcmachine.XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    error = errno_text("cannot create the machine directory in " + parent);
    return nullptr;
  }
  const std::string dir = tmpl;
  ::chmod(dir.c_str(), 0700);
  const std::string image = dir + "/" + kImageName;
  // O_EXCL and O_NOFOLLOW make sure that the image is a new file of ours and not something that
  // already stood under that name.
  Fd fd(::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    error = errno_text("cannot create the memory image in " + parent);
    remove_tree(dir);
    return nullptr;
  }
  if (error = reserve_image(fd.get(), parent); !error.empty()) {
    remove_tree(dir);
    return nullptr;
  }
  // MAP_SHARED lets attached processes see each other's writes. The mapping stays valid after fd
  // closes at the end of this function.
  void* p = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) {
    error = errno_text("cannot map the memory image");
    remove_tree(dir);
    return nullptr;
  }
  std::unique_ptr<Machine> m(new Machine());
  m->impl_ = std::make_unique<Impl>();
  Impl& I = *m->impl_;
  I.dir = dir;
  // From here on the destructor powers the machine off and removes the folder, so later steps need
  // no clean-up of their own.
  I.owner = true;
  I.point_at(static_cast<uint8_t*>(p));
  State& s = *I.st;

  s.version = kImageVersion;
  s.state_size = kStateSize;
  s.image_offset = kImageOffset;
  s.planes_offset = kPlanesOffset;
  s.file_size = kFileSize;
  s.adapter = static_cast<uint8_t>(cfg.adapter);
  s.diskettes = static_cast<uint8_t>(cfg.diskettes);
  s.boot_drive = static_cast<uint8_t>(cfg.boot_drive);
  s.current_drive = s.boot_drive;
  s.memory_kb = static_cast<uint16_t>(cfg.memory_kb);
  // The configured date counts only when all three parts are in range; otherwise today's local
  // date is used. tm_year counts from 1900 and tm_mon from 0, hence the additions.
  if (cfg.year > 0 && cfg.month >= 1 && cfg.month <= 12 && cfg.day >= 1 && cfg.day <= 31) {
    s.year = static_cast<uint16_t>(cfg.year);
    s.month = static_cast<uint8_t>(cfg.month);
    s.day = static_cast<uint8_t>(cfg.day);
  } else {
    const std::time_t now = std::time(nullptr);
    std::tm lt{};
    ::localtime_r(&now, &lt);
    s.year = static_cast<uint16_t>(lt.tm_year + 1900);
    s.month = static_cast<uint8_t>(lt.tm_mon + 1);
    s.day = static_cast<uint8_t>(lt.tm_mday);
  }
  s.host_pid = static_cast<int32_t>(::getpid());
  s.service_pid = 0;
  s.powered = 1;
  std::copy(kDefaultPalette.begin(), kDefaultPalette.end(), s.regs.palette);
  std::copy(kDefaultPalette.begin(), kDefaultPalette.end(), s.regs.attr);
  // Opens all four planes for writing, as poke takes its plane mask from this register.
  s.regs.seq[2] = 0x0F;
  s.regs.status_toggle = 0x09;
  for (size_t i = 0; i < 26; ++i) {
    s.drives[i].present = cfg.drives[i].present ? 1 : 0;
    s.drives[i].fixed = i >= 2 ? 1 : 0;
    copy_cstr(s.drives[i].root, kRootMax, roots[i]);
  }
  std::memcpy(s.env, env.data(), env.size());
  std::memcpy(s.program_path, plist.data(), plist.size());

  const bool mono = cfg.adapter == Adapter::mono;
  // Bit 0 says that there are diskette drives, bits 6 and 7 hold their number less one, and bits 4
  // and 5 the starting display. Two drives on a colour adapter give 01h + 40h + 20h = 61h; one
  // drive on mono gives 31h.
  uint16_t equip = static_cast<uint16_t>(0x0001 | ((cfg.diskettes - 1) << 6) | (mono ? 0x30 : 0x20));
  m->pokew(kBiosDataSeg, bda::kEquipment, equip);
  m->pokew(kBiosDataSeg, bda::kMemorySize, static_cast<uint16_t>(cfg.memory_kb));
  m->poke(kBiosDataSeg, bda::kShiftFlags,
          static_cast<uint8_t>((cfg.caps_lock ? 0x40 : 0) | (cfg.num_lock ? 0x20 : 0) | (cfg.scroll_lock ? 0x10 : 0)));
  // Head equal to tail means an empty keyboard buffer.
  m->pokew(kBiosDataSeg, bda::kKbdHead, bda::kKbdBuffer);
  m->pokew(kBiosDataSeg, bda::kKbdTail, bda::kKbdBuffer);
  m->poke(kBiosDataSeg, bda::kVideoMode, mono ? 7 : 3);
  m->pokew(kBiosDataSeg, bda::kColumns, 80);
  m->pokew(kBiosDataSeg, bda::kCursorType, mono ? 0x0B0C : 0x0607);
  m->pokew(kBiosDataSeg, bda::kCrtPort, mono ? 0x3B4 : 0x3D4);
  m->poke(kBiosDataSeg, bda::kModeControl, 0x29);
  m->poke(kBiosDataSeg, bda::kCgaPalette, 0x30);
  s.regs.port_value[0x3D8] = 0x29;
  s.regs.port_value[0x3B8] = 0x29;
  s.regs.port_value[0x3D9] = 0x30;
  // Both text windows are filled with spaces in attribute 07h, whichever adapter is fitted. They
  // are 32 KB each and lie next to each other: B0000h + 8000h = B8000h.
  for (uint32_t off = 0; off < 0x8000; off += 2) {
    I.mem[0xB0000 + off] = 0x20;
    I.mem[0xB0000 + off + 1] = 0x07;
    I.mem[0xB8000 + off] = 0x20;
    I.mem[0xB8000 + off + 1] = 0x07;
  }
  arena_init(I.mem, s.memory_kb);
  std::memcpy(s.magic, kImageMagic, sizeof kImageMagic);  // last: the image is complete
  return m;
}

// Maps an existing machine without becoming its owner, so that ending this object leaves the
// machine running for the others. The folder is opened once and both the check and openat use that
// descriptor, so the folder that was checked is the one the image comes from.
std::unique_ptr<Machine> Machine::attach(const std::string& dir, std::string& error) {
  if (dir.empty()) {
    error = "no machine directory";
    return nullptr;
  }
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dfd.get() < 0) {
    error = errno_text("machine directory " + dir);
    return nullptr;
  }
  if (!dir_is_private(dfd.get(), error)) return nullptr;
  Fd fd(::openat(dfd.get(), kImageName, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    error = errno_text("memory image");
    return nullptr;
  }
  struct stat sb {};
  // The size must match exactly before mapping: touching a mapped page beyond the end of a shorter
  // file would raise SIGBUS.
  if (::fstat(fd.get(), &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != ::geteuid() ||
      static_cast<uint64_t>(sb.st_size) != kFileSize) {
    error = "memory image has the wrong size or owner";
    return nullptr;
  }
  void* p = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) {
    error = errno_text("cannot map the memory image");
    return nullptr;
  }
  std::unique_ptr<Machine> m(new Machine());
  m->impl_ = std::make_unique<Impl>();
  Impl& I = *m->impl_;
  I.dir = dir;
  I.point_at(static_cast<uint8_t*>(p));
  if (std::memcmp(I.st->magic, kImageMagic, sizeof kImageMagic) != 0 || I.st->version != kImageVersion) {
    error = "not a machine image of this version";
    return nullptr;
  }
  return m;
}

bool Machine::named_in_environment() {
  const char* d = std::getenv(kEnvVar);
  return d != nullptr && *d != '\0';
}

std::string Machine::outside_message(std::string_view program) {
  return std::string(program) +
         ": runs inside pchost, on its virtual PC: pchost --drive C:=SITE scrbuf start";
}

std::unique_ptr<Machine> Machine::attach_from_env(std::string& error) {
  const char* d = std::getenv(kEnvVar);
  if (d == nullptr || *d == '\0') {
    error = std::string(kEnvVar) + " is not set";
    return nullptr;
  }
  return attach(d, error);
}

Machine::~Machine() {
  // Only the owner's end switches the machine off. impl_ can still be null if creating it failed
  // right after the object was made.
  if (impl_ && impl_->owner) power_off();
}

const std::string& Machine::directory() const { return impl_->dir; }
std::string Machine::socket_path() const { return impl_->dir + "/" + kSocketName; }
bool Machine::is_owner() const { return impl_->owner; }

// ---------------------------------------------------------------- memory

namespace {
// Relies on the order of the Adapter values: those from ega upwards have planes. On the others the
// same addresses are ordinary image bytes.
bool in_plane_window(uint8_t adapter, uint32_t lin) {
  return adapter >= static_cast<uint8_t>(Adapter::ega) && lin >= 0xA0000 && lin < 0xB0000;
}
}  // namespace

uint8_t Machine::peek(uint16_t seg, uint16_t off) const {
  const uint32_t lin = linear(seg, off);
  const State& s = *impl_->st;
  // The plane to read comes from graphics register 4: with 2 in it, A000:0010 reads byte 10h of
  // plane 2.
  if (in_plane_window(s.adapter, lin)) return impl_->planes[(s.regs.gc[4] & 3u) * kPlaneSize + (lin - 0xA0000)];
  return impl_->mem[lin];
}

uint16_t Machine::peekw(uint16_t seg, uint16_t off) const {
  // The second byte's offset wraps inside the segment, so a word at offset FFFFh takes its high
  // byte from offset 0 of the same segment.
  return static_cast<uint16_t>(peek(seg, off) | (peek(seg, static_cast<uint16_t>(off + 1)) << 8));
}

void Machine::poke(uint16_t seg, uint16_t off, uint8_t v) {
  const uint32_t lin = linear(seg, off);
  const State& s = *impl_->st;
  impl_->dirty.store(true, std::memory_order_relaxed);
  if (in_plane_window(s.adapter, lin)) {
    // One byte goes to each plane whose bit is set in sequencer register 2: a mask of 05h writes
    // planes 0 and 2, and a mask of 0 writes nothing.
    const uint8_t mask = s.regs.seq[2];
    for (uint32_t p = 0; p < 4; ++p)
      if (mask & (1u << p)) impl_->planes[p * kPlaneSize + (lin - 0xA0000)] = v;
    return;
  }
  impl_->mem[lin] = v;
}

void Machine::pokew(uint16_t seg, uint16_t off, uint16_t v) {
  poke(seg, off, static_cast<uint8_t>(v & 0xFF));
  poke(seg, static_cast<uint16_t>(off + 1), static_cast<uint8_t>(v >> 8));
}

namespace {
// Where a run of bytes is one plain stretch of the image (no offset wrap, no plane window), so
// that it can be copied whole: a screen rectangle's rows are copied this way.
bool plain_run(uint16_t seg, uint16_t off, size_t n) {
  // An empty run goes to the byte loop, which then does nothing. A run may end exactly at the
  // segment's end: offset FFF0h with 16 bytes passes, with 17 it does not.
  if (n == 0 || off + n > 0x10000u) return false;
  const uint32_t first = Machine::linear(seg, off);
  const uint32_t last = Machine::linear(seg, static_cast<uint16_t>(off + n - 1));
  // The first test catches a linear address that does not run on evenly. The second keeps out runs
  // that touch the plane window: 17 bytes from linear 9FFF0h end at A0000h and go byte by byte, on
  // any adapter.
  return last == first + n - 1 && (last < 0xA0000 || first >= 0xB0000);
}
}  // namespace

void Machine::read(uint16_t seg, uint16_t off, std::span<uint8_t> out) const {
  if (plain_run(seg, off, out.size())) {
    std::memcpy(out.data(), impl_->mem + linear(seg, off), out.size());
    return;
  }
  for (size_t i = 0; i < out.size(); ++i) out[i] = peek(seg, static_cast<uint16_t>(off + i));
}

void Machine::write(uint16_t seg, uint16_t off, std::span<const uint8_t> in) {
  if (plain_run(seg, off, in.size())) {
    impl_->dirty.store(true, std::memory_order_relaxed);
    std::memcpy(impl_->mem + linear(seg, off), in.data(), in.size());
    return;
  }
  for (size_t i = 0; i < in.size(); ++i) poke(seg, static_cast<uint16_t>(off + i), in[i]);
}

std::span<uint8_t> Machine::raw(uint32_t lin, size_t len) {
  // Written as a subtraction so that a huge len cannot overflow the sum. A range that does not fit
  // gives an empty span, never a shortened one.
  if (lin > kImageSize || len > kImageSize - lin) return {};
  // The flag is set when the span is handed out, not when it is written to. Bytes stored through
  // it after a touch do not set the flag again, so ask for a new span for each round of writing.
  impl_->dirty.store(true, std::memory_order_relaxed);
  return {impl_->mem + lin, len};
}

std::span<const uint8_t> Machine::raw(uint32_t lin, size_t len) const {
  if (lin > kImageSize || len > kImageSize - lin) return {};
  return {impl_->mem + lin, len};
}

std::span<const uint8_t> Machine::plane(int n) const {
  return {impl_->planes + static_cast<size_t>(n & 3) * kPlaneSize, kPlaneSize};
}

std::span<uint8_t> Machine::plane(int n) {
  impl_->dirty.store(true, std::memory_order_relaxed);
  return {impl_->planes + static_cast<size_t>(n & 3) * kPlaneSize, kPlaneSize};
}

// ---------------------------------------------------------------- ports

uint8_t Machine::in(uint16_t port) {
  // Only ten address bits count, which also keeps the port inside the tables: 7DAh is treated as
  // 3DAh.
  port &= 0x3FF;
  State& s = *impl_->st;
  switch (port) {
    case 0x3DA:
    case 0x3BA: {
      // Retrace and display-enable flip on every read, so any wait for either ends at once.
      const uint8_t v = at(s.regs.status_toggle).fetch_xor(0x09);
      // Reading the status port makes the next write to 3C0h an index again, whatever state the
      // pair was left in.
      s.regs.attr_flipflop = 0;
      return static_cast<uint8_t>(v & 0x09);
    }
    case 0x3C5: return s.regs.seq[s.seq_index];
    case 0x3CF: return s.regs.gc[s.gc_index];
    case 0x3C1: return s.regs.attr[s.regs.attr_index & 0x1F];
    case 0x3B5:
    case 0x3D5: return s.regs.crtc[s.regs.crtc_index];
    case 0x3C4: return s.seq_index;
    case 0x3CE: return s.gc_index;
    case 0x3C0: return s.regs.attr_index;
    default: return s.regs.port_value[port];
  }
}

void Machine::out(uint16_t port, uint8_t v) {
  port &= 0x3FF;
  State& s = *impl_->st;
  // The count rises even when the same value is written again, so a watcher can tell a repeated
  // write from none.
  at(s.regs.port_writes[port]).fetch_add(1);
  s.regs.port_value[port] = v;
  impl_->dirty.store(true, std::memory_order_relaxed);
  switch (port) {
    case 0x3D8:
    case 0x3B8: {
      // Mono listens to 3B8h and the other adapters to 3D8h. A write to the other one is kept in
      // port_value but does not reach the BIOS copy of the mode byte.
      const bool mine = (port == 0x3B8) == (s.adapter == static_cast<uint8_t>(Adapter::mono));
      if (mine) impl_->mem[linear(kBiosDataSeg, bda::kModeControl)] = v;
      break;
    }
    case 0x3D9: impl_->mem[linear(kBiosDataSeg, bda::kCgaPalette)] = v; break;
    case 0x3C4: s.seq_index = v; break;
    case 0x3C5: s.regs.seq[s.seq_index] = v; break;
    case 0x3CE: s.gc_index = v; break;
    case 0x3CF: s.regs.gc[s.gc_index] = v; break;
    case 0x3B4:
    case 0x3D4: s.regs.crtc_index = v; break;
    case 0x3B5:
    case 0x3D5: s.regs.crtc[s.regs.crtc_index] = v; break;
    case 0x3C0:
      // Port 3C0h takes an index and a value in turn. After a read of 3DAh, writing 01h and then
      // 3Fh sets attribute register 1 and palette entry 1. Registers from 16 up have no palette
      // entry, so they change attr alone.
      if (s.regs.attr_flipflop == 0) {
        s.regs.attr_index = v;
        s.regs.attr_flipflop = 1;
      } else {
        const uint8_t idx = s.regs.attr_index & 0x1F;
        s.regs.attr[idx] = v;
        if (idx < 16) s.regs.palette[idx] = v & 0x3F;
        s.regs.attr_flipflop = 0;
      }
      break;
    default: break;
  }
}

uint32_t Machine::port_writes(uint16_t port) const { return at(impl_->st->regs.port_writes[port & 0x3FF]).load(); }
uint8_t Machine::sequencer(uint8_t index) const { return impl_->st->regs.seq[index]; }
uint8_t Machine::graphics_controller(uint8_t index) const { return impl_->st->regs.gc[index]; }

// ---------------------------------------------------------------- console state

Adapter Machine::adapter() const { return static_cast<Adapter>(impl_->st->adapter & 3); }
bool Machine::colour() const { return adapter() != Adapter::mono; }

uint16_t Machine::text_segment() const {
  // Follows the port word in the BIOS data area and not the adapter, so a program that changes
  // that word also moves the console's output.
  return peekw(kBiosDataSeg, bda::kCrtPort) == 0x3D4 ? kTextColourSeg : kTextMonoSeg;
}

uint8_t Machine::video_mode() const { return peek(kBiosDataSeg, bda::kVideoMode); }

bool Machine::display_enabled() const {
  const uint16_t port = colour() ? 0x3D8 : 0x3B8;
  return (impl_->st->regs.port_value[port] & 0x08) != 0;
}

std::array<uint8_t, 16> Machine::palette() const {
  std::array<uint8_t, 16> p{};
  std::copy(impl_->st->regs.palette, impl_->st->regs.palette + 16, p.begin());
  return p;
}

void Machine::set_palette(uint8_t attribute, uint8_t c) {
  State& s = *impl_->st;
  const uint8_t i = attribute & 0x0F;
  // palette and attr hold the same colour twice, for palette() and for reads of port 3C1h, so both
  // are stored together. Only six colour bits are kept.
  s.regs.palette[i] = c & 0x3F;
  s.regs.attr[i] = c & 0x3F;
  impl_->dirty.store(true, std::memory_order_relaxed);
}

void Machine::set_palette(std::span<const uint8_t, 16> colours) {
  for (uint8_t i = 0; i < 16; ++i) set_palette(i, colours[i]);
}

bool Machine::cursor_visible() const { return (peekw(kBiosDataSeg, bda::kCursorType) & 0x2000) == 0; }
int Machine::cursor_row() const { return peek(kBiosDataSeg, bda::kCursorRow); }
int Machine::cursor_col() const { return peek(kBiosDataSeg, bda::kCursorCol); }

void Machine::set_cursor(int row, int col) {
  // The width comes from memory that programs can write. Held to 1 to 255, it keeps the upper
  // bound below at 0 or more and lets the column fit into one byte.
  const int cols = std::clamp<int>(peekw(kBiosDataSeg, bda::kColumns), 1, 255);
  poke(kBiosDataSeg, bda::kCursorRow, static_cast<uint8_t>(std::clamp(row, 0, 24)));
  poke(kBiosDataSeg, bda::kCursorCol, static_cast<uint8_t>(std::clamp(col, 0, cols - 1)));
}

void Machine::set_cursor_visible(bool shown) {
  uint16_t t = peekw(kBiosDataSeg, bda::kCursorType);
  // Only the hide bit changes, so the cursor's shape survives: 0607h becomes 2607h and goes back
  // to 0607h.
  t = shown ? static_cast<uint16_t>(t & ~0x2000u) : static_cast<uint16_t>(t | 0x2000u);
  pokew(kBiosDataSeg, bda::kCursorType, t);
}

namespace {
// Sleeps on a futex word of the image until it moves from seen, the machine powers off or the
// timeout (kForever: none) passes. True when the word moved.
bool wait_word(const Machine& m, uint32_t* word, uint32_t seen, std::chrono::milliseconds timeout) {
  const bool forever = timeout == Machine::kForever;
  const auto deadline = std::chrono::steady_clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
  for (;;) {
    // The word is tested before power and time, so a change that arrives together with the
    // deadline still counts. A sleep may also end early for no change at all, which is why the
    // loop starts over with the time that is left.
    if (at(*word).load() != seen) return true;
    if (!m.powered()) return false;
    long left_ms = -1;
    if (!forever) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      left_ms = static_cast<long>(left.count());
    }
    futex_wait(word, seen, left_ms);
  }
}

// The add comes before the wake-up, so a woken waiter finds a new value. Waiters compare for
// difference and not for size, so the count may wrap past its top.
void bump(uint32_t& word) {
  at(word).fetch_add(1);
  futex_wake(&word);
}
}  // namespace

// Publishes everything written since the last call as one step of change_count, and does nothing
// if nothing was marked. The exchange clears the flag before the step, so a mark set meanwhile is
// kept for the next call.
void Machine::touch() {
  if (!impl_->dirty.exchange(false, std::memory_order_acq_rel)) return;
  bump(impl_->st->change_count);
}

uint32_t Machine::change_count() const { return at(impl_->st->change_count).load(); }

bool Machine::wait_change(uint32_t seen, std::chrono::milliseconds timeout) const {
  return wait_word(*this, &impl_->st->change_count, seen, timeout);
}

void Machine::beep() {
  // The beep is counted before touch wakes the watchers, so one that wakes for this change already
  // sees the new beep_count.
  at(impl_->st->beep_count).fetch_add(1);
  impl_->dirty.store(true, std::memory_order_relaxed);
  touch();
}

uint32_t Machine::beep_count() const { return at(impl_->st->beep_count).load(); }

// ---------------------------------------------------------------- BIOS

uint16_t Machine::equipment() const { return peekw(kBiosDataSeg, bda::kEquipment); }
uint16_t Machine::memory_kb() const { return peekw(kBiosDataSeg, bda::kMemorySize); }
uint8_t Machine::shift_flags() const { return peek(kBiosDataSeg, bda::kShiftFlags); }
void Machine::set_shift_flags(uint8_t flags) { poke(kBiosDataSeg, bda::kShiftFlags, flags); }

bool Machine::set_video_mode(uint8_t mode) {
  const Adapter a = adapter();
  const bool mono = a == Adapter::mono;
  bool ok = false;
  // Mono takes mode 7 alone; the other adapters take 0 to 6, ega and vga also 0Dh to 10h, and vga
  // also 11h to 13h. Anything else, such as 08h, returns false before any state is changed.
  if (mode == 7) ok = mono;
  else if (mode <= 6) ok = !mono;
  else if (mode >= 0x0D && mode <= 0x10) ok = a == Adapter::ega || a == Adapter::vga;
  else if (mode >= 0x11 && mode <= 0x13) ok = a == Adapter::vga;
  if (!ok) return false;

  State& s = *impl_->st;
  const bool text = mode <= 3 || mode == 7;
  poke(kBiosDataSeg, bda::kVideoMode, mode);
  const uint16_t cols = (mode == 0 || mode == 1 || mode == 4 || mode == 5 || mode == 0x0D || mode == 0x13) ? 40 : 80;
  pokew(kBiosDataSeg, bda::kColumns, cols);
  poke(kBiosDataSeg, bda::kCursorCol, 0);
  poke(kBiosDataSeg, bda::kCursorRow, 0);
  if (mode <= 7) {
    const uint8_t mc = mode_control_for(mode);
    s.regs.port_value[mono ? 0x3B8 : 0x3D8] = mc;
    poke(kBiosDataSeg, bda::kModeControl, mc);
  }
  // The BIOS reloads the default palette and the plane registers on every mode set.
  if (a == Adapter::ega || a == Adapter::vga) {
    std::copy(kDefaultPalette.begin(), kDefaultPalette.end(), s.regs.palette);
    std::copy(kDefaultPalette.begin(), kDefaultPalette.end(), s.regs.attr);
  }
  // All four planes are opened for writing and plane 0 is chosen for reading, so masks left by the
  // previous program do not affect the next one.
  s.regs.seq[2] = 0x0F;
  s.regs.gc[4] = 0;
  if (!mono) {
    // Colour select as the BIOS sets it: 640x200 draws in bright white, the others from 30h.
    const uint8_t cs = mode == 6 ? 0x3F : 0x30;
    s.regs.port_value[0x3D9] = cs;
    poke(kBiosDataSeg, bda::kCgaPalette, cs);
  }
  if (text) {
    uint8_t* t = impl_->mem + (mono ? 0xB0000 : 0xB8000);
    for (uint32_t off = 0; off < 0x8000; off += 2) {
      t[off] = 0x20;
      t[off + 1] = 0x07;
    }
  } else if (mode <= 6) {
    // Only modes 4 to 6 get here, as text was handled above. They clear 16 KB at B8000h; higher
    // modes clear the planes.
    std::memset(impl_->mem + 0xB8000, 0, 0x4000);
  } else {
    std::memset(impl_->planes, 0, 4 * kPlaneSize);
  }
  impl_->dirty.store(true, std::memory_order_relaxed);
  touch();
  return true;
}

namespace {
// Moves the window's rows by lines (upwards when up) and blanks the rows it leaves behind, as
// BIOS scrolls do; a count of 0 or more than the window's height blanks the whole window.
void scroll_window(Machine& m, int top, int left, int bottom, int right, int lines, uint8_t attr,
                   bool up) {
  const int rows = 25, cols = std::clamp<int>(m.peekw(kBiosDataSeg, bda::kColumns), 1, 80);
  top = std::clamp(top, 0, rows - 1);
  bottom = std::clamp(bottom, 0, rows - 1);
  left = std::clamp(left, 0, cols - 1);
  right = std::clamp(right, 0, cols - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  // Setting the count to the full height blanks the window without a special case: each source row
  // then falls outside it.
  if (lines <= 0 || lines > height) lines = height;
  const uint16_t seg = m.text_segment();
  const int step = up ? 1 : -1;
  // Rows are handled from the edge that the text moves towards, so each source is read before it
  // is overwritten. Scrolling rows 0 to 24 up by 1 copies row 1 to 0 first and blanks row 24 last;
  // in the opposite order row 24's blank would spread over the window.
  for (int k = 0; k < height; ++k) {
    const int r = up ? top + k : bottom - k;
    const int from = r + step * lines;
    const bool inside = from >= top && from <= bottom;
    for (int c = left; c <= right; ++c) {
      const auto dst = static_cast<uint16_t>((r * cols + c) * 2);
      const auto blank = static_cast<uint16_t>(0x20 | (attr << 8));
      m.pokew(seg, dst,
              inside ? m.peekw(seg, static_cast<uint16_t>((from * cols + c) * 2)) : blank);
    }
  }
}
}  // namespace

void Machine::scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  scroll_window(*this, top, left, bottom, right, lines, attr, true);
}

void Machine::scroll_down(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  scroll_window(*this, top, left, bottom, right, lines, attr, false);
}

// Shared by put_char, which sets the attribute, and teletype, which keeps the one already in the
// cell. The cursor is read from the BIOS data area, moved in local variables and stored at the
// end. Output only marks the machine dirty, apart from the bell; watchers hear of it at the next
// touch, for example in wait_key.
static void console_char(Machine& m, uint8_t c, uint8_t attr, bool keep_attr) {
  const int cols = std::clamp<int>(m.peekw(kBiosDataSeg, bda::kColumns), 1, 80);
  int row = m.cursor_row();
  int col = m.cursor_col();
  const uint16_t seg = m.text_segment();
  auto cell = [&](int r, int cc) { return static_cast<uint16_t>((r * cols + cc) * 2); };
  auto new_line = [&]() {
    ++row;
    if (row > 24) {
      // The new bottom row takes its attribute from the old one when attributes are kept. The
      // column is limited because the stored cursor may lie beyond a narrower screen.
      const uint8_t a = keep_attr ? m.peek(seg, static_cast<uint16_t>(cell(24, std::min(col, cols - 1)) + 1)) : attr;
      m.scroll_up(0, 0, 24, cols - 1, 1, a);
      row = 24;
    }
  };
  switch (c) {
    case '\r': col = 0; break;
    case '\n': new_line(); break;
    case '\b':
      if (col > 0) --col;
      break;
    case 0x07: m.beep(); break;
    default:
      m.poke(seg, cell(row, col), c);
      if (!keep_attr) m.poke(seg, static_cast<uint16_t>(cell(row, col) + 1), attr);
      // A character in the last column wraps at once: at row 24, column 79 of 80, it is stored at
      // offset 3998, then the screen scrolls and the cursor stands at row 24, column 0.
      if (++col >= cols) {
        col = 0;
        new_line();
      }
      break;
  }
  m.poke(kBiosDataSeg, bda::kCursorRow, static_cast<uint8_t>(row));
  m.poke(kBiosDataSeg, bda::kCursorCol, static_cast<uint8_t>(col));
}

void Machine::put_char(uint8_t c, uint8_t attr) { console_char(*this, c, attr, false); }
void Machine::teletype(uint8_t c) { console_char(*this, c, 0x07, true); }

// ---------------------------------------------------------------- keyboard

namespace {
// The buffer is a ring of two-byte slots; a step past the end goes back to its start.
constexpr uint16_t next_slot(uint16_t p) {
  p = static_cast<uint16_t>(p + 2);
  return p >= bda::kKbdBufferEnd ? bda::kKbdBuffer : p;
}
constexpr bool slot_ok(uint16_t p) { return p >= bda::kKbdBuffer && p < bda::kKbdBufferEnd && (p & 1) == 0; }
}  // namespace

// Adds a key from any thread or process; the lock keeps two pushers from filling the same slot. A
// full buffer beeps and returns false, outside the lock, so the wake-ups do not happen while it is
// held.
bool Machine::key_push(uint8_t ascii, uint8_t scan) {
  State& s = *impl_->st;
  bool ok = false;
  {
    InterruptsOff lock(*this);
    auto head_ref = at(*reinterpret_cast<uint16_t*>(impl_->mem + linear(kBiosDataSeg, bda::kKbdHead)));
    auto tail_ref = at(*reinterpret_cast<uint16_t*>(impl_->mem + linear(kBiosDataSeg, bda::kKbdTail)));
    uint16_t head = head_ref.load();
    uint16_t tail = tail_ref.load();
    if (!slot_ok(head) || !slot_ok(tail)) {  // a program scribbled over the pointers: start empty
      head = tail = bda::kKbdBuffer;
      head_ref.store(head);
      tail_ref.store(tail);
    }
    const uint16_t nt = next_slot(tail);
    // One slot stays unused, because a tail that caught up with the head would look like an empty
    // buffer. The ring's 16 slots therefore hold 15 keys.
    if (nt != head) {
      impl_->mem[linear(kBiosDataSeg, tail)] = ascii;
      impl_->mem[linear(kBiosDataSeg, static_cast<uint16_t>(tail + 1))] = scan;
      // The tail moves last, so a reader that sees the new tail finds both bytes of the key in
      // place.
      tail_ref.store(nt);
      ok = true;
    }
  }
  if (!ok) {
    beep();
    return false;
  }
  bump(s.kbd_seq);
  return true;
}

// Takes the oldest key, or returns false and leaves both outputs untouched. It takes no lock of
// its own and relies on one reader at a time. The head moves only after both bytes are read, since
// from then on a pusher may reuse the slot.
bool Machine::key_pop(uint8_t& ascii, uint8_t& scan) {
  State& s = *impl_->st;
  auto head_ref = at(*reinterpret_cast<uint16_t*>(impl_->mem + linear(kBiosDataSeg, bda::kKbdHead)));
  auto tail_ref = at(*reinterpret_cast<uint16_t*>(impl_->mem + linear(kBiosDataSeg, bda::kKbdTail)));
  const uint16_t head = head_ref.load();
  const uint16_t tail = tail_ref.load();
  if (!slot_ok(head) || !slot_ok(tail) || head == tail) return false;
  // Clear the flag first: the buffer may look empty below, but this program is busy now.
  at(s.kbd_waiting).store(0);
  ascii = impl_->mem[linear(kBiosDataSeg, head)];
  scan = impl_->mem[linear(kBiosDataSeg, static_cast<uint16_t>(head + 1))];
  head_ref.store(next_slot(head));
  bump(s.kbd_seq);
  return true;
}

int Machine::keys_waiting() const {
  const uint16_t head = at(*reinterpret_cast<uint16_t*>(impl_->mem + linear(kBiosDataSeg, bda::kKbdHead))).load();
  const uint16_t tail = at(*reinterpret_cast<uint16_t*>(impl_->mem + linear(kBiosDataSeg, bda::kKbdTail))).load();
  if (!slot_ok(head) || !slot_ok(tail)) return 0;
  // Adding 32 keeps the difference from going negative once the tail has wrapped: a tail 30 bytes
  // below the head gives (-30 + 32) % 32 = 2 bytes, which is one key.
  return ((tail - head + 32) % 32) / 2;
}

// Waits for a key or mouse event without taking it. The waiting flag stays set after a timeout, so
// asking again is not announced as a new wait; key_pop or clear_waiting resets it.
bool Machine::wait_key(std::chrono::milliseconds timeout) {
  if (keys_waiting() > 0 || mouse_pending()) return true;
  if (!powered()) return false;
  State& s = *impl_->st;
  // Read first: whatever moves the count after this (a key, a wake-up) ends the wait, even
  // when it comes before the sleep.
  uint32_t seen = at(s.kbd_seq).load();
  // Only the start of a wait is news (the program's drawing is done): the monitor shows the
  // frame and the host may type. A program that asks again while it waits changes nothing.
  const bool started = at(s.kbd_waiting).exchange(1) == 0;
  if (started) impl_->dirty.store(true, std::memory_order_relaxed);
  touch();
  if (started) {
    // With a count of 7, our own step makes it 8 and seen follows to 8. If a key came in between,
    // fetch_add returns 8, seen stays at 7 and the wait below ends at once.
    if (at(s.kbd_seq).fetch_add(1) == seen) ++seen;  // its own news does not end the wait
    futex_wake(&s.kbd_seq);
  }
  if (keys_waiting() == 0 && !mouse_pending()) wait_word(*this, &s.kbd_seq, seen, timeout);
  // power_off moves the same count, so the end of the sleep proves nothing; input and power are
  // both looked at again.
  return (keys_waiting() > 0 || mouse_pending()) && powered();
}

// The buffer before the flag: key_pop clears the flag before it empties the buffer, so an
// empty buffer followed by a set flag is a program that waits, never one that has just taken
// its key (read the other way round, a reader held up between the two reads saw that).
bool Machine::waiting_for_key() const {
  if (keys_waiting() != 0 || mouse_pending()) return false;
  return at(impl_->st->kbd_waiting).load() != 0;
}

void Machine::clear_waiting() { at(impl_->st->kbd_waiting).store(0); }

uint32_t Machine::keyboard_events() const { return at(impl_->st->kbd_seq).load(); }

bool Machine::wait_keyboard(uint32_t seen, std::chrono::milliseconds timeout) const {
  return wait_word(*this, &impl_->st->kbd_seq, seen, timeout);
}

// Once the owner has swapped its image for private pages nobody can be sleeping on them, so there
// is nothing to wake.
void Machine::wake_key_waiters() {
  if (!impl_->unmapped) bump(impl_->st->kbd_seq);
}

// The lock word lies in the shared image, so it holds back other processes as well as threads.
// Scopes may nest in one thread, and the destructor gives back one level.
Machine::InterruptsOff::InterruptsOff(Machine& m) : m_(m) { lock_word(&m_.impl_->st->int_lock); }
Machine::InterruptsOff::~InterruptsOff() { unlock_word(&m_.impl_->st->int_lock); }

// ---------------------------------------------------------------- vectors

void Machine::get_vector(uint8_t n, uint16_t& seg, uint16_t& off) const {
  // Each vector takes four bytes at segment 0, offset word first: number 21h has its offset at 84h
  // and its segment at 86h.
  off = peekw(0, static_cast<uint16_t>(n * 4));
  seg = peekw(0, static_cast<uint16_t>(n * 4 + 2));
}

void Machine::set_vector(uint8_t n, uint16_t seg, uint16_t off) {
  pokew(0, static_cast<uint16_t>(n * 4), off);
  pokew(0, static_cast<uint16_t>(n * 4 + 2), seg);
}

// ---------------------------------------------------------------- processes and power

// ---------------------------------------------------------------- command file

// The record is the host path, a NUL, then the text.
bool Machine::leave_command_file(std::string_view host_path, std::string_view text) {
  std::string record(host_path);
  record.push_back('\0');
  record.append(text);
  return replace_file(impl_->dir + "/" + kCommandName, record);
}

// Hands over the text once. The file is unlinked as soon as it is open and read through the
// descriptor, so it is gone even when the record turns out to be for another program and nothing
// is returned.
std::optional<std::string> Machine::take_command_file(std::string_view host_path) {
  const std::string path = impl_->dir + "/" + kCommandName;
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  ::unlink(path.c_str());
  std::string record;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    record.append(buf, static_cast<size_t>(n));
    if (record.size() > (1u << 20)) return std::nullopt;  // not one this machine wrote
  }
  // The first NUL ends the path, so the text after it may contain NULs of its own.
  const size_t nul = record.find('\0');
  if (nul == std::string::npos || std::string_view(record).substr(0, nul) != host_path)
    return std::nullopt;
  return record.substr(nul + 1);
}

void Machine::drop_command_file() { ::unlink((impl_->dir + "/" + kCommandName).c_str()); }

int Machine::host_pid() const { return impl_->st->host_pid; }
void Machine::set_service_pid(int pid) { at(impl_->st->service_pid).store(pid); }
int Machine::service_pid() const { return at(impl_->st->service_pid).load(); }
// unmapped is tested first, so an owner that has let go of its image is off without a look at the
// pages.
bool Machine::powered() const { return !impl_->unmapped && at(impl_->st->powered).load() != 0; }

// Switches the machine off from the owner or from an attached process. An attached caller clears
// the flag, wakes the sleepers and stops the service; the owner also gives up the image and the
// folder. The flag goes first, so whoever wakes sees the power off. A second call by the owner
// returns at once.
void Machine::power_off() {
  Impl& I = *impl_;
  if (I.unmapped) return;
  State& s = *I.st;
  at(s.powered).store(0);
  bump(s.kbd_seq);
  bump(s.change_count);
  // The exchange gives the number to one caller only, so two processes switching off together do
  // not both signal the service.
  const int svc = at(s.service_pid).exchange(0);
  const bool service = svc > 0 && svc != ::getpid() && pid_alive(svc) && pid_of_machine(svc, I.dir);
  if (service) ::kill(svc, SIGTERM);
  if (I.owner) {
    // Swap the shared image for blank private pages: the directory goes away, and any later
    // call on this object sees a machine that is off instead of touching freed memory.
    if (::mmap(I.base, kFileSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED) {
      // A failed fixed mapping may have dropped the old pages: point at the reserve instead.
      ::munmap(I.base, kFileSize);
      I.point_at(Impl::off_image());
    }
    I.unmapped = true;
    // A program still ending may drop a file (its socket) in meanwhile: try again briefly.
    for (int i = 0; i < 20; ++i) {
      remove_tree(I.dir);
      if (::access(I.dir.c_str(), F_OK) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The service ends while the directory goes; power-off is done once it has.
  if (service && !wait_gone(svc, std::chrono::milliseconds(500))) {
    ::kill(svc, SIGKILL);
    // The service gets half a second to end by itself; after SIGKILL a second wait of the same
    // length covers its end and reaps it if it is our child.
    wait_gone(svc, std::chrono::milliseconds(500));
  }
}

// ---------------------------------------------------------------- started ahead of time

namespace {

constexpr uint32_t kGateNoteType = 1;
// Laid out as an ELF note: three 32-bit words, then the name with its NUL (8 bytes) and one 4-byte
// value, 24 bytes without padding. The sizes must match the fields, as waits_for_release steps
// through notes by them.
struct GateNote {
  uint32_t namesz = 8, descsz = 4, type = kGateNoteType;
  char name[8] = "pcsuite";
  uint32_t desc = 1;
};
[[gnu::section(".note.pcsuite.gate"), gnu::used, gnu::aligned(4)]] const GateNote kGateNote{};

// Runs before the program's own constructors and main: nothing of it has happened yet.
[[gnu::constructor(101)]] void wait_for_release() {
  // Read, so that the note stays in a program whose sections are collected.
  [[maybe_unused]] volatile uint32_t marked = kGateNote.desc;
  const char* v = std::getenv(Machine::kGateVar);
  if (v == nullptr) return;
  // The variable is removed once it is read, so programs started from here do not wait for a gate
  // that is not theirs.
  const int fd = std::atoi(v);
  ::unsetenv(Machine::kGateVar);
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || !(S_ISSOCK(sb.st_mode) || S_ISFIFO(sb.st_mode))) return;  // no gate a host set up
  char c = 0;
  ssize_t n;
  while ((n = ::read(fd, &c, 1)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  // Exactly one byte releases the program. End of file means that the host closed the gate without
  // a release, so the process leaves through _exit, without running main or any exit handlers.
  if (n != 1) ::_exit(0);
}

}  // namespace

// Looks in a program's file for the gate note, so the answer is known without running it. A file
// that cannot be read, is not 64-bit ELF or has an unusual header table counts as one that does
// not wait.
bool Machine::waits_for_release(const std::string& host_path) {
  Fd fd(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  Elf64_Ehdr eh{};
  if (::pread(fd.get(), &eh, sizeof eh, 0) != static_cast<ssize_t>(sizeof eh) ||
      std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 || eh.e_phnum > 64)
    return false;
  std::vector<Elf64_Phdr> ph(eh.e_phnum);
  const auto ph_bytes = static_cast<ssize_t>(ph.size() * sizeof(Elf64_Phdr));
  if (::pread(fd.get(), ph.data(), static_cast<size_t>(ph_bytes), static_cast<off_t>(eh.e_phoff)) != ph_bytes)
    return false;
  for (const Elf64_Phdr& p : ph) {
    // The size limit bounds what is allocated on the word of the file's own header.
    if (p.p_type != PT_NOTE || p.p_filesz > 65536) continue;
    std::vector<uint8_t> notes(p.p_filesz);
    if (::pread(fd.get(), notes.data(), notes.size(), static_cast<off_t>(p.p_offset)) !=
        static_cast<ssize_t>(notes.size()))
      continue;
    auto align4 = [](size_t n) { return (n + 3) & ~size_t{3}; };
    for (size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
      Elf64_Nhdr nh{};
      std::memcpy(&nh, notes.data() + at, sizeof nh);
      const size_t name_at = at + sizeof nh;
      // Name and value are each padded to four bytes, so a length of 5 takes up 8. A note at 0
      // with our lengths has its name at 12 and the next note at 24.
      const size_t next = name_at + align4(nh.n_namesz) + align4(nh.n_descsz);
      // A note that claims to reach past the segment ends the search there; this also makes sure
      // that the name compared below lies wholly inside the buffer.
      if (next > notes.size()) break;
      if (nh.n_type == kGateNoteType && nh.n_namesz == sizeof GateNote{}.name &&
          std::memcmp(notes.data() + name_at, kGateNote.name, sizeof kGateNote.name) == 0)
        return true;
      at = next;
    }
  }
  return false;
}

}  // namespace machine
