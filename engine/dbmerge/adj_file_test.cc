#include "engine/dbmerge/adj_file.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "platform/testing/test_root.h"
#include "store/testing/index_fixture.h"

namespace vorlane::engine {
namespace {

// A document map from a pattern of K (kept) and D (dropped).
std::vector<int32_t> map_of(const std::string& pattern) {
  std::vector<int32_t> map;
  int32_t kept = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == 'D') {
      map.push_back(kDroppedDoc);
    } else {
      map.push_back(static_cast<int32_t>((i - kept) << 7));
      ++kept;
    }
  }
  return map;
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// The process's peak resident set so far, in kB.
long peak_rss_kb() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void write_bytes(const std::string& path, const std::string& data) {
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

TEST(AdjFile, RunsOfDroppedDocuments) {
  platform::TestRoot root;
  const std::string path = root.file("adj");
  const struct {
    std::string pattern;
    std::string file;
  } cases[] = {
      {"KKDKDDKKK", bytes({9, 0, 0, 0, 2, 1, 0, 3})},
      {"KKKK", bytes({4, 0, 0, 0, 4})},          // no deletions: the one run N
      {"KKD", bytes({3, 0, 0, 0, 2, 0})},        // last one dropped: a final 0
      {"DDD", bytes({3, 0, 0, 0, 0, 0, 0, 0})},
      {"", bytes({0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::vector<int32_t> map = map_of(c.pattern);
    ASSERT_EQ(write_adj_file(path, map.data(), static_cast<uint32_t>(map.size())), "");
    EXPECT_EQ(testing::read_file(path), c.file);
    adj_runs adj;
    bool oom = true;
    ASSERT_EQ(read_adj_file(path, &adj, &oom), "");
    EXPECT_FALSE(oom);
    std::string seen(adj.n, 'K');
    for (uint32_t p : adj.dropped) seen.at(p) = 'D';
    EXPECT_EQ(seen, c.pattern);
  }
  // A long run takes several bytes: 300 kept, then one dropped.
  std::vector<int32_t> map = map_of(std::string(300, 'K') + "D");
  ASSERT_EQ(write_adj_file(path, map.data(), 301), "");
  EXPECT_EQ(testing::read_file(path), bytes({0x2D, 1, 0, 0, 0x82, 0x2C, 0}));
}

TEST(AdjFile, DamagedFilesAreRefused) {
  platform::TestRoot root;
  const std::string path = root.file("adj");
  adj_runs adj;
  bool oom = false;
  EXPECT_EQ(read_adj_file(path, &adj, &oom).rfind("adj open: ", 0), 0u);
  const std::string corrupt[] = {
      bytes({9, 0, 0}),                        // shorter than N
      bytes({0xFF, 0xFF, 0xFF, 0xFF, 0}),      // N negative
      bytes({9, 0, 0, 0, 2, 1, 0, 1}),         // the runs end before N
      bytes({9, 0, 0, 0, 2, 1, 0, 4}),         // and past it
      bytes({9, 0, 0, 0, 2, 1, 0, 0x83}),      // a number cut short
      bytes({9, 0, 0, 0, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x87, 0xFF, 0xFF, 0xFF, 0x7F}),
      bytes({9, 0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x09}),  // six bytes
      bytes({9, 0, 0, 0}),                      // no runs at all
  };
  for (const std::string& data : corrupt) {
    write_bytes(path, data);
    EXPECT_EQ(read_adj_file(path, &adj, &oom), "adj corrupt") << data.size();
    EXPECT_FALSE(oom);
    EXPECT_EQ(adj.n, 0u);
    EXPECT_TRUE(adj.dropped.empty());
  }
}

// What reading costs follows the file's bytes, not the N it claims: four
// bytes that claim 2^31 - 1 documents are refused without taking memory for
// them, and a sound nine-byte file that keeps them all holds nothing.
TEST(AdjFile, ACountCostsNothingUntilTheRunsHoldIt) {
  platform::TestRoot root;
  const std::string path = root.file("adj");
  const struct {
    std::string file;
    std::string error;
  } cases[] = {
      {bytes({0xFF, 0xFF, 0xFF, 0x7F}), "adj corrupt"},
      {bytes({0xFF, 0xFF, 0xFF, 0x7F, 0x87, 0xFF, 0xFF, 0xFF, 0x7F}), ""},
  };
  for (const auto& c : cases) {
    write_bytes(path, c.file);
    adj_runs adj;
    bool oom = true;
    const long peak_before = peak_rss_kb();
    EXPECT_EQ(read_adj_file(path, &adj, &oom), c.error);
    EXPECT_LT(peak_rss_kb() - peak_before, 64 * 1024) << "kB more at the peak";
    EXPECT_FALSE(oom);
    EXPECT_EQ(adj.n, c.error.empty() ? 0x7FFFFFFFu : 0u);
    EXPECT_TRUE(adj.dropped.empty());
  }
}

}  // namespace
}  // namespace vorlane::engine
