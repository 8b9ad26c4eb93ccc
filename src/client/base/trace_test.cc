/*
 * Exercises Tracer and TraceHandle against fake recorders that keep copies of what they are
 * handed: thread-name records, span BEGIN and END pairs with their ids, timestamps, locations and
 * arguments, field-event begin and end calls, and log lines. The fixture installs its fake as the
 * instrumentation provider, so log lines from any tracer land in its `lines`. Some tests give a
 * tracer a separate recorder so that it can throw or be destroyed while the lines are still
 * captured. Timestamps come from a fake clock that the tests advance between calls, and one
 * recorder locks its maps so spans can be made from several threads at once.
 */
#include "client/base/trace.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apps/quilby/orvik/client/proto/trace_event.pb.h"
#include "client/base/current_thread.h"
#include "client/base/instrumentation.h"
#include "client/base/location.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/testing/fake_clock.h"

namespace orvik {
namespace {

using std::chrono::microseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Keeps copies of everything it is handed, and the log lines.
class FakeRecorder : public InstrumentationProvider {
 public:
  // One begin or end call as received; begin calls always store `cancelled` as false, so only end
  // calls carry the flag.
  struct FieldEventCall {
    bool begin;
    FieldEvent event;
    bool cancelled;
    uint64_t id;
  };

  void RecordTraceEvent(const TraceEvent& event) override {
    events.push_back(event);
  }
  void BeginFieldEvent(FieldEvent event, uint64_t id) override {
    field_events.push_back({true, event, false, id});
  }
  void EndFieldEvent(FieldEvent event, bool cancelled, uint64_t id) override {
    field_events.push_back({false, event, cancelled, id});
  }
  // Copies the line into a string, since the buffer is freed when `line` goes.
  void Log(LogLevel, std::unique_ptr<char[]> line) override {
    lines.emplace_back(line.get());
  }

  std::vector<TraceEvent> events;
  std::vector<FieldEventCall> field_events;
  std::vector<std::string> lines;
};

// Flattens a record's proto arguments into pairs in their stored order, so that ElementsAre can
// check both content and order.
std::vector<std::pair<std::string, std::string>> Arguments(
    const TraceEvent& event) {
  std::vector<std::pair<std::string, std::string>> arguments;
  for (const TraceEventArgument& argument : event.arg()) {
    arguments.emplace_back(argument.key(), argument.value());
  }
  return arguments;
}

class TracerTest : public ::testing::Test {
 protected:
  // Makes the fake the log destination, which is why tests can expect tracer error lines and
  // fine-level lines in `recorder_->lines`.
  void SetUp() override { Instrumentation::Initialize(recorder_); }
  // Clears the provider so that nothing logs into this fixture's fake after the fixture is gone.
  void TearDown() override { Instrumentation::Initialize(nullptr); }

