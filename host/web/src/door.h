// Who is inside the web console's server: the count of its connections by how far each got,
// against the limits, and when the accept loop may try again after the kernel refused it a
// descriptor. No sockets here: the server asks and acts.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "web/limits.h"

namespace web {

// The descriptors this process has open now.
int open_descriptors();

// The kernel had no descriptor or memory for a connection: trying again at once would only
// fail again, and again.
bool out_of_descriptors(int error);

// The answer to a connection the door has no place for (503), written without waiting (into
// an empty socket buffer it fits whole); the caller closes the socket.
void turn_away(int fd);

// How many connections the descriptor limit leaves room for: soft_limit less those already
// open and the reserve kept for the machine (never below 0).
int descriptor_room(rlim_t soft_limit, int open_now, int reserved);

class Door {
 public:
  enum class Stage { unauthenticated, authenticated, page };

  // One connection's place inside: it leaves when the Pass goes (the socket closed with it).
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept;
    Pass& operator=(Pass&& other) noexcept;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

    Stage stage() const { return stage_; }
    // A request showed a token: the connection no longer counts against the few places of
    // the unauthenticated.
    void authenticate();
    // An authenticated connection becomes a page; false (and unchanged) when the pages are
    // full and none gives way. A page that only watches may be made to give way (its closer
    // given with on_evict), and one that may type makes the oldest of them do so: whoever
    // holds the watching address cannot keep the person who types out by opening pages.
    bool to_page(bool watch_only);
    // How to close this connection's socket at once, should a newcomer take its place while
    // it has shown no token (see enter()), or while it is a page that only watches. The Pass
    // stays until its owner lets it go, but no longer counts.
    void on_evict(std::function<void()> close);

   private:
    friend class Door;
    Pass(Door* door, uint64_t number) : door_(door), number_(number) {}
    void leave();
    Door* door_ = nullptr;
    Stage stage_ = Stage::unauthenticated;
    uint64_t number_ = 0;  // the order it came in
  };

  // connections is limits.connections lowered to the descriptor room; the other caps follow
  // it down.
  Door(const Limits& limits, int descriptor_room);

  // A connection just accepted: its Pass, or nothing when it must be turned away at once.
  // Where the door is full, the connection that has waited longest without showing a token
  // is closed to make room: whoever holds the places of the unauthenticated open with a
  // request never finished keeps nobody out, since each newcomer that sends its request at
  // once is answered before the rest have had their turn. Nothing when every place is a
  // token's.
  std::optional<Pass> enter();

  int connections() const { return max_open_; }
  int pages_allowed() const { return max_pages_; }
  // Whether a page may open now: a free place, or for one that may type a watching page to
  // give way.
  bool room_for_page(bool watch_only) const;
  int open() const { return open_; }
  int unauthenticated() const { return unauthenticated_; }
  int pages() const { return pages_; }

  // Called whenever a connection leaves (its descriptor is free again).
  std::function<void()> on_leave;

  // The accept loop met EMFILE, ENFILE or a lack of memory: how long to wait before the next
  // try, unless a connection leaves first. Grows from 50 ms to 1 s while the failures go on.
  std::chrono::milliseconds accept_failed();
  void accepted() { backoff_ = {}; }

 private:
  bool evict_oldest();
  bool displace_watcher();

  int max_open_, max_unauthenticated_, max_pages_;
  int open_ = 0, unauthenticated_ = 0, pages_ = 0;
  std::chrono::milliseconds backoff_{};
  uint64_t entered_ = 0;
  // The unauthenticated in the order they came, with what closes each (empty until given).
  std::map<uint64_t, std::function<void()>> waiting_;
  // The pages that only watch, in the order they became pages, with what closes each.
  std::map<uint64_t, std::function<void()>> watching_;
  // Those closed to make room whose Pass has not gone yet: it no longer counts.
  std::set<uint64_t> evicted_;
};

}  // namespace web
