/*
 * Gives a query run complete posting lists where cached term records are cut. whole_record returns
 * a term's own record unless it is cut, else reads it whole and parks any buffer it was handed in
 * w->owned, so the pointer lives as long as w. whole_phrase calls whole_record for each element
 * and intersects their lists into a new record, also parked in w->owned. Read or memory failures
 * set w->failed.
 */
#include "engine/query/whole_records.h"

#include <new>

#include "base/log.h"
#include "store/score_tables.h"
#include "store/term_cache.h"

namespace vorlane::engine {

const uint32_t* whole_record(WholeRecords* w, const QueryTerm& t, bool* cut) {
  *cut = false;
  if (!record_cut(t.record)) return t.record;
  std::unique_ptr<uint32_t[]> own;
  bool failed = false;
  const uint32_t* whole = idbm_find_whole(w->db, t.hash1, t.hash2, &own, &failed);
  // t.record is non-null here, since record_cut needs it, so a null result means the read failed.
  if (!whole) {
    // Present in the cache, so a miss on disk is a failure too.
    w->failed = true;
    return nullptr;
  }
  // An empty own means whole points into memory this object does not own.
  if (own) w->owned.push_back(std::move(own));
  *cut = record_cut(whole);
  return whole;
}

const uint32_t* whole_phrase(WholeRecords* w, const QueryTerm& phrase, uint32_t documents, bool* cut) {
  *cut = false;
  const uint32_t* lists[kQueryElementSlots];
  int n = 0;
  uint32_t shortest = 0;
  // An element with no record is not indexed, so the phrase matches nothing: null without setting
  // w->failed.
  for (const QueryTerm* e = phrase.elements; e && e->count != 0 && n < kQueryElementSlots; ++e) {
    if (!e->record) return nullptr;
    bool element_cut = false;
    const uint32_t* r = whole_record(w, *e, &element_cut);
    if (!r) return nullptr;
    *cut = *cut || element_cut;
    // On equal counts the earlier element stays the shortest.
    if (n == 0 || rec_full_count(r) < rec_full_count(lists[shortest])) shortest = static_cast<uint32_t>(n);
    lists[n++] = r;
  }
  if (n == 0) return nullptr;
  // Each docid of the shortest list that every other list holds; the lists
  // ascend, so each is walked once.
  const uint32_t most = rec_full_count(lists[shortest]);
  // Room for the header, at most most postings and the end mark, sized in 64 bits so the sum
  // cannot wrap.
  std::unique_ptr<uint32_t[]> own(new (std::nothrow) uint32_t[uint64_t{most} + kRecHeaderWords + 1]);
  if (!own) {
    log_msg(LOG_ERROR, "no memory for the documents of an excluded phrase (%u)", most);
    w->failed = true;
    return nullptr;
  }
  // at[k] is a cursor into list k that only moves forward. Example: shortest [2,5,9], other
  // [1,5,7,9]: for 2 it stops at 5 (no match), for 5 it matches at index 1, for 9 it moves to
  // index 3.
  uint32_t at[kQueryElementSlots] = {};
  uint32_t* out = own.get() + kRecHeaderWords;
  uint32_t kept = 0;
  const uint32_t* base = rec_full_postings(lists[shortest]);
  for (uint32_t i = 0; i < most; ++i) {
    const uint32_t docid = posting_docid(base[i]);
    bool everywhere = true;
    for (int k = 0; k < n && everywhere; ++k) {
      if (static_cast<uint32_t>(k) == shortest) continue;
      const uint32_t* p = rec_full_postings(lists[k]);
      const uint32_t count = rec_full_count(lists[k]);
      while (at[k] < count && posting_docid(p[at[k]]) < docid) ++at[k];
      everywhere = at[k] < count && posting_docid(p[at[k]]) == docid;
    }
    if (everywhere) out[kept++] = (docid << 7) | 1u;
  }
  // No common document: own is freed and null returned without w->failed.
  if (kept == 0) return nullptr;
  out[kept] = kRecEndMark;
  rec_set_header(own.get(), 1, 1, kept, static_cast<uint32_t>(idf_scale(kept, documents)), kept);
  w->owned.push_back(std::move(own));
  return w->owned.back().get();
}

}  // namespace vorlane::engine
