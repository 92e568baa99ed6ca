// The pin log of one query run.
#include "engine/query/term_pins.h"

#include <new>

#include "base/log.h"
#include "store/db_handle.h"
#include "store/slot_arena.h"
#include "store/term_cache.h"

namespace vorlane::engine {

// A null storage forces capacity to 0, so find_pinned then gives back every record it finds and
// reports a shortage instead of writing through null.
void init_pins(TermPins* pins, const uint32_t** storage, int32_t capacity) {
  pins->records = storage;
  pins->capacity = storage ? capacity : 0;
  pins->used = 0;
  pins->shortage = 0;
}

namespace {

// The warning is logged only on the first shortage of a log; the flag then stays set, since
// release_pins_to never clears it.
void note_shortage(TermPins* pins, idbm_db* db, const char* who) {
  if (!pins->shortage)
    log_msg(LOG_WARNING, "%s: no room for term records: %s", who, db && db->name ? db->name : "");
  pins->shortage = 1;
}

}  // namespace

// With no log the record goes back as found and the caller must unpin it; with a log, each record
// returned is appended in order so release_pins_to can unpin it later.
const uint32_t* find_pinned(TermPins* pins, idbm_db* db, uint32_t hash1, uint32_t hash2, const char* who) {
  bool failed = false;
  const uint32_t* record = idbm_find(db, hash1, hash2, &failed);
  if (!pins) return record;
  if (failed) {
    note_shortage(pins, db, who);
    return nullptr;
  }
  if (!record) return nullptr;
  if (pins->used >= pins->capacity) {
    // Nowhere to log the pin: give it back at once and fail the run.
    unpin_record(record);
    note_shortage(pins, db, who);
    return nullptr;
  }
  pins->records[pins->used++] = record;
  return record;
}

// Unpins newest first down to mark, so a caller can save used and later roll back to it. Example:
// used 5, mark 2 unpins records[4], [3] and [2] and leaves used at 2; a negative mark releases
// all.
void release_pins_to(TermPins* pins, int32_t mark) {
  if (!pins) return;
  if (mark < 0) mark = 0;
  while (pins->used > mark) unpin_record(pins->records[--pins->used]);
}

// If the nothrow allocation fails, storage_ is null, capacity becomes 0 and every pin fails with a
// shortage.
TermPinScope::TermPinScope() : storage_(new (std::nothrow) const uint32_t*[kTermPinSlots]) {
  init_pins(&pins_, storage_, kTermPinSlots);
}

TermPinScope::~TermPinScope() {
  release_pins(&pins_);
  delete[] storage_;
}

}  // namespace vorlane::engine
