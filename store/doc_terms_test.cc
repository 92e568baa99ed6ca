/*
 * Tests a per-document term table whose cells hold two hashes, a one-byte frequency, raw and
 * window occurrence counters, a deduction, a type and a pool text offset, all carved from one
 * arena. idbm_incr_text counts an occurrence at the home cell of its first hash. It stores the
 * term only when the increment, after its deduction, is positive, and throttles it against the
 * window and the 127 cap. clear_raw_freq starts a new window, and doc_terms_compact packs stored
 * cells to the front, after which no new term fits. PlainTable is a fresh zeroed table that the
 * reused standard block must match, document after document.
 */
#include "store/doc_terms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/testing/log_capture.h"

namespace vorlane {
namespace {

// A standard table in its own arena.
struct Table {
  doc_terms t;
  void* arena;
  Table() : arena(doc_terms_alloc(&t)) { EXPECT_NE(arena, nullptr); }
  ~Table() { doc_terms_free(arena); }
  // Scans all size cells for both hashes, so it finds a term wherever placement or compaction put
  // it; -1 when no cell holds it.
  int cell_of(const char* text) const {
    hash_pair p = pair_from_u64(term_hash_pair(text));
    for (int i = 0; i < t.size; ++i)
      if (t.pairs[i].hash1 == p.hash1 && t.pairs[i].hash2 == p.hash2) return i;
    return -1;
  }
  int freq(const char* text) const {
    int i = cell_of(text);
    // Returns -1 when no cell holds the text, so tests can tell a counted but never stored term
    // from one stored at a low frequency.
    return i < 0 ? -1 : t.freqs[i];
  }
};

// A small table with a small pool, for the pool's limits.
struct SmallTable {
  doc_terms t;
  std::vector<uint32_t> arena;  // 4-byte aligned
  // (size + 3) / 4 words covers the byte size rounded up, and the vector zero-fills them before
  // carving.
  SmallTable(int32_t cells, size_t pool) : arena((doc_terms_arena_size(cells, pool) + 3) / 4) {
    doc_terms_carve(&t, arena.data(), cells, pool);
  }
};

TEST(DocTerms, ArenaIsCarvedInItsOrderAndEndsAtItsEnd) {
  Table tb;
  const doc_terms& t = tb.t;
  const char* base = static_cast<const char*>(tb.arena);
  // The offsets follow from 8-byte pairs, 1-byte frequencies and 4-byte raw, window, deduction,
  // text and type entries; the pool starts at 29 * 81920 = 2375680 and its 16 bytes per cell
  // (1310720) end at 3686400.
  const size_t n = 81920;
  EXPECT_EQ(reinterpret_cast<const char*>(t.pairs), base);
  EXPECT_EQ(reinterpret_cast<const char*>(t.freqs), base + 8 * n);
  EXPECT_EQ(reinterpret_cast<const char*>(t.raw), base + 9 * n);
  EXPECT_EQ(reinterpret_cast<const char*>(t.window), base + 13 * n);
  EXPECT_EQ(reinterpret_cast<const char*>(t.deductions), base + 17 * n);
  EXPECT_EQ(reinterpret_cast<const char*>(t.texts), base + 21 * n);
  EXPECT_EQ(reinterpret_cast<const char*>(t.types), base + 25 * n);
  EXPECT_EQ(t.pool, base + 29 * n);
  EXPECT_EQ(t.pool_cursor, t.pool);
  EXPECT_EQ(t.pool_end - t.pool, 1310720);
  EXPECT_EQ(t.pool_end, base + 3686400);
  EXPECT_EQ(t.docid, 0u);
  EXPECT_EQ(t.size, 81920);
  EXPECT_EQ(t.cells, 81920);
  EXPECT_EQ(t.no_penalty, 0u);
  for (uint32_t c : t.counters) EXPECT_EQ(c, 0u);
}

TEST(DocTerms, FrequencyAddsUpAndCapsAt127) {
  Table tb;
  EXPECT_EQ(idbm_incr_text(&tb.t, "word", 10, -1, 1), 1);
  EXPECT_EQ(tb.freq("word"), 10);
  // 10 + 200 = 210 does not fit; the one-byte frequency saturates at 127.
  EXPECT_EQ(idbm_incr_text(&tb.t, "word", 200, -1, 1), 1);
  EXPECT_EQ(tb.freq("word"), 127);
  // A new term with an increment over 127 is stored at 127.
  EXPECT_EQ(idbm_incr_text(&tb.t, "other", 500, -1, 1), 1);
  EXPECT_EQ(tb.freq("other"), 127);
  EXPECT_STREQ(doc_terms_text(&tb.t, tb.cell_of("other")), "other");
}

// Frequencies after each occurrence of one term, counted without clearing.
struct Throttle {
  const char* name;
  int incr, window;
  uint32_t no_penalty;
  std::vector<int> freqs;
};

TEST(DocTerms, ThrottleSequences) {
  // Window 3, incr 5: occurrences 1 and 2 give 5 and 10, 3 to 8 keep 10, the 9th lowers by the
  // increment to 5, and later ones stop at 1. With window 100 adding stops after 14, far below
  // 100.
  const Throttle cases[] = {
      // Two occurrences add; up to 3 x window unchanged; then the penalty.
      {"window 3", 5, 3, 0, {5, 10, 10, 10, 10, 10, 10, 10, 5, 1, 1, 1}},
      {"no penalty", 5, 3, 1, {5, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
      // Adds while raw < 15; unchanged to the 20th; every later one lowers.
      {"window 100", 1, 100, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 14, 14, 14, 14, 14, 14, 13, 12, 11, 10, 9}},
      {"window 0", 5, 0, 0, {5, 1, 1}},
      {"window -1", 50, -1, 0, {50, 100, 127, 127}},
      {"window -1 past 20", 1, -1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}},
      {"incr 0", 0, 3, 0, {-1, -1}},  // never stored
  };
  for (const Throttle& c : cases) {
    SCOPED_TRACE(c.name);
    Table tb;
    // A no_penalty of 1 keeps the frequency from being lowered once the window is far exceeded, as
    // the second case shows.
    tb.t.no_penalty = c.no_penalty;
    for (size_t k = 0; k < c.freqs.size(); ++k) {
      EXPECT_EQ(idbm_incr_text(&tb.t, "spam", c.incr, c.window, 1), 1);
      EXPECT_EQ(tb.freq("spam"), c.freqs[k]) << "occurrence " << k + 1;
    }
  }
}

TEST(DocTerms, ClearingTheWindowCountersLetsATermAddAgain) {
  Table tb;
  // With window 2 the second occurrence in a window already adds nothing, so each clearing allows
  // one more add: 4, 4, clear, 8, 8, clear, 12.
  const int expected[] = {4, 4, 8, 8, 12};
  for (int k = 0; k < 5; ++k) {
    if (k == 2) clear_raw_freq(&tb.t);
    idbm_incr_text(&tb.t, "w", 4, 2, 1);
    EXPECT_EQ(tb.freq("w"), expected[k]) << k + 1;
    if (k == 3) clear_raw_freq(&tb.t);
  }
  const int i = tb.cell_of("w");
  // raw counts all five occurrences and survives clear_raw_freq; window counts only the one since
  // the last clearing.
  EXPECT_EQ(tb.t.raw[i], 5u);
  EXPECT_EQ(tb.t.window[i], 1u);
}

TEST(DocTerms, NewTermWithNoWeightIsNotStoredButCounted) {
  Table tb;
  EXPECT_EQ(idbm_incr_text(&tb.t, "zero", 0, -1, 3), 1);
  EXPECT_EQ(tb.cell_of("zero"), -1);
  // The home cell is the first hash modulo the cell count. Its raw and window counters move
  // although no term is stored there, so the later stored occurrence finds raw already at 1 and
  // makes it 2.
  const int home = static_cast<int>(term_hash1("zero") % 81920);
  EXPECT_EQ(tb.t.pairs[home].hash1, 0u);
  EXPECT_EQ(tb.t.raw[home], 1u);
  EXPECT_EQ(tb.t.window[home], 1u);
  EXPECT_EQ(tb.t.counters[DT_OCCUR_3], 1u);
  // Counted as an occurrence of type 3 but not as a distinct term, and given no pool bytes.
  EXPECT_EQ(tb.t.counters[DT_DISTINCT_3], 0u);
  EXPECT_EQ(tb.t.pool_cursor, tb.t.pool);
  // A later occurrence with weight stores it, the counters going on.
  EXPECT_EQ(idbm_incr_text(&tb.t, "zero", 6, -1, 3), 1);
  EXPECT_EQ(tb.freq("zero"), 6);
  EXPECT_EQ(tb.t.raw[home], 2u);
}

TEST(DocTerms, DeductionReducesEachIncrement) {
  Table tb;
  const int home = static_cast<int>(term_hash1("d") % 81920);
  // The deduction is read from the home cell and subtracted from every increment, giving 10 - 3 =
  // 7 on each of the two weighted calls.
  tb.t.deductions[home] = 3;
  idbm_incr_text(&tb.t, "d", 2, -1, 1);  // 2 - 3 < 0: nothing stored
  EXPECT_EQ(tb.freq("d"), -1);
  idbm_incr_text(&tb.t, "d", 10, -1, 1);
  EXPECT_EQ(tb.freq("d"), 7);
  idbm_incr_text(&tb.t, "d", 10, -1, 1);
  EXPECT_EQ(tb.freq("d"), 14);
}

TEST(DocTerms, CountersByTypeInTheirOrder) {
  Table tb;
  idbm_incr_text(&tb.t, "t1", 1, -1, 1);
  idbm_incr_text(&tb.t, "t2", 1, -1, 2);
  idbm_incr_text(&tb.t, "t3", 1, -1, 3);
  idbm_incr_text(&tb.t, "t4", 1, -1, 4);
  idbm_incr_text(&tb.t, "t4", 1, -1, 4);
  idbm_incr_text(&tb.t, "t5", 1, -1, 5);
  idbm_incr_text(&tb.t, "t5b", 1, -1, 5);
  idbm_incr_text(&tb.t, "t7", 1, -1, 7);  // no counter of its own
  // The counters sum to 13, that is 7 occurrences plus 6 distinct terms of types 1 to 5, so t7
  // adds to none. The three twos are the type 4 occurrences (t4 twice) and the type 5 occurrences
  // and distinct terms (t5 and t5b).
  const uint32_t expected[10] = {1, 1, 1, 2, 1, 1, 1, 1, 2, 2};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tb.t.counters[i], expected[i]) << i;
  EXPECT_EQ(tb.t.types[tb.cell_of("t7")], 7u);
  EXPECT_EQ(tb.t.types[tb.cell_of("t5")], 5u);
}

TEST(DocTerms, FullTableRefusesTheNextNewTermAndStillCountsOldOnes) {
  Table tb;
  char text[32];
  // term0 to term81919 are distinct texts, one for each of the 81920 cells.
  for (int i = 0; i < 81920; ++i) {
    snprintf(text, sizeof text, "term%d", i);
    ASSERT_EQ(idbm_incr_text(&tb.t, text, 1, -1, 1), 1) << i;
  }
  EXPECT_EQ(tb.t.counters[DT_DISTINCT_1], 81920u);
  // With no free cell the new term gets 0 and is not counted as distinct, while a stored one is
  // still found: 1 + 5 = 6.
  EXPECT_EQ(idbm_incr_text(&tb.t, "term81920", 1, -1, 1), 0) << "the 81,921st term";
  EXPECT_EQ(tb.t.counters[DT_DISTINCT_1], 81920u);
  EXPECT_EQ(idbm_incr_text(&tb.t, "term77", 5, -1, 1), 1);
  EXPECT_EQ(tb.freq("term77"), 6);
  EXPECT_EQ(doc_terms_compact(&tb.t), 81920);
}

TEST(DocTerms, FullPoolGivesTheUnknownTextButCountsTheTerm) {
  SmallTable st(16, 10);
  EXPECT_EQ(idbm_incr_text(&st.t, "abcd", 3, -1, 1), 1);  // 5 bytes
  EXPECT_EQ(idbm_incr_text(&st.t, "efgh", 3, -1, 1), 1);  // 5 bytes: the pool is full
  EXPECT_EQ(idbm_incr_text(&st.t, "ij", 4, -1, 1), 1);
  EXPECT_EQ(st.t.pool_cursor, st.t.pool_end);
  // The three stored cells land in indices 0 to 2 in an order the test does not assume, hence the
  // map.
  EXPECT_EQ(doc_terms_compact(&st.t), 3);
  std::map<std::string, int> seen;
  for (int i = 0; i < 3; ++i) seen[doc_terms_text(&st.t, i)] = st.t.freqs[i];
  EXPECT_EQ(seen, (std::map<std::string, int>{{"abcd", 3}, {"efgh", 3}, {"???", 4}}));
  int unknown = 0;
  for (int i = 0; i < 3; ++i) unknown += st.t.texts[i] == kDocTextUnknown;
  EXPECT_EQ(unknown, 1) << "the sentinel marks the fallback text";
}

TEST(DocTerms, CompactionKeepsCellOrderAndEveryField) {
  Table tb;
  std::mt19937 rng(11);
  std::map<std::string, int> model;  // text -> frequency (no throttling)
  std::map<std::string, int> raws;
  // Unthrottled (window -1) occurrences of 700 texts, so the model is the capped sum from the
  // first non-zero increment on.
  for (int n = 0; n < 5000; ++n) {
    std::string text = "w" + std::to_string(rng() % 700);
    int incr = static_cast<int>(rng() % 9);  // 0 leaves new terms out
    ASSERT_EQ(idbm_incr_text(&tb.t, text.c_str(), incr, -1, 1 + static_cast<int>(rng() % 5)), 1);
    raws[text]++;
    auto it = model.find(text);
    if (it != model.end()) it->second = std::min(127, it->second + incr);
    else if (incr > 0) model[text] = incr;
  }
  tb.t.deductions[tb.cell_of(model.begin()->first.c_str())] = 0;  // all zero, as made
  struct Cell {
    hash_pair pair;
    int freq;
    uint32_t raw, window, type;
    std::string text;
  };
  // Occupied cells, those with a non-zero first hash, in index order; compaction must keep this
  // order and every field.
  std::vector<Cell> before;
  for (int i = 0; i < tb.t.size; ++i)
    if (tb.t.pairs[i].hash1)
      before.push_back({tb.t.pairs[i], tb.t.freqs[i], tb.t.raw[i], tb.t.window[i], tb.t.types[i],
                        doc_terms_text(&tb.t, i)});
  // Returns the number of stored terms and shrinks both size and cells to it, leaving the table
  // full.
  const int n = doc_terms_compact(&tb.t);
  ASSERT_EQ(n, static_cast<int>(model.size()));
  EXPECT_EQ(tb.t.size, n);
  EXPECT_EQ(tb.t.cells, n);
  for (int i = 0; i < n; ++i) {
    const Cell& c = before[i];
    ASSERT_EQ(tb.t.pairs[i].hash1, c.pair.hash1);
    ASSERT_EQ(tb.t.pairs[i].hash2, c.pair.hash2);
    ASSERT_EQ(tb.t.freqs[i], c.freq);
    ASSERT_EQ(tb.t.raw[i], c.raw);
    ASSERT_EQ(tb.t.window[i], c.window);
    ASSERT_EQ(tb.t.types[i], c.type);
    ASSERT_EQ(doc_terms_text(&tb.t, i), c.text);
    ASSERT_EQ(model.at(c.text), c.freq) << c.text;
    ASSERT_EQ(pair_from_u64(term_hash_pair(c.text.c_str())).hash1, c.pair.hash1);
  }
  // After compaction every cell holds a term: a new one finds no place, an
  // old one is still counted.
  EXPECT_EQ(idbm_incr_text(&tb.t, "brand new", 1, -1, 1), 0);
  EXPECT_EQ(idbm_incr_text(&tb.t, before[0].text.c_str(), 1, -1, 1), 1);
}

TEST(DocTerms, EmptyTableCompactsToNothing) {
  Table tb;
  EXPECT_EQ(doc_terms_compact(&tb.t), 0);
  EXPECT_EQ(idbm_incr_text(&tb.t, "late", 1, -1, 1), 0);
  // An empty table compacts to zero cells, so even a first term finds no place and a decrement
  // finds nothing.
  EXPECT_EQ(idbm_decr_text(&tb.t, "late", 1, 1), -1);
}

TEST(DocTerms, DecrLowersToOneAndReportsAbsentTerms) {
  Table tb;
  idbm_incr_text(&tb.t, "x", 20, -1, 1);
  // The return value is the cell that was lowered; 20 - 5 = 15, then 15 - 15 stops at 1 rather
  // than 0.
  EXPECT_EQ(idbm_decr_text(&tb.t, "x", 5, 1), tb.cell_of("x"));
  EXPECT_EQ(tb.freq("x"), 15);
  EXPECT_EQ(idbm_decr_text(&tb.t, "x", 15, 1), tb.cell_of("x"));
  EXPECT_EQ(tb.freq("x"), 1);
  LogCapture log(LOG_FREQUENCY | LOG_POSTINGS);
  EXPECT_EQ(idbm_decr_text(&tb.t, "absent", 1, 1), -1);
  EXPECT_TRUE(log.contains("idbm_decr: \"absent\" not found in hash table.\n"));
}

TEST(DocTerms, TracesOnlyWithBothLogBits) {
  Table tb;
  {
    LogCapture log(LOG_FREQUENCY);
    // 300 is over 127 and would be traced as a bad increment, but one bit alone logs nothing.
    idbm_incr_text(&tb.t, "a", 300, -1, 1);
    EXPECT_TRUE(log.lines().empty());
  }
  LogCapture log(LOG_FREQUENCY | LOG_POSTINGS);
  idbm_incr_text(&tb.t, "b", 300, -1, 1);
  idbm_incr_text(&tb.t, "b", 1, -1, 1);
  // Window 3 traces at the 3rd occurrence (kept at 10) and at the 9th (lowered to 5).
  for (int k = 0; k < 9; ++k) idbm_incr_text(&tb.t, "c", 5, 3, 1);
  clear_raw_freq(&tb.t);
  const std::string all = log.all();
  EXPECT_NE(all.find("idbm_incr: bad incr (300).\n"), std::string::npos) << all;
  EXPECT_NE(all.find("idbm_incr: \"b\": freq=127, raw_freq=1, window freq=1, TFNORM 100\n"), std::string::npos);
  EXPECT_NE(all.find("idbm_incr: SCORE_FIELD reached (incr=1).\n"), std::string::npos);
  EXPECT_NE(all.find("idbm_incr: max_raw_freq reached(3). freq not incremented (freq=10).\n"), std::string::npos);
  EXPECT_NE(all.find("idbm_incr: spam_penalty reached(9). freq decremented to 5).\n"), std::string::npos);
  EXPECT_NE(all.find("Clearing raw freq counter\n"), std::string::npos);
  // Every trace is written at LOG_FREQUENCY, although it takes both bits to produce one.
  for (const LogCapture::Line& l : log.lines()) EXPECT_EQ(l.level, LOG_FREQUENCY);
}

// A table in zeroed memory of its own, without bookkeeping: each clearing
// zeroes every window counter. The model of the standard tables, which
// clear only the counters raised since the last clearing and clean only
// the cells they used when a document is done.
struct PlainTable {
  doc_terms t;
  std::vector<uint32_t> arena;
  PlainTable() : arena(kDocArenaSize / 4) { doc_terms_carve(&t, arena.data(), kDocTermCells, kDocTextPoolSize); }
};

// Covers every per-cell array, since the pool comes last in the arena.
constexpr size_t kCellBytes = kDocArenaSize - kDocTextPoolSize;  // the arrays before the pool

// Same cells, counters and texts (the pairs lie at the arena's start).
void expect_same(const doc_terms& a, const doc_terms& b, const char* when) {
  SCOPED_TRACE(when);
  ASSERT_EQ(a.size, b.size);
  ASSERT_EQ(a.cells, b.cells);
  ASSERT_EQ(memcmp(a.pairs, b.pairs, kCellBytes), 0);
  ASSERT_EQ(memcmp(a.counters, b.counters, sizeof a.counters), 0);
  ASSERT_EQ(a.pool_cursor - a.pool, b.pool_cursor - b.pool);
  // Only the used part of the pool is compared; bytes past the cursor belong to neither table's
  // state.
  ASSERT_EQ(memcmp(a.pool, b.pool, static_cast<size_t>(a.pool_cursor - a.pool)), 0);
}

struct Document {
  const char* name;
  int vocabulary;  // distinct texts drawn from
  int occurrences;
  bool compact;
  bool overflow;  // the bookkeeping lists overflow halfway
};

// Document after document in the standard table's reused block, each
// against a fresh plain table: the same operations give the same arrays,
// and the block comes back as clean as a fresh one, whether few cells were
// used (cleaned one by one) or many (cleaned whole), the table compacted
// or not, the lists overflowed or not.
TEST(DocTerms, ClearingTheCellsTouchedCountsAsClearingThemAll) {
  const Document docs[] = {
      {"few terms", 300, 3000, true, false},
      {"many terms, not compacted", 12000, 40000, false, false},
      {"many terms", 12000, 40000, true, false},
      {"lists overflowed", 500, 4000, true, true},
      {"few terms, not compacted", 40, 800, false, false},
      {"few terms after many", 200, 1500, true, false},
  };
  const std::vector<char> zero(kCellBytes, 0);
  const int windows[] = {-1, 0, 1, 3, 100};
  std::mt19937 rng(7);
  // Keeps the previous document's block to check that doc_terms_alloc hands it back after
  // doc_terms_free.
  void* block = nullptr;
  for (const Document& d : docs) {
    SCOPED_TRACE(d.name);
    doc_terms t;
    void* arena = doc_terms_alloc(&t);
    ASSERT_NE(arena, nullptr);
    if (block) {
      EXPECT_EQ(arena, block) << "the block of the document before is reused";
    }
    block = arena;
    ASSERT_EQ(memcmp(arena, zero.data(), kCellBytes), 0) << "every cell is zero at the start";
    ASSERT_NE(t.book, nullptr);
    PlainTable plain;
    int clears = 0;
    // A clearing comes every 1 to 150 occurrences, drawn anew after each, so windows of many
    // lengths are exercised.
    int until_clear = 1 + static_cast<int>(rng() % 150);
    auto occur = [&](int vocabulary) {
      const std::string text = "t" + std::to_string(rng() % vocabulary);
      const int incr = static_cast<int>(rng() % 9), window = windows[rng() % 5], type = 1 + static_cast<int>(rng() % 5);
      // Both tables get the same text, increment, window (-1 and 0 included) and type, and must
      // agree on whether the term was taken.
      ASSERT_EQ(idbm_incr_text(&t, text.c_str(), incr, window, type),
                idbm_incr_text(&plain.t, text.c_str(), incr, window, type));
      if (--until_clear == 0) {
        until_clear = 1 + static_cast<int>(rng() % 150);
        clear_raw_freq(&t);
        clear_raw_freq(&plain.t);
        // Window counters are compared after every clearing, the whole table after every 25th.
        ASSERT_EQ(memcmp(t.window, plain.t.window, static_cast<size_t>(t.cells) * 4), 0) << "clearing " << clears;
        if (++clears % 25 == 0) expect_same(t, plain.t, "after a clearing");
      }
    };
    for (int k = 0; k < d.occurrences; ++k) {
      // Counts beyond the number of cells make the bookkeeping's lists overflowed from here on;
      // the block must still come back clean.
      if (d.overflow && k == d.occurrences / 2) t.book->touched_count = t.book->window_count = kDocTermCells + 1u;
      occur(d.vocabulary);
    }
    expect_same(t, plain.t, "at the end");
    if (d.compact) {
      ASSERT_EQ(doc_terms_compact(&t), doc_terms_compact(&plain.t));
      expect_same(t, plain.t, "compacted");
      // Counting goes on over the compacted cells (terms that are there).
      for (int k = 0; k < 500; ++k) occur(std::min(d.vocabulary, 20));
      expect_same(t, plain.t, "counted after compaction");
    }
    doc_terms_free(arena);
  }
  // After the last document the block comes back once more, zeroed, with both bookkeeping counts
  // reset.
  doc_terms t;
  void* arena = doc_terms_alloc(&t);
  EXPECT_EQ(arena, block);
  EXPECT_EQ(memcmp(arena, zero.data(), kCellBytes), 0);
  EXPECT_EQ(t.book->touched_count, 0u);
  EXPECT_EQ(t.book->window_count, 0u);
  doc_terms_free(arena);
}

}  // namespace
}  // namespace vorlane
