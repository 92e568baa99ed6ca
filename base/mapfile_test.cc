/*
 * Tests the mapping helpers on real files under a per-test TestRoot directory: whole-file maps and
 * the failure lines they log, write-back through msync and funmap, fmaplock's create, extend and
 * refuse paths, fopen_retry's count of tries, and fmap_reserve. The reservation tests read which
 * pages really have blocks through the FIEMAP ioctl, and skip themselves where the file system
 * cannot report extents or punch holes.
 */
#include "base/mapfile.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/testing/log_capture.h"
#include "platform/testing/test_root.h"

namespace vorlane {
namespace {

void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

TEST(Fmap, MapsWholeFileReadOnly) {
  platform::TestRoot root;
  write_file(root.file("a"), "hello world");
  mapped_file m;
  ASSERT_EQ(fmap(root.file("a").c_str(), &m), 1);
  EXPECT_EQ(m.size, 11u);
  EXPECT_EQ(memcmp(m.address, "hello world", 11), 0);
  EXPECT_GE(m.fd, 0);
  EXPECT_EQ(fsize(m.fd), 11);
  EXPECT_EQ(vorlane::munmap(m.address, 0), 0);
  close(m.fd);
}

TEST(Fmap, EmptyFileFailsAtMapHandle) {
  platform::TestRoot root;
  write_file(root.file("empty"), "");
  LogCapture log;
  mapped_file m;
  // Filled with nonsense to show that a failed fmap resets the record.
  m.address = &m;
  m.size = 99;
  EXPECT_EQ(fmap(root.file("empty").c_str(), &m), 0);
  EXPECT_EQ(m.address, nullptr);
  EXPECT_EQ(m.size, 0u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, LOG_WARNING);
  EXPECT_TRUE(log.contains("exception "));
  EXPECT_TRUE(log.contains(" at fmap: map handle " + root.file("empty"))) << log.all();
}

TEST(Fmap, MissingFileFailsAtOpening) {
  platform::TestRoot root;
  LogCapture log;
  mapped_file m;
  EXPECT_EQ(fmap(root.file("none").c_str(), &m), 0);
  EXPECT_TRUE(log.contains("exception No such file or directory at fmap: opening " + root.file("none"))) << log.all();
}

TEST(Fmapwrite, WritesReachTheFile) {
  platform::TestRoot root;
  write_file(root.file("w"), "abcd");
  mapped_file m;
  ASSERT_EQ(fmapwrite(root.file("w").c_str(), &m), 1);
  static_cast<char*>(m.address)[1] = 'X';
  // Starts one byte into the view, so the page rounding in msync is exercised.
  EXPECT_EQ(vorlane::msync(static_cast<char*>(m.address) + 1, 1, 0), 0);
  EXPECT_EQ(funmap(&m), 1);
  EXPECT_EQ(m.address, nullptr);
  // funmap leaves the descriptor open; the caller closes it.
  close(m.fd);
  std::ifstream in(root.file("w"));
  std::string back;
  in >> back;
  EXPECT_EQ(back, "aXcd");
}

TEST(FmapwriteDeathTest, ReadOnlyFileFailsAtOpening) {
  platform::TestRoot root;
  // The directory is opened to others and the file made read-only, so the child, after dropping to
  // the fixed unprivileged ids, can reach the file but not open it for writing. Exit 3 marks a
  // failed identity switch, 2 a wrong result.
  chmod(root.path().c_str(), 0755);
  write_file(root.file("ro"), "data");
  chmod(root.file("ro").c_str(), 0444);
  // Root may write any file, so the check runs as an ordinary user.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        LogCapture log;
        mapped_file m;
        int r = fmapwrite(root.file("ro").c_str(), &m);
        _exit(r == 0 && m.address == nullptr && log.contains("at fmapwrite: opening") ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Munmap, UnknownOrNullFails) {
  // Cleared first so the check proves munmap set errno itself.
  errno = 0;
  EXPECT_EQ(vorlane::munmap(nullptr, 0), -1);
  EXPECT_EQ(errno, 22);
  EXPECT_EQ(vorlane::msync(nullptr, 0, 0), -1);
}

TEST(Fmaplock, CreatesExtendsAndRefusesReadOnlyModes) {
  platform::TestRoot root;
  LogCapture log;
  int fd = -1;
  // Create plus read-write: the missing file is made and grown to 8192 bytes by ftruncate.
  void* view = fmaplock(root.file("lock").c_str(), 8192, &fd, nullptr, 0x100 | 2);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(fsize(fd), 8192);
  // Length 0 relies on the recorded size.
  vorlane::munmap(view, 0);
  close(fd);
  // Mode 0 opens the file but is refused at the map handle.
  EXPECT_EQ(fmaplock(root.file("lock").c_str(), 0, &fd, nullptr, 0), nullptr);
  // Mode 3 never grows a file: 100000 is above its 8192 bytes, so it fails at fsize.
  EXPECT_EQ(fmaplock(root.file("lock").c_str(), 100000, &fd, nullptr, 3), nullptr);
  EXPECT_TRUE(log.contains("fmaplock: fsize"));
  // Without 0x100 a missing file fails at opening.
  EXPECT_EQ(fmaplock(root.file("missing").c_str(), 10, &fd, nullptr, 2), nullptr);
  EXPECT_TRUE(log.contains("fmaplock: opening"));
}

const uint64_t kPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));

// The pages of a file that have blocks (written or only allocated), by the
// file system's extent map; false when it cannot tell.
bool allocated_pages(int fd, std::set<uint64_t>* pages) {
  pages->clear();
  constexpr uint32_t kExtents = 600;
  // Held in 64-bit words for the struct's alignment; dividing by 8 and adding one rounds the byte
  // count up.
  std::vector<uint64_t> buffer((sizeof(fiemap) + kExtents * sizeof(fiemap_extent)) / 8 + 1);
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  // The sync flag writes dirty data first, so allocation not yet made on disk still shows.
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kExtents;
  if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) return false;
  for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
    const fiemap_extent& e = map->fm_extents[i];
    // The extent start is rounded down to a page, so every page an extent touches counts.
    for (uint64_t at = e.fe_logical / kPage * kPage; at < e.fe_logical + e.fe_length; at += kPage)
      pages->insert(at / kPage);
  }
  return true;
}

