// All-hits evaluation: every document that satisfies a query, in docid
// order, without scores.
//
// ProcessQuery2 parses the query part before the first '|' and walks the
// terms' posting lists with document cursors (engine/query/doc_cursor.h):
// the required terms and phrases (or, without any, the optional terms and
// phrases) in the main group, the excluded terms and phrases in the excluded
// group. Marks mean what they mean to the ranked evaluation: an optional
// term or phrase beside required ones adds nothing to the documents found.
// Documents marked deleted (byte 255) in the deletion map, and docids past
// the map, are left out.
#pragma once

#include <cstdint>
#include <string>

#include "engine/query/query_term.h"
#include "linguistics/zop_handle.h"

namespace vorlane {
struct idbm_db;
}

namespace vorlane::engine {

// Statistics of one evaluation, four words: documents (input; 0 makes it the
// database's count), the rest cleared.
struct AllHitsStats {
  uint32_t documents;
  uint32_t unused[3];
};

// A term list that lacks postings of its term, cut when its database was
// written: the matches cannot be listed.
struct AllHitsCut {
  std::string term;     // the index term
  uint32_t count = 0;   // postings the list holds
  uint32_t docf = 0;    // documents that hold the term
};

// The docids of every match, ascending, in a new array (free with free())
// stored in *docids when the result is above 0. The number of docids; -1
// when the evaluation failed (an empty query, an allocation failure, term
// records that could not be had, a list cut when its database was written:
// then *cut, when given, says which); 0 when nothing matched or nothing
// parsed. With buffers.whole set, a list the cache holds cut to the posting
// limit is read whole; without, lists are taken as the cache holds them.
int ProcessQuery2(idbm_db* db, char* text, const zop_handle& handle, QueryBuffers buffers, AllHitsStats* stats,
                  uint32_t** docids, AllHitsCut* cut = nullptr);

// Prepares the parse areas (and a pin log released before returning) in
// buffers, whose heap area the caller gives, and runs ProcessQuery2 on the
// text (changed in place). Results as ProcessQuery2; 0 after a report for a
// null database or a heap area smaller than (M x 2 + 2) x 3 entries.
// records_missing, when given, is set when the result is -1 because term
// records of the database could not be had, cleared otherwise; cut, when
// given, tells a list cut when the database was written (its term non-empty).
int query_each2(idbm_db* db, char* text, QueryBuffers* buffers, const zop_handle& handle, uint32_t** docids,
                bool* records_missing = nullptr, AllHitsCut* cut = nullptr);

}  // namespace vorlane::engine