  // Declared before `tracer_`, so the fake clock is in place before the tracer's stopwatches
  // start; the span timestamps checked below count from that start.
  test::ScopedFakeClock clock_;
  std::shared_ptr<FakeRecorder> recorder_ = std::make_shared<FakeRecorder>();
  Tracer tracer_{recorder_};
  // Far from any real site: its severity is given, not looked up.
  const Location location_{"Sync", "sync.cc", 42, LogLevel::kInfo};
};

TEST_F(TracerTest, FirstOtherThreadIsPrecededByTheTracersOwnThread) {
  // The first record for another thread gets the "Orvik" record for the tracer's own thread first;
  // the second one does not, giving three records in all.
  tracer_.RecordNewThread("worker", 777, 123456);
  tracer_.RecordNewThread("io", 778, 200000);
  ASSERT_THAT(recorder_->events, SizeIs(3));
  const TraceEvent& own = recorder_->events[0];
  const TraceEvent& worker = recorder_->events[1];
  EXPECT_EQ(own.type(), TraceEvent::THREAD_NAME);
  EXPECT_EQ(own.name(), "Orvik");
  EXPECT_EQ(own.thread_id(), CurrentThreadId());
  // The record for the tracer's own thread borrows the timestamp of the record that triggered it,
  // so both carry 123456.
  EXPECT_EQ(own.wall_timestamp_usec(), 123456u);
  EXPECT_EQ(worker.name(), "worker");
  EXPECT_EQ(worker.thread_id(), 777u);
  EXPECT_EQ(worker.wall_timestamp_usec(), 123456u);
  // Ids rise in reporting order, with the implicit record taking the lowest.
  EXPECT_LT(own.id(), worker.id());
  EXPECT_EQ(recorder_->events[2].name(), "io");
  EXPECT_LT(worker.id(), recorder_->events[2].id());
  for (const TraceEvent& event : recorder_->events) {
    EXPECT_FALSE(event.has_parent_id());
    EXPECT_FALSE(event.has_cpu_timestamp_usec());
    EXPECT_FALSE(event.has_location());
    EXPECT_THAT(event.arg(), IsEmpty());
  }
}

// Naming thread 0 counts as recording the tracer's own thread, so the later "worker" record gets
// no "Orvik" record before it and only two records result.
TEST_F(TracerTest, ThreadZeroNamesTheTracersOwnThreadOnly) {
  tracer_.RecordNewThread("main", 0, 5);
  tracer_.RecordNewThread("worker", 777, 6);
  ASSERT_THAT(recorder_->events, SizeIs(2));
  EXPECT_EQ(recorder_->events[0].name(), "main");
  EXPECT_EQ(recorder_->events[0].thread_id(), CurrentThreadId());
  EXPECT_EQ(recorder_->events[1].name(), "worker");
}

TEST_F(TracerTest, RecordNewThreadStampsTheCallingThreadWithTheSteadyClock) {
  tracer_.RecordNewThread("worker");
  // Two records are expected, so the worker record at index 1 has another before it, although the
  // calling thread is the one that built the tracer.
  ASSERT_THAT(recorder_->events, SizeIs(2));
  const TraceEvent& worker = recorder_->events[1];
  EXPECT_EQ(worker.thread_id(), CurrentThreadId());
  EXPECT_EQ(
      static_cast<int64_t>(worker.wall_timestamp_usec()),
      std::chrono::duration_cast<microseconds>(clock_.steady_time()).count());
}

TEST_F(TracerTest, SpanReportsABeginAndEndPair) {
  tracer_.EnableEventTracing();
  // The tracer was built at fake time zero, so advancing 2500 microseconds before MakeSpan gives
  // the BEGIN a wall timestamp of 2500.
  clock_.Advance(microseconds(2500));
  TraceHandle span =
      tracer_.MakeSpan(location_, "Upload", {{"file", "a.txt"}, {"n", "1"}});
  ASSERT_TRUE(span);
  // The BEGIN is reported as soon as the span is made, not held until its end.
  ASSERT_THAT(recorder_->events, SizeIs(1));
  clock_.Advance(microseconds(1500));
  span.AddArguments({{"bytes", "10"}});
  span.AddArguments({{"status", "ok"}});
  span.End();
  // End empties the handle it is called on.
  EXPECT_FALSE(span);
  ASSERT_THAT(recorder_->events, SizeIs(2));

  const TraceEvent& begin = recorder_->events[0];
  EXPECT_EQ(begin.type(), TraceEvent::BEGIN);
  EXPECT_EQ(begin.name(), "Upload");
  EXPECT_EQ(begin.thread_id(), CurrentThreadId());
  EXPECT_EQ(begin.wall_timestamp_usec(), 2500u);
  EXPECT_EQ(begin.cpu_timestamp_usec(), 0u);
  EXPECT_EQ(begin.location().file(), "sync.cc");
  EXPECT_EQ(begin.location().identifier(), "Sync");
  EXPECT_EQ(begin.location().line(), 42);
  EXPECT_THAT(Arguments(begin), ElementsAre(std::make_pair("file", "a.txt"),
                                            std::make_pair("n", "1")));
  EXPECT_FALSE(begin.has_parent_id());

  const TraceEvent& end = recorder_->events[1];
  EXPECT_EQ(end.type(), TraceEvent::END);
  EXPECT_EQ(end.id(), begin.id());
  EXPECT_EQ(end.thread_id(), CurrentThreadId());
  // The 1500 microseconds advanced while the span was open.
  EXPECT_EQ(end.wall_timestamp_usec() - begin.wall_timestamp_usec(), 1500u);
  EXPECT_FALSE(end.has_name());
  EXPECT_FALSE(end.has_location());
  // The END carries only what AddArguments attached, in call order; the arguments given to
  // MakeSpan went with the BEGIN.
  EXPECT_THAT(Arguments(end), ElementsAre(std::make_pair("bytes", "10"),
                                          std::make_pair("status", "ok")));
  EXPECT_THAT(recorder_->field_events, IsEmpty());
}

TEST_F(TracerTest, SpanEndsWhenItsLastHandleGoes) {
  tracer_.EnableEventTracing();
  // Held in a unique_ptr so that the first handle can be destroyed on its own, without End, while
  // a copy still refers to the span.
  auto first =
      std::make_unique<TraceHandle>(tracer_.MakeSpan(location_, "Shared", {}));
  TraceHandle second = *first;
  first.reset();
  // Dropping one of two handles does not end the span.
  EXPECT_THAT(recorder_->events, SizeIs(1));
  second.End();
  // The second End is on an already empty handle and reports nothing more.
  second.End();
  EXPECT_THAT(recorder_->events, SizeIs(2));
}

TEST_F(TracerTest, DisabledTracingMakesNoSpanAndTakesNoId) {
  tracer_.EnableEventTracing();
  uint64_t first_id;
  {
    TraceHandle span = tracer_.MakeSpan(location_, "first", {});
    // Leaving this scope destroys the only handle, which reports the END: two records so far.
    first_id = recorder_->events.back().id();
  }
  EXPECT_TRUE(tracer_.DisableEventTracing());
  // Returns true only when tracing was on before the call.
  EXPECT_FALSE(tracer_.DisableEventTracing());
  TraceHandle off = tracer_.MakeSpan(location_, "off", {{"k", "v"}});
  EXPECT_FALSE(off);
  // Operations on an empty handle do nothing.
  off.AddArguments({{"k", "v"}});
  off.SetCancelled(true);
  off.End();
  EXPECT_THAT(recorder_->events, SizeIs(2));

  tracer_.EnableEventTracing();
  TraceHandle next = tracer_.MakeSpan(location_, "next", {});
  // The span made while tracing was off consumed no id, so the next one follows the first
  // directly.
  EXPECT_EQ(recorder_->events.back().id(), first_id + 1);
}

TEST_F(TracerTest, IdsNeverRepeatAcrossTracersAndThreadRecords) {
  // A second tracer on the same recorder draws from the same id sequence as the first.
  Tracer other(recorder_);
  tracer_.EnableEventTracing();
  other.EnableEventTracing();
  TraceHandle a = tracer_.MakeSpan(location_, "a", {});
  // The thread record takes the id between the two spans; with thread id 0 it gets no "Orvik"
  // record before it, so three records result.
  tracer_.RecordNewThread("t", 0, 0);
  TraceHandle b = other.MakeSpan(location_, "b", {});
  ASSERT_THAT(recorder_->events, SizeIs(3));
  EXPECT_EQ(recorder_->events[1].id(), recorder_->events[0].id() + 1);
  EXPECT_EQ(recorder_->events[2].id(), recorder_->events[0].id() + 2);
}

TEST_F(TracerTest, FieldEventSpanReportsFieldEventsOnlyWhenOnlyTheyAreOn) {
  tracer_.SetFieldEventRecording(true);
  // Field-event recording alone does not enable ordinary spans.
  EXPECT_FALSE(tracer_.MakeSpan(location_, "ordinary", {}));
  TraceHandle span = tracer_.MakeFieldEventSpan(location_, TOTAL_SYNC_TIME, {});
  ASSERT_TRUE(span);
  span.SetCancelled(true);
  span.End();
  // Event tracing is off, so the field-event span reports no trace records, only field-event
  // calls.
  EXPECT_THAT(recorder_->events, IsEmpty());
  ASSERT_THAT(recorder_->field_events, SizeIs(2));
  const auto& begin = recorder_->field_events[0];
  const auto& end = recorder_->field_events[1];
  EXPECT_TRUE(begin.begin);
  EXPECT_EQ(begin.event, TOTAL_SYNC_TIME);
  EXPECT_FALSE(end.begin);
  EXPECT_EQ(end.event, TOTAL_SYNC_TIME);
  EXPECT_TRUE(end.cancelled);
  // Begin and end of one field event share an id, and the end carries the cancelled flag set on
  // the handle.
  EXPECT_EQ(end.id, begin.id);
}

TEST_F(TracerTest, FieldEventSpanIsNamedAfterTheEvent) {
  tracer_.EnableEventTracing();
  // The returned handle is discarded at once, so each call reports both BEGIN and END: four
  // records, and the second span's BEGIN is at index 2.
  tracer_.MakeFieldEventSpan(location_, CONTENT_READ_CACHE_MISS, {});
  tracer_.MakeFieldEventSpan(location_, static_cast<FieldEvent>(1), {});
  ASSERT_THAT(recorder_->events, SizeIs(4));
  EXPECT_EQ(recorder_->events[0].name(), "CONTENT_READ_CACHE_MISS");
  EXPECT_TRUE(recorder_->events[2].has_name());
  // The span for the cast value is expected to have a name that is present but empty.
  EXPECT_EQ(recorder_->events[2].name(), "");
  // Field-event recording is off.
  EXPECT_THAT(recorder_->field_events, IsEmpty());
}

TEST_F(TracerTest, BothSwitchesOffMakeNoFieldEventSpan) {
  EXPECT_FALSE(tracer_.MakeFieldEventSpan(location_, TOTAL_SYNC_TIME, {}));
  EXPECT_THAT(recorder_->field_events, IsEmpty());
}

TEST_F(TracerTest, UnknownFieldEventIsNeverReportedAsOne) {
  tracer_.EnableEventTracing();
  tracer_.SetFieldEventRecording(true);
  tracer_.MakeFieldEventSpan(location_, UNKNOWN_FIELD_EVENT, {});
  // The unknown event still gets its trace BEGIN and END, but no field-event calls.
  EXPECT_THAT(recorder_->events, SizeIs(2));
  EXPECT_THAT(recorder_->field_events, IsEmpty());
}

TEST_F(TracerTest, SwitchesChangedDuringASpanAffectOnlyWhatFollows) {
  tracer_.EnableEventTracing();
  TraceHandle span = tracer_.MakeFieldEventSpan(location_, TOTAL_SYNC_TIME, {});
  tracer_.DisableEventTracing();
  tracer_.SetFieldEventRecording(true);
  span.End();
  // The END follows the BEGIN that was recorded, and the field event ends
  // without having begun.
  ASSERT_THAT(recorder_->events, SizeIs(2));
  // Event tracing was switched off after the BEGIN, yet the END is still reported.
  EXPECT_EQ(recorder_->events[1].type(), TraceEvent::END);
  ASSERT_THAT(recorder_->field_events, SizeIs(1));
  EXPECT_FALSE(recorder_->field_events[0].begin);
}

TEST_F(TracerTest, FineSitesLogTheSpanAndItsDuration) {
  // Fine-level sites also log one line at the begin and one at the end of each span.
  const Location fine{"Sync", "sync.cc", 42, LogLevel::kFine};
  tracer_.EnableEventTracing();
  TraceHandle span = tracer_.MakeSpan(fine, "Upload", {{"file", "a.txt"}});
  const uint64_t id = recorder_->events.back().id();
  clock_.Advance(microseconds(2345));
  span.End();
  ASSERT_THAT(recorder_->lines, SizeIs(2));
  EXPECT_THAT(recorder_->lines[0],
              ::testing::EndsWith("sync.cc:42:Sync > Upload[" +
                                  std::to_string(id) + "]: file = a.txt"));
  EXPECT_THAT(recorder_->lines[1],
              ::testing::EndsWith(" :trace_end < Upload[" + std::to_string(id) +
                                  "] 2.3(wall) 0.0(cpu)"));
  // Sites above fine level log nothing.
  tracer_.MakeSpan(location_, "quiet", {});
  EXPECT_THAT(recorder_->lines, SizeIs(2));
}

// Fails on END records, as an application's recorder might.
class ThrowingRecorder : public FakeRecorder {
 public:
  // Throws only on records of `throwing_type`; all other records are kept.
  explicit ThrowingRecorder(TraceEvent::Type throwing_type)
      : throwing_type_(throwing_type) {}

