/*
 * Keeps freed valloc blocks in a small array and hands them back out. The array is ordered from
 * the block kept longest. Take scans it under the mutex for the best fit and closes the gap, or
 * maps a fresh block when none fits. Give appends the block, and when the pool is full it first
 * evicts the block at index 0. Unmapping is done outside the lock.
 */
#include "base/sized_pool.h"

#include <unistd.h>

#include "base/alloc.h"

namespace vorlane {

namespace {

size_t page_bytes() {
  // Read once and reused by every exact-fit test.
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

sized_pool::~sized_pool() {
  for (int i = 0; i < count; ++i) vfree_block(blocks[i]);
}

void* sized_pool_take(sized_pool* pool, size_t bytes, bool* fresh) {
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    int best = -1;
    for (int i = pool->count - 1; i >= 0; --i) {
      const size_t size = pool->sizes[i];
      // Skips blocks that are too small, and in an exact pool any block with a page or more to
      // spare. With 4096-byte pages, a 3-page block serves 8193 bytes (4095 spare) but not 8192
      // (4096 spare).
      if (size < bytes || (pool->exact && size - bytes >= page_bytes())) continue;
      // Only a strictly smaller block replaces best, and the scan starts from the newest end, so
      // of equal sizes the one given back last wins.
      if (best < 0 || size < pool->sizes[best]) best = i;
    }
    if (best >= 0) {
      void* block = pool->blocks[best];
      // Shifting the tail down keeps the array ordered by age, which give relies on when it evicts
      // index 0.
      for (int i = best + 1; i < pool->count; ++i) {
        pool->blocks[i - 1] = pool->blocks[i];
        pool->sizes[i - 1] = pool->sizes[i];
      }
      --pool->count;
      pool->blocks[pool->count] = nullptr;
      pool->sizes[pool->count] = 0;
      if (fresh) *fresh = false;
      return block;
    }
  }
  if (fresh) *fresh = true;
  return valloc(bytes);
}

void sized_pool_give(sized_pool* pool, void* block) {
  if (!block) return;
  const size_t bytes = valloc_size(block);
  void* released = block;
  // A zero size, a size above max_bytes, or a pool that keeps none leaves released as the block
  // itself.
  if (bytes > 0 && bytes <= pool->max_bytes && pool->keep > 0) {
    std::lock_guard<std::mutex> lock(pool->mutex);
    released = nullptr;
    // When full, the block kept longest, at index 0, is evicted to make room.
    if (pool->count == pool->keep) {
      released = pool->blocks[0];
      for (int i = 1; i < pool->count; ++i) {
        pool->blocks[i - 1] = pool->blocks[i];
        pool->sizes[i - 1] = pool->sizes[i];
      }
      --pool->count;
    }
    pool->blocks[pool->count] = block;
    pool->sizes[pool->count] = bytes;
    ++pool->count;
  }
  // Freed after the lock is dropped, so no unmapping happens while other threads wait on the
  // mutex.
  if (released) vfree_block(released);
}

int sized_pool_count(sized_pool* pool) {
  std::lock_guard<std::mutex> lock(pool->mutex);
  return pool->count;
}

}  // namespace vorlane
