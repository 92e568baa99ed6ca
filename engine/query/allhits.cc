/*
 * Collects every document that matches a query, without ranking. query_each2 lends the parse
 * areas, checks the heap buffer, trims a trailing newline and sets up term pins and whole-record
 * reading, then calls ProcessQuery2. That parses the text up to the first '|', makes each list
 * whole and decides whether the query has required members. It then puts cursors into a main group
 * and an excluded group and walks the main docids, dropping deleted and excluded ones, into a
 * malloc'd array that the caller owns. Both return the count, 0 for no match and -1 for failure.
 */
#include "engine/query/allhits.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/query/doc_cursor.h"
#include "engine/query/hit_heap.h"
#include "engine/query/query_parser.h"
#include "engine/query/term_pins.h"
#include "engine/query/whole_records.h"
#include "engine/module/sorn_module.h"
#include "base/cclass.h"
#include "store/db_handle.h"
#include "base/log.h"
#include "base/mapfile.h"

namespace vorlane::engine {

namespace {

// Delete-map byte that marks a document as deleted.
constexpr uint8_t kDeleted = 255;

bool kept_by_delmap(const idbm_db* db, uint32_t docid) {
  // Without a delete map every document is kept; a docid past the map's end counts as deleted.
  if (!db->del.address) return true;
  if (docid >= db->del.size) return false;
  return static_cast<const uint8_t*>(db->del.address)[docid] != kDeleted;
}

// Every list of the parse with all the postings its database stores: one
// the cache holds cut is read whole. False when a read failed, or when a
// list was cut when the database was written (*cut says which).
bool make_lists_whole(WholeRecords* w, QueryTerm* terms, int n, AllHitsCut* cut) {
  // Terms end at n or at the first with count 0; a phrase's elements end the same way.
  for (int i = 0; i < n && terms[i].count != 0; ++i) {
    // A plain term is treated as a group of one member, so both kinds share the inner loop.
    QueryTerm* members = terms[i].elements ? terms[i].elements : &terms[i];
    const int k = terms[i].elements ? terms[i].count : 1;
    for (int j = 0; j < k && members[j].count != 0; ++j) {
      QueryTerm& m = members[j];
      // Members without a record are skipped.
      if (!m.record) continue;
      bool was_cut = false;
      const uint32_t* r = whole_record(w, m, &was_cut);
      if (!r) return false;
      if (was_cut) {
        // A list that was cut when the database was written cannot be made whole, so the query
        // fails rather than return a partial set.
        log_msg(LOG_WARNING, "ProcessQuery2: the list of %s in %s holds %u of its %u documents", m.term,
                w->db->name ? w->db->name : "", rec_full_count(r), rec_full_docf(r));
        if (cut) *cut = AllHitsCut{m.term ? m.term : "", rec_full_count(r), rec_full_docf(r)};
        return false;
      }
      m.record = r;
    }
  }
  return true;
}

}  // namespace

int ProcessQuery2(idbm_db* db, char* text, const zop_handle& handle, QueryBuffers buffers, AllHitsStats* stats,
                  uint32_t** docids, AllHitsCut* cut) {
  *docids = nullptr;
  // 0 means the caller had no catalogue count, so the database's own count is used.
  if (stats->documents == 0) stats->documents = db->ndocs;
  const uint32_t m = max_hits;
  const size_t list_entries = hit_area_entries(m);
  HitHeap* hits = buffers.heap;
  // The hit area is taken from the front of the heap only when enough entries are left; the areas
  // after it start past it.
  if (hits && static_cast<size_t>(buffers.heap_left) >= list_entries) {
    hit_base(hits) = 0;
    hit_size(hits) = m;
    buffers.heap += list_entries;
    buffers.heap_left -= static_cast<int32_t>(list_entries);
  }
  rewind_query_areas(buffers);

  while (*text && c_isspace(static_cast<unsigned char>(*text))) ++text;
  // An empty or blank query returns -1, not 0.
  if (!*text) return -1;
  // Text from the first '|' on is ignored, and the caller's text is changed in place; "|abc"
  // becomes empty and returns -1.
  if (char* bar = std::strchr(text, '|')) *bar = '\0';
  if (!*text) return -1;

  int32_t found = 0, missing = 0;
  const int n = ParseQuery(db, text, handle, &buffers, &found, &missing);
  // A pin shortage counts as failure even when the parse returned terms.
  if (buffers.pins && buffers.pins->shortage) return -1;
  if (n == 0) return 0;
  QueryTerm* terms = buffers.term_position;
  if (buffers.whole && !make_lists_whole(buffers.whole, terms, n, cut)) return -1;

  // The query has required members when a required phrase, or a required
  // term whose list is whole, is among its terms.
  char required = kMarkOptional;
  // Example: in "+a b" where a's list holds every posting, the query has required members; if a's
  // list was cut at the posting limit, a becomes optional and the query has none.
  for (int i = 0; i < n && terms[i].count != 0; ++i) {
    QueryTerm& t = terms[i];
    if (t.mark != kMarkRequired) continue;
    if (t.elements) {
      required = kMarkRequired;
    } else if (t.record) {
      if (rec_full_count(t.record) < rec_full_docf(t.record)) t.mark = kMarkOptional;  // cut at the posting limit
      else required = kMarkRequired;
    }
  }

  // One group per phrase term, the main group and the excluded group.
  std::unique_ptr<CursorGroup[]> groups(new (std::nothrow) CursorGroup[n + 2]);
  if (!groups) {
    log_msg(LOG_WARNING, "ProcessQuery2: allocation of %d cursor groups failed", n + 2);
    return -1;
  }
  CursorGroup* main_group = &groups[n];
  CursorGroup* excluded_group = &groups[n + 1];
  // need 1 for the excluded group: a document found in any excluded list is dropped.
  main_group->used = excluded_group->used = 0;
  excluded_group->need = 1;
  DocCursor main = group_cursor(main_group);
  DocCursor excluded = group_cursor(excluded_group);
  int64_t total = 0;
  int32_t members = 0;
  for (int i = 0; i < n && terms[i].count != 0; ++i) {
    QueryTerm& t = terms[i];
    if (t.elements) {
      // Phrases follow the same marks as terms: beside required members an
      // optional phrase decides nothing.
      const bool excluded_phrase = t.mark == kMarkExcluded;
      // With required members, optional phrases are skipped; without any, required holds
      // kMarkOptional, so optional phrases join the main group, and the same holds for terms at
      // 893.
      if (!excluded_phrase && t.mark != required) continue;
      CursorGroup* g = &groups[i];
      DocCursor phrase = group_cursor(g);
      // count is the number of documents the phrase matches; the advance puts the cursor on its
      // first one before insertion.
      const int64_t count = DocCursorPhrase(t.elements, t.count, &phrase);
      DocCursorAdvance(&phrase);
      if (excluded_phrase) {
        DocCursorInsert(excluded_group, &phrase);
      } else {
        // A phrase that matches nothing still counts as a member, so that
        // an intersection with it stays empty.
        total += count;
        ++members;
        DocCursorInsert(main_group, &phrase);
      }
    } else if (t.record && t.mark == required) {
      total += rec_full_count(t.record);
      ++members;
      DocCursor c = list_cursor(t.record);
      DocCursorInsert(main_group, &c);
    } else if (t.record && t.mark == kMarkExcluded) {
      DocCursor c = list_cursor(t.record);
      DocCursorInsert(excluded_group, &c);
    }
  }
  // With required members a document must appear in every member, e.g. need 2 for "+a +b";
  // otherwise need 1 gives the union.
  main_group->need = required == kMarkRequired ? (members > 0 ? members : 1) : 1;
  DocCursorAdvance(&main);
  DocCursorAdvance(&excluded);
  // total is the sum of member counts, at least the number of distinct documents emitted; a total
  // of 0 or less returns 0.
  if (DocCursorPeek(&main) == kCursorEnd || total <= 0) return 0;

  uint32_t* out = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(total) * sizeof(uint32_t)));
  if (!out) {
    log_msg(LOG_WARNING, "ProcessQuery2: allocation of %d entry doclist failed",
            static_cast<int>(total > 0x7FFFFFFF ? 0x7FFFFFFF : total));
    return -1;
  }
  int64_t kept = 0;
  while (DocCursorPeek(&main) != kCursorEnd) {
    const uint32_t docid = posting_docid(DocCursorNext(&main));
    while (DocCursorPeek(&main) != kCursorEnd && posting_docid(DocCursorPeek(&main)) == docid) DocCursorNext(&main);
    if (!kept_by_delmap(db, docid)) continue;
    // A true result means the excluded group holds this docid, so the document is dropped.
    if (DocCursorSkipTo(docid, &excluded)) continue;
    // The bound keeps writes inside the array sized by total.
    if (kept < total) out[kept++] = docid;
  }
  // With nothing kept, the array is freed, *docids stays null and 0 is returned.
  if (kept == 0) {
    std::free(out);
    return 0;
  }
  *docids = out;
  return static_cast<int>(kept);
}

