// Documents classified on several threads while the table is rebuilt.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/log_capture.h"
#include "engine/document/classify_table.h"

namespace vorlane::engine {
namespace {

// Four reader threads classify one fixed text while the main thread rebuilds the table 40 more
// times. A reader that ran against a torn table could report a topic other than 11 or 22. A reader
// caught in the gap between builds matches nothing.
TEST(ClassifyConcurrency, ReadersSeeAWholeTableOrNone) {
  LogCapture quiet(0);
  auto make = [](uint32_t topic) {
    std::vector<crule_def> rules;
    for (int r = 0; r < 200; ++r) {
      crule_def s;
      s.topic = topic;
      s.rule = r;
      // Ten rules share each alphaN term, so "alpha3 beta" satisfies rules 3, 13, …, 193. Their
      // gammaN negatives never occur in the text, so those 20 rules fire.
      s.positive = {"alpha" + std::to_string(r % 10), "beta"};
      s.negative = {"gamma" + std::to_string(r)};
      rules.push_back(s);
    }
    return rules;
  };
  const std::vector<crule_def> a = make(11), b = make(22);
  // The first build comes before any reader starts, so the readers begin against a whole table.
  ASSERT_EQ(classify_build(a.data(), a.size(), 400).status, kClassifyBuilt);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, done{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      const std::string text = "alpha3 beta delta";
      while (!stop.load()) {
        crule_elem* hits = nullptr;
        classify_field("", 0, text.data(), text.size(), &hits);
        uint32_t* topics = crule_topics(hits);
        crule_free_hits(hits);
        // A document analysed across a rebuild may see both tables.
        for (uint32_t* p = topics; *p; ++p) wrong += *p != 11 && *p != 22;
        free(topics);
        int64_t s[7];
        // Stats take the shared hold as well and walk every chain, so they also race the builds.
        classify_stats(s);
        done++;
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    // Odd passes load a and even passes load b. Pass 39 is odd, so the last table holds topic 11.
    const auto& rules = i % 2 ? a : b;
    ASSERT_EQ(classify_build(rules.data(), rules.size(), 400).status, kClassifyBuilt);
  }
  // Let the readers run against the last table for a moment.
  while (done.load() < 200 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  // Proves that the readers really ran, so a zero count of wrong topics means something.
  EXPECT_GT(done.load(), 0);
}

}  // namespace
}  // namespace vorlane::engine
