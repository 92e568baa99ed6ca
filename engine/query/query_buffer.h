// The work buffer of one sorn.query call and the pool that keeps free ones.
//
// A query buffer is one page-granular block of query_buffer_size bytes
// (engine_globals.h; set by cache_init), laid out in this order, M being
// max_hits:
//
//   offset                          bytes                    holds
//   0                               169,024                  the merged response
//   169,024                         (M x 2 + 2) x 3 x 8      the hit heap lent to each evaluation
//   after the heap                  (M x 2 + 10) x 4         the list area lent likewise
//   after the list area             96 x 169,024             the response room, shared out among
//                                                            the databases of a query in whole
//                                                            areas of 169,024 bytes: each
//                                                            database's response, in list order,
//                                                            and with term details then a copy of
//                                                            each, in the same order
//   after the response room         448 per hit of the page  the page's title records; before
//                                                            them, the parse areas of each
//                                                            database's evaluation in turn
//
// The size covers 48 databases with two areas each, the merged area and 500
// title records: a query of fewer databases gives each of them more room (a
// query of many terms over hundreds of hits needs up to twice an area for
// the term blocks of a response meant for merging). Pooled buffers are
// reused without clearing: every area is written before it is read.
//
// The pool is a stack of at most kMaxPooledQueryBuffers free buffers; it
// keeps at most query_pool_limit of them. It is used only with the
// interpreter lock held.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlane::engine {

// Bytes of one response area (a QueryResponse) of the buffer.
inline constexpr size_t kQueryAreaSize = 169024;
// Databases and languages one query may name.
inline constexpr int kMaxQueryDbs = 48;
inline constexpr int kMaxQueryLanguages = 48;

// Offsets into a buffer for the posting limit m.
struct QueryBufferLayout {
  size_t merged;          // the merged response
  size_t heap;            // hit heap of heap_entries 8-byte entries
  uint32_t heap_entries;  // (m x 2 + 2) x 3
  size_t list;            // list area of list_words words
  uint32_t list_words;    // m x 2 + 10
  size_t responses;       // the first database's response area
};
QueryBufferLayout query_buffer_layout(uint32_t m);

// Areas of kQueryAreaSize bytes in the response room.
inline constexpr int kQueryResponseAreas = 2 * kMaxQueryDbs;

// The bytes of one database's response area (and of its copy, with
// details) in a query of n databases: the response room shared out evenly
// in whole areas, at least one each.
inline size_t query_response_room(int n, bool details) {
  const int shares = n * (details ? 2 : 1);
  const int areas = shares > 0 ? kQueryResponseAreas / shares : 0;
  return static_cast<size_t>(areas > 0 ? areas : 1) * kQueryAreaSize;
}
// The response area of database i (0-based) of a query of n databases.
inline size_t query_response_offset(const QueryBufferLayout& l, int i, int n, bool details) {
  return l.responses + static_cast<size_t>(i) * query_response_room(n, details);
}
// With details: the area that receives a copy of database i's response,
// after every database's own.
inline size_t query_copy_offset(const QueryBufferLayout& l, int i, int n) {
  return query_response_offset(l, n + i, n, true);
}
// Where the title records begin: after the response room.
inline size_t query_titles_offset(const QueryBufferLayout& l) {
  return l.responses + static_cast<size_t>(kQueryResponseAreas) * kQueryAreaSize;
}
// The title area holds, while the databases are evaluated, the parse areas
// of their evaluations (one at a time): titles are read only after the last.
inline constexpr size_t kQueryTitleAreaSize = 500 * 448;
inline size_t query_parse_offset(const QueryBufferLayout& l) { return query_titles_offset(l); }

// The buffer most recently put back, else a new one of query_buffer_size
// bytes; null when there is no size yet (before cache_init) or memory is
// short.
void* query_buffer_get();
// Pools the buffer while the pool holds fewer than its limit, else frees it.
void query_buffer_put(void* buffer);
// Frees the most recently pooled buffers until half of them (rounded down)
// remain; returns how many were freed.
int reap_query_buffers();
// Buffers in the pool now.
int pooled_query_buffers();

}  // namespace vorlane::engine
