/*
 * Wraps the C allocator so that a failed allocation ends the process with exit code 1. It also
 * hands out page-granular anonymous mappings and records each rounded size in a mutex-guarded map
 * keyed by the block's start address. valloc adds entries to that map, while vfree_block,
 * valloc_size and vclear look the start address up, so they recognise only an address that valloc
 * returned. lock_pages and unlock_pages keep a running count of locked pages, and lock_pages uses
 * that count to size any raise of the locked-memory limit.
 */
#include "base/alloc.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/log.h"

namespace vorlane {

namespace {

std::mutex block_mutex;
// The map is created on first use and never deleted, so it is never destroyed during static
// destruction.
std::map<void*, size_t>& block_sizes() {
  static auto* sizes = new std::map<void*, size_t>;
  return *sizes;
}

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

long locked_pages = 0;
bool may_raise = true;

}  // namespace

void* s_malloc(size_t size) {
  // A zero size is requested as one byte, so a null return always means failure and never the null
  // that malloc may give for size 0.
  void* p = malloc(size ? size : 1);
  if (!p) {
    fputs("malloc failed\n", stderr);
    fflush(stderr);
    // _exit skips stdio flushing, so the message is flushed by hand first.
    _exit(1);
  }
  return p;
}

void* s_realloc(void* block, size_t size) {
  void* p = realloc(block, size ? size : 1);
  if (!p) {
    fputs("realloc failed\n", stderr);
    fflush(stderr);
    _exit(1);
  }
  return p;
}

void* s_malloc_debug(size_t size, const char* file, int line) {
  fprintf(stderr, "s_malloc(%zu) at line %d in file %s\n", size, line, file);
  return s_malloc(size);
}

void* s_realloc_debug(void* block, size_t size, const char* file, int line) {
  fprintf(stderr, "s_realloc(%zu) at line %d in file %s\n", size, line, file);
  return s_realloc(block, size);
}

void s_free(void* block) {
  if (block) free(block);
}

void* valloc(size_t size) {
  if (size == 0) size = 1;
  // Rounds up to whole pages; with 4096-byte pages, size 4097 gives 2 pages, or 8192 bytes.
  size_t pages = (size + page_size() - 1) / page_size();
  // Refuses a page count whose byte total would overflow size_t.
  if (pages > SIZE_MAX / page_size()) return nullptr;
  size_t bytes = pages * page_size();
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // mmap runs before the lock is taken, so the map's mutex never covers the mapping call here.
  std::lock_guard<std::mutex> lock(block_mutex);
  block_sizes()[p] = bytes;
  return p;
}

void* valloc_arena(size_t size) { return valloc(size); }

int vfree_block(void* address) {
  if (!address) return 0;
  size_t bytes;
  {
    std::lock_guard<std::mutex> lock(block_mutex);
    auto it = block_sizes().find(address);
    // A null address, a foreign address or an interior pointer has no entry, so the call returns 0
    // without unmapping anything.
    if (it == block_sizes().end()) return 0;
    bytes = it->second;
    block_sizes().erase(it);
  }
  // The entry is erased and the lock dropped before munmap, and the whole recorded size is
  // released.
  return ::munmap(address, bytes) == 0;
}

int vfree(void* address, size_t) { return vfree_block(address); }

size_t valloc_size(const void* address) {
  std::lock_guard<std::mutex> lock(block_mutex);
  auto it = block_sizes().find(const_cast<void*>(address));
  return it == block_sizes().end() ? 0 : it->second;
}

int vclear(void* address) {
  const size_t bytes = valloc_size(address);
  // MADV_DONTNEED drops private anonymous pages, so the next touch of the block reads zero-filled
  // pages.
  return bytes > 0 && madvise(address, bytes, MADV_DONTNEED) == 0;
}

int lock_pages(void* address, size_t size) {
  if (size == 0) return 1;
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  // Counts the 4096-byte pages the range touches. Example: address 0x1FFF with size 2 gives
  // (0x2000 >> 12) - 1 + 1 = 2 pages.
  long touched = static_cast<long>(((a + size - 1) >> 12) - a / 4096 + 1);
  int ok = mlock(address, size) == 0;
  // A failed setrlimit clears may_raise, so later lock failures retry nothing. After a successful
  // raise, a later failure may raise the limit again.
  if (!ok && may_raise) {
    // The new soft limit, in bytes, is the pages counted so far plus this range plus ten.
    long limit = locked_pages + touched + 10;
    struct rlimit rl;
    rl.rlim_cur = static_cast<rlim_t>(limit) * 4096;
    rl.rlim_max = rl.rlim_cur;
    struct rlimit old;
    // The new hard limit equals the new soft limit unless the old hard limit is finite and larger,
    // in which case the old one is kept.
    if (getrlimit(RLIMIT_MEMLOCK, &old) == 0 && old.rlim_max != RLIM_INFINITY && old.rlim_max > rl.rlim_max)
      rl.rlim_max = old.rlim_max;
    if (setrlimit(RLIMIT_MEMLOCK, &rl) != 0) {
      may_raise = false;
      syslog_write(6, "Can't raise working set size");
    } else {
      syslog_write(6, "Raised working set size to %ld pages", limit);
    }
    ok = mlock(address, size) == 0;
  }
  // The count grows by the touched pages whether or not mlock succeeded.
  locked_pages += touched;
  return ok;
}

int unlock_pages(void* address, size_t size) {
  if (size == 0) return 1;
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  long touched = static_cast<long>(((a + size - 1) >> 12) - a / 4096 + 1);
  int ok = munlock(address, size) == 0;
  // Takes off the same page figure that lock_pages adds, whatever munlock returned.
  locked_pages -= touched;
  return ok;
}

}  // namespace vorlane
