// The DOS memory arena over conventional memory: allocate, release, join.
#include <unistd.h>

#include <cstdint>

#include "dos_internal.h"
#include "image.h"
#include "machine/bytes.h"
#include "machine/dos.h"
#include "machine/pc.h"

namespace machine {

namespace {

// Keeps conventional memory as a chain of blocks, each headed by a one-paragraph header holding a
// signature, an owner and a size in paragraphs. Owner 0 means free, 'M' means another block
// follows and 'Z' marks the last. The arena must be laid out once before allocate, release or
// block_paragraphs walk it. Callers deal in the segment just after a header, so a block's address
// is its header's segment plus one.
constexpr uint16_t kArenaStart = kArenaSeg;

struct Mcb {
  uint8_t* p;
  std::span<uint8_t> head() const { return {p, 5}; }
  uint8_t sig() const { return p[0]; }
  uint16_t owner() const { return get16(head(), 1); }
  uint16_t size() const { return get16(head(), 3); }
  void set(uint8_t sig, uint16_t owner, uint16_t size) {
    p[0] = sig;
    put16(head(), 1, owner);
    put16(head(), 3, size);
  }
};

// Walks the chain; calls f(segment of the MCB, block) until f returns true. False when the
// chain is broken.
template <typename F>
bool walk(uint8_t* mem, uint32_t end, F&& f) {
  // Held in 32 bits so that adding a block's size cannot wrap past the end check.
  uint32_t seg = kArenaStart;
  while (seg < end) {
    Mcb m{mem + seg * 16u};
    if (m.sig() != 'M' && m.sig() != 'Z') return false;
    if (seg + 1u + m.size() > end) return false;
    if (f(static_cast<uint16_t>(seg), m)) return true;
    if (m.sig() == 'Z') return true;
    seg += 1u + m.size();
  }
  return false;
}

// The low 16 bits of the process id mark the owner. Since 0 means free, a process id such as 65536
// is recorded as 8 instead.
uint16_t owner_id() {
  const auto id = static_cast<uint16_t>(::getpid() & 0xFFFF);
  return id == 0 ? 8 : id;
}

}  // namespace

void arena_init(uint8_t* mem, uint16_t memory_kb) {
  const uint16_t end = static_cast<uint16_t>(memory_kb * 64u);
  Mcb{mem + kArenaStart * 16u}.set('Z', 0, static_cast<uint16_t>(end - kArenaStart - 1));
}

DosError Dos::allocate(uint16_t paragraphs, uint16_t& segment) {
  WordLock lock(image_.st->arena, image_.st->dos_lock);
  uint8_t* mem = image_.mem;
  const uint32_t arena_end = static_cast<uint32_t>(image_.st->memory_kb) * 64u;
  bool done = false;
  // First fit: the lowest free block that is large enough wins. The walk also returns true on
  // reaching 'Z' without a match, so done, not intact, tells success.
  const bool intact = walk(mem, arena_end, [&](uint16_t seg, Mcb m) {
    if (m.owner() != 0 || m.size() < paragraphs) return false;
    if (m.size() > paragraphs) {
      // The new header costs one paragraph: taking 30 from a block of 100 leaves 69. It is written
      // first because it inherits the old signature, which the taken block then replaces with 'M'.
      const auto rest = static_cast<uint16_t>(m.size() - paragraphs - 1);
      Mcb{mem + (seg + 1u + paragraphs) * 16u}.set(m.sig(), 0, rest);
      m.set('M', owner_id(), paragraphs);
    } else {
      m.set(m.sig(), owner_id(), paragraphs);
    }
    segment = static_cast<uint16_t>(seg + 1);
    done = true;
    return true;
  });
  if (done) return DosError::none;
  return intact ? DosError::insufficient_memory : DosError::arena_trashed;
}

DosError Dos::release(uint16_t segment) {
  WordLock lock(image_.st->arena, image_.st->dos_lock);
  uint8_t* mem = image_.mem;
  const uint32_t arena_end = static_cast<uint32_t>(image_.st->memory_kb) * 64u;
  bool found = false;
  if (!walk(mem, arena_end, [&](uint16_t seg, Mcb m) {
        if (seg + 1u != segment) return false;
        if (m.owner() != 0) {
          m.set(m.sig(), 0, m.size());
          found = true;
        }
        return true;
      }))
    return DosError::arena_trashed;
  if (!found) return DosError::invalid_block;
  // Join neighbouring free blocks so that released memory can be allocated whole again.
  uint32_t seg = kArenaStart;
  // After a join the loop stays on the same header, so a whole run collapses: free blocks of 10,
  // 20 and 30 become 31, then 62. Taking the second block's signature carries 'Z' over when the
  // last block is absorbed.
  while (seg < arena_end) {
    Mcb m{mem + seg * 16u};
    if (m.sig() == 'Z') break;
    Mcb n{mem + (seg + 1u + m.size()) * 16u};
    if (m.owner() == 0 && n.owner() == 0 && (n.sig() == 'M' || n.sig() == 'Z')) {
      m.set(n.sig(), 0, static_cast<uint16_t>(m.size() + 1u + n.size()));
      continue;
    }
    seg += 1u + m.size();
  }
  return DosError::none;
}

uint16_t Dos::block_paragraphs(uint16_t segment) const {
  uint16_t size = 0;
  walk(image_.mem, static_cast<uint32_t>(image_.st->memory_kb) * 64u, [&](uint16_t seg, Mcb m) {
    if (seg + 1u != segment) return false;
    size = m.size();
    return true;
  });
  return size;
}

}  // namespace machine
