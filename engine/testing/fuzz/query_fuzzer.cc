// Harness: the query road over real databases. Two databases are indexed
// once through the store with the tests' language set; an input is a query
// request (type, start, count, mode, date window and text) run through
// query_each on each of them: parsing, evaluation and the response.
//
// Input: type byte, start, count and mode bytes, two date-window bytes, then
// the query text.
#include <string>
#include <vector>

#include "engine/testing/query_testing.h"
#include "platform/testing/fuzz_support.h"

using namespace vorlane;
using namespace vorlane::engine;
using namespace vorlane::engine::query_testing;

namespace {

const char* const kTexts[] = {"dogs and men running in the cities", "the football of paris", "a man running",
                              "cities of men", "dog dog dog football", "paris running dogs",
                              "one million dollars 1,000,000", "new york city pie"};

struct Fixture {
  zop_handle language{};
  std::vector<idbm_db*> dbs;
};

const Fixture& fixture() {
  static const Fixture& f = *[] {
    auto* x = new Fixture;  // lives as long as the process
    std::string error;
    if (!testing_sets::load_test_set(fuzz::scratch_file("test"), &x->language, &error)) std::abort();
    init_percent_table();
    init_blend_table();
    cache_release_arenas();
    std::atexit(cache_release_arenas);  // the arenas hold their mutexes outside the heap
    cache_init_default(max_hits);
    cache_add_arena(64, 500);
    for (int k = 0; k < 2; ++k) {
      std::vector<Doc> docs;
      for (int i = 0; i < 40 + 20 * k; ++i) {
        Doc d;
        d.terms = index_terms(kTexts[(i + k) % 8], x->language);
        d.terms.insert("site:example.org");
        d.url = "http://example.org/" + std::to_string(i);
        d.title = kTexts[i % 8];
        d.flag = static_cast<uint8_t>(i % 7 == 0 ? 0x30 : i % 11 == 0 ? 255 : 0);
        d.day = 100 + i;
        docs.push_back(d);
      }
      const std::string path = fuzz::scratch_file("db" + std::to_string(k));
      if (write_database(path, docs, {3}) != 1) std::abort();
      idbm_db* db = open_query_db(path, static_cast<uint32_t>(k + 1), false);
      if (!db) std::abort();
      x->dbs.push_back(db);
    }
    return x;
  }();
  return f;
}

std::string input(uint8_t type, uint8_t start, uint8_t count, uint8_t mode, const std::string& text) {
  return std::string{static_cast<char>(type), static_cast<char>(start), static_cast<char>(count),
                     static_cast<char>(mode), 0, 0} +
         text;
}

void write_seeds(const fuzz::Seeds& seeds) {
  const char* queries[] = {"dogs", "men AND football", "paris OR cities NOT dog", "\"running dogs\"",
                           "site:example.org pie", "dog | man", "the old man's dog ran to the cities of paris",
                           "+football -paris", "1,000,000", "url:example"};
  for (int i = 0; i < 10; ++i)
    seeds.add("query-" + std::to_string(i), input(static_cast<uint8_t>(i % 4), 1, 20, 0, queries[i]));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return fuzz::fuzz_init(write_seeds, [] { fixture(); });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& f = fixture();
  fuzz::Input in(data, size);
  const uint32_t types[] = {kRequestQuery, kRequestDemote, kRequestSingle, kRequestDated};
  QueryRequestFields fields;
  fields.type = types[in.byte() % 4];
  fields.start = in.byte();
  fields.hits = in.byte();
  fields.mode = in.byte() % 4;
  fields.window_low = in.byte();
  fields.window_high = in.byte();
  const std::string text = std::string(in.rest().c_str());  // a request's text ends at its first NUL
  fields.text = text.c_str();
  fields.text_length = text.size();
  fields.collection = "c";
  fields.collection_length = 1;
  std::vector<uint8_t> request(text.size() + 128);
  request.resize(write_query_request(request.data(), request.size(), fields));
  if (request.empty()) return 0;
  QueryRun run;
  for (idbm_db* db : f.dbs) {
    for (int merge = 0; merge < 2; ++merge) {
      if (run.run(db, request, merge, f.language) == 1) {
        QueryResponseView v;
        if (!read_query_response(run.response.data(), run.response.size(), &v)) std::abort();
      }
    }
  }
  return 0;
}
