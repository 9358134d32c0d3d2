// The order of keys and clicks on their way into the page: what the window holds back, and when it
// lets it go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/input_order.hpp"

using namespace dovrelan::host;

namespace {

constexpr InputLine K = InputLine::Keys;
constexpr InputLine B = InputLine::Buttons;
constexpr InputLine O = InputLine::Other;

// The user's events, offered one by one, and what was handed on at once (1) or held (0).
std::string offer_all(InputOrder& order, const std::vector<InputLine>& events, uint64_t now = 0) {
  std::string out;
  for (InputLine e : events) out += order.offer(e, now) ? '1' : '0';
  return out;
}

}  // namespace

TEST(InputOrder, EventsOfOneLineNeverWaitForEachOther) {
  InputOrder order;
  // Forty keys the page has not counted yet, then a click's press and release with the keys counted.
  EXPECT_EQ(offer_all(order, std::vector<InputLine>(40, K)), std::string(40, '1'));
  order.received(40, 0, 10);
  EXPECT_EQ(offer_all(order, {B, B, O, B, B}), "11111");
  EXPECT_EQ(order.held(), 0u);
}

TEST(InputOrder, AClickWaitsForTheKeysBeforeItAndKeysAfterItWaitForTheClick) {
  InputOrder order;
  EXPECT_EQ(offer_all(order, {K, K, K}, 0), "111");
  // The click comes while the page has taken one key of three; the keys typed next wait behind it,
  // and so do the pointer's moves and the key releases.
  order.received(1, 0, 50);
  EXPECT_EQ(offer_all(order, {B, B, K, O, K}, 100), "00000");
  EXPECT_EQ(order.release(120), 0u);
  order.received(2, 0, 150);
  EXPECT_EQ(order.release(150), 0u);
  order.received(3, 0, 200);
  // Press and release go on together; the keys behind them need the page to have had both.
  EXPECT_EQ(order.release(200), 2u);
  order.received(3, 1, 230);
  EXPECT_EQ(order.release(230), 0u);
  order.received(3, 2, 260);
  EXPECT_EQ(order.release(260), 3u);
  EXPECT_EQ(order.held(), 0u);
  // Those keys are on their way now: the next click waits for them in turn.
  EXPECT_FALSE(order.offer(B, 270));
  order.received(5, 2, 300);
  EXPECT_EQ(order.release(300), 1u);
}

TEST(InputOrder, MovesAndKeyReleasesPassWhileNothingIsHeld) {
  InputOrder order;
  EXPECT_EQ(offer_all(order, {K, O, O, B}), "1110");
  EXPECT_EQ(order.deadline(), std::optional<uint64_t>(InputOrder::kQuietMs));
  EXPECT_FALSE(order.wants_answer(InputOrder::kQuietMs - 1));
}

TEST(InputOrder, EventsThatCameAnotherWayLeaveNothingOwed) {
  InputOrder order;
  // A test driver typed five keys the window never saw; then the user types two and clicks.
  order.received(5, 0, 10);
  EXPECT_EQ(offer_all(order, {K, K, B}, 20), "110");
  order.received(6, 0, 30);
  EXPECT_EQ(order.release(30), 0u);
  order.received(7, 0, 40);
  EXPECT_EQ(order.release(40), 1u);
}

TEST(InputOrder, ALostCountHoldsAClickOnlyUntilThePageTwiceAnswersWithNothingCounted) {
  InputOrder order;
  EXPECT_EQ(offer_all(order, {K, K, K}, 0), "111");
  // The page counts two of the three keys and then nothing more: the third was lost on the way.
  EXPECT_FALSE(order.offer(B, 100));
  order.received(1, 0, 400);
  order.received(2, 0, 700);
  // It is asked for a sign of life once it has been quiet for a moment, not before.
  const uint64_t quiet = 700 + InputOrder::kQuietMs;
  EXPECT_EQ(order.deadline(), std::optional<uint64_t>(quiet));
  EXPECT_FALSE(order.wants_answer(quiet - 1));
  ASSERT_TRUE(order.wants_answer(quiet));
  order.asked();
  EXPECT_FALSE(order.wants_answer(quiet));
  order.answered();
  EXPECT_EQ(order.release(quiet + 10), 0u);
  ASSERT_TRUE(order.wants_answer(quiet + 10));
  order.asked();
  order.answered();
  EXPECT_EQ(order.release(quiet + 20), 1u);
  // The lost key is owed no more: the next key waits only for the click just handed on.
  EXPECT_FALSE(order.offer(K, 2300));
  order.received(2, 1, 2310);
  EXPECT_EQ(order.release(2310), 1u);
}

TEST(InputOrder, APageThatCountsWhileAskedIsSlowNotLost) {
  InputOrder order;
  EXPECT_EQ(offer_all(order, {K, K, K}, 0), "111");
  EXPECT_FALSE(order.offer(B, 0));
  uint64_t now = InputOrder::kQuietMs;
  // Each answer comes after a key was counted: the page is behind, and the click keeps waiting.
  for (uint64_t keys = 1; keys <= 2; ++keys) {
    ASSERT_TRUE(order.wants_answer(now)) << keys;
    order.asked();
    order.received(keys, 0, now + 5);
    order.answered();
    EXPECT_EQ(order.release(now + 5), 0u);
    now += 5 + InputOrder::kQuietMs;
  }
  order.received(3, 0, now);
  EXPECT_EQ(order.release(now), 1u);
}

TEST(InputOrder, APageStillCountingHoldsAClickAndAHungOneNoLongerThanTheCap) {
  InputOrder order;
  EXPECT_EQ(offer_all(order, std::vector<InputLine>(200, K), 0), std::string(200, '1'));
  EXPECT_FALSE(order.offer(B, 0));
  ASSERT_TRUE(order.wants_answer(InputOrder::kQuietMs));
  order.asked();
  // Too busy to answer, it counts a key a second for longer than the cap: it is working through them.
  uint64_t now = 0;
  for (uint64_t keys = 1; keys <= 2 * InputOrder::kCapMs / 1000; ++keys) {
    now += 1000;
    order.received(keys, 0, now);
    EXPECT_EQ(order.release(now), 0u) << now;
  }
  // Then it stops counting and answering altogether.
  EXPECT_EQ(order.deadline(), std::optional<uint64_t>(now + InputOrder::kCapMs));
  EXPECT_EQ(order.release(now + InputOrder::kCapMs - 1), 0u);
  EXPECT_EQ(order.release(now + InputOrder::kCapMs), 1u);
}

TEST(InputOrder, ANewDocumentTakesEverythingHeldAndCountsFromNothing) {
  InputOrder order;
  order.received(30, 4, 0);
  EXPECT_EQ(offer_all(order, {K, B, K, O}, 10), "1000");
  EXPECT_EQ(order.restart(), 3u);
  EXPECT_EQ(order.held(), 0u);
  EXPECT_EQ(order.deadline(), std::nullopt);
  // The new document's first counts are lower than the old one's last.
  EXPECT_EQ(offer_all(order, {K, B}, 20), "10");
  order.received(1, 0, 30);
  EXPECT_EQ(order.release(30), 1u);
}
