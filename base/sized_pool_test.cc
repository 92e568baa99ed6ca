/*
 * Tests of sized pools. They cover best-fit and exact-fit selection, the fresh flag, zero-filled
 * fresh blocks against reused contents, release of blocks a pool may not keep, the clamp on keep,
 * and many threads sharing one pool without handing a block to two threads.
 */
#include "base/sized_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/alloc.h"

namespace vorlane {
namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

TEST(SizedPool, HandsOutTheSmallestKeptBlockLargeEnough) {
  // Keeps 3 blocks of up to 1 MiB and serves the smallest block that is large enough.
  sized_pool pool(3, 1 << 20, false);
  bool fresh = false;
  auto* small = static_cast<unsigned char*>(sized_pool_take(&pool, 3 * kPage - 100, &fresh));
  ASSERT_NE(small, nullptr);
  EXPECT_TRUE(fresh);
  // A request of 3 pages less 100 bytes is mapped as a whole 3 pages.
  EXPECT_EQ(valloc_size(small), 3 * kPage);
  for (size_t i = 0; i < 3 * kPage; i += 331) EXPECT_EQ(small[i], 0) << "a fresh block is zero-filled";
  void* large = sized_pool_take(&pool, 70 * kPage);
  void* middle = sized_pool_take(&pool, 20 * kPage);
  memset(small, 0x5A, 3 * kPage);
  // Given back in the order small, large, middle, so the array holds sizes 3, 70 and 20 pages,
  // oldest first.
  for (void* b : {static_cast<void*>(small), large, middle}) sized_pool_give(&pool, b);
  EXPECT_EQ(sized_pool_count(&pool), 3);

  // Asking for 10 pages skips small (3) and picks middle (20) over large (70).
  EXPECT_EQ(sized_pool_take(&pool, 10 * kPage, &fresh), middle);
  EXPECT_FALSE(fresh);
  auto* again = static_cast<unsigned char*>(sized_pool_take(&pool, 3 * kPage, &fresh));
  EXPECT_EQ(again, small);
  EXPECT_FALSE(fresh);
  EXPECT_EQ(again[3 * kPage - 1], 0x5A) << "a pooled block keeps what its last user left";
  // No block of 70 pages or fewer can serve 90 pages and 1 byte, so 91 pages are mapped fresh and
  // large stays kept.
  void* larger = sized_pool_take(&pool, 90 * kPage + 1, &fresh);
  EXPECT_TRUE(fresh) << "no kept block is large enough";
  EXPECT_EQ(valloc_size(larger), 91 * kPage);
  EXPECT_EQ(sized_pool_count(&pool), 1);
  EXPECT_EQ(sized_pool_take(&pool, 1, &fresh), large);
  EXPECT_FALSE(fresh);
  EXPECT_EQ(sized_pool_count(&pool), 0);

  // The fourth give finds the pool full and evicts again, the oldest, so 20, 70 and 91 pages
  // remain.
  for (void* b : {static_cast<void*>(again), middle, large, larger}) sized_pool_give(&pool, b);
  sized_pool_give(&pool, nullptr);
  EXPECT_EQ(sized_pool_count(&pool), 3);
  EXPECT_EQ(valloc_size(again), 0u) << "the block kept longest was released for the last one";
  // Of the 20, 70 and 91 pages kept, 1 byte takes the smallest.
  EXPECT_EQ(sized_pool_take(&pool, 1), middle);
  sized_pool_give(&pool, middle);
}

// An exact pool hands its kept block of 3 pages only to requests of 3 pages.
TEST(SizedPool, ExactPoolMatchesWholePages) {
  // Each case starts with a fresh exact pool holding one 3-page block. Requests from 2 pages plus
  // 1 byte up to 3 pages get it. Exactly 2 pages or 1 page leave at least a page spare, and 3
  // pages plus 1 byte needs 4 pages.
  const struct {
    size_t bytes;
    bool pooled;
  } cases[] = {{3 * kPage, true}, {2 * kPage + 1, true}, {3 * kPage - 100, true},
               {2 * kPage, false}, {kPage, false},    {3 * kPage + 1, false}};
  for (const auto& c : cases) {
    sized_pool pool(2, 1 << 20, true);
    void* kept = sized_pool_take(&pool, 3 * kPage);
    sized_pool_give(&pool, kept);
    bool fresh = false;
    void* got = sized_pool_take(&pool, c.bytes, &fresh);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got == kept, c.pooled) << c.bytes;
    EXPECT_EQ(fresh, !c.pooled) << c.bytes;
    EXPECT_EQ(sized_pool_count(&pool), c.pooled ? 0 : 1) << c.bytes;
    sized_pool_give(&pool, got);
  }
}

TEST(SizedPool, ReleasesWhatItMayNotKeep) {
  // 16 pages plus 1 byte maps 17 pages, above the 16-page max_bytes, so giving it back unmaps it.
  sized_pool capped(1, 16 * kPage, false);
  void* big = sized_pool_take(&capped, 16 * kPage + 1);
  sized_pool_give(&capped, big);
  EXPECT_EQ(sized_pool_count(&capped), 0) << "larger than the pool keeps";
  EXPECT_EQ(valloc_size(big), 0u) << "released";
  void* fits = sized_pool_take(&capped, 16 * kPage);
  sized_pool_give(&capped, fits);
  EXPECT_EQ(sized_pool_count(&capped), 1);

  // A pool that keeps none unmaps every block given to it.
  sized_pool none(0, 1 << 20, false);
  void* e = sized_pool_take(&none, kPage);
  sized_pool_give(&none, e);
  EXPECT_EQ(sized_pool_count(&none), 0);
  EXPECT_EQ(valloc_size(e), 0u);
  // A keep figure above kBlockPoolMax is clamped to it.
  EXPECT_EQ(sized_pool(kBlockPoolMax + 5, kPage, false).keep, kBlockPoolMax);
}

// Threads take and give blocks of several sizes from one pool at once: no
// block is held by two threads at a time (each marks the block it holds and
// finds its mark when it gives it back), every block is at least the size
// asked for, and the pool never holds more than its figure.
TEST(SizedPool, ThreadsShareOnePool) {
  for (bool exact : {false, true}) {
    sized_pool pool(3, 1 << 20, exact);
    constexpr int kThreads = 8, kRounds = 300;
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; ++r) {
          // Sizes cycle through 16, 32, 64 and 128 KiB, so best-fit pools hand larger blocks to
          // smaller requests while exact pools do not.
          const size_t bytes = size_t{16384} << ((t + r) % 4);
          auto* p = static_cast<uint32_t*>(sized_pool_take(&pool, bytes));
          // A failed take or an undersized block is counted as a clash, and that thread stops.
          if (!p || valloc_size(p) < bytes) {
            clashes++;
            return;
          }
          const uint32_t mark = static_cast<uint32_t>(t * kRounds + r + 1);
          const size_t words = bytes / 4;
          // One word per 4 KiB is marked with a value unique to this thread and round. Another
          // thread writing to the same block would change a mark before the check below.
          for (size_t i = 0; i < words; i += 1024) p[i] = mark;
          std::this_thread::yield();
          for (size_t i = 0; i < words; i += 1024)
            if (p[i] != mark) clashes++;
          sized_pool_give(&pool, p);
        }
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(clashes.load(), 0) << exact;
    EXPECT_LE(sized_pool_count(&pool), 3) << exact;
  }
}

}  // namespace
}  // namespace vorlane
