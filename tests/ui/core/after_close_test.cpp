// A close during an update: the window is gone before the update ends, so the
// program tells the end itself once the threads have ended, and logs it.
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "after_close.h"
#include "logic_fixture.h"

namespace {

namespace fs = std::filesystem;
using device::UpdateEnd;
using ui_test::Control;
using ui_test::Logic;

std::string read_log() {
  std::ifstream in("Data/log.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AfterClose : public Logic {
 protected:
  void SetUp() override {
    Logic::SetUp();
    prepare();
  }

  // A window with a target chosen and a firmware loaded, ready for an update.
  void prepare() {
    build_attached();
    status().jedec_id.store(0xEF4014);
    pick(Control::target_list, 2);  // beta: 0x51
    std::ofstream("fw.bin") << std::string(1234, 'x');
    load_local("fw.bin");
    // The load's own line is not what these tests look at.
    std::filesystem::remove("Data/log.txt");
  }

  // The device worker's part when the close comes while it runs the update: the
  // stop arrives inside the job, which still runs to its end.
  void close_during_the_update(const ui_test::DeviceResult& result) {
    const bool more = device().serve([&](device::DeviceJob, const ui_test::DeviceRequest&) {
      logic().on_close();
      return result;
    });
    EXPECT_FALSE(more) << "the worker goes on after a stop";
  }

  std::string told() {
    std::ostringstream out;
    ui::report_update_after_close(device(), status(), out);
    return out.str();
  }
};

TEST_F(AfterClose, AnUpdateThatEndedAfterTheCloseIsLoggedAndTold) {
  struct Case {
    const char* what;
    ui_test::DeviceResult result;
    const char* told;
    const char* logged;
  };
  const Case cases[] = {
      {"success", ui_test::update_ended(UpdateEnd::success, 0, "./Data/Backup/vtx-2026-12-16-174501-id51.bin"),
       "Closed while an update ran: the program waited for the update's end.\nUpdate success\n"
       "Backup: ./Data/Backup/vtx-2026-12-16-174501-id51.bin\n",
       "Update success; JEDEC id 0xEF4014; target id 0x51; firmware fw.bin (1234 bytes); "
       "backup vtx-2026-12-16-174501-id51.bin"},
      {"failure before the backup", ui_test::update_ended(UpdateEnd::clip_check_failed),
       "Closed while an update ran: the program waited for the update's end.\n"
       "Update failed: Clip check failed: check the clip on the chip\nNo backup was kept.\n",
       "Update failed: Clip check failed: check the clip on the chip; JEDEC id 0xEF4014; target id 0x51; "
       "firmware fw.bin (1234 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("Data");
    prepare();
    logic().on_update();
    close_during_the_update(c.result);
    EXPECT_EQ(view_.quits, 1);
    EXPECT_EQ(told(), c.told);
    EXPECT_NE(read_log().find(c.logged), std::string::npos) << read_log();
    // Told once.
    EXPECT_EQ(told(), "");
  }
}

// A stop that the worker saw before the job: the flash was never touched.
TEST_F(AfterClose, AnUpdateTheWorkerNeverTookIsToldAsNotStarted) {
  logic().on_update();
  logic().on_close();
  bool ran = false;
  EXPECT_FALSE(device().serve([&](device::DeviceJob, const ui_test::DeviceRequest&) {
    ran = true;
    return ui_test::DeviceResult{};
  }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(told(), "Update not started: the program closed first; the transmitter's flash is untouched.\n");
  EXPECT_EQ(read_log(), "");
}

// Nothing to tell: no update, another job, or an update whose end the window showed.
TEST_F(AfterClose, NothingElseIsTold) {
  struct Case {
    const char* what;
    std::function<void()> before_the_close;
  };
  const Case cases[] = {
      {"no job", [] {}},
      {"an auto-detect ran", [this] { logic().on_auto_detect(); }},
      {"the update's end was seen",
       [this] {
         logic().on_update();
         end_device(ui_test::update_ended(UpdateEnd::success));
         tick();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build_attached();
    c.before_the_close();
    const std::string log = read_log();
    logic().on_close();
    device().serve([](device::DeviceJob, const ui_test::DeviceRequest&) { return ui_test::DeviceResult{}; });
    EXPECT_EQ(told(), "");
    EXPECT_EQ(read_log(), log);
  }
}

}  // namespace
