// sorn.query_allhits: every document of one database that matches a query,
// with its title tuple.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/db/get_titles.h"
#include "engine/module/lock_release.h"
#include "engine/db/open_dbs.h"
#include "engine/query/allhits.h"
#include "engine/query/hit_heap.h"
#include "engine/module/sorn_methods.h"
#include "engine/module/sorn_module.h"
#include "engine/db/title_tuple.h"
#include "base/alloc.h"
#include "base/script/script_text.h"
#include "store/title_record.h"

namespace vorlane::engine {

namespace {

// Title records read above this size come from page-granular allocation.
constexpr uint64_t kHeapRecordLimit = 1048576;

// The record buffer of n titles.
struct TitleRecords {
  // One row of kTitleRecordSize bytes per match; row i is filled by get_titles for docids[i].
  unsigned char (*records)[kTitleRecordSize] = nullptr;
  // Records which allocator produced the block, so the destructor frees it with the matching call.
  bool paged = false;
  ~TitleRecords() {
    if (!records) return;
    if (paged) vfree(records, 0);
    else std::free(records);
  }
  // Requests of more than kHeapRecordLimit bytes use valloc and the rest use malloc. Returns false
  // when the allocation fails, and the caller reports that as out of memory.
  bool allocate(uint64_t n) {
    const uint64_t bytes = n * kTitleRecordSize;
    paged = bytes > kHeapRecordLimit;
    void* block = paged ? valloc(bytes) : std::malloc(bytes);
    records = static_cast<unsigned char (*)[kTitleRecordSize]>(block);
    return records != nullptr;
  }
};

// A title tuple followed by the docid.
PyObject* allhits_tuple(const unsigned char* record, uint32_t docid) {
  // Copies the title tuple's items into a tuple one slot longer. Each item gets its own reference
  // because PyTuple_SET_ITEM steals one and the title tuple is released right after.
  PyObject* title = title_tuple(record);
  if (!title) return nullptr;
  PyObject* t = PyTuple_New(kTitleTupleItems + 1);
  if (!t) {
    Py_DECREF(title);
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < kTitleTupleItems; ++i) {
    PyObject* item = PyTuple_GET_ITEM(title, i);
    Py_INCREF(item);
    PyTuple_SET_ITEM(t, i, item);
  }
  Py_DECREF(title);
  PyObject* id = PyLong_FromUnsignedLong(docid);
  if (!id) {
    Py_DECREF(t);
    return nullptr;
  }
  PyTuple_SET_ITEM(t, kTitleTupleItems, id);
  return t;
}

}  // namespace

// The query and the title reads run with the interpreter released. Their failures are only
// recorded in flags there, and Python errors and the result list are built after the interpreter
// is held again.
PyObject* sorn_query_allhits(PyObject*, PyObject* args) {
  script::TextArg language("language"), text("text");
  int id;
  if (!PyArg_ParseTuple(args, "O&O&i:query_allhits", script::text_converter, &language, script::text_converter,
                        &text, &id))
    return nullptr;
  idbm_db* db = checked_db(id);
  if (!db) return nullptr;
  const zop_handle handle = find_language(language.data());
  if (!handle.stemmer) return raise_error("invalid language");

  const uint64_t m = max_hits;
  // Three hit areas of max_hits entries each. query_each2 reports and returns 0 when its heap area
  // falls below its minimum.
  const uint64_t heap_entries = hit_area_entries(static_cast<uint32_t>(m)) * 3;
  int n = 0;
  bool no_memory = false;
  bool records_missing = false;
  AllHitsCut cut;
  std::string failed_db;  // taken while the query holds the handle
  uint32_t* docids = nullptr;
  TitleRecords titles;
  {
    // No Python API may be called inside this block.
    InterpreterRelease unlocked;
    std::unique_ptr<HitHeap[]> heap(new (std::nothrow) HitHeap[heap_entries]);
    // Holds derived records of phrases, which take n + 5 words each.
    std::unique_ptr<uint32_t[]> list(new (std::nothrow) uint32_t[m * 2 + 10]);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[text.c_length() + 1]);
    if (!heap || !list || !copy) {
      no_memory = true;
    } else {
      // A private, NUL-terminated copy is needed because query_each2 changes the text in place.
      std::memcpy(copy.get(), text.data(), text.c_length());
      copy[text.c_length()] = '\0';
      QueryBuffers buffers{};
      buffers.heap = heap.get();
      buffers.heap_left = static_cast<int32_t>(heap_entries);
      buffers.list_base = buffers.list_position = list.get();
      buffers.list_size = buffers.list_room = static_cast<int32_t>(m * 2 + 10);
      n = query_each2(db, copy.get(), &buffers, handle, &docids, &records_missing, &cut);
      // The name is only needed for the two failures whose messages name the database.
      if (records_missing || !cut.term.empty()) failed_db = db->name ? db->name : "";
    }
    // The work areas are released before the title buffer is allocated, so the two are never held
    // together.
    heap.reset();
    list.reset();
    copy.reset();
    if (n > 0) {
      if (!titles.allocate(static_cast<uint64_t>(n))) {
        no_memory = true;
      } else {
        // get_titles takes one database per docid, so the same database is repeated for a full
        // batch.
        const std::vector<idbm_db*> dbs(kMaxTitlesPerCall, db);
        for (int done = 0; done < n; done += kMaxTitlesPerCall) {
          // Every batch but the last is full, and the last takes the remainder n - done.
          const int batch = n - done < kMaxTitlesPerCall ? n - done : kMaxTitlesPerCall;
          // docids + done and titles.records + done advance together, keeping row i paired with
          // docids[i].
          get_titles(dbs.data(), reinterpret_cast<const int32_t*>(docids + done), titles.records + done, batch);
        }
      }
    }
  }
  // Frees the docid array on every return below. When nothing matched, docids is still null.
  std::unique_ptr<uint32_t, decltype(&std::free)> owned(docids, &std::free);
  if (no_memory) return PyErr_NoMemory();
  // The specific failures are tested before the generic n < 0 report: missing term records first,
  // then a cut list.
  if (n < 0 && records_missing) {
    // Named like sorn.query's failure: the database whose term records
    // could not be had, by its path.
    PyObject* name = PyUnicode_DecodeFSDefaultAndSize(failed_db.data(), static_cast<Py_ssize_t>(failed_db.size()));
    if (!name) return nullptr;
    PyErr_Format(sorn_error, "failed: query_each2: term records of %U could not be had", name);
    Py_DECREF(name);
    return nullptr;
  }
  if (n < 0 && !cut.term.empty()) {
    // A list cut when the database was written: the matches it lacks exist
    // nowhere, so there is no complete answer to give.
    PyObject* name = PyUnicode_DecodeFSDefaultAndSize(failed_db.data(), static_cast<Py_ssize_t>(failed_db.size()));
    if (!name) return nullptr;
    PyObject* term = script::latin1_str(cut.term.data(), cut.term.size());
    if (!term) {
      Py_DECREF(name);
      return nullptr;
    }
    // cut.count is the number of postings the list holds and cut.docf is the number of documents
    // that hold the term. For example, a list cut to 3 postings of a term held by 4 documents
    // prints 3 of its 4.
    PyErr_Format(sorn_error, "failed: query_each2: the list of \"%U\" in %U holds %u of its %u documents", term,
                 name, cut.count, cut.docf);
    Py_DECREF(term);
    Py_DECREF(name);
    return nullptr;
  }
  if (n < 0) return raise_error("failed: query_each2");
  PyObject* result = PyList_New(n > 0 ? n : 0);
  if (!result) return nullptr;
  for (int i = 0; i < n; ++i) {
    // Each tuple is the title fields followed by the docid, in ascending docid order.
    PyObject* t = allhits_tuple(titles.records[i], docids[i]);
    if (!t) {
      Py_DECREF(result);
      return nullptr;
    }
    PyList_SET_ITEM(result, i, t);
  }
  return result;
}

}  // namespace vorlane::engine
