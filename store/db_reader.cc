/*
 * Reads the term records of a database one by one, across all its part files, through one growing
 * buffer, and rebuilds the directory file from them. idbm_buffer opens part 0 and fills the
 * buffer. Each idbm_record call moves to the next part once the current one is used up, reads one
 * whole record, records where it was found and checks it against the handle's document count.
 * idbm_reader_at_end tells a clean end from a damaged record. idbm_mkdir uses that scan to write a
 * new directory under a temporary name and then puts it in place of the old one.
 */
#include "store/db_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/log.h"
#include "base/mapfile.h"
#include "store/db_commit.h"
#include "store/db_files.h"
#include "store/db_handle.h"

namespace vorlane {

namespace {

// idbm_buffer hands out &st->r, and r is the first member, so state_of can cast the reader back to
// the whole state.
struct reader_state {
  idbm_reader r;
  bool at_end = false;
};

reader_state* state_of(idbm_reader* r) { return reinterpret_cast<reader_state*>(r); }

// Returns an empty name for a part index past nparts or a part with no name, so error messages
// never get a null string.
const char* part_name(const idbm_db* db, uint32_t part) {
  return part < db->nparts && db->parts[part].name ? db->parts[part].name : "";
}

// Only descriptors the reader opened itself are closed; one borrowed from db->parts stays open for
// the handle.
void close_part(idbm_reader* r) {
  if (r->own_fd && r->fd >= 0) close(r->fd);
  r->fd = -1;
  r->own_fd = false;
}

// Reuses the handle's descriptor when the part is already open there, and otherwise opens the file
// by name and owns it. A size that fsize gives as zero or negative counts as an empty part. The
// buffer's begin and end are left alone; the caller resets them.
bool open_part(idbm_db* db, idbm_reader* r, uint32_t part) {
  close_part(r);
  if (part < db->nparts && db->parts[part].fd >= 0) {
    r->fd = db->parts[part].fd;
  } else {
    r->fd = open(part_name(db, part), O_RDONLY | O_CLOEXEC);
    if (r->fd < 0) return false;
    r->own_fd = true;
  }
  long long size = fsize(r->fd);
  r->part = part;
  r->part_size = size > 0 ? static_cast<uint64_t>(size) : 0;
  r->part_read = 0;
  return true;
}

// The buffer only ever grows, and realloc keeps its bytes. An allocation failure is fatal, so
// callers never see a null buffer.
void grow(idbm_reader* r, uint64_t need) {
  if (need <= r->capacity) return;
  auto* bigger = static_cast<unsigned char*>(realloc(r->buffer, need));
  if (!bigger) log_fatal("idbm_buffer: malloc failed");
  r->buffer = bigger;
  r->capacity = need;
}

// Makes at least need unread bytes available from the current part; false
// when the part ends first (or a read fails: *error).
bool ensure(idbm_reader* r, uint64_t need, bool* error) {
  // Enough unread bytes already: no copy and no read.
  if (r->end - r->begin >= need) return true;
  grow(r, need);
  // The unread bytes move to the front so need fits from offset 0. Example: capacity 4096, begin
  // 4000, end 4096, need 200: 96 bytes move, end becomes 96, and reads then add up to 4000 more.
  if (r->begin > 0) {
    memmove(r->buffer, r->buffer + r->begin, r->end - r->begin);
    r->end -= r->begin;
    r->begin = 0;
  }
  while (r->end < need && r->part_read < r->part_size) {
    // Each read fills as much free room as the part has left, not just need, so later records are
    // usually already buffered.
    size_t want = static_cast<size_t>(std::min<uint64_t>(r->capacity - r->end, r->part_size - r->part_read));
    const ssize_t got = ::pread(r->fd, r->buffer + r->end, want, static_cast<off_t>(r->part_read));
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 bytes before part_size is reached counts as an error too, as when the file
    // became shorter than its size.
    if (got <= 0) {
      *error = true;
      return false;
    }
    r->end += static_cast<uint64_t>(got);
    r->part_read += static_cast<uint64_t>(got);
  }
  return r->end >= need;
}

// Names the current part, prefixed by detail when given, and always returns nullptr so callers can
// return it directly.
const uint32_t* bad(idbm_db* db, idbm_reader* r, const char* what, const char* detail = nullptr) {
  std::string name = detail ? std::string(detail) + ": " + part_name(db, r->part) : part_name(db, r->part);
  report_error(what, name.c_str());
  return nullptr;
}

const uint32_t* validate(idbm_db* db, idbm_reader* r, const uint32_t* rec) {
  const uint32_t ndocs = db->ndocs;
  char detail[64];
  // Both hash words, without their flag bit, must be nonzero.
  if ((rec[0] & kHashMask) == 0 || (rec[1] & kHashMask) == 0) return bad(db, r, "idbm_record: zero hash:");
  const uint32_t* p = rec_postings(rec);
  const uint32_t count = rec_count(rec);
  // A compact record holds one posting, or two when its count is 2, and has no docf or end mark to
  // check.
  if (rec_is_compact(rec)) {
    if (posting_docid(p[0]) >= ndocs) {
      snprintf(detail, sizeof detail, "%d >= %d", static_cast<int>(posting_docid(p[0])), static_cast<int>(ndocs));
      return bad(db, r, "idbm_record: invalid 1st docid:", detail);
    }
    if (count == 2) {
      if (posting_docid(p[1]) >= ndocs) {
        snprintf(detail, sizeof detail, "%d >= %d", static_cast<int>(posting_docid(p[1])), static_cast<int>(ndocs));
        return bad(db, r, "idbm_record: invalid 2nd docid:", detail);
      }
      if (posting_docid(p[1]) <= posting_docid(p[0])) return bad(db, r, "idbm_record: docids out of order:");
    }
    return rec;
  }
  // Only compact records carry the flag on the second hash word.
  if (rec[1] & kCompactFlag) return bad(db, r, "idbm_record: 2nd hash<0:");
  if (count == 0) return bad(db, r, "idbm_record: null record:");
  const uint32_t docf = rec_docf(rec);
  // docf counts documents, so it can be neither below the number of postings nor above ndocs.
  if (docf < count || docf > ndocs) return bad(db, r, "idbm_record: invalid size or docf:");
  for (uint32_t i = 0; i < count; ++i) {
    if (posting_docid(p[i]) >= ndocs) {
      snprintf(detail, sizeof detail, "%d >= %d", static_cast<int>(posting_docid(p[i])), static_cast<int>(ndocs));
      return bad(db, r, "idbm_record: invalid docid:", detail);
    }
    if (i > 0 && posting_docid(p[i]) <= posting_docid(p[i - 1])) return bad(db, r, "idbm_record: docids out of order:");
  }
  if (p[count] != kRecEndMark) return bad(db, r, "idbm_record: missing sentinel:");
  return rec;
}

}  // namespace

idbm_reader* idbm_buffer(idbm_db* db) {
  auto* st = new (std::nothrow) reader_state;
  if (!st) log_fatal("idbm_buffer: malloc failed");
  idbm_reader* r = &st->r;
  if (!open_part(db, r, 0)) {
    report_error("idbm_buffer: can't open", part_name(db, 0));
    delete st;
    return nullptr;
  }
  if (r->part_size == 0) {
    report_error("idbm_buffer: empty file", part_name(db, 0));
    idbm_buffer_free(r);
    return nullptr;
  }
  // Room for the largest record the opening posting limit allows, or one page, whichever is
  // larger. Example: posting limit 1000 gives 4036 bytes. Longer records still fit, because ensure
  // grows the buffer.
  grow(r, std::max<uint64_t>(uint64_t(db->posting_limit > 0 ? db->posting_limit : 0) * 4 + 36, kPageBytes));
  bool error = false;
  // Prefills the buffer with at most its capacity, and with less when part 0 is smaller.
  ensure(r, std::min<uint64_t>(r->capacity, r->part_size), &error);
  if (error) {
    report_error("idbm_buffer: can't read from", part_name(db, 0));
    idbm_buffer_free(r);
    return nullptr;
  }
  return r;
}

const uint32_t* idbm_record(idbm_db* db, idbm_reader* r) {
  reader_state* st = state_of(r);
  bool error = false;
  // Move to the next part when this one is used up.
  while (r->begin == r->end && r->part_read >= r->part_size) {
    // This is the only place at_end is set. A nullptr while at_end is still false means a record
    // could not be read or failed its checks.
    if (r->part + 1 >= db->nparts) {
      st->at_end = true;
      return nullptr;
    }
    if (!open_part(db, r, r->part + 1)) return bad(db, r, "idbm_record: can't open");
    r->begin = r->end = 0;
  }
  // The file offset of the record's first byte. Example: part_read 4096 with 100 unread bytes
  // gives 3996.
  const uint64_t offset = r->part_read - (r->end - r->begin);
  // Eight bytes are enough to tell a compact record's size; a full record needs 16 before rec_size
  // can be read.
  if (!ensure(r, 8, &error)) {
    if (error) return bad(db, r, "idbm_record:");
    return bad(db, r, "idbm_record: record cut at end of part:");
  }
  auto* head = reinterpret_cast<const uint32_t*>(r->buffer + r->begin);
  uint64_t size;
  if (rec_is_compact(head)) {
    size = rec_size(head);
  } else {
    if (!ensure(r, 16, &error)) return bad(db, r, error ? "idbm_record:" : "idbm_record: record cut at end of part:");
    // ensure can move or reallocate the buffer, so head is taken again.
    head = reinterpret_cast<const uint32_t*>(r->buffer + r->begin);
    size = rec_size(head);
  }
  if (!ensure(r, size, &error)) return bad(db, r, error ? "idbm_record:" : "idbm_record: record cut at end of part:");
  auto* rec = reinterpret_cast<const uint32_t*>(r->buffer + r->begin);
  // The record is consumed before it is checked. The returned pointer stays valid only until the
  // next call, which may move or overwrite the buffer.
  r->begin += size;
  r->record_part = r->part;
  r->record_offset = offset;
  // record_part, record_offset and record_size describe the record just returned; idbm_mkdir
  // builds its entries from them.
  r->record_size = static_cast<uint32_t>(size);
  return validate(db, r, rec);
}

bool idbm_reader_at_end(const idbm_reader* reader) {
  return reinterpret_cast<const reader_state*>(reader)->at_end;
}

// Accepts null. Closes only an owned descriptor, then frees the buffer and the state.
void idbm_buffer_free(idbm_reader* r) {
  if (!r) return;
  close_part(r);
  free(r->buffer);
  delete state_of(r);
}

int idbm_mkdir(idbm_db* db) {
  const char* name = db->name ? db->name : "";
  // No save or merge commits while the directory is rebuilt from the parts.
  db_dir_lock lock(db->name);
  // Keeps the current directory's header, or writes zeros when no directory is mapped.
  uint32_t header[4] = {};
  if (db->dir.address) memcpy(header, db->dir.address, kDirHeaderSize);
  // The handle keeps its directory until the new one has taken the name: a
  // rebuild that fails leaves the handle and the files as they were.
  const std::string tmp = db_file_path(db->name, kRebuildDirFile);
  const std::string dir = db_file_path(db->name, kDirFile);
  FILE* out = fopen(tmp.c_str(), "wb");
  if (!out) return report_error("idbm_mkdir: fopen", tmp.c_str());
  if (fwrite(header, 4, 4, out) != 4) {
    fclose(out);
    return report_error("idbm_mkdir: putw", tmp.c_str());
  }
  // idbm_buffer has already reported why it failed.
  idbm_reader* r = idbm_buffer(db);
  if (!r) {
    fclose(out);
    return 0;
  }
  uint32_t part = 0;
  bool first = true;
  while (const uint32_t* rec = idbm_record(db, r)) {
    // A record at offset 0 after the first one starts the next part, so part follows the files
    // being read.
    if (r->record_offset == 0 && !first) ++part;
    first = false;
    // Only records that dir_entry_needed accepts get a directory entry.
    if (!dir_entry_needed(static_cast<uint32_t>(r->record_offset), r->record_size)) continue;
    dir_entry e{rec_hash1(rec), rec_hash2(rec), static_cast<uint32_t>(r->record_offset),
                (r->record_size << 8) | part};
    if ((durable_hook && durable_hook("append", tmp.c_str()) != 0) || fwrite(&e, sizeof e, 1, out) != 1) {
      idbm_buffer_free(r);
      fclose(out);
      return report_error("idbm_mkdir: fwrite", tmp.c_str());
    }
  }
  // A scan stopped by a damaged record writes the temporary file but does not install it, and
  // returns 0 with "dir" unchanged.
  const bool complete = idbm_reader_at_end(r);
  idbm_buffer_free(r);
  // The new directory is on disk before it takes the name.
  if (!durable_finish(out, tmp.c_str())) return report_error("idbm_mkdir: fclose", tmp.c_str());
  if (!complete) return 0;
  // The old directory stays as "dir~"; "dir" is replaced in one rename, so
  // it exists at every moment.
  const std::string backup = db_file_path(db->name, kOldDirFile);
  // Any old backup goes first, then "dir" is hard-linked to "dir~". ENOENT is accepted for a
  // database that has no directory yet.
  if (!durable_unlink(backup)) return report_error("idbm_mkdir: rename", backup.c_str());
  if (link(dir.c_str(), backup.c_str()) != 0 && errno != ENOENT) return report_error("idbm_mkdir: rename", dir.c_str());
  if (!durable_rename(tmp, dir)) return report_error("idbm_mkdir: rename", tmp.c_str());
  // A failed directory sync is reported only after the handle maps the new directory, so the
  // handle matches the files on disk.
  const bool synced = durable_sync_dir(db->name);
  // The old directory is either a heap copy, which is freed, or a mapping, which is unmapped and
  // whose descriptor is closed.
  if (db->dir_copy) {
    free(db->dir.address);
    db->dir = mapped_file{};
    db->dir_copy = false;
  } else if (db->dir.address) {
    const int fd = db->dir.fd;
    if (!funmap(&db->dir)) return report_error("idbm_mkdir: unmap", name);
    db->dir = mapped_file{};
    if (fd >= 0 && close(fd) != 0) return report_error("idbm_mkdir: close", name);
  }
  if (!fmap(dir.c_str(), &db->dir)) return report_error("idbm_mkdir: fmap", dir.c_str());
  if (!synced) return report_error("idbm_mkdir: rename", name);
  return 1;
}

}  // namespace vorlane
