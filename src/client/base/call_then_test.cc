#include "client/base/call_then.h"

#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace orvik
