/*
 * Exercises ExecutionContextPool and ExecutionContext through their public calls: reuse of
 * finished contexts, Yield and Resume in either order, stale resumes, interruption by Clear,
 * completion callbacks, shutdown, escaped exceptions and stacks that cannot be allocated. Each
 * check on reporting reads back the error lines captured by a recording log provider.
 */
#include "client/base/execution_context.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/base/testing/recording_provider.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/virtual_memory.h"

namespace orvik {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// provider_ is declared before pool_, so pool_ is destroyed first, and a suspended context it
// interrupts on the way out still logs into the provider.
class ExecutionContextTest : public ::testing::Test {
 protected:
  // The messages of the error lines so far (the prefix stripped).
  std::vector<std::string> Errors() const {
    std::vector<std::string> errors;
    for (const auto& line : provider_->lines()) {
      if (line.level != LogLevel::kError) continue;
      // "[tid] file:line:function message"
      std::string text = line.text;
      // For "[7] a.cc:3:f message" the first space follows "[7]" and the second follows
      // "a.cc:3:f", so the substring after the second is "message".
      const size_t first = text.find(' ');
      const size_t second = text.find(' ', first + 1);
      errors.push_back(text.substr(second + 1));
    }
    return errors;
  }

  // Runs a function that suspends once on `token`.
  void RunSuspending(ResumeToken* token, std::vector<std::string>* trace) {
    // Run returns as soon as the context suspends, so "after yield" is traced before Run returns;
    // the last line is reached only by a Resume or by the interrupt from Clear.
    pool_.Run(ORVIK_FROM_HERE, [token, trace](ExecutionContext* context) {
      trace->push_back("before yield");
      context->Yield(ORVIK_FROM_HERE, token,
                     [trace] { trace->push_back("after yield"); });
      trace->push_back(context->interrupted() ? "interrupted" : "resumed");
    });
  }