  void RecordTraceEvent(const TraceEvent& event) override {
    if (event.type() == throwing_type_) {
      throw std::runtime_error("recorder failed");
    }
    FakeRecorder::RecordTraceEvent(event);
  }

 private:
  const TraceEvent::Type throwing_type_;
};

TEST_F(TracerTest, RecorderThatThrowsAtTheBeginningIsReportedNotFatal) {
  auto throwing = std::make_shared<ThrowingRecorder>(TraceEvent::BEGIN);
  Tracer tracer(throwing);
  tracer.EnableEventTracing();
  TraceHandle span;
  // The recorder's exception does not leave MakeSpan.
  ASSERT_NO_THROW(span = tracer.MakeSpan(location_, "Upload", {}));
  span.End();
  // Nothing reaches the recorder's list: the failed BEGIN is dropped and no END is kept after it.
  EXPECT_THAT(throwing->events, IsEmpty());
  // Each failure logs the exception's message followed by an assertion-failure line, both captured
  // by the fixture's fake.
  EXPECT_THAT(recorder_->lines, ElementsAre(HasSubstr("recorder failed"),
                                            HasSubstr("Assertion failed: ")));
}

TEST_F(TracerTest, RecorderThatThrowsAtTheEndIsReportedNotFatal) {
  auto throwing = std::make_shared<ThrowingRecorder>(TraceEvent::END);
  Tracer tracer(throwing);
  tracer.EnableEventTracing();
  TraceHandle span = tracer.MakeSpan(location_, "Upload", {});
  span.End();
  // The BEGIN was kept before the END threw.
  EXPECT_THAT(throwing->events, SizeIs(1));
  EXPECT_THAT(recorder_->lines, ElementsAre(HasSubstr("recorder failed"),
                                            HasSubstr("Assertion failed: ")));
}

// A tracer whose recorder is not the log provider, so that the recorder can
// go while the error lines are still captured.
class TracerWithoutRecorderTest : public TracerTest {
 protected:
  // Declared before this class's `tracer_`, which hides the base one, so the recorder exists when
  // this tracer is built from it.
  std::shared_ptr<FakeRecorder> own_ = std::make_shared<FakeRecorder>();
  Tracer tracer_{own_};
};

TEST_F(TracerWithoutRecorderTest, SwitchesStayOffWithoutARecorder) {
  own_.reset();
  tracer_.EnableEventTracing();
  tracer_.SetFieldEventRecording(true);
  EXPECT_FALSE(tracer_.MakeSpan(location_, "a", {}));
  EXPECT_FALSE(tracer_.MakeFieldEventSpan(location_, TOTAL_SYNC_TIME, {}));
  // Enabling had no effect without a recorder, so tracing was never on.
  EXPECT_FALSE(tracer_.DisableEventTracing());
}

TEST_F(TracerWithoutRecorderTest, RecorderGoneBetweenBeginAndEnd) {
  tracer_.EnableEventTracing();
  tracer_.SetFieldEventRecording(true);
  TraceHandle span = tracer_.MakeFieldEventSpan(location_, TOTAL_SYNC_TIME, {});
  ASSERT_THAT(own_->events, SizeIs(1));
  // Confirms that the recorder is really destroyed, so the tracer holds no strong reference to it
  // while the span is open.
  std::weak_ptr<FakeRecorder> watch = own_;
  own_.reset();
  ASSERT_TRUE(watch.expired());
  span.End();
  // Only one error line for the end, although both the trace END and the field-event end would
  // have been reported.
  ASSERT_THAT(recorder_->lines, SizeIs(1));
  EXPECT_THAT(
      recorder_->lines[0],
      ::testing::HasSubstr(
          ":End Ending trace events beyond trace recorder's lifetime."));

  // Spans begun now and thread records log their own lines.
  TraceHandle late = tracer_.MakeSpan(location_, "late", {});
  tracer_.RecordNewThread("worker", 777, 1);
  // A span begun now and a thread record each add their own line, for three in all.
  ASSERT_THAT(recorder_->lines, SizeIs(3));
  EXPECT_THAT(recorder_->lines[1],
              ::testing::HasSubstr(":Begin Beginning trace events beyond trace "
                                   "recorder's lifetime."));
  EXPECT_THAT(recorder_->lines[2],
              ::testing::HasSubstr(":RecordNewThread Recording new thread "
                                   "beyond trace recorder's lifetime."));
}

// Keeps only what the concurrency test checks, under a lock: the recorder
// is called on every thread that begins or ends a span.
class ConcurrentRecorder : public TraceRecorder {
 public:
  void RecordTraceEvent(const TraceEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    (event.type() == TraceEvent::BEGIN ? begin_threads : end_threads)
        .emplace(event.id(), event.thread_id());
  }
  void BeginFieldEvent(FieldEvent, uint64_t) override {}
  void EndFieldEvent(FieldEvent, bool, uint64_t) override {}

