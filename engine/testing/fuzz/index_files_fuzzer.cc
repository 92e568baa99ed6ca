// Harness: the files of an index database, damaged. A sound database (and a
// merge of two, and a journal left unsaved) is written once by the store;
// an input replaces some of its files and the database is then used as a
// query process and the indexer use it: its catalog probed, every term
// looked up, every title read, its journal replayed, the merge's deletions
// carried over through "adj".
//
// Input: sections [file number][32-bit little-endian length][bytes], the
// last one taking the rest when its length runs past the end. Files: 0 dir,
// 1 tf0, 2 cat, 3 ti0, 4 del, 5 din, 6 adj (of the merged database), 7 jnl.
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/dbmerge/db_merge.h"
#include "engine/testing/query_testing.h"
#include "platform/testing/fuzz_support.h"
#include "store/catalog.h"
#include "store/title_fetch.h"
#include "store/testing/db_image.h"

using namespace vorlane;
namespace fs = std::filesystem;

namespace {

const char* const kFiles[] = {"dir", "tf0", "cat", "ti0", "del", "din", "adj", "jnl"};
constexpr int kAdj = 6, kJournal = 7;
// cache_init's largest posting limit: records of that many postings load.
constexpr uint32_t kLongest = 131071;

std::vector<std::string> words() {
  std::vector<std::string> w;
  for (int i = 0; i < 40; ++i) w.push_back("word" + std::to_string(i));
  return w;
}

std::vector<engine::query_testing::Doc> documents(int n, int first) {
  std::vector<engine::query_testing::Doc> docs;
  const std::vector<std::string> w = words();
  for (int i = first; i < first + n; ++i) {
    engine::query_testing::Doc d;
    for (int k = 0; k < 40; ++k)
      if ((i * 7 + k * 3) % 5 < 2 || k == i % 40) d.terms.insert(w[k]);
    d.url = "http://example.org/" + std::to_string(i);
    d.title = "page " + std::to_string(i);
    d.day = 100 + i;
    docs.push_back(d);
  }
  return docs;
}

struct Fixture {
  std::string sound, merged, a, b, journal;
};

const Fixture& fixture() {
  static const Fixture& f = *[] {
    auto* x = new Fixture;  // lives as long as the process
    x->sound = fuzz::scratch_file("sound");
    x->a = fuzz::scratch_file("a");
    x->b = fuzz::scratch_file("b");
    x->merged = fuzz::scratch_file("merged");
    x->journal = fuzz::scratch_file("journal");
    init_percent_table();
    cache_release_arenas();
    std::atexit(cache_release_arenas);  // the arenas hold their mutexes outside the heap
    cache_init_default(kDefaultPostingLimit);
    cache_add_arena(kLongest, 1);
    if (!engine::query_testing::write_database(x->sound, documents(30, 0), {3, 17}) ||
        !engine::query_testing::write_database(x->a, documents(12, 0), {2}) ||
        !engine::query_testing::write_database(x->b, documents(9, 12), {4, 5}))
      std::abort();
    idbm_db* a = idbm_open(x->a.c_str(), 0, 0, 0, nullptr, 1);
    idbm_db* b = idbm_open(x->b.c_str(), 0, 0, 0, nullptr, 2);
    if (!a || !b || !engine::merge_databases(x->merged.c_str(), {a, b}, {a->ndocs, b->ndocs}, kDefaultPostingLimit,
                                             true, false)
                         .ok)
      std::abort();
    idbm_close(a);
    idbm_close(b);
    // A journal of documents indexed and never saved.
    idbm_db* j = idbm_open_incr(x->journal.c_str(), 0, 64, 1, nullptr);
    if (!j) std::abort();
    for (const auto& d : documents(8, 40)) {
      testing::test_doc t;
      for (const std::string& term : d.terms) t.add(term.c_str(), 3);
      if (idbm_index_and_log(j, t.terms(), nullptr, 0, 0, 0, 0) <= 0) std::abort();
    }
    idbm_close(j);
    return x;
  }();
  return f;
}

std::string section(int file, const std::string& bytes) {
  std::string s(1, static_cast<char>(file));
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  s.append(reinterpret_cast<const char*>(&n), 4);
  return s + bytes;
}

void write_seeds(const fuzz::Seeds& seeds) {
  const Fixture& f = fixture();
  for (int i = 0; i < 8; ++i) {
    // The catalog is the merge's (a saved database has none).
    const std::string& dir = i == kAdj || i == 2 ? f.merged : i == kJournal ? f.journal : f.sound;
    seeds.add(std::string("sound-") + kFiles[i], section(i, fuzz::read_file(dir + "/" + kFiles[i])));
  }
  // A term record whose postings are in descending docid order, of the
  // longest a query may load: its directory and term file, and deletion and
  // date maps of its document count.
  const std::string longest = fuzz::scratch_file("longest");
  testing::image_term t{77, 88, {}, 0};
  for (uint32_t d = 0; d < kLongest; ++d) t.postings.push_back(((kLongest - 1 - d) << 7) | 100);
  testing::image_options options;
  options.ndocs = kLongest;
  options.posting_limit = kLongest;
  testing::write_db_image(longest, {t}, options);
  seeds.add("descending-postings", section(0, fuzz::read_file(longest + "/dir")) +
                                       section(1, fuzz::read_file(longest + "/tf0")) +
                                       section(4, std::string(kLongest, '\0')) +
                                       section(5, std::string(size_t{kLongest} * 8, '\0')));
}

void copy_dir(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::copy(from, to);
}

// Every term, title, deletion byte and date entry of a database opened for
// queries, and its catalog.
void use_for_queries(const std::string& path) {
  static const std::vector<std::string> w = words();
  if (idbm_db* cat = idbm_load((path + "/cat").c_str())) {
    for (const std::string& word : w) {
      const hash_pair p = pair_from_u64(term_hash_pair(word.c_str()));
      idbm_cat_find(cat, p.hash1, p.hash2);
    }
    idbm_close(cat);
  }
  idbm_db* db = idbm_openInner(path.c_str(), 1, static_cast<int32_t>(kLongest), 0, 1, nullptr,
                               IDBM_KEEP_DIR | IDBM_SCORE_MAP);
  if (!db) return;
  if (idbm_cache(db, 4 * cache_total_slots())) {
    for (const std::string& word : w) {
      const hash_pair p = pair_from_u64(term_hash_pair(word.c_str()));
      unpin_record(idbm_find(db, p.hash1, p.hash2));
    }
    unpin_record(idbm_find(db, 77, 88));
  }
  unsigned char record[kTitleRecordSize];
  for (uint32_t docid = 0; docid < db->ndocs && docid < 64; ++docid) idbm_title_url(db, docid, record);
  idbm_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return fuzz::fuzz_init(write_seeds, [] { fixture(); });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& f = fixture();
  std::map<int, std::string> files;
  for (size_t at = 0; at < size;) {
    const int file = data[at] % 8;
    uint32_t n = 0;
    std::memcpy(&n, data + at + 1, std::min<size_t>(4, size - at - 1));
    at += std::min<size_t>(5, size - at);
    if (n > size - at) n = static_cast<uint32_t>(size - at);
    files[file].assign(reinterpret_cast<const char*>(data + at), n);
    at += n;
  }
  const std::string work = fuzz::scratch_file("work");
  const bool adj = files.count(kAdj) > 0, journal = files.count(kJournal) > 0;
  copy_dir(adj ? f.merged : journal ? f.journal : f.sound, work);
  for (const auto& [file, bytes] : files) {
    if ((file == kAdj) != adj || (file == kJournal && !adj) != journal) continue;
    fuzz::write_file(work + "/" + kFiles[file], reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  if (adj) {
    idbm_db* a = idbm_open(f.a.c_str(), 0, 0, 0, nullptr, 1);
    idbm_db* b = idbm_open(f.b.c_str(), 0, 0, 0, nullptr, 2);
    idbm_db* m = idbm_openInner(work.c_str(), 3, 0, 0, 1, nullptr, IDBM_DEL_REQUIRED | IDBM_DEL_WRITABLE);
    if (a && b && m) engine::merge_deletion_map(m, {a, b});
    for (idbm_db* db : {a, b, m})
      if (db) idbm_close(db);
  } else if (journal) {
    if (idbm_db* db = idbm_open_incr(work.c_str(), 0, 64, 1, nullptr)) idbm_close(db);
  } else {
    use_for_queries(work);
  }
  return 0;
}
