/*
 * Opens the session server's socket and carries messages with descriptors over it. One group of
 * functions names the folder and the socket, checks the folder, and listens at or connects to the
 * path in it; the other turns a ServerMessage into one packet through encode, and a packet back
 * through decode. The functions keep no state between calls. None of them calls private_folder or
 * peer_is_own_user, so both checks are left to the caller: the first before listen_at, the second
 * on each connection.
 */
#include "channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using machine::Fd;

namespace host {

std::string server_folder(std::string_view xdg_runtime) {
  if (!xdg_runtime.empty() && xdg_runtime.front() == '/')
    return std::string(xdg_runtime) + "/pcsuite";
  // /tmp is shared by all users, so the uid keeps their folders apart: uid 1000 gets
  // /tmp/pcsuite-1000.
  return "/tmp/pcsuite-" + std::to_string(::getuid());
}

std::string server_socket_path(const std::string& folder) { return folder + "/server"; }

bool private_folder(const std::string& path, std::string& error) {
  // A folder that exists already is no error here: the checks below judge it whoever made it.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // lstat, not stat: a symbolic link is judged as the link itself and so fails the folder test.
  if (::lstat(path.c_str(), &st) != 0) {
    error = "cannot look at " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = path + " is not a folder";
    return false;
  }
  // 077 covers the group's and the others' bits: 0750 leaves 050 and is refused, 0700 leaves 0.
  if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    error = path + " is not this user's alone (owner " + std::to_string(st.st_uid) + ", mode " +
            std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
            std::to_string(st.st_mode & 7) + ")";
    return false;
  }
  return true;
}

namespace {

bool address_of(const std::string& path, sockaddr_un& sa) {
  sa = {};
  sa.sun_family = AF_UNIX;
  // An equal size is refused too, since the zeroed array must keep one byte to end the name.
  if (path.size() >= sizeof sa.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(sa.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

Fd listen_at(const std::string& path, std::string& error) {
  sockaddr_un sa{};
  if (!address_of(path, sa)) {
    error = "the socket's name is too long: " + path;
    return {};
  }
  Fd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) {
    error = std::string("socket: ") + std::strerror(errno);
    return {};
  }
  // A socket left by a server that died is replaced; any other file at the name stays.
  struct stat st {};
  // bind fails on a name that exists, even when no server listens there any more.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path + " is there and is no socket";
      return {};
    }
    ::unlink(path.c_str());
  }
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(s.get(), 64) != 0) {
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    return {};
  }
  return s;
}

Fd connect_to(const std::string& path) {
  sockaddr_un sa{};
  if (!address_of(path, sa)) return {};
  Fd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!s) return {};
  while (::connect(s.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINTR) return {};
  }
  return s;
}

bool peer_is_own_user(int sock) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
         cred.uid == ::getuid();
}

bool send_message(int sock, const ServerMessage& m, std::span<const int> fds) {
  const std::string bytes = encode(m);
  // This must come first: control below has room for kMaxPassedFds descriptors and no more.
  if (bytes.size() > kMaxServerMessage || fds.size() > kMaxPassedFds) {
    errno = EMSGSIZE;
    return false;
  }
  // A local packet is charged whole to the sender's buffer: make room for the largest.
  int room = 0;
  socklen_t len = sizeof room;
  // A 100 KiB message wants 200 KiB of room; with less, twice the largest message is asked for. A
  // failure here is left for sendmsg to show.
  if (bytes.size() > 32 * 1024 && ::getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &room, &len) == 0 &&
      static_cast<size_t>(room) < 2 * bytes.size()) {
    const int want = static_cast<int>(2 * kMaxServerMessage);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &want, sizeof want);
  }
  iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedFds)] = {};
  if (!fds.empty()) {
    msg.msg_control = control;
    // The space counts the padding after the descriptors, cmsg_len below does not.
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  for (;;) {
    // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that could end the
    // process.
    const ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n) == bytes.size();
    if (errno != EINTR) return false;
  }
}

Received receive_message(int sock, ServerMessage& m, std::vector<Fd>& fds) {
  fds.clear();
  std::string bytes(kMaxServerMessage + 1, '\0');
  iovec iov{bytes.data(), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Room for more than may come, so that a message with too many is seen, not cut.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (kMaxPassedFds + 4))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = 0;
  for (;;) {
    n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    return Received::error;
  }
  // Each descriptor gets an owner before anything is judged, so fds.clear() below closes them all.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      fds.emplace_back(fd);
    }
  }
  // An empty packet with descriptors is not the end: it goes on, fails decode and is malformed.
  if (n == 0 && fds.empty()) return Received::closed;
  bytes.resize(static_cast<size_t>(n));
  if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || fds.size() > kMaxPassedFds ||
      !decode(bytes, m)) {
    fds.clear();
    return Received::malformed;
  }
  return Received::message;
}

}  // namespace host
