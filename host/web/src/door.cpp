#include "door.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace web {

using namespace std::chrono_literals;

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
