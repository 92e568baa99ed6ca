// Harness: indexing a hostile page. An input is a page read by the HTML
// reader; its title, summary, body and meta texts go into an idoc as fields
// and its links as explicit terms, through the tests' language set, and the
// document is inserted into a database opened for indexing (a new one when
// the last is full).
#include <string>
#include <vector>

#include "engine/document/idoc.h"
#include "engine/testing/language_sets.h"
#include "engine/text/html_extract.h"
#include "platform/testing/fuzz_support.h"
#include "store/db_handle.h"
#include "store/score_tables.h"

using namespace vorlane;
using namespace vorlane::engine;

namespace {

// State kept across inputs: the language set, idoc areas, the open database and a counter that
// names the next database directory.
struct Fixture {
  zop_handle language{};
  idoc_areas areas{};
  idbm_db* db = nullptr;
  int generation = 0;
};

// Built once, on first use, and never freed; a set or area that fails to load aborts, so no input
// runs without them.
Fixture& fixture() {
  static Fixture& f = *[] {
    auto* x = new Fixture;  // lives as long as the process
    std::string error;
    if (!testing_sets::load_test_set(fuzz::scratch_file("test"), &x->language, &error)) std::abort();
    if (!idoc_areas_alloc(&x->areas)) std::abort();
    init_percent_table();
    return x;
  }();
  return f;
}

// Opens a database only when none is open, alternating between two scratch directories and
// emptying the chosen one first: generation 0 gives "db0", 1 gives "db1", 2 gives "db0" again.
idbm_db* database(Fixture& f) {
  if (!f.db) {
    const std::string path = fuzz::scratch_file("db" + std::to_string(f.generation++ % 2));
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    f.db = idbm_open_incr(path.c_str(), 0, 200, 1, nullptr);
    if (!f.db) std::abort();
  }
  return f.db;
}

void write_seeds(const fuzz::Seeds& seeds) {
  seeds.add("page", std::string("<html><head><title>Dogs and men</title><meta name=\"keywords\" content=\"football, "
                                "paris\"></head><body><p>The men were running with their dogs in the cities."
                                "<a href=\"/football.html\">football</a> <img src=x.png alt=\"a dog\"></body></html>"));
  seeds.add("long-words", std::string(3000, 'a') + " " + std::string(600, 'b') + "<title>" + std::string(2000, 'c'));
  seeds.add("checksum", std::string("<title>x</title><body>checksum: 0123456789abcdef ") + std::string(200, '|'));
}

}  // namespace

// The fixture is built during initialization, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return fuzz::fuzz_init(write_seeds, [] { fixture(); });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = fixture();
  const std::string page(reinterpret_cast<const char*>(data), size);
  ParseResult r;
  // A page the reader rejects ends the input.
  if (!parse_html_text(page.c_str(), "http://example.org/dir/", &r)) return 0;
  std::vector<idoc_field_arg> fields;
  // Null texts are skipped; a and d are the per-field values that vary, the rest are fixed for
  // every field.
  auto field = [&](const char* text, const char* name, int a, int d) {
    if (text) fields.push_back({text, std::strlen(text), name, a, 1, 1, d, 100});
  };
  // The title goes in twice, once without a prefix and once under "title:".
  field(r.title, "", 60, 1);
  field(r.title, "title:", 1, 1);
  field(r.summary, "", 1, 2);
  field(r.body, "", 1, 8);
  // At most 8 meta texts are taken, unlabelled ones under an empty name, and at most 32 non-null
  // link URLs, each as a term with 3.
  for (int i = 0; i < r.text_count && i < 8; ++i) field(r.texts[i], r.labels[i] ? r.labels[i] : "", 1, 1);
  std::vector<idoc_term_arg> terms;
  for (int i = 0; i < r.link_count && i < 32; ++i)
    if (r.link_urls[i]) terms.push_back({r.link_urls[i], 3});
  idoc_doc doc{};
  if (idoc_doc_init(&doc)) {
    idoc_update(&doc, terms.data(), terms.size(), fields.data(), fields.size(), f.language, f.areas);
    // The strings are kept in locals so the pointers in args stay valid through idoc_insert; a
    // null title or summary becomes empty.
    std::string title = r.title ? r.title : "", summary = r.summary ? r.summary : "", publisher = "p",
                url = "http://example.org/page", index_terms = "";
    idoc_record_args args{};
    args.title = title.data();
    args.summary = summary.data();
    args.publisher = publisher.data();
    args.url = url.data();
    args.index_terms = index_terms.data();
    // 86400 * 4000 is 345,600,000 seconds, day 4000.
    args.date = 86400 * 4000;
    args.normalise = 1;
    // On a negative result the database is closed and cleared, so the next input's call to
    // database() opens the other directory afresh.
    if (idoc_insert(database(f), &doc, &args) < 0) {
      idbm_close(f.db);
      f.db = nullptr;
    }
    idoc_doc_release(&doc);
  }
  // The parse result is released whether or not the idoc could be initialised.
  r.release(&r);
  return 0;
}
