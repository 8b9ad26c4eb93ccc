/*
 * Pins down the order in which CallThen and CallWhile run their callables and which exception
 * reaches the caller. Order is recorded into strings and vectors and compared after each call,
 * including when the call, the follow-up or single steps throw.
 */
#include "client/base/call_then.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace orvik {
namespace {

TEST(CallThenTest, ThenFollowsTheCall) {
  std::string order;
  CallThen([&] { order += "call "; }, [&] { order += "then"; });
  EXPECT_EQ(order, "call then");
}

TEST(CallThenTest, ThenRunsBeforeTheCallsExceptionGoesOn) {
  std::string order;
  EXPECT_THROW(CallThen(
                   [&] {
                     order += "call ";
                     // Thrown after the append, so the expected order shows that then still ran.
                     throw std::runtime_error("raised");
                   },
                   [&] { order += "then"; }),
               std::runtime_error);
  EXPECT_EQ(order, "call then");
}

TEST(CallThenTest, ThenMayThrowAfterAThrowingCall) {
  // Outside the unwinding: its exception replaces the call's, and the
  // process goes on.
  EXPECT_THROW(CallThen([] { throw std::runtime_error("call"); },
                        [] { throw std::logic_error("then"); }),
               std::logic_error);
}

TEST(CallWhileTest, EveryStepRunsAndTheFirstExceptionGoesOn) {
  std::vector<int> ran;
  int next = 0;
  try {
    CallWhile([&] {
      if (next == 4) return false;
      const int step = next++;
      ran.push_back(step);
      // Steps 1 and 2 throw different types. Only the runtime_error of step 1 should arrive, and
      // step 3 must still run.
      if (step == 1) throw std::runtime_error("first");
      if (step == 2) throw std::logic_error("second");
      return true;
    });
    ADD_FAILURE() << "nothing was thrown";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "first");
  }
  // Step 4 sees next == 4 and returns false without being recorded, ending the loop.
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
}

TEST(CallWhileTest, StopsWhenTheStepSaysSo) {
  int steps = 0;
  // Returns true for steps 1 and 2 and false for step 3, so exactly three steps run.
  CallWhile([&] { return ++steps < 3; });
  EXPECT_EQ(steps, 3);
}

}  // namespace
}  // namespace orvik
