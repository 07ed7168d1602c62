// The step of a running update, as the window reads it from the device status.
#include <functional>

#include "sim_fixture.h"

namespace devtest {
namespace {

// Each step the status showed while the chip was spoken to, once per run of it.
class JobPhases : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    connect();
    sim_.set_transfer_hook(
        [](void* self, const uint8_t*, uint32_t) {
          auto* test = static_cast<JobPhases*>(self);
          const JobPhase now = test->status_.phase.load();
          if (test->seen_.empty() || test->seen_.back() != now) test->seen_.push_back(now);
        },
        this);
  }

  std::vector<JobPhase> seen_;
};

TEST_F(JobPhases, AnUpdateGoesThroughItsStepsInOrderAndEndsIdle) {
  update(pattern_image(1000), 0x10);
  ASSERT_TRUE(result_.succeeded());
  // The status register is read in the backup's step, before the erase.
  const std::vector<JobPhase> expected = {JobPhase::idle,  JobPhase::clip_check, JobPhase::backup,
                                          JobPhase::erase, JobPhase::write,      JobPhase::verify};
  EXPECT_EQ(seen_, expected);
  EXPECT_EQ(status_.phase.load(), JobPhase::idle);
}

// A job that ends early leaves no step behind for the window to show.
TEST_F(JobPhases, AnUpdateThatEndsEarlyIsIdleAfterwards) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::size_t image_size;
  };
  timing_.busy_bound = milliseconds(5);
  const Case cases[] = {
      {"image too large", [] {}, 65537},
      {"chip stuck busy", [this] { sim_.set_stuck_busy(1); }, 1000},
      {"a byte reads back wrong", [this] { sim_.set_read_fault(0x20, 0x01); }, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    status_.phase.store(JobPhase::verify);
    c.fault();
    update(pattern_image(c.image_size), 0x10);
    EXPECT_FALSE(result_.succeeded());
    EXPECT_EQ(status_.phase.load(), JobPhase::idle);
    sim_.set_stuck_busy(0);
    sim_.set_read_fault(0x20, 0);
  }
}

}  // namespace
}  // namespace devtest
