// idbm_find: the term record of a hash pair, from the cache or with at most
// one positional read.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/log.h"
#include "base/mapfile.h"
#include "store/db_files.h"
#include "store/db_handle.h"
#include "store/score_tables.h"
#include "store/slot_arena.h"
#include "store/term_cache.h"
#include "store/term_cache_cells.h"

namespace vorlane {

namespace {

const uint32_t* fail(const idbm_db* db, bool* failed, const char* what) {
  report_error(what, db_name(db));
  *failed = true;
  return nullptr;
}

// A record present in the term file that could not be cached (no slot, or a
// bad record) is a failed lookup, not an absent term.
const uint32_t* normalised(const uint32_t* record, bool* failed) {
  if (!record) *failed = true;
  return record;
}

// The cache probe, without the cache mutex. Sets *hit when the pair is cached
// (the result is then its record, or null for a stub).
const uint32_t* probe_cache(idbm_db* db, uint32_t hash1, uint32_t hash2, bool* hit, bool* full) {
  const uint32_t size = static_cast<uint32_t>(db->cache_table[0].load(std::memory_order_relaxed));
  for (;;) {
    uint32_t cell = probe_first(hash1, size);
    bool restart = false;
    for (uint32_t steps = 0; steps < size; ++steps) {
      uint32_t* record = nullptr;
      switch (check_cell(db, cell, hash1, hash2, true, &record)) {
        case CellCheck::kEmpty:
          return nullptr;
        case CellCheck::kMatch:
          *hit = true;
          return record;
        case CellCheck::kChanged:
          restart = true;
          break;
        case CellCheck::kDeleted:
        case CellCheck::kOther:
          break;
      }
      if (restart) break;
      cell = probe_next(cell, size);
    }
    if (!restart) {
      *full = true;
      return nullptr;
    }
  }
}

void trace_read(uint32_t hash1, uint32_t hash2, const db_file& part, uint64_t offset,
                uint64_t length) {
  if (log_passes(LOG_TERM_INFO | LOG_POSTINGS))
    log_msg(LOG_TERM_INFO | LOG_POSTINGS, "idbm_find: looking up record for %d.%d. %s off %d len %d",
            static_cast<int>(hash1), static_cast<int>(hash2), part.name ? part.name : "", static_cast<int>(offset),
            static_cast<int>(length));
}

// Where the sparse directory places a pair's record: the record of an
// entry (exact), somewhere after an entry's record within the page where
// that record ends (in_page), nowhere (absent), or a damaged directory.
struct RecordPlace {
  enum Kind { kAbsent, kExact, kInPage, kDamaged } kind = kAbsent;
  const db_file* part = nullptr;
  uint64_t offset = 0;  // exact: the record's offset; in page: the page's
  uint32_t size = 0;    // exact: the record's size; in page: the page's bytes
  uint64_t start = 0, end = 0;  // in page: the range to scan, in the part
};

RecordPlace place_of(const idbm_db* db, uint32_t hash1, uint32_t hash2) {
  RecordPlace at;
  // The sparse directory: absent when the database has no terms.
  if (db->dir_copy || !db->dir.address || db->dir.size < kDirHeaderSize + kDirEntrySize) return at;
  const auto* entries =
      reinterpret_cast<const dir_entry*>(static_cast<const char*>(db->dir.address) + kDirHeaderSize);
  const uint32_t nentries = static_cast<uint32_t>((db->dir.size - kDirHeaderSize) / kDirEntrySize);
  if (pair_cmp(hash1, hash2, entries[0].hash1, entries[0].hash2) < 0) return at;

  // The last entry whose pair is <= the key.
  uint32_t lo = 0, hi = nentries - 1;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo + 1) / 2;
    int c = pair_cmp(entries[mid].hash1, entries[mid].hash2, hash1, hash2);
    if (c == 0) {
      lo = mid;
      break;
    }
    if (c < 0) lo = mid; else hi = mid - 1;
  }
  const dir_entry& entry = entries[lo];
  const uint32_t part_no = dir_entry_part(entry);
  const uint32_t entry_size = dir_entry_size(entry);
  if (part_no >= db->nparts || entry_size < 12) {
    at.kind = RecordPlace::kDamaged;
    return at;
  }
  at.part = &db->parts[part_no];
  if (pair_cmp(entry.hash1, entry.hash2, hash1, hash2) == 0) {
    at.kind = RecordPlace::kExact;
    at.offset = entry.offset;
    at.size = entry_size;
    return at;
  }

