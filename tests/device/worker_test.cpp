// The device worker on its own thread, as the program runs it, with the UI's side
// played by the test thread.
#include <condition_variable>
#include <mutex>

#include "mailbox.h"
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

class DeviceWorker : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    device_timing.sleep = nullptr;  // real pauses: the worker runs as in the program
  }
};

TEST_F(DeviceWorker, ServesJobsUntilStopped) {
  std::thread worker([this] { ch341_worker(dev()); });
  wait_for([this] { return dev().flash_connected.load() == 1; });
  EXPECT_EQ(dev().dev_connected.load(), 1);

  mailbox::post(dev().command, 1);
  wait_for([this] { return mailbox::take(dev().command) == 0; });
  EXPECT_EQ(dev().vtx_id.load(), 0x51);

  const Bytes image = pattern_image(3000);
  dev().set_fw_path(folder_->write_file("fw.bin", image));
  dev().vtx_id.store(0x2A);
  mailbox::post(dev().command, 2);
  wait_for([this] { return mailbox::take(dev().command) == 0; });
  EXPECT_EQ(dev().success.load(), 1);
  EXPECT_EQ(dev().update_reason.load(), static_cast<int>(update_end::success));
  EXPECT_FALSE(dev().backup_path.load().empty());
  EXPECT_EQ(flash(0, 3000), image);

  sim_.set_plugged(0);
  wait_for([this] { return dev().dev_connected.load() == 0; });
  EXPECT_EQ(dev().flash_connected.load(), 0);

  mailbox::post(dev().command, 255);
  worker.join();
  EXPECT_EQ(dev().command.load(), 255);
}

TEST_F(DeviceWorker, StopDuringAnUpdateKeepsTheWordAndEndsAfterTheJob) {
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
  dev().set_fw_path(folder_->write_file("fw.bin", image));
  dev().vtx_id.store(0x2A);
  std::thread worker([this] { ch341_worker(dev()); });
  wait_for([this] { return dev().flash_connected.load() == 1; });
  mailbox::post(dev().command, 2);

  ctx.reached.wait();
  EXPECT_GT(dev().percent.load(), 0.0);  // the UI's view of the running job
  mailbox::post(dev().command, 255);
  ctx.posted.raise();
  worker.join();
  sim_.set_transfer_hook(nullptr, nullptr);

  EXPECT_EQ(dev().command.load(), 255);
  EXPECT_EQ(dev().success.load(), 1);
  EXPECT_EQ(flash(0, 65536), image);
  // No pass after the job: the last call was the job's own.
  const auto c = calls();
  ASSERT_FALSE(c.empty());
  EXPECT_NE(c.back().function, VTXSIM_FN_OPEN_DEVICE);
}

// The UI may replace the firmware path while an update reads it.
TEST_F(DeviceWorker, FirmwarePathReplacedDuringAnUpdate) {
  const Bytes image = pattern_image(4096);
  const std::string path = folder_->write_file("fw.bin", image);
  dev().set_fw_path(path);
  dev().vtx_id.store(0x2A);
  std::thread worker([this] { ch341_worker(dev()); });
  wait_for([this] { return dev().flash_connected.load() == 1; });
  mailbox::post(dev().command, 2);
  int replaced = 0;
  while (mailbox::take(dev().command) != 0) {
    dev().set_fw_path(replaced++ % 2 ? path : std::string(200, 'x'));
    EXPECT_GE(dev().percent.load(), 0.0);
  }
  mailbox::post(dev().command, 255);
  worker.join();
  EXPECT_EQ(dev().command.load(), 255);
}

// The worker's pauses, scripted: each pause is recorded with the number of adapter
// calls made before it, and a pass's pause may post the next command, as the UI
// would between two passes.
struct PauseScript {
  ch341_class* dev = nullptr;
  vtxsim::Control* sim = nullptr;
  std::vector<int> posts;  // posted at the first, second, ... pause
  std::vector<milliseconds> durations;
  std::vector<uint32_t> calls_before;
};
PauseScript* pause_script = nullptr;

void scripted_pause(milliseconds duration) {
  PauseScript& s = *pause_script;
  const std::size_t k = s.durations.size();
  s.durations.push_back(duration);
  s.calls_before.push_back(s.sim->call_count());
  if (k < s.posts.size()) mailbox::post(s.dev->command, s.posts[k]);
}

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
  dev().set_fw_path(folder_->write_file("fw.bin", pattern_image(600)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dev().command.store(0);
    PauseScript script{&dev(), &sim_, c.posts, {}, {}};
    pause_script = &script;
    device_timing.sleep = &scripted_pause;
    struct Stop {
      ch341_class* dev;
      bool in_update;
      int id_reads = 0;
    } stop{&dev(), c.stop_in_update};
    sim_.set_transfer_hook(
        [](void* p, const uint8_t* sent, uint32_t length) {
          auto* x = static_cast<Stop*>(p);
          if (x->in_update && length == 260 && sent[0] == 0x02) mailbox::post(x->dev->command, mailbox::kStop);
          // A loop that never pauses never takes the script's posts: end it anyway.
          if (sent[0] == 0x9F && ++x->id_reads > 20) mailbox::post(x->dev->command, mailbox::kStop);
        },
        &stop);
    sim_.clear_calls();
    ch341_worker(dev());
    sim_.set_transfer_hook(nullptr, nullptr);

    EXPECT_EQ(dev().command.load(), 255);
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
    EXPECT_EQ(dev().success.load(), 1);
    pause_script = nullptr;
  }
}

// The program's own entry: the one record, created in the working folder.
TEST_F(DeviceWorker, ThreadProcRunsOnTheGlobalRecord) {
  create_ch341();
  ASSERT_NE(ch341, nullptr);
  EXPECT_EQ(ch341->dll, dev().dll);  // the same library, loaded once per process
  std::thread worker(ch341ThreadProc);
  wait_for([] { return ch341->flash_connected.load() == 1; });
  mailbox::post(ch341->command, 255);
  worker.join();
  ch341.reset();
}

}  // namespace
}  // namespace devtest