// A sparse file of pages pages mapped read-write.
mapped_file sparse_view(const std::string& path, uint64_t pages) {
  // ftruncate sets the size without allocating blocks, leaving the whole file a hole.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(pages * kPage)), 0);
  close(fd);
  mapped_file m;
  EXPECT_EQ(fmapwrite(path.c_str(), &m), 1);
  return m;
}

// The blocks of the whole pages a reservation's range lies in are
// allocated, within the file: (offset, length, pages allocated after it).
TEST(FmapReserve, AllocatesTheWholePagesOfTheRange) {
  platform::TestRoot root;
  mapped_file m = sparse_view(root.file("f"), 16);
  std::set<uint64_t> pages;
  if (!allocated_pages(m.fd, &pages)) GTEST_SKIP() << "no extent map here";
  EXPECT_TRUE(pages.empty());
  // Sets are cumulative. 3*kPage-1 with length 2 spans pages 2 and 3; 10*kPage replaces the known
  // run and 9*kPage+5 joins it; 15*kPage+10 is clipped to the last page; 16*kPage is past the end
  // and length 0 is empty, so both change nothing.
  const struct {
    uint64_t offset, length;
    std::set<uint64_t> after;
  } cases[] = {
      {kPage + 100, 1, {1}},
      {kPage + 10, kPage - 10, {1}},
      {3 * kPage - 1, 2, {1, 2, 3}},
      {10 * kPage, 1, {1, 2, 3, 10}},
      {9 * kPage + 5, 1, {1, 2, 3, 9, 10}},
      {15 * kPage + 10, 100 * kPage, {1, 2, 3, 9, 10, 15}},
      {16 * kPage, 1, {1, 2, 3, 9, 10, 15}},
      {5 * kPage, 0, {1, 2, 3, 9, 10, 15}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmap_reserve(m, c.offset, c.length), 1) << c.offset;
    ASSERT_TRUE(allocated_pages(m.fd, &pages));
    EXPECT_EQ(pages, c.after) << c.offset << "+" << c.length;
  }
  // Reservations never change the file size.
  EXPECT_EQ(fsize(m.fd), static_cast<long long>(16 * kPage)) << "the size stays";
  EXPECT_EQ(funmap(&m), 1);
  close(m.fd);
}