  std::shared_ptr<test::RecordingProvider> provider_ =
      test::ResetLoggerWithRecordingProvider();
  ExecutionContextPool pool_;
};

TEST_F(ExecutionContextTest, StackIsWholePagesOf128KiB) {
  const size_t page = platform::PageSize();
  // With 4096-byte pages this is 32 pages; with 16 KiB pages it is 8 pages; either way 131072
  // bytes.
  EXPECT_EQ(ExecutionContext::StackSize(), (131072 / page) * page);
  if (page == 4096) {
    EXPECT_EQ(ExecutionContext::StackSize(), 131072u);
  }
}

// The lowest page is a guard: running off the stack faults at once instead
// of overwriting whatever lies below.
int Recurse(int depth) {
  // The volatile 1 KiB array keeps every frame at least that large and keeps the recursion from
  // being folded away; a depth of 1 << 20 needs about 1 GiB, far past a 128 KiB stack.
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return depth == 0 ? frame[0] : Recurse(depth - 1) + frame[0];
}

TEST_F(ExecutionContextTest, RunningOffTheStackFaults) {
  // The empty pattern accepts any death, whatever is printed.
  EXPECT_DEATH(
      pool_.Run(ORVIK_FROM_HERE, [](ExecutionContext*) { Recurse(1 << 20); }),
      "");
}

TEST_F(ExecutionContextTest, FunctionThatNeverYieldsFinishesAndIsRecycled) {
  ExecutionContext* used = nullptr;
  int64_t generation_inside = 0;
  pool_.Run(ORVIK_FROM_HERE, [&](ExecutionContext* context) {
    used = context;
    generation_inside = context->generation();
  });
  ASSERT_NE(used, nullptr);
  // The run sees generation 1; Reset after it finished moved it to 2.
  EXPECT_EQ(generation_inside, 1);
  EXPECT_EQ(used->generation(), 2);
  EXPECT_EQ(pool_.context_count(), 1u);
  EXPECT_EQ(pool_.free_count(), 1u);
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(ExecutionContextTest, FinishedContextsAreReusedSuspendedOnesAreNot) {
  std::vector<ExecutionContext*> used;
  auto record = [&used](ExecutionContext* context) { used.push_back(context); };
  pool_.Run(ORVIK_FROM_HERE, record);
  pool_.Run(ORVIK_FROM_HERE, record);
  ASSERT_EQ(used.size(), 2u);
  // The first context was back in the free list when the second Run acquired, so the same one
  // served both.
  EXPECT_EQ(used[0], used[1]);

  ResumeToken token;
  std::vector<std::string> trace;
  RunSuspending(&token, &trace);
  pool_.Run(ORVIK_FROM_HERE, record);
  ASSERT_EQ(used.size(), 3u);
  // A suspended context is not in the free list, so this Run had to create a second context.
  EXPECT_NE(used[2], used[0]);
  EXPECT_EQ(pool_.context_count(), 2u);

  ExecutionContext::Resume(&token);
  EXPECT_THAT(trace, ElementsAre("before yield", "after yield", "resumed"));
  // Once resumed the suspended run finishes, and both contexts are now free.
  EXPECT_EQ(pool_.free_count(), 2u);
}

TEST_F(ExecutionContextTest, YieldSuspendsUntilResume) {
  ResumeToken token;
  std::vector<std::string> trace;
  RunSuspending(&token, &trace);
  // The after-yield callback ran on this side, once the context had left.
  EXPECT_THAT(trace, ElementsAre("before yield", "after yield"));
  EXPECT_TRUE(token.yielded);
  EXPECT_EQ(token.generation, 1);
  EXPECT_EQ(pool_.free_count(), 0u);

  ExecutionContext::Resume(&token);
  EXPECT_THAT(trace, ElementsAre("before yield", "after yield", "resumed"));
  EXPECT_EQ(pool_.free_count(), 1u);
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(ExecutionContextTest, AfterYieldCallbackMayResumeAtOnce) {
  std::vector<std::string> trace;
  pool_.Run(ORVIK_FROM_HERE, [&trace](ExecutionContext* context) {
    ResumeToken token;
    context->Yield(ORVIK_FROM_HERE, &token, [&token, &trace] {
      trace.push_back("after yield");
      // The callback runs in OnContextLeft after the context has switched out, so its own handle
      // is set and this Resume switches straight back in; Run returns only once the whole run has
      // finished.
      ExecutionContext::Resume(&token);
    });
    trace.push_back("resumed");
  });
  EXPECT_THAT(trace, ElementsAre("after yield", "resumed"));
  EXPECT_EQ(pool_.free_count(), 1u);
}

TEST_F(ExecutionContextTest, ResumeBeforeYieldMakesTheYieldReturnAtOnce) {
  std::vector<std::string> trace;
  pool_.Run(ORVIK_FROM_HERE, [&trace](ExecutionContext* context) {
    ResumeToken token;
    // The token has not yielded, so ResumeSlow only sets resume_requested and returns.
    ExecutionContext::Resume(&token);
    EXPECT_TRUE(token.resume_requested);
    EXPECT_FALSE(token.yielded);
    // resume_requested sends Yield to YieldSlow, which marks the token yielded and runs the
    // callback on the context itself instead of suspending.
    context->Yield(ORVIK_FROM_HERE, &token,
                   [&trace] { trace.push_back("callback"); });
    trace.push_back("continued");
    // A token serves one suspension: yielding on it again does not suspend.
    context->Yield(ORVIK_FROM_HERE, &token,
                   [&trace] { trace.push_back("callback again"); });
    trace.push_back("continued again");
  });
  EXPECT_THAT(trace, ElementsAre("callback", "continued", "callback again",
                                 "continued again"));
  EXPECT_EQ(pool_.free_count(), 1u);
}

TEST_F(ExecutionContextTest, StaleResumesAreReportedAndIgnored) {
  const std::string kStaleLine =
      "Trying to resume an invalid run function that has already completed. "
      "Perhaps a callback containing the resume call is being invoked "
      "multiple times.";
  const Location& run_site = ORVIK_FROM_HERE;
  const Location& reuse_site = ORVIK_FROM_HERE;
  struct Case {
    const char* name;
    // Leaves `token` stale; `second` is a token of a later suspension.
    std::function<void(ExecutionContextPool*, ResumeToken* token,
                       ResumeToken* second)>
        make_stale;
    // The context's creation or reuse site that the report names.
    const Location& reported_site;
  };
  const std::vector<Case> cases = {
      {"context finished and was recycled",
       [](ExecutionContextPool*, ResumeToken* token, ResumeToken* second) {
         ExecutionContext::Resume(token);
         ExecutionContext::Resume(second);
       },
       run_site},
      {"context finished and serves a later run",
       [&reuse_site](ExecutionContextPool* pool, ResumeToken* token,
                     ResumeToken* second) {
         ExecutionContext::Resume(token);
         ExecutionContext::Resume(second);
         // Acquire sets location_ to the reuse site, which the report then names.
         pool->Run(reuse_site, [](ExecutionContext*) {});
       },
       reuse_site},
      {"same token resumed twice while the run suspended again",
       [](ExecutionContextPool*, ResumeToken* token, ResumeToken* second) {
         *second = ResumeToken();
         // The run moves on to its second Yield and suspends on `second`; generation and handle
         // still match, so only the token's earlier resume_requested marks the next resume as
         // repeated.
         ExecutionContext::Resume(token);
       },
       run_site},
      {"context destroyed by Clear",
       [](ExecutionContextPool* pool, ResumeToken*, ResumeToken*) {
         // Destruction bumps the record's serial, so the context is not found and the report falls
         // back to the location stored in the token.
         pool->Clear();
       },
       run_site},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    provider_ = test::ResetLoggerWithRecordingProvider();
    // Declared before the pool: they must outlive its contexts.
    std::vector<std::string> trace;
    // In the third case the context is still suspended on `second` when the loop body ends, and
    // destroying the pool interrupts it, which writes "interrupted" into trace.
    auto token = std::make_unique<ResumeToken>();
    auto second = std::make_unique<ResumeToken>();
    auto pool = std::make_unique<ExecutionContextPool>();
    pool->Run(run_site, [&](ExecutionContext* context) {
      context->Yield(ORVIK_FROM_HERE, token.get(), nullptr);
      trace.push_back(context->interrupted() ? "interrupted" : "first");
      if (context->interrupted()) return;
      context->Yield(ORVIK_FROM_HERE, second.get(), nullptr);
      trace.push_back(context->interrupted() ? "interrupted" : "second");
    });
    c.make_stale(pool.get(), token.get(), second.get());
    const std::vector<std::string> before = trace;
    ExecutionContext::Resume(token.get());
    // A stale resume switches into nothing, so the run traces no more.
    EXPECT_EQ(trace, before);
    EXPECT_THAT(
        Errors(),
        ElementsAre(kStaleLine, "Execution context creation/reuse location: " +
                                    c.reported_site.ToString()));
  }
}

TEST_F(ExecutionContextTest, ClearInterruptsSuspendedContextsThatUnwind) {
  ResumeToken token;
  std::vector<std::string> trace;
  RunSuspending(&token, &trace);
  // Clear drops the context's keep-alive and destroys it; the destructor sets interrupted and
  // switches in, so the Yield returns, the run traces "interrupted" and finishes.
  pool_.Clear();
  EXPECT_THAT(trace, ElementsAre("before yield", "after yield", "interrupted"));
  EXPECT_EQ(pool_.context_count(), 0u);
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(ExecutionContextTest, YieldWhileInterruptedIsReportedAndDoesNotSuspend) {
  std::vector<std::string> trace;
  pool_.Run(ORVIK_FROM_HERE, [&trace](ExecutionContext* context) {
    ResumeToken token;
    // This Yield suspends; the second one is reached only after Clear interrupts, and then returns
    // at once with two error lines, never running its callback.
    context->Yield(ORVIK_FROM_HERE, &token, nullptr);
    ResumeToken again;
    context->Yield(ORVIK_FROM_HERE, &again,
                   [&trace] { trace.push_back("dropped callback ran"); });
    trace.push_back(context->interrupted() ? "interrupted" : "resumed");
  });
  pool_.Clear();
  EXPECT_THAT(trace, ElementsAre("interrupted"));
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[0],
              StartsWith("Trying to yield while interrupted, execution "
                         "context creation/reuse location: "));
  EXPECT_THAT(errors[1], StartsWith("Yield location: "));
}

TEST_F(ExecutionContextTest, CompletionCallbackRunsOnceTheContextIsFree) {
  size_t free_when_called = 0;
  pool_.Run(ORVIK_FROM_HERE, [&](ExecutionContext* context) {
    // The callback runs after the finished context was pushed onto the free list, so it sees one
    // free context.
    context->SetCompletionCallback(
        [&] { free_when_called = pool_.free_count(); });
  });
  EXPECT_EQ(free_when_called, 1u);
}

TEST_F(ExecutionContextTest, ShutdownDropsLaterRuns) {
  pool_.Run(ORVIK_FROM_HERE, [](ExecutionContext*) {});
  // Shutdown sets shutting_down_ before clearing, so every later Run returns before Acquire and no
  // context is created.
  pool_.Shutdown();
  bool ran = false;
  pool_.Run(ORVIK_FROM_HERE, [&ran](ExecutionContext*) { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(pool_.context_count(), 0u);
}

TEST_F(ExecutionContextTest, ExceptionsNeverLeaveTheContext) {
  struct Case {
    const char* name;
    std::function<void(ExecutionContext*)> function;
    const char* expected_text;
  };
  const std::vector<Case> cases = {
      {"throws at once",
       [](ExecutionContext*) { throw std::runtime_error("boom"); }, "boom"},
      {"throws after a suspension",
       [](ExecutionContext* context) {
         ResumeToken token;
         context->Yield(ORVIK_FROM_HERE, &token,
                        [&token] { ExecutionContext::Resume(&token); });
         throw std::runtime_error("late boom");
       },
       "late boom"},
      {"empty function", nullptr, "bad_function_call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    provider_ = test::ResetLoggerWithRecordingProvider();
    ExecutionContextPool pool;
    pool.Run(ORVIK_FROM_HERE, c.function);
    EXPECT_EQ(pool.free_count(), 1u);
    const std::vector<std::string> errors = Errors();
    // Each case expects the report of the escaped exception followed by one line starting
    // "Assertion failed: ".
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_THAT(errors[0], HasSubstr(c.expected_text));
    EXPECT_THAT(errors[1], StartsWith("Assertion failed: "));
    // The context is sound and serves the next run.
    bool ran = false;
    pool.Run(ORVIK_FROM_HERE, [&ran](ExecutionContext*) { ran = true; });
    EXPECT_TRUE(ran);
  }
}

TEST_F(ExecutionContextTest, StackThatCannotBeHadIsReportedNeverUsed) {
  // A failed allocation leaves no region; a failed guard protection frees the region; either way
  // the new context has no stack.
  for (auto fault : {platform::VirtualMemoryFault::kAllocate,
                     platform::VirtualMemoryFault::kProtect}) {
    SCOPED_TRACE(static_cast<int>(fault));
    provider_ = test::ResetLoggerWithRecordingProvider();
    ExecutionContextPool pool;
    platform::SetVirtualMemoryFaultForTesting(fault);
    bool ran = false;
    pool.Run(ORVIK_FROM_HERE, [&ran](ExecutionContext*) { ran = true; });
    // Acquire drops the stackless context it just created, so none is kept and context_count stays
    // 0.
    EXPECT_EQ(pool.Acquire(ORVIK_FROM_HERE), nullptr);
    platform::SetVirtualMemoryFaultForTesting(
        platform::VirtualMemoryFault::kNone);
    EXPECT_FALSE(ran);
    EXPECT_EQ(pool.context_count(), 0u);
    EXPECT_THAT(Errors(), Contains(HasSubstr("Could not allocate")));
    // Once memory is back the pool works again.
    pool.Run(ORVIK_FROM_HERE, [&ran](ExecutionContext*) { ran = true; });
    EXPECT_TRUE(ran);
  }
}

}  // namespace
}  // namespace orvik
