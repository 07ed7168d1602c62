// The device worker on its own thread, as the program runs it, with the window's
// side played by the test thread.
#include <condition_variable>
#include <mutex>

#include "sim_fixture.h"

namespace devtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Waits for a condition another thread brings about; the test's own timeout
// catches a condition that never comes.
template <class Pred>
void wait_for(Pred pred) {
  while (!pred()) std::this_thread::sleep_for(milliseconds(1));
}

// Raised once by one thread, awaited by another. (std::latch can miss its wake-up
// on Windows: GCC 12's library waits there without a futex and loses the notify.)
class Signal {
 public:
  void raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

class DeviceWorkerThread : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    timing_.sleep = nullptr;  // real pauses: the worker runs as in the program
  }

  // The worker's thread, as the program starts it.
  std::thread start() {
    return std::thread([this] { run_device_worker(adapter(), jobs_, status_, timing_); });
  }

  // The window's side: the end of the job it posted, once it has come.
  DeviceResult wait_for_end() {
    std::optional<DeviceResult> end;
    wait_for([&] { return (end = jobs_.take_end()).has_value(); });
    return *end;
  }
};

TEST_F(DeviceWorkerThread, ServesJobsUntilStopped) {
  std::thread worker = start();
  wait_for([this] { return status_.chip_present.load(); });
  EXPECT_TRUE(status_.adapter_present.load());

  EXPECT_TRUE(jobs_.post(DeviceJob::auto_detect, {}));
  EXPECT_EQ(wait_for_end().target_id, 0x51);

  const Bytes image = pattern_image(3000);
  EXPECT_TRUE(jobs_.post(DeviceJob::update, update_request(image, 0x2A)));
  const DeviceResult updated = wait_for_end();
  EXPECT_TRUE(updated.succeeded());
  EXPECT_EQ(updated.end, UpdateEnd::success);
  EXPECT_FALSE(updated.backup_path.empty());
  EXPECT_EQ(flash(0, 3000), image);

  sim_.set_plugged(0);
  wait_for([this] { return !status_.adapter_present.load(); });
  EXPECT_FALSE(status_.chip_present.load());

  jobs_.post_stop();
  worker.join();
  EXPECT_TRUE(jobs_.stop_posted());
}

TEST_F(DeviceWorkerThread, StopDuringAnUpdateKeepsTheStopAndEndsAfterTheJob) {
  sim_.set_busy_reads(1);
  struct Ctx {
    Signal reached;
    Signal posted;
  } ctx;
  // The worker halts at the second page until the test has posted the stop.
  sim_.set_transfer_hook(
      [](void* p, const uint8_t* sent, uint32_t length) {
        auto* x = static_cast<Ctx*>(p);
        if (length == 260 && sent[0] == 0x02 && sent[2] == 0x01) {
          x->reached.raise();
          x->posted.wait();
        }
      },
      &ctx);
  const Bytes image = pattern_image(65536);
  const DeviceRequest request = update_request(image, 0x2A);
  std::thread worker = start();
  wait_for([this] { return status_.chip_present.load(); });
  EXPECT_TRUE(jobs_.post(DeviceJob::update, request));

  ctx.reached.wait();
  EXPECT_GT(status_.percent.load(), 0.0);  // the window's view of the running job
  jobs_.post_stop();
  ctx.posted.raise();
  worker.join();
  sim_.set_transfer_hook(nullptr, nullptr);

  EXPECT_TRUE(jobs_.stop_posted());
  const std::optional<DeviceResult> end = jobs_.take_end_after_worker();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->succeeded());
  EXPECT_EQ(flash(0, 65536), image);
  // No pass after the job: the last call was the job's own.
  const auto c = calls();
  ASSERT_FALSE(c.empty());
  EXPECT_NE(c.back().function, VTXSIM_FN_OPEN_DEVICE);
}

// Presses while an update runs are refused: the job goes on with the firmware it
// was given, whatever else the window would post meanwhile.
TEST_F(DeviceWorkerThread, PressesWhileAnUpdateRunsLeaveItsFirmwareAlone) {
  const Bytes image = pattern_image(4096);
  const DeviceRequest request = update_request(image, 0x2A);
  std::thread worker = start();
  wait_for([this] { return status_.chip_present.load(); });
  EXPECT_TRUE(jobs_.post(DeviceJob::update, request));
  while (!jobs_.ended()) {
    EXPECT_FALSE(jobs_.post(DeviceJob::update, {std::string(200, 'x'), 0x10}));
    EXPECT_FALSE(jobs_.post(DeviceJob::auto_detect, {}));
    EXPECT_GE(status_.percent.load(), 0.0);
  }
  const std::optional<DeviceResult> end = jobs_.take_end();
  jobs_.post_stop();
  worker.join();
  EXPECT_TRUE(jobs_.stop_posted());
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->succeeded());
  EXPECT_EQ(flash(0, 4096), image);
  EXPECT_EQ(flash(0x010000, 1), Bytes{0x2A});
}

