#include "mailbox.h"

#include <gtest/gtest.h>

#include <string>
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