  // Otherwise the record, if present, lies after the entry's record, in the
  // page where that record ends.
  const uint64_t start = uint64_t{entry.offset} + entry_size;
  uint64_t end = at.part->size;
  if (lo + 1 < nentries && dir_entry_part(entries[lo + 1]) == part_no) end = entries[lo + 1].offset;
  if (start >= end) return at;
  const uint64_t page = start & ~uint64_t{kPageMask};
  uint64_t length = kPageBytes;
  if (page + kPageBytes > at.part->size) {
    length = at.part->size - page;
    end = at.part->size;
  }
  if (end > page + length) end = page + length;
  if (start >= end) return at;
  at.kind = RecordPlace::kInPage;
  at.offset = page;
  at.size = static_cast<uint32_t>(length);
  at.start = start;
  at.end = end;
  return at;
}

// Reads a record's place exactly into record (at.size bytes); the damage
// found, or null.
const char* read_exact(uint32_t hash1, uint32_t hash2, const RecordPlace& at, uint32_t* record) {
  trace_read(hash1, hash2, *at.part, at.offset, at.size);
  ssize_t got = idbm_pread(at.part->fd, record, at.size, at.offset);
  if (got < static_cast<ssize_t>(at.size)) return "idbm_find: dir entry inconsistent with db";
  if (pair_cmp(record[0], record[1], hash1, hash2) != 0) return "idbm_find: dir entry hash != rec hash";
  if (rec_size(record) != at.size) return "idbm_find: dir entry size != rec size";
  return nullptr;
}

// Reads the page of an in-page place into buffer (kPageBytes) and scans it
// for the pair: its record in the buffer, or null with *damage set for a
// damaged page, clear when the pair is absent.
const uint32_t* scan_page(uint32_t hash1, uint32_t hash2, const RecordPlace& at, uint32_t* buffer,
                          const char** damage) {
  *damage = nullptr;
  trace_read(hash1, hash2, *at.part, at.offset, at.size);
  ssize_t got = idbm_pread(at.part->fd, buffer, at.size, at.offset);
  if (got < static_cast<ssize_t>(at.size)) {
    *damage = "idbm_find: pread of page failed";
    return nullptr;
  }
  // Scan from start, each record bounded by the page and the end.
  const char* base = reinterpret_cast<const char*>(buffer);
  uint64_t pos = at.start - at.offset;
  const uint64_t stop = at.end - at.offset;
  while (pos < stop) {
    if (pos % 4 != 0 || pos + 8 > stop) break;
    const auto* record = reinterpret_cast<const uint32_t*>(base + pos);
    const bool compact = rec_is_compact(record);
    if (!compact && pos + 16 > stop) break;
    const uint64_t size = rec_size(record);
    const int c = pair_cmp(record[0], record[1], hash1, hash2);
    if (pos + size > stop) break;
    if (c > 0) return nullptr;
    if (c == 0) return record;
    pos += size;
  }
  if (pos < stop) *damage = "idbm_find: CORRUPTION or BAD INDEX";
  return nullptr;
}

// The whole normalised form of a stored record (full or compact) in a new
// buffer: the cache's form, with every posting. Null with a report for a
// docid the database does not have, or no memory.
uint32_t* norm_whole(const idbm_db* db, const uint32_t* stored, std::unique_ptr<uint32_t[]>* owned) {
  const uint32_t count = rec_count(stored);
  uint32_t docf = rec_docf(stored);
  if (docf > db->ndocs) docf = db->ndocs;
  const int32_t weight = idf_scale(docf, db->ndocs);
  owned->reset(new (std::nothrow) uint32_t[uint64_t{count} + kRecHeaderWords + 1]);
  if (!*owned) {
    report_error("idbm_find: no memory for a whole record", db_name(db));
    return nullptr;
  }
  uint32_t* out = owned->get();
  const uint32_t* source = rec_postings(stored);
  uint32_t* postings = out + kRecHeaderWords;
  bool ascending = true;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t p = source[i];
    if (posting_docid(p) >= db->ndocs) {
      report_error("idbm_find: invalid docid in a whole record", db_name(db));
      owned->reset();
      return nullptr;
    }
    const int32_t r = db->raw_score[posting_score(p)];
    int32_t score = r >= 100 ? weight : percent_table[r < 0 ? 0 : r][weight];
    if (score < 1) score = 1;
    postings[i] = (p & ~127u) | static_cast<uint32_t>(score);
    if (i > 0 && postings[i - 1] > postings[i]) ascending = false;
  }
  if (!ascending) std::sort(postings, postings + count);
  postings[count] = kRecEndMark;
  rec_set_header(out, stored[0] & kHashMask, stored[1] & kHashMask, docf, static_cast<uint32_t>(weight), count);
  return out;
}

}  // namespace

