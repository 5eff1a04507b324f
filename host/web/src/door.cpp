/*
 * Keeps a connection's place as a move-only Pass that enter() hands out and whose end gives the
 * place back. The Pass goes from unauthenticated through authenticate() to to_page(), and the
 * Door's counters and maps, keyed by arrival number, follow each step. When places run out, a
 * connection with a registered closer is uncounted and closed, and its number stays in evicted_
 * until its Pass leaves, so it is not subtracted twice. Passes point back at their Door, which
 * must outlive them and stay where it is.
 */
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
  // The count includes the descriptor the iterator itself holds on the directory while it reads.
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
  // Compared before subtracting because rlim_t is unsigned and would wrap. A soft limit of 1024
  // with 40 open and 100 reserved leaves 884.
  return limit > taken ? static_cast<int>(limit - taken) : 0;
}

Door::Door(const Limits& limits, int descriptor_room)
    : max_open_(std::max(0, std::min(limits.connections, descriptor_room))),
      max_unauthenticated_(std::min(limits.unauthenticated, max_open_)),
      max_pages_(std::min(limits.pages, max_open_)) {}

std::optional<Door::Pass> Door::enter() {
  if ((open_ >= max_open_ || unauthenticated_ >= max_unauthenticated_) && !evict_oldest())
    return std::nullopt;
  ++open_;
  ++unauthenticated_;
  Pass p(this, ++entered_);
  // Without a closer yet, the entry cannot be evicted until on_evict() fills it in.
  waiting_.emplace(p.number_, nullptr);
  return p;
}

bool Door::room_for_page(bool watch_only) const {
  if (pages_ < max_pages_) return true;
  return !watch_only && std::any_of(watching_.begin(), watching_.end(),
                                    [](const auto& w) { return static_cast<bool>(w.second); });
}

bool Door::displace_watcher() {
  for (auto it = watching_.begin(); it != watching_.end(); ++it) {
    if (!it->second) continue;
    // The closer is moved out and all counts settled before it runs, since it may end the Pass and
    // so re-enter leave().
    const std::function<void()> close = std::move(it->second);
    evicted_.insert(it->first);
    watching_.erase(it);
    --open_;
    --pages_;
    close();
    return true;
  }
  return false;
}

bool Door::evict_oldest() {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (!it->second) continue;  // not yet in the hands of its server
    const std::function<void()> close = std::move(it->second);
    evicted_.insert(it->first);
    waiting_.erase(it);
    --open_;
    --unauthenticated_;
    close();
    return true;
  }
  return false;
}

std::chrono::milliseconds Door::accept_failed() {
  // Successive failures wait 50, 100, 200, 400, 800 and then 1000 ms; accepted() starts again from
  // 50.
  backoff_ = backoff_ == 0ms ? 50ms : std::min<std::chrono::milliseconds>(backoff_ * 2, 1s);
  return backoff_;
}

Door::Pass::Pass(Pass&& other) noexcept
    : door_(std::exchange(other.door_, nullptr)), stage_(other.stage_), number_(other.number_) {}

Door::Pass& Door::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    leave();
    door_ = std::exchange(other.door_, nullptr);
    stage_ = other.stage_;
    number_ = other.number_;
  }
  return *this;
}

Door::Pass::~Pass() { leave(); }

void Door::Pass::authenticate() {
  if (door_ == nullptr || stage_ != Stage::unauthenticated) return;
  // Erasing the entry also drops its closer, so a watching page must call on_evict() again after
  // to_page().
  if (door_->waiting_.erase(number_) == 0) return;  // closed already to make room
  --door_->unauthenticated_;
  stage_ = Stage::authenticated;
}

void Door::Pass::on_evict(std::function<void()> close) {
  if (door_ == nullptr || stage_ == Stage::authenticated) return;
  auto& places = stage_ == Stage::page ? door_->watching_ : door_->waiting_;
  if (const auto it = places.find(number_); it != places.end()) it->second = std::move(close);
}

bool Door::Pass::to_page(bool watch_only) {
  if (door_ == nullptr || stage_ != Stage::authenticated) return false;
  if (door_->pages_ >= door_->max_pages_ && (watch_only || !door_->displace_watcher()))
    return false;
  ++door_->pages_;
  stage_ = Stage::page;
  if (watch_only) door_->watching_.emplace(number_, nullptr);
  return true;
}

void Door::Pass::leave() {
  // Clearing door_ first makes a second leave() do nothing, as for a moved-from Pass.
  Door* d = std::exchange(door_, nullptr);
  if (d == nullptr) return;
  if (d->evicted_.erase(number_) == 0) {  // one closed to make room counts no longer
    d->waiting_.erase(number_);
    d->watching_.erase(number_);
    --d->open_;
    if (stage_ == Stage::unauthenticated) --d->unauthenticated_;
    if (stage_ == Stage::page) --d->pages_;
  }
  // Called for an evicted Pass too, and last, so the callback sees the updated counts.
  if (d->on_leave) d->on_leave();
}

}  // namespace web