// The worker's pauses, scripted: each pause is recorded with the number of adapter
// calls made before it, and a pass's pause may post the next job (1 auto-detect, 2
// update, 255 the stop, 0 nothing), as the window would between two passes after
// taking the end of the job before.
struct PauseScript {
  std::vector<int> posts;  // posted at the first, second, ... pause
  std::vector<milliseconds> durations;
  std::vector<uint32_t> calls_before;
};

// Every pass ends with the pass pause, passes that run a job included, and none
// follows the pass that ends the worker, whether the stop came between passes or
// during a job.
TEST_F(DeviceTest, EveryPassEndsWithItsPauseAndNoneFollowsTheStop) {
  struct Case {
    const char* name;
    std::vector<int> posts;
    bool stop_in_update;
    std::size_t passes;
  };
  const Case cases[] = {
      {"stop between passes", {1, 2, 0, 255}, false, 5},
      {"stop during an update", {2}, true, 2},
  };
  connect();
  const DeviceRequest request = update_request(pattern_image(600), 0x2A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh mailbox per case: a stop, once posted, stays.
    DeviceMailbox jobs;
    DeviceWorker scripted(adapter(), jobs, status_, timing_);
    PauseScript script{c.posts, {}, {}};
    timing_.sleep = [&](milliseconds duration) {
      const std::size_t k = script.durations.size();
      script.durations.push_back(duration);
      script.calls_before.push_back(sim_.call_count());
      jobs.take_end();
      if (k >= script.posts.size()) return;
      if (script.posts[k] == 255) {
        jobs.post_stop();
      } else if (script.posts[k] != 0) {
        jobs.post(script.posts[k] == 1 ? DeviceJob::auto_detect : DeviceJob::update, request);
      }
    };
    struct Stop {
      DeviceMailbox* jobs;
      bool in_update;
      int id_reads = 0;
    } stop{&jobs, c.stop_in_update};
    sim_.set_transfer_hook(
        [](void* p, const uint8_t* sent, uint32_t length) {
          auto* x = static_cast<Stop*>(p);
          if (x->in_update && length == 260 && sent[0] == 0x02) x->jobs->post_stop();
          // A loop that never pauses never takes the script's posts: end it anyway.
          if (sent[0] == 0x9F && ++x->id_reads > 20) x->jobs->post_stop();
        },
        &stop);
    sim_.clear_calls();
    scripted.run();
    sim_.set_transfer_hook(nullptr, nullptr);
    timing_.sleep = nullptr;

    EXPECT_TRUE(jobs.stop_posted());
    std::vector<uint32_t> pass_starts;
    const auto c_calls = calls();
    for (std::size_t i = 0; i < c_calls.size(); ++i) {
      if (c_calls[i].function == VTXSIM_FN_OPEN_DEVICE) pass_starts.push_back(static_cast<uint32_t>(i));
    }
    ASSERT_EQ(pass_starts.size(), c.passes);
    // One pause between each pass and the next, right before the next one's open
    // call; after the last pass, none.
    EXPECT_EQ(script.calls_before, std::vector<uint32_t>(pass_starts.begin() + 1, pass_starts.end()));
    EXPECT_EQ(script.durations, std::vector<milliseconds>(c.passes - 1, milliseconds(100)));
    EXPECT_EQ(scripted.last_update().end, UpdateEnd::success);
  }
}

// The program's own entry: an adapter created in the working folder, handed to the
// worker's thread.
TEST_F(DeviceWorkerThread, TheProgramsEntryServesTheAdapterItIsHanded) {
  Adapter program_adapter;
  EXPECT_EQ(program_adapter.library(), adapter().library());  // the same library, loaded once per process
  DeviceMailbox jobs;
  DeviceStatus status;
  const WorkerTiming timing;
  std::thread worker([&] { run_device_worker(program_adapter, jobs, status, timing); });
  wait_for([&] { return status.chip_present.load(); });
  jobs.post_stop();
  worker.join();
  EXPECT_TRUE(jobs.stop_posted());
}

}  // namespace
}  // namespace devtest
