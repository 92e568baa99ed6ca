/*
 * Keeps the process-wide table of slot arenas and the least-recently-used chain of each one.
 * make_arena lays out one block per arena: a header rounded to 16 bytes, the slot descriptors,
 * then chunks rounded to 8 bytes. cache_add_arena keeps the table sorted by chunk size, so
 * alloc_slot can take the first arena that fits. alloc_slot then recycles the oldest slot that is
 * neither busy nor pinned and detaches it from its former owner's cache cells. Each arena's mutex
 * guards its chain, its counters and slot ownership; the static chain helpers expect the caller to
 * hold it.
 */
#include "store/slot_arena.h"

#include "base/alloc.h"
#include "base/cleanup_lock.h"
#include "base/log.h"
#include "base/mapfile.h"
#include "store/db_files.h"
#include "store/db_handle.h"

namespace vorlane {

arena* arenas[kMaxArenas] = {};

namespace {

// Rounds up to a multiple of 16: a 100-byte header takes 112 bytes, so the slot descriptors that
// follow it are 16-byte aligned.
size_t arena_header_bytes() { return (sizeof(arena) + 15) & ~size_t{15}; }

// Unlinks s from the chain; the messages name the caller.
void unlink_slot(arena* a, slot* s, const char* who) {
  // Each neighbour must point back at s; a mismatch is only logged and the unlink goes ahead.
  if ((s->older && s->older->newer != s) || (s->newer && s->newer->older != s))
    log_msg(LOG_WARNING, "%s: chain inconsistent", who);
  if (s->older) {
    s->older->newer = s->newer;
  } else {
    // A slot with no older neighbour must be the arena's oldest; otherwise oldest is still
    // reassigned after the warning.
    if (a->oldest != s) log_msg(LOG_WARNING, "%s: chain inconsistent with oldest", who);
    a->oldest = s->newer;
  }
  if (s->newer) {
    s->newer->older = s->older;
  } else {
    if (a->newest != s) log_msg(LOG_WARNING, "%s: chain inconsistent with newest", who);
    a->newest = s->older;
  }
  // Cleared so the append and prepend helpers start from a detached slot.
  s->older = s->newer = nullptr;
}

void append_newest(arena* a, slot* s, const char* who) {
  unlink_slot(a, s, who);
  s->older = a->newest;
  s->newer = nullptr;
  // If s was the only slot, unlinking emptied the chain, so s becomes both ends.
  if (a->newest) a->newest->newer = s; else a->oldest = s;
  a->newest = s;
}

void prepend_oldest(arena* a, slot* s, const char* who) {
  unlink_slot(a, s, who);
  s->newer = a->oldest;
  s->older = nullptr;
  if (a->oldest) a->oldest->older = s; else a->newest = s;
  a->oldest = s;
}

}  // namespace

void slot_to_newest_locked(slot* s, const char* who) {
  if (s->home->newest != s) append_newest(s->home, s, who);
}

void slot_to_oldest_locked(slot* s, const char* who) {
  if (s->home->oldest != s) prepend_oldest(s->home, s, who);
}

arena* make_arena(uint32_t chunk, uint32_t count) {
  // The cast to int32_t refuses 0 and also any value of 2^31 or more.
  if (static_cast<int32_t>(chunk) < 1) {
    report_error("make_arena: zero size chunks requested", "");
    return nullptr;
  }
  if (static_cast<int32_t>(count) < 1) {
    report_error("make_arena: zero chunks requested", "");
    return nullptr;
  }
  // Chunk 20 stays 20, while 21 becomes 24, so every chunk start stays 8-byte aligned.
  uint64_t chunk_bytes = (static_cast<uint64_t>(chunk) + 7) & ~uint64_t{7};
  uint64_t bytes = arena_header_bytes() + uint64_t{count} * sizeof(slot) + uint64_t{count} * chunk_bytes;
  // Requests above 2^40 bytes are treated as a failed allocation.
  void* block = bytes > (uint64_t{1} << 40) ? nullptr : valloc_arena(static_cast<size_t>(bytes));
  if (!block) {
    char detail[64];
    snprintf(detail, sizeof detail, "%dx%d=%lld", static_cast<int>(chunk), static_cast<int>(count),
             static_cast<long long>(chunk) * count);
    report_error("make_arena: can't alloc", detail);
    return nullptr;
  }
  auto* a = new (block) arena{};
  a->count = count;
  a->chunk_size = chunk;
  a->used = 0;
  a->free = count;
  a->slots = reinterpret_cast<slot*>(static_cast<char*>(block) + arena_header_bytes());
  a->chunks = reinterpret_cast<char*>(a->slots + count);
  // The first chain follows index order, slot 0 oldest, so the first alloc_slot returns slots[0].
  for (uint32_t i = 0; i < count; ++i) {
    slot* s = new (&a->slots[i]) slot{};
    s->home = a;
    s->older = i > 0 ? &a->slots[i - 1] : nullptr;
    s->newer = i + 1 < count ? &a->slots[i + 1] : nullptr;
    s->chunk = reinterpret_cast<uint32_t*>(a->chunks + i * chunk_bytes);
  }
  a->oldest = &a->slots[0];
  a->newest = &a->slots[count - 1];
  sthread_mutex_init(&a->mutex, nullptr);
  return a;
}

void cache_add_arena(uint32_t postings, uint32_t count) {
  // 40000 postings give 160020 bytes; 0 postings give a 20-byte stub chunk.
  uint64_t chunk = uint64_t{postings} * 4 + 20;
  if (chunk > 0x7FFFFFFF) log_fatal("cache_init: can't make arena");
  int place = 0;
  while (place < kMaxArenas && arenas[place] && arenas[place]->chunk_size <= chunk) ++place;
  if (arenas[kMaxArenas - 1]) log_fatal("cache_init: too many arenas");
  arena* a = make_arena(static_cast<uint32_t>(chunk), count);
  if (!a) log_fatal("cache_init: can't make arena");
  // Shifts the later entries one place right to open the sorted position.
  for (int i = kMaxArenas - 1; i > place; --i) arenas[i] = arenas[i - 1];
  arenas[place] = a;
}

void cache_init_default(uint32_t max_hits) {
  cache_add_arena(max_hits, 50);
  cache_add_arena(0, 50);
}

uint32_t cache_total_slots() {
  uint32_t total = 0;
  for (arena* a : arenas) {
    // Entries are filled from the front, so the first null ends the table.
    if (!a) break;
    total += a->count;
  }
  return total;
}

uint32_t cache_largest_chunk() {
  uint32_t chunk = 0;
  for (arena* a : arenas) {
    if (!a) break;
    // The table ascends, so the last non-null entry holds the largest chunk.
    chunk = a->chunk_size;
  }
  return chunk;
}

uint32_t cache_largest_postings() {
  const uint32_t chunk = cache_largest_chunk();
  // A chunk smaller than the overhead gives 0 postings rather than wrapping around.
  return chunk < kRecOverheadBytes ? 0 : (chunk - kRecOverheadBytes) / 4;
}

slot* alloc_slot(uint32_t size) {
  arena* a = nullptr;
  for (arena* candidate : arenas) {
    if (!candidate) break;
    if (candidate->chunk_size >= size) {
      a = candidate;
      break;
    }
  }
  if (!a) {
    log_msg(LOG_ERROR, "alloc_slot(%d)\n", static_cast<int>(size));
    report_error("alloc_slot: size requested exceeds limit", "");
    return nullptr;
  }
  slot* s;
  uint64_t hits = 0, inserts = 0;
  {
    CleanupLock lock(&a->mutex);
    s = a->oldest;
    while (s && (s->busy || s->pins > 0) && s->newer) s = s->newer;
    if (!s || s->busy || s->pins > 0) {
      report_error("alloc_slot: all slots are in use", "");
      return nullptr;
    }
    s->busy = true;
    // Before reuse the slot is checked against its old owner: index nonzero, at most the table
    // size in cache_table[0], and the cell pointing back; any mismatch is fatal.
    if (idbm_db* owner = s->owner) {
      uint32_t index = s->index;
      if (index == 0) log_fatal("alloc_slot: slot cacher offset zero");
      if (!owner->cache_table || index > owner->cache_table[0].load(std::memory_order_relaxed))
        log_fatal("alloc_slot: slot cacher offset too large");
      if (owner->cache_slots[index].load(std::memory_order_relaxed) != s)
        log_fatal("alloc_slot: slot cacher cell not pointing at slot");
      // The slot cell is cleared before the record cell becomes CACHE_DEL, both under the arena
      // mutex that check_cell takes to re-verify a cell.
      owner->cache_slots[index].store(nullptr, std::memory_order_release);
      owner->cache_table[index].store(CACHE_DEL, std::memory_order_release);
      s->owner = nullptr;
      s->index = 0;
    }
    // Moved to newest so the next allocation reaches it last.
    if (a->newest != s) append_newest(a, s, "alloc_slot");
    hits = a->hits;
    inserts = a->inserts;
  }
  // Logged without the mutex: a script's log handler may wait for the
  // interpreter lock.
  if (log_passes(LOG_TRACE))
    log_msg(LOG_TRACE, "alloc_slot(%d) %llu:%llu\n", static_cast<int>(size), static_cast<unsigned long long>(hits),
            static_cast<unsigned long long>(inserts));
  return s;
}

int touch_slot(slot* s) {
  if (!s || !s->home) return 0;
  arena* a = s->home;
  CleanupLock lock(&a->mutex);
  if (a->newest != s) append_newest(a, s, "touch_slot");
  return 1;
}

void free_slot(slot* s) {
  if (!s || !s->home) return;
  arena* a = s->home;
  CleanupLock lock(&a->mutex);
  // Put at the oldest end so it is reused first; the owner's cells are left for the caller.
  if (a->oldest != s) prepend_oldest(a, s, "free_slot");
  s->owner = nullptr;
  s->index = 0;
  s->busy = false;
}

slot* slot_of_record(const uint32_t* record) {
  if (!record) return nullptr;
  const char* p = reinterpret_cast<const char*>(record);
  for (arena* a : arenas) {
    if (!a) break;
    uint64_t chunk_bytes = (uint64_t{a->chunk_size} + 7) & ~uint64_t{7};
    if (p < a->chunks || p >= a->chunks + chunk_bytes * a->count) continue;
    uint64_t offset = static_cast<uint64_t>(p - a->chunks);
    // A pointer inside a chunk but not at its start, such as chunk + 1, gives null.
    if (offset % chunk_bytes != 0) return nullptr;
    return &a->slots[offset / chunk_bytes];
  }
  return nullptr;
}

void unpin_slot(slot* s) {
  if (!s || !s->home) return;
  CleanupLock lock(&s->home->mutex);
  // A pin count of zero stays at zero.
  if (s->pins > 0) --s->pins;
}

int pin_record(const uint32_t* record) {
  slot* s = slot_of_record(record);
  if (!s) return 0;
  CleanupLock lock(&s->home->mutex);
  // A slot with no pins may be recycled at any moment, so a pin is added only to one already held.
  if (s->pins == 0) return 0;
  ++s->pins;
  return 1;
}

void unpin_record(const uint32_t* record) { unpin_slot(slot_of_record(record)); }

void arena_stats(uint64_t* out, int n) {
  for (int i = 0; i < n; ++i) {
    uint64_t* row = out + 8 * i;
    arena* a = i < kMaxArenas ? arenas[i] : nullptr;
    if (!a) {
      for (int k = 0; k < 8; ++k) row[k] = 0;
      continue;
    }
    CleanupLock lock(&a->mutex);
    row[0] = a->hits;
    row[1] = a->inserts;
    // Chunk 20 gives 0 postings and chunk 160020 gives 40000.
    row[2] = a->chunk_size / 4 - 5;
    row[3] = a->count;
    row[4] = a->used;
    row[5] = a->free;
    row[6] = uint64_t{a->count} * a->chunk_size;
    row[7] = reinterpret_cast<uintptr_t>(a);
  }
}

void cache_release_arenas() {
  for (arena*& a : arenas) {
    if (!a) continue;
    sthread_mutex_destroy(&a->mutex);
    // Each entry is reset to null, so the table can be filled again.
    vfree_block(a);
    a = nullptr;
  }
}

}  // namespace vorlane
