/*
 * Tests the heap statistics and the ctime_r and get_host_id helpers from base/services.
 */
#include "base/heap.h"

#include <gtest/gtest.h>

#include "base/services.h"

namespace vorlane {
namespace {

TEST(HeapGrowth, FirstCallIsZeroAndRepeatsAreStable) {
  // The first call in the process records the baseline and returns 0.
  EXPECT_EQ(heap_growth(), 0u);
  uint32_t a = heap_growth();
  uint32_t b = heap_growth();
  EXPECT_EQ(a, b);
  // With the flag set, both statistics calls return 0; the flag is cleared again so later calls
  // measure.
  DisableHeapChecking = 1;
  EXPECT_EQ(heap_growth(), 0u);
  EXPECT_EQ(heap_stats(0), 0u);
  DisableHeapChecking = 0;
}

TEST(HeapProbe, GivesAnAddress) { EXPECT_NE(heap_probe(0), nullptr); }

// With TZ=UTC, time 0 gives 24 characters and a newline, and ctime_r fills the buffer with zeros
// from byte 25 to its end.
TEST(CtimeR, TwentySixBytesPadded) {
  setenv("TZ", "UTC", 1);
  tzset();
  char buf[40];
  memset(buf, 'x', sizeof buf);
  vorlane::ctime_r(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "Thu Jan  1 00:00:00 1970\n");
  for (size_t i = 25; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '\0');
  EXPECT_EQ(get_host_id(), 0);
}

TEST(CtimeRDeathTest, ShortBufferIsRefused) {
  char buf[25];
  // A 25-byte buffer is refused by an assertion that names the 26-byte minimum.
  EXPECT_DEATH(vorlane::ctime_r(0, buf, sizeof buf), "buflen >= 26");
}

}  // namespace
}  // namespace vorlane