const uint32_t* idbm_find(idbm_db* db, uint32_t hash1, uint32_t hash2) {
  bool failed = false;
  return idbm_find(db, hash1, hash2, &failed);
}

const uint32_t* idbm_find(idbm_db* db, uint32_t hash1, uint32_t hash2, bool* failed) {
  *failed = false;
  hash1 &= kHashMask;
  hash2 &= kHashMask;
  if (db->icube) {
    if (!db->cache_table) return fail(db, failed, "idbm_find: no cache");
    uint32_t cell = idbm_freq_find(db, hash1, hash2);
    if (cell == 0) return nullptr;
    uintptr_t value = db->cache_table[cell].load(std::memory_order_acquire);
    return value == 0 || value == CACHE_DEL ? nullptr : reinterpret_cast<const uint32_t*>(value);
  }
  if (!db->cache_table) return fail(db, failed, "idbm_find: no cache");

  bool hit = false, full = false;
  const uint32_t* cached = probe_cache(db, hash1, hash2, &hit, &full);
  if (hit) return cached;
  if (full) return fail(db, failed, "idbm_find: cache FULL");

  const RecordPlace at = place_of(db, hash1, hash2);
  if (at.kind == RecordPlace::kAbsent) return nullptr;
  if (at.kind == RecordPlace::kDamaged) return fail(db, failed, "idbm_find: bad directory entry");

  if (at.kind == RecordPlace::kExact) {
    // Exact read of the record into a slot, with room to expand a compact
    // record into the full form. A record larger than every slot (written
    // under a higher posting limit) is read into a buffer of its own and
    // cut and normalised from there into a slot of its cut size, as a
    // record met in a page is.
    const uint32_t room = at.size < 17 ? at.size + 12 : at.size;
    slot* s = nullptr;
    std::unique_ptr<uint32_t[]> own;
    uint32_t* record;
    if (room <= cache_largest_chunk()) {
      s = alloc_slot(room);
      if (!s) return fail(db, failed, "idbm_find: alloc_slot failed");
      record = s->chunk;
    } else {
      own.reset(new (std::nothrow) uint32_t[(uint64_t{at.size} + 3) / 4]);
      if (!own) return fail(db, failed, "idbm_find: no memory for a record larger than every slot");
      record = own.get();
    }
    if (const char* damage = read_exact(hash1, hash2, at, record)) {
      free_slot(s);
      return fail(db, failed, damage);
    }
    return normalised(idbm_norm(db, record, s), failed);
  }

  alignas(8) uint32_t buffer[kPageBytes / 4];
  const char* damage = nullptr;
  const uint32_t* record = scan_page(hash1, hash2, at, buffer, &damage);
  if (damage) return fail(db, failed, damage);
  if (record) return normalised(idbm_norm(db, const_cast<uint32_t*>(record), nullptr), failed);
  idbm_stub(db, hash1, hash2);
  return nullptr;
}

const uint32_t* idbm_find_whole(idbm_db* db, uint32_t hash1, uint32_t hash2, std::unique_ptr<uint32_t[]>* owned,
                                bool* failed) {
  *failed = false;
  owned->reset();
  hash1 &= kHashMask;
  hash2 &= kHashMask;
  if (db->icube) return idbm_find(db, hash1, hash2, failed);  // never cut: the table's own record
  const RecordPlace at = place_of(db, hash1, hash2);
  if (at.kind == RecordPlace::kAbsent) return nullptr;
  if (at.kind == RecordPlace::kDamaged) return fail(db, failed, "idbm_find: bad directory entry");
  const uint32_t* stored;
  std::unique_ptr<uint32_t[]> raw;
  alignas(8) uint32_t buffer[kPageBytes / 4];
  if (at.kind == RecordPlace::kExact) {
    raw.reset(new (std::nothrow) uint32_t[(uint64_t{at.size} + 3) / 4]);
    if (!raw) return fail(db, failed, "idbm_find: no memory for a whole record");
    if (const char* damage = read_exact(hash1, hash2, at, raw.get())) return fail(db, failed, damage);
    stored = raw.get();
  } else {
    const char* damage = nullptr;
    stored = scan_page(hash1, hash2, at, buffer, &damage);
    if (damage) return fail(db, failed, damage);
    if (!stored) return nullptr;
  }
  const uint32_t* whole = norm_whole(db, stored, owned);
  if (!whole) *failed = true;
  return whole;
}

}  // namespace vorlane
