/*
 * Opens a catalog file for lookup. It first finishes any interrupted commit of the file's database
 * directory, then maps the file and builds an in-memory open-addressing table of pointers into
 * that mapping, keyed by each entry's masked hash1, while noting the largest document number.
 * idbm_cat_find walks the same probe sequence over the same cat_size to find an entry by its hash
 * pair.
 */
#include "store/catalog.h"

#include <new>
#include <string>

#include "base/alloc.h"
#include "base/mapfile.h"
#include "base/strings.h"
#include "store/db_commit.h"
#include "store/db_files.h"
#include "store/db_handle.h"

namespace vorlane {

idbm_db* idbm_load(const char* path) {
  if (!path) {
    report_error("idbm_load:", "null catalog name");
    return nullptr;
  }
  idbm_db* db = new (std::nothrow) idbm_db;
  if (!db) {
    report_error("idbm_load: can't allocate db structure", path);
    return nullptr;
  }
  // The "cat" of a database directory whose commit was cut short is the
  // committed one once the commit is finished.
  const std::string file(path);
  const size_t slash = file.find_last_of('/');
  // The repair runs only for a path with a directory part whose last component is the catalog
  // name, and only when the directory lock is taken.
  if (slash != std::string::npos && file.compare(slash + 1, std::string::npos, kCatFile) == 0) {
    const std::string dir = file.substr(0, slash);
    db_dir_lock lock(dir.c_str());
    if (lock.held()) db_finish_commit(dir.c_str());
  }
  if (!fmap(path, &db->ti0)) {
    report_error("idbm_load: can't map catalog", path);
    delete db;
    return nullptr;
  }
  db->name = str_dup(path);
  const uint64_t n = db->ti0.size / sizeof(cat_entry);
  // The table has half again as many cells as there are entries; for example, 1000 entries give
  // 1500 cells, which leaves room for every entry.
  const uint64_t size = n + n / 2;
  // The cap keeps cat_size within 32 bits.
  void* table = size > 0xFFFFFFFu ? nullptr : valloc((size + 2) * sizeof(uint32_t*));
  if (!table) {
    report_error("idbm_load: can't allocate mem.cache", path);
    idbm_close(db);
    return nullptr;
  }
  db->cat_table = static_cast<const uint32_t**>(table);
  db->cat_size = static_cast<uint32_t>(size);
  const auto* entries = static_cast<const cat_entry*>(db->ti0.address);
  for (uint64_t i = 0; i < n; ++i) {
    const cat_entry& e = entries[i];
    if (cat_docf(e) > db->ndocs) db->ndocs = cat_docf(e);
    const uint32_t h1 = e.hash1 & kHashMask;
    // Entries whose masked hash is zero are left out of the table and cannot be found.
    if (h1 == 0 || (e.hash2 & kHashMask) == 0) continue;
    uint32_t cell = probe_first(h1, db->cat_size);
    while (db->cat_table[cell]) cell = probe_next(cell, db->cat_size);
    db->cat_table[cell] = reinterpret_cast<const uint32_t*>(&e);
  }
  idbm_score_map(db);
  return db;
}

const cat_entry* idbm_cat_find(const idbm_db* catalog, uint32_t hash1, uint32_t hash2) {
  // An empty catalog (cat_size 0) finds nothing.
  if (!catalog || !catalog->cat_table || catalog->cat_size == 0) return nullptr;
  uint32_t cell = probe_first(hash1, catalog->cat_size);
  // The probe is bounded by cat_size steps, so a full table still ends the search.
  for (uint32_t steps = 0; steps < catalog->cat_size; ++steps) {
    const uint32_t* e = catalog->cat_table[cell];
    if (!e) return nullptr;
    if (pair_cmp(e[0], e[1], hash1, hash2) == 0) return reinterpret_cast<const cat_entry*>(e);
    cell = probe_next(cell, catalog->cat_size);
  }
  return nullptr;
}

}  // namespace vorlane
