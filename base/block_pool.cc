/*
 * Keeps a pool as a mutex-guarded stack of free blocks. Taking pops the newest block or falls back
 * to valloc, and giving pushes the block or releases it with vfree once keep blocks are held.
 */
#include "base/block_pool.h"

#include "base/alloc.h"

namespace vorlane {

block_pool::~block_pool() {
  for (int i = 0; i < count; ++i) vfree(blocks[i], bytes);
}

void* block_pool_take(block_pool* pool, bool* fresh) {
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (pool->count > 0) {
      if (fresh) *fresh = false;
      // Popping from the top hands out the most recently given block first, and the vacated slot
      // is cleared.
      void* block = pool->blocks[--pool->count];
      pool->blocks[pool->count] = nullptr;
      return block;
    }
  }
  if (fresh) *fresh = true;
  // valloc runs after the lock is released, so other threads can push and pop meanwhile.
  return valloc(pool->bytes);
}

void block_pool_give(block_pool* pool, void* block) {
  if (!block) return;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (pool->count < pool->keep) {
      pool->blocks[pool->count++] = block;
      return;
    }
  }
  vfree(block, pool->bytes);
}

int block_pool_count(block_pool* pool) {
  std::lock_guard<std::mutex> lock(pool->mutex);
  return pool->count;
}

}  // namespace vorlane