int query_each2(idbm_db* db, char* text, QueryBuffers* buffers, const zop_handle& handle, uint32_t** docids,
                bool* records_missing, AllHitsCut* cut) {
  *docids = nullptr;
  if (records_missing) *records_missing = false;
  if (cut) *cut = AllHitsCut{};
  // A null db returns 0 after the report, not -1.
  if (!db) {
    report_error("query_each:", "null db pointer");
    return 0;
  }
  // The parse areas of this call: 16,272 text bytes, 80 term and 160
  // element slots, and the phrase work.
  std::unique_ptr<ParseAreaBlock> parse_areas(new (std::nothrow) ParseAreaBlock);
  if (!parse_areas) {
    log_msg(LOG_WARNING, "query_each2: allocation of the parse areas failed");
    return -1;
  }
  give_parse_areas(buffers, parse_areas.get());
  // Declared after parse_areas, so it is destroyed first and takes the areas back from buffers
  // before they are freed.
  LentAreasRelease lent{buffers};
  // Three hit areas of max_hits entries must fit in the caller's heap.
  if (static_cast<uint64_t>(buffers->heap_left) < hit_area_entries(max_hits) * 3) {
    report_error("query_each:", "heapbuf too small for ProcessQuery");
    return 0;
  }
  const size_t length = std::strlen(text);
  // Removes one trailing newline in place.
  if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';

  AllHitsStats stats{};
  // The catalogue's count is preferred; ProcessQuery2 falls back to db->ndocs only when it is 0.
  if (db->catalog) stats.documents = db->catalog->ndocs;
  TermPinScope pins;
  buffers->pins = pins.get();
  WholeRecords whole(db);
  buffers->whole = &whole;
  const int n = ProcessQuery2(db, text, handle, *buffers, &stats, docids, cut);
  // True only for failures caused by a pin shortage or a failed whole-record read, which tells
  // them apart from other -1 results such as a blank query or a failed allocation.
  if (records_missing) *records_missing = n < 0 && (pins.get()->shortage != 0 || whole.failed);
  return n;
}

}  // namespace vorlane::engine