// Pages a view has reserved are not asked for again through it (a page whose
// blocks were taken away behind its back stays a hole), while a new view of
// the file knows nothing and asks.
TEST(FmapReserve, AViewAsksOnceForEachPage) {
  platform::TestRoot root;
  mapped_file m = sparse_view(root.file("f"), 8);
  std::set<uint64_t> pages;
  if (!allocated_pages(m.fd, &pages)) GTEST_SKIP() << "no extent map here";
  // Bytes 2*kPage up to 5*kPage are pages 2, 3 and 4.
  ASSERT_EQ(fmap_reserve(m, 2 * kPage, 3 * kPage), 1);
  ASSERT_TRUE(allocated_pages(m.fd, &pages));
  ASSERT_EQ(pages, (std::set<uint64_t>{2, 3, 4}));
  // Frees page 3's blocks without the view knowing.
  if (fallocate(m.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(3 * kPage),
                static_cast<off_t>(kPage)) != 0)
    GTEST_SKIP() << "no hole punching here";
  // Inside the view's known run [2,5), so nothing is allocated and page 3 stays a hole.
  EXPECT_EQ(fmap_reserve(m, 3 * kPage + 8, 8), 1);
  ASSERT_TRUE(allocated_pages(m.fd, &pages));
  EXPECT_EQ(pages, (std::set<uint64_t>{2, 4}));

  mapped_file again;
  // A new view starts with an empty run, so the same call allocates page 3 again.
  ASSERT_EQ(fmapwrite(root.file("f").c_str(), &again), 1);
  EXPECT_EQ(fmap_reserve(again, 3 * kPage + 8, 8), 1);
  ASSERT_TRUE(allocated_pages(m.fd, &pages));
  EXPECT_EQ(pages, (std::set<uint64_t>{2, 3, 4}));
  for (mapped_file* v : {&m, &again}) {
    EXPECT_EQ(funmap(v), 1);
    close(v->fd);
  }
}

// Threads reserve pages of one view at once, each page once, in an order
// that makes the known run grow, jump and join: every page is allocated
// when its reservation returns.
TEST(FmapReserve, ThreadsReservingThroughOneViewEachGetTheirPages) {
  platform::TestRoot root;
  constexpr uint64_t kPages = 512;
  constexpr int kThreads = 8;
  mapped_file m = sparse_view(root.file("f"), kPages);
  std::set<uint64_t> pages;
  if (!allocated_pages(m.fd, &pages)) GTEST_SKIP() << "no extent map here";
  std::vector<int> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t i = 0; i < kPages / kThreads; ++i) {
        // i*kThreads+t takes each value 0 to 511 once over all threads, and multiplying by an odd
        // number modulo 512 keeps that a permutation, so each page is reserved exactly once; t=0,
        // i=1 gives page 296.
        const uint64_t page = (i * kThreads + t) * 37 % kPages;  // 37 is prime to 512
        // Offset 3 with length 1 stays within the one page.
        if (fmap_reserve(m, page * kPage + 3, 1) != 1) ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  ASSERT_TRUE(allocated_pages(m.fd, &pages));
  // All 512 pages, each reserved by some thread, must have blocks.
  EXPECT_EQ(pages.size(), kPages);
  EXPECT_EQ(funmap(&m), 1);
  close(m.fd);
}

int waits = 0;
// Counts waits in place of sleeping.
void count_wait() { ++waits; }

TEST(FopenRetry, TenTriesThenNull) {
  auto old = fopen_retry_wait;
  fopen_retry_wait = count_wait;
  waits = 0;
  EXPECT_EQ(fopen_retry("/nonexistent-dir/x", "r"), nullptr);
  EXPECT_EQ(waits, 10);
  EXPECT_EQ(fopen_retry(nullptr, "r"), nullptr);
  // An existing file opens on the first try.
  FILE* f = fopen_retry("/proc/self/status", "r");
  EXPECT_NE(f, nullptr);
  if (f) fclose(f);
  fopen_retry_wait = old;
}

}  // namespace
}  // namespace vorlane