  std::mutex mutex_;
  // Keyed by span id, so a repeated id would overwrite an entry rather than add one.
  std::map<uint64_t, uint64_t> begin_threads;  // Span id to thread id.
  std::map<uint64_t, uint64_t> end_threads;
};

TEST(TracerConcurrencyTest, SpansOnManyThreadsGetDistinctIdsAndTheirThreads) {
  constexpr int kThreads = 4;
  // 4 threads times 200 spans give 800 BEGIN and 800 END records.
  constexpr int kSpansPerThread = 200;
  auto recorder = std::make_shared<ConcurrentRecorder>();
  Tracer tracer(recorder);
  tracer.EnableEventTracing();
  const Location location("Work", "work.cc", 1, LogLevel::kInfo);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kSpansPerThread; ++i) {
        // The handle is discarded at once, so each span ends on the thread that began it.
        tracer.MakeSpan(location, "span", {});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Ids are keys: a repeated id would leave fewer entries.
  ASSERT_EQ(recorder->begin_threads.size(), size_t{kThreads * kSpansPerThread});
  // Same ids on both sides, and each END reports the same thread as its BEGIN.
  EXPECT_EQ(recorder->begin_threads, recorder->end_threads);
}

TEST(TracerCreateTest, ReturnsATracerOfItsOwn) {
  auto recorder = std::make_shared<FakeRecorder>();
  std::unique_ptr<Tracer> tracer = Tracer::Create(recorder);
  tracer->EnableEventTracing();
  tracer->MakeSpan(Location("Run", "run.cc", 1, LogLevel::kInfo), "a", {});
  // Two records, BEGIN and END, because the discarded handle ends its span at once.
  EXPECT_THAT(recorder->events, SizeIs(2));
}

}  // namespace
}  // namespace orvik
