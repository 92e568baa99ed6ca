// The whole term records of one query run.
//
// The term cache holds a record cut to the handle's posting limit when its
// term has more postings (store/term_cache.h). Ranking can live with that
// (the best postings stay, the total becomes an estimate), but a run that
// must see every document of a term cannot: an excluded term removes exactly
// the documents that hold it, and an all-hits evaluation lists every match.
// Such a run reads the term's record whole from the term files
// (idbm_find_whole) and keeps it here until it ends. A record that is still
// cut was cut when its database was written: what it lacks exists nowhere,
// and the run says so (an estimated total, an all-hits evaluation that
// fails).
//
// An excluded phrase is the documents that hold all of its elements: the
// intersection of their whole records, kept here as a record of its own.
//
// A log belongs to one run on one thread; every copy of the run's
// QueryBuffers shares it (QueryBuffers::whole).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/query/query_term.h"
#include "store/db_files.h"

namespace vorlane {
struct idbm_db;
}

namespace vorlane::engine {

struct WholeRecords {
  explicit WholeRecords(idbm_db* database) : db(database) {}
  idbm_db* db;
  std::vector<std::unique_ptr<uint32_t[]>> owned;
  bool failed = false;  // a read failed (reported): the run has no answer
};

// Whether a record lacks postings of its term: fewer than its docf.
inline bool record_cut(const uint32_t* record) {
  return record && rec_full_count(record) < rec_full_docf(record);
}

// The record of term t with every posting its database stores: t's own
// record when it is whole, else the one read whole (kept in w). *cut is set
// when even that lacks postings (the record was cut when it was written).
// Null only when the read failed (w->failed set).
const uint32_t* whole_record(WholeRecords* w, const QueryTerm& t, bool* cut);

// The documents that hold every element of a phrase term, as a record of
// its own kept in w (postings docid << 7 | 1, docf their number, norm
// idf_scale of it over documents); null when an element is not indexed or
// no document holds them all, or when a read failed (w->failed set). *cut
// is set when an element's record was cut when it was written.
const uint32_t* whole_phrase(WholeRecords* w, const QueryTerm& phrase, uint32_t documents, bool* cut);

}  // namespace vorlane::engine
