// The operation queue: mutations one at a time in arrival order, reads wait only for mutations
// that arrived before them, and waiting holds no thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <expected>
#include <future>
#include <mutex>
#include <vector>

#include "git/queue.hpp"

using namespace dovrelan::git;
using namespace std::chrono_literals;

namespace {

// Queued work logs from threads other than the test's, so entries is read and written under m. The
// callbacks keep references to a local Log, so a test has to see its last entry before it returns.
struct Log {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> entries;
  void add(std::string e) {
    std::lock_guard l(m);
    entries.push_back(std::move(e));
    cv.notify_all();
  }
  // Gives up after 10 seconds and returns false, so a stuck queue fails the test instead of
  // hanging it.
  bool wait_for_size(size_t n) {
    std::unique_lock l(m);
    return cv.wait_for(l, 10s, [&] { return entries.size() >= n; });
  }
};

}  // namespace

TEST(SessionQueue, MutationsInArrivalOrderAndReadsWaitForEarlierOnes) {
  OperationQueue queue;
  Log log;
  std::promise<void> gate;
  auto gate_future = gate.get_future().share();
  queue.enqueue<int>(
      [&] {
        gate_future.wait();
        log.add(in_mutation() ? "m1" : "m1-without-marker");
        return 1;
      },
      [&](int) {});
  // Arrives after m1 and before m2, so it has one mutation to wait for, and it must run without
  // the mutation marker.
  queue.wait_for_idle([&] { log.add(in_mutation() ? "read-with-marker" : "read"); });
  for (int i = 2; i <= 40; ++i)
    queue.enqueue<int>([&, i] { log.add("m" + std::to_string(i)); return i; }, [](int) {});
  // Gives work that started too early the time to log; checked at once, the log would be empty
  // either way.
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard l(log.m);
    EXPECT_TRUE(log.entries.empty()) << "nothing passes a running mutation";
  }
  gate.set_value();
  // 40 mutations and one read make 41 entries. The wait takes the mutex itself, so the lock below
  // has to come after it.
  ASSERT_TRUE(log.wait_for_size(41));
  std::lock_guard l(log.m);
  EXPECT_EQ(log.entries[0], "m1") << "the read waits for the mutation before it";
  // The read holds nothing once it may start, so it runs beside the later mutations.
  std::vector<std::string> mutations;
  // The read may land at any index from 1 to 40, so it is filtered out. A "read-with-marker" would
  // stay in and make the count 41.
  for (const auto& e : log.entries)
    if (e != "read") mutations.push_back(e);
  ASSERT_EQ(mutations.size(), 40u);
  for (int i = 1; i <= 40; ++i) EXPECT_EQ(mutations[i - 1], "m" + std::to_string(i));
  EXPECT_FALSE(in_mutation());
}

TEST(SessionQueue, ManyWaitersHoldNoThreadsAndOtherQueuesRunFreely) {
  OperationQueue busy, other;
  std::promise<void> gate;
  auto gate_future = gate.get_future().share();
  busy.enqueue<int>([&] { gate_future.wait(); return 0; }, [](int) {});
  std::atomic<int> reads{0};
  // Far more waiters than the runtime has threads: they are continuations, not parked threads.
  for (int i = 0; i < 2000; ++i) busy.wait_for_idle([&] { ++reads; });
  std::promise<int> other_done;
  other.enqueue<int>([] { return 7; }, [&](int v) { other_done.set_value(v); });
  auto f = other_done.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready) << "another repository is not delayed";
  EXPECT_EQ(f.get(), 7);
  // The gate of the busy queue is still closed, so not one of its 2000 reads may have run.
  EXPECT_EQ(reads.load(), 0);
  gate.set_value();
  // Polls for at most 1000 times 10 ms, about 10 seconds.
  for (int i = 0; i < 1000 && reads.load() < 2000; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(reads.load(), 2000);
}

TEST(SessionQueue, AFailingMutationReleasesTheQueue) {
  OperationQueue queue;
  std::promise<std::string> first, second;
  queue.enqueue<std::expected<int, std::string>>([] { return std::expected<int, std::string>(std::unexpected("boom")); },
                                                 [&](std::expected<int, std::string> r) { first.set_value(r ? "ok" : r.error()); });
  queue.enqueue<std::expected<int, std::string>>([] { return std::expected<int, std::string>(3); },
                                                 [&](std::expected<int, std::string> r) { second.set_value(r ? "ok" : r.error()); });
  auto a = first.get_future(), b = second.get_future();
  // The second result is awaited first, with a limit: a queue left blocked by the failure stops
  // the test here, before the unlimited get calls.
  ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(a.get(), "boom");
  EXPECT_EQ(b.get(), "ok");
}
