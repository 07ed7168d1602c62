#include "mailbox.h"

#include <gtest/gtest.h>

#include <string>
#include <optional>
#include <thread>

namespace {

TEST(Mailbox, DispatchRunsJobsAndLeavesOtherValues) {
  struct Case { int word; bool runs; bool goes_on; int after; };
  const Case cases[] = {
      {0, false, true, 0}, {1, true, true, 0}, {2, true, true, 0},
      {3, false, true, 3}, {254, false, true, 254}, {255, false, false, 255},
  };
  for (const Case& c : cases) {
    std::atomic<int> word{c.word};
    int ran = 0;
    const bool goes_on = mailbox::dispatch(word, [&](int job) { ran = job; });
    EXPECT_EQ(ran != 0, c.runs) << c.word;
    EXPECT_EQ(goes_on, c.goes_on) << c.word;
    EXPECT_EQ(word.load(), c.after) << c.word;
  }
}

TEST(Mailbox, StopPostedDuringAJobIsKept) {
  std::atomic<int> word{2};
  const bool goes_on = mailbox::dispatch(word, [&](int) { mailbox::post(word, mailbox::kStop); });
  EXPECT_FALSE(goes_on);
  EXPECT_EQ(word.load(), 255);
}

// Parameters written before the post are seen by the worker, and results written
// before the return to 0 are seen by the poster.
TEST(Mailbox, ParametersAndResultsCrossTheHandOff) {
  std::atomic<int> word{0};
  std::string parameter;
  int result = 0;
  std::thread worker([&] {
    while (mailbox::dispatch(word, [&](int) { result = static_cast<int>(parameter.size()); })) {
      std::this_thread::yield();
    }
  });
  for (int i = 1; i <= 200; ++i) {
    parameter.assign(static_cast<std::size_t>(i), 'x');
    result = 0;
    mailbox::post(word, 1);
    while (mailbox::take(word) != 0) std::this_thread::yield();
    ASSERT_EQ(result, i);
  }
  mailbox::post(word, mailbox::kStop);
  worker.join();
}

}  // namespace

namespace {

enum class Job { first = 1, second = 2, third = 3 };
using Typed = mailbox::Mailbox<Job, std::string, std::size_t, Job::third>;

// A press while a job is pending is refused; the result is taken once, and then the
// next job may be posted.
TEST(TypedMailbox, OneJobAtATimeAndEachEndTakenOnce) {
  Typed box;
  EXPECT_FALSE(box.take_end());
  ASSERT_TRUE(box.post(Job::third, "abc"));
  EXPECT_FALSE(box.post(Job::first, "x"));
  EXPECT_EQ(box.pending(), Job::third);
  EXPECT_FALSE(box.ended());
  Job seen{};
  EXPECT_TRUE(box.serve([&](Job job, const std::string& request) {
    seen = job;
    return request.size();
  }));
  EXPECT_EQ(seen, Job::third);
  EXPECT_EQ(box.take_end(), 3u);
  EXPECT_FALSE(box.take_end());
  EXPECT_FALSE(box.pending());
  EXPECT_TRUE(box.post(Job::first, ""));
}

TEST(TypedMailbox, StopEndsTheWorkerAndKeepsAJobRunningAtTheTime) {
  Typed box;
  box.post(Job::second, "ab");
  EXPECT_FALSE(box.serve([&](Job, const std::string& request) {
    box.post_stop();
    EXPECT_TRUE(box.stop_posted());
    return request.size();
  }));
  EXPECT_FALSE(box.serve([](Job, const std::string&) -> std::size_t { ADD_FAILURE(); return 0; }));
  EXPECT_FALSE(box.ended());  // the word stays at the stop
}

TEST(TypedMailbox, RequestsAndResultsCrossBetweenThreads) {
  Typed box;
  std::thread worker([&] {
    while (box.serve([](Job, const std::string& request) { return request.size(); })) std::this_thread::yield();
  });
  for (std::size_t i = 1; i <= 200; ++i) {
    ASSERT_TRUE(box.post(Job::first, std::string(i, 'x')));
    std::optional<std::size_t> result;
    while (!(result = box.take_end())) std::this_thread::yield();
    ASSERT_EQ(*result, i);
  }
  box.post_stop();
  worker.join();
}

}  // namespace

namespace {

// After a close, the window learns the end of a job that was running when the stop
// came, and nothing for a job the worker never took.
TEST(TypedMailbox, AfterTheWorkerEndedOnlyAJobThatRanHasAResult) {
  Typed ran;
  ran.post(Job::second, "abcd");
  ran.serve([&](Job, const std::string& request) {
    ran.post_stop();
    return request.size();
  });
  EXPECT_EQ(ran.take_end_after_worker(), 4u);
  EXPECT_FALSE(ran.take_end_after_worker());

  Typed never_taken;
  never_taken.post(Job::second, "abcd");
  never_taken.post_stop();
  EXPECT_FALSE(never_taken.serve([](Job, const std::string&) -> std::size_t { return 1; }));
  EXPECT_FALSE(never_taken.take_end_after_worker());
}

}  // namespace
