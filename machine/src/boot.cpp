// Boot, attach and power-off of a machine, and the wait of a program started ahead of its turn,
// which every program of a machine links with this file.
#include "machine/machine.h"

#include <elf.h>
#include <fcntl.h>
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
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "impl.h"
#include "machine/directory.h"
#include "machine/fd.h"
#include "machine/gate.h"
#include "machine/memory.h"
#include "machine/printer_port.h"
#include "machine/replace.h"
#include "state.h"

namespace machine {

namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The image's pages are first written later, by whichever program touches them. Where the
// file system can set a file's blocks aside without writing them (ext4, xfs, btrfs) they are
// reserved now, which costs a few extents. A file system in memory (tmpfs) has no such thing:
// reserving there would clear every page of the image before the boot could go on, so the boot
// only checks that there is room and the pages come as they are touched; should the file
// system fill up in the meantime, the program that meets a page without room gets the same
// message instead of a crash (watch_image). A file-size limit below the image refuses the
// boot instead of ending it with SIGXFSZ.
std::string reserve_image(int fd, const std::string& parent) {
  const std::string size = "1,441,792 bytes";
  static_assert(kFileSize == 1'441'792);
  rlimit lim{};
  if (::getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      lim.rlim_cur < kFileSize)
    return "the file-size limit (" + std::to_string(lim.rlim_cur) +
           " bytes) is below the memory image's " + size;
  std::string no_room = image_full_message(parent) + ": " + std::strerror(ENOSPC);
  struct statvfs vfs {};
  if (::fstatvfs(fd, &vfs) == 0 && static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < kFileSize)
    return no_room;
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  int err = ::ftruncate(fd, kFileSize) == 0 ? 0 : errno;
  struct statfs fs {};
  const bool in_memory =
      ::fstatfs(fd, &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
  // Where the file system cannot reserve (EOPNOTSUPP: NFS before 4.2, say), the check is all.
  if (err == 0 && !in_memory && ::fallocate(fd, 0, 0, kFileSize) != 0 && errno != EOPNOTSUPP)
    err = errno;
  ::sigaction(SIGXFSZ, &old, nullptr);
  if (err == EFBIG) return "the file-size limit is below the memory image's " + size;
  if (err == ENOSPC || err == EDQUOT) return no_room;
  if (err != 0) return "cannot make the memory image in " + parent + ": " + std::strerror(err);
  return "";
}

// Waits for a process to end; reaps it when it is our child (a zombie still answers kill 0).
// A pidfd turns readable the moment the process ends, child or not, so power-off does not
// wait a polling interval per process; without one (an old kernel) it polls.
bool wait_gone(int pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Fd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid || !pid_alive(pid)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (ended) {
      pollfd p{ended.get(), POLLIN, 0};
      // Readable: the process has ended. Its parent may be reaping it this moment (init, a
      // subreaper), when /proc shows it neither gone nor a zombie: that is ended too.
      if (::poll(&p, 1, static_cast<int>(left.count()) + 1) > 0) {
        ::waitpid(pid, &status, WNOHANG);
        return true;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

}  // namespace

Machine::Impl::Impl(std::string directory, bool owns, uint8_t* file)
    : dir(std::move(directory)),
      owner(owns),
      memory(image),
      video(image, memory),
      keyboard(image, memory, video),
      mouse(image, memory, video, keyboard),
      dos(image, dir) {
  image.point_at(file);
  keyboard.attach_device(mouse.device());
}

Machine::Impl::~Impl() {
  if (image.base != nullptr && image.base != off_image()) {
    unwatch_image(image.base);
    ::munmap(image.base, kFileSize);
  }
}

void Image::point_at(uint8_t* file) {
  base = file;
  st = reinterpret_cast<Machine::State*>(base);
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

Machine::Blank::Blank(Blank&& other) noexcept
    : dir_(std::exchange(other.dir_, {})),
      base_(std::exchange(other.base_, nullptr)),
      error_(std::move(other.error_)) {}

Machine::Blank::~Blank() {
  if (base_ != nullptr) {
    unwatch_image(base_);
    ::munmap(base_, kFileSize);
  }
  if (!dir_.empty()) remove_tree(dir_);
}

Machine::Blank Machine::make_blank() {
  Blank b;
  const std::string parent = machine_parent();
  std::string tmpl = parent + "/" + std::string(kDirPrefix) + "XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    b.error_ = errno_text("cannot create the machine directory in " + parent);
    return b;
  }
  b.dir_ = tmpl;
  ::chmod(b.dir_.c_str(), 0700);
  const std::string image = b.dir_ + "/" + kImageName;
  Fd fd(::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    b.error_ = errno_text("cannot create the memory image in " + parent);
    return b;
  }
  if (b.error_ = reserve_image(fd.get(), parent); !b.error_.empty()) return b;
  void* p = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) {
    b.error_ = errno_text("cannot map the memory image");
    return b;
  }
  b.base_ = p;
  watch_image(p, parent);
  return b;
}

std::unique_ptr<Machine> Machine::boot(const Config& cfg, std::string& error) {
  remove_orphans();
  return boot(cfg, error, make_blank());
}

std::unique_ptr<Machine> Machine::boot(const Config& cfg, std::string& error, Blank blank) {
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
  if (cfg.boot_drive < 0 || cfg.boot_drive > 25 ||
      !cfg.drives[static_cast<size_t>(cfg.boot_drive)].present) {
    error = "boot drive does not exist";
    return nullptr;
  }
  Dos::Layout dos_layout;
  if (!Dos::plan(cfg, dos_layout, error)) return nullptr;

  if (!blank.error_.empty()) {
    error = blank.error_;
    return nullptr;
  }
  const std::string dir = std::move(blank.dir_);
  void* p = std::exchange(blank.base_, nullptr);
  blank.dir_.clear();
  std::unique_ptr<Machine> m(new Machine());
  m->set_impl(std::make_unique<Impl>(dir, true, static_cast<uint8_t*>(p)));
  Impl& impl = *m->impl_;
  State& s = *impl.image.st;

  s.version = kImageVersion;
  s.state_size = kStateSize;
  s.image_offset = kImageOffset;
  s.planes_offset = kPlanesOffset;
  s.file_size = kFileSize;
  s.host_pid = static_cast<int32_t>(::getpid());
  s.powered = 1;
  impl.memory.set_up(cfg);
  impl.video.set_up(cfg);
  impl.memory.map_window(impl.video.planes_window());
  impl.keyboard.set_up(cfg);
  impl.mouse.set_up();
  impl.dos.set_up(cfg, dos_layout);
  std::memcpy(s.magic, kImageMagic, sizeof kImageMagic);  // last: the image is complete
  return m;
}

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
  watch_image(p, std::filesystem::path(dir).parent_path().string());
  std::unique_ptr<Machine> m(new Machine());
  m->set_impl(std::make_unique<Impl>(dir, false, static_cast<uint8_t*>(p)));
  const State& s = *m->impl_->image.st;
  if (std::memcmp(s.magic, kImageMagic, sizeof kImageMagic) != 0 || s.version != kImageVersion) {
    error = "not a machine image of this version";
    return nullptr;
  }
  m->impl_->memory.map_window(m->impl_->video.planes_window());
  return m;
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
  if (impl_ && impl_->owner) power_off();
}

const std::string& Machine::directory() const { return impl_->dir; }
std::string Machine::socket_path() const { return impl_->dir + "/" + kSocketName; }
std::string Machine::printer_socket_path() const {
  return impl_->dir + "/" + std::string(printer_port::kSocketName);
}
bool Machine::is_owner() const { return impl_->owner; }

// ---------------------------------------------------------------- processes and power

void Machine::set_impl(std::unique_ptr<Impl> impl) {
  impl_ = std::move(impl);
  memory_ = &impl_->memory;
  video_ = &impl_->video;
  keyboard_ = &impl_->keyboard;
  mouse_ = &impl_->mouse;
  dos_ = &impl_->dos;
}

int Machine::host_pid() const { return impl_->image.st->host_pid; }
bool Machine::powered() const { return impl_->image.powered(); }
bool Image::powered() const { return !unmapped && at(st->powered).load() != 0; }

namespace {

// Sends SIGTERM to the machine's service svc (its pid, taken from the machine): only a process
// whose environment names this machine, so a reused pid is never hit. svc when sent, else 0.
int signal_service(int svc, const std::string& dir) {
  if (svc <= 0 || svc == ::getpid() || !pid_alive(svc) || !pid_of_machine(svc, dir)) return 0;
  ::kill(svc, SIGTERM);
  return svc;
}

}  // namespace

void Machine::end_service() {
  Impl& impl = *impl_;
  if (impl.image.unmapped || impl.service_ending > 0) return;
  impl.service_ending = signal_service(impl.dos.take_resident_pid(), impl.dir);
}

void Machine::power_off() {
  Impl& impl = *impl_;
  if (impl.image.unmapped) return;
  at(impl.image.st->powered).store(0);
  impl.keyboard.wake_key_waiters();
  impl.memory.power_off();
  int svc = std::exchange(impl.service_ending, 0);
  if (svc == 0) svc = signal_service(impl.dos.take_resident_pid(), impl.dir);
  const bool service = svc > 0;
  if (impl.owner) {
    // Swap the shared image for blank private pages: the directory goes away, and any later
    // call on this object sees a machine that is off instead of touching freed memory.
    unwatch_image(impl.image.base);
    if (::mmap(impl.image.base, kFileSize, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
      // A failed fixed mapping may have dropped the old pages: point at the reserve instead.
      ::munmap(impl.image.base, kFileSize);
      impl.image.point_at(Impl::off_image());
    }
    impl.keyboard.set_up_lock();
    impl.dos.set_up_lock();
    impl.image.unmapped = true;
    // A program still ending may drop a file (its socket) in meanwhile: try again briefly.
    for (int i = 0; i < 20; ++i) {
      remove_tree(impl.dir);
      if (::access(impl.dir.c_str(), F_OK) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The service ends while the directory goes; power-off is done once it has.
  if (service && !wait_gone(svc, std::chrono::milliseconds(500))) {
    ::kill(svc, SIGKILL);
    wait_gone(svc, std::chrono::milliseconds(500));
  }
}

// ---------------------------------------------------------------- started ahead of time
// Here and not in a file of its own: a program takes from the library only the object files it
// calls into, and every program of a machine calls this one, so each carries the note and waits.

namespace {

constexpr uint32_t kGateNoteType = 1;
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
  const char* v = std::getenv(kGateVar);
  if (v == nullptr) return;
  const int fd = std::atoi(v);
  ::unsetenv(kGateVar);
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || !(S_ISSOCK(sb.st_mode) || S_ISFIFO(sb.st_mode)))
    return;  // no gate a host set up
  char c = 0;
  ssize_t n;
  while ((n = ::read(fd, &c, 1)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n != 1) ::_exit(0);
}

}  // namespace

bool waits_for_release(const std::string& host_path) {
  Fd fd(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  Elf64_Ehdr eh{};
  if (::pread(fd.get(), &eh, sizeof eh, 0) != static_cast<ssize_t>(sizeof eh) ||
      std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 || eh.e_phnum > 64)
    return false;
  std::vector<Elf64_Phdr> ph(eh.e_phnum);
  const auto ph_bytes = static_cast<ssize_t>(ph.size() * sizeof(Elf64_Phdr));
  if (::pread(fd.get(), ph.data(), static_cast<size_t>(ph_bytes), static_cast<off_t>(eh.e_phoff)) !=
      ph_bytes)
    return false;
  for (const Elf64_Phdr& p : ph) {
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
      const size_t next = name_at + align4(nh.n_namesz) + align4(nh.n_descsz);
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
