/*
 * Two writer threads raise both fields of a pair under one lock() while a reader thread copies the
 * pair with get(); a second case follows set and exchange on one string.
 */
#include "base/guarded.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tovane {
namespace {

// Two fields that writers always change together; a reader that sees them differ saw half a write.
struct pair_of_counts {
  long first = 0;
  long second = 0;
};

TEST(Guarded, ReadersSeeWholeWritesOnly) {
  guarded<pair_of_counts> counts;
  constexpr int writes_per_thread = 20'000;
  bool torn = false;
  {
    // The jthreads join when this block ends, so torn and the totals are read after the threads
    // have finished.
    std::vector<std::jthread> threads;
    for (int w = 0; w < 2; ++w)
      threads.emplace_back([&] {
        for (int i = 0; i < writes_per_thread; ++i) {
          auto held = counts.lock();
          ++held->first;
          ++held->second;
        }
      });
    threads.emplace_back([&] {
      for (int i = 0; i < writes_per_thread; ++i) {
        const pair_of_counts seen = counts.get();
        if (seen.first != seen.second) torn = true;
      }
    });
  }
  EXPECT_FALSE(torn);
  // Two writers of 20'000 rounds give 40'000; a lost increment would lower the total.
  EXPECT_EQ(counts.get().first, 2 * writes_per_thread);
}

TEST(Guarded, SetAndExchange) {
  guarded<std::string> name(std::string("primary"));
  EXPECT_EQ(name.exchange("backup"), "primary");
  EXPECT_EQ(name.get(), "backup");
  name.set("moved");
  EXPECT_EQ(name.get(), "moved");
}

}  // namespace
}  // namespace tovane
