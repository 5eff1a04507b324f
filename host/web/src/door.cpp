#include "door.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <string_view>
#include <utility>

namespace web {

using namespace std::chrono_literals;

int open_descriptors() {
  int n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

bool out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

void turn_away(int fd) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\n"
      "Content-Type: text/plain\r\n"
      "Content-Length: 22\r\n"
      "Cache-Control: no-store\r\n"
      "Retry-After: 5\r\n"
      "Connection: close\r\n"
      "\r\n"
      "Too many connections.\n";
  (void)!::send(fd, kBusy.data(), kBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

int descriptor_room(rlim_t soft_limit, int open_now, int reserved) {
  constexpr auto kMany = static_cast<rlim_t>(std::numeric_limits<int>::max());
  const auto limit = soft_limit == RLIM_INFINITY ? kMany : std::min(soft_limit, kMany);
  const auto taken = static_cast<rlim_t>(std::max(open_now, 0) + std::max(reserved, 0));
  return limit > taken ? static_cast<int>(limit - taken) : 0;
}

Door::Door(const Limits& limits, int descriptor_room)
    : max_open_(std::max(0, std::min(limits.connections, descriptor_room))),
      max_unauthenticated_(std::min(limits.unauthenticated, max_open_)),
      max_pages_(std::min(limits.pages, max_open_)) {}

std::optional<Door::Pass> Door::enter() {
  if (open_ >= max_open_ || unauthenticated_ >= max_unauthenticated_) return std::nullopt;
  ++open_;
  ++unauthenticated_;
  return Pass(this);
}

std::chrono::milliseconds Door::accept_failed() {
  backoff_ = backoff_ == 0ms ? 50ms : std::min<std::chrono::milliseconds>(backoff_ * 2, 1s);
  return backoff_;
}

Door::Pass::Pass(Pass&& other) noexcept
    : door_(std::exchange(other.door_, nullptr)), stage_(other.stage_) {}

Door::Pass& Door::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    leave();
    door_ = std::exchange(other.door_, nullptr);
    stage_ = other.stage_;
  }
  return *this;
}

Door::Pass::~Pass() { leave(); }

void Door::Pass::authenticate() {
  if (door_ == nullptr || stage_ != Stage::unauthenticated) return;
  --door_->unauthenticated_;
  stage_ = Stage::authenticated;
}

bool Door::Pass::to_page() {
  if (door_ == nullptr || stage_ != Stage::authenticated) return false;
  if (door_->pages_ >= door_->max_pages_) return false;
  ++door_->pages_;
  stage_ = Stage::page;
  return true;
}

void Door::Pass::leave() {
  Door* d = std::exchange(door_, nullptr);
  if (d == nullptr) return;
  --d->open_;
  if (stage_ == Stage::unauthenticated) --d->unauthenticated_;
  if (stage_ == Stage::page) --d->pages_;
  if (d->on_leave) d->on_leave();
}

}  // namespace web
