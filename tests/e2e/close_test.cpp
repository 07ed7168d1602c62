// Closing the program while an update runs: the whole program in-process with the
// virtual programmer, closed from inside the update (by the window's close button
// or by SIGTERM) once the erase has begun. The window is gone before the update
// ends, so the program itself must still log the job and tell its outcome.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "frame.h"
#include "program_driver.h"
#include "stop_signal.h"
#include "temp_folder.h"
#include "vtxsim_client.h"

namespace {

namespace fs = std::filesystem;
using e2e::Program;
using ::testing::HasSubstr;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
  return names;
}

enum class CloseBy { window, sigterm };
void PrintTo(CloseBy way, std::ostream* out) { *out << (way == CloseBy::window ? "close button" : "SIGTERM"); }

// Until the close handler has posted the stop to the device worker.
void wait_for_stop_posted(app::Frame& frame) {
  const auto deadline = std::chrono::steady_clock::now() + e2e::kPatience;
  while (!frame.workers().device.stop_posted()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no stop came";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Steers the device worker from inside its transfers: closes the program at the
// first erase of an update, or holds the worker in its next transfer until let go.
class TransferHook {
 public:
  enum class Arm { nothing, close_at_erase, hold };

  void arm(Arm what) { arm_.store(what); }

  // Runs on the device worker's thread.
  static void on_transfer(void* context, const uint8_t* sent, uint32_t length) {
    static_cast<TransferHook*>(context)->transfer(sent, length);
  }

  void wait_until_held() {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, e2e::kPatience, [this] { return held_; })) << "the worker never came";
  }
  void let_go() {
    const std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }

  std::function<void()> close;  // set before the program starts
  app::Frame* frame = nullptr;   // likewise

 private:
  void transfer(const uint8_t* sent, uint32_t length) {
    Arm armed = arm_.load();
    if (armed == Arm::hold && arm_.compare_exchange_strong(armed, Arm::nothing)) {
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return let_go_; });
      return;
    }
    const bool erase = length > 0 && (sent[0] == 0x20 || sent[0] == 0xD8);
    if (armed != Arm::close_at_erase || !erase || !arm_.compare_exchange_strong(armed, Arm::nothing)) return;
    close();
    // The update goes on once the stop is posted, as it does when a close comes
    // between two of its transfers.
    wait_for_stop_posted(*frame);
  }

  std::atomic<Arm> arm_{Arm::nothing};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool let_go_ = false;
};

// A working folder with the virtual programmer, a cached catalogue of one target
// and a local firmware file; the program runs on its own thread.
class CloseDuringUpdate : public ::testing::TestWithParam<CloseBy> {
 protected:
  CloseDuringUpdate() {
    fs::create_directories("dll");
    fs::copy_file(VTXSIM_LIBRARY, "dll/CH341DLL.DLL");
    write_file("Data/Github/releases.json",
               R"([{"tag_name": "v2.1.0", "assets": [{"browser_download_url": )"
               R"("https://127.0.0.1:9/releases/download/v2.1.0/tavrin_alpha.zip"}]}])");
    write_file("Data/Github/common",
               "/* define VTX ID start */\n#if defined TAVRIN_ALPHA\n#define VTX_ID 0x2a\n#endif\n"
               "/* define VTX ID end */\n");
    std::mt19937 random(11);
    for (char& byte : image_) byte = static_cast<char>(random() & 0xff);
    write_file("fw.bin", image_);
  }
  ~CloseDuringUpdate() override {
    hook_.let_go();
    program_.join();
    chip_.set_transfer_hook(nullptr, nullptr);
  }

  void start(CloseBy close_by) {
    frame_.emplace(catalogue::FetchSettings{});
    ASSERT_TRUE(chip_.bind(frame_->adapter().library()));
    chip_.set_transfer_hook(&TransferHook::on_transfer, &hook_);
    hook_.frame = &*frame_;
    if (close_by == CloseBy::sigterm) {
      hook_.close = [] { ::kill(::getpid(), SIGTERM); };
    } else {
      hook_.close = [this] {
        QMetaObject::invokeMethod(program_.application(), [this] { program_.face().window().close(); },
                                  Qt::QueuedConnection);
      };
    }
    program_.start(*frame_, told_, stop_fd_);
  }

  // Picks the cached target and the local file, as a user does before an update.
  void choose_target_and_file() {
    program_.wait_until([this] { return program_.widgets().version_list->findText("v2.1.0") >= 0; },
                        "the cached catalogue");
    program_.choose(&e2e::Widgets::version_list, "v2.1.0");
    program_.choose(&e2e::Widgets::target_list, "tavrin_alpha");
    program_.set_file_dialog([] { return std::optional<std::string>("fw.bin"); });
    program_.press(&e2e::Widgets::load_local, "Load Firmawre(Local)");
    program_.wait_until([this] { return program_.widgets().fw->text() == "FW:Local"; }, "FW:Local");
  }

  std::string chip_image() {
    std::string flash(image_.size(), '\0');
    chip_.read_flash(0, reinterpret_cast<uint8_t*>(flash.data()), static_cast<uint32_t>(flash.size()));
    return flash;
  }
  int chip_id() {
    uint8_t id = 0;
    chip_.read_flash(0x010000, &id, 1);
    return id;
  }

  std::vector<std::string> update_log_lines() {
    std::vector<std::string> updates;
    for (const std::string& line : lines_of(file_bytes("Data/log.txt"))) {
      if (line.find(" Update ") != std::string::npos) updates.push_back(line);
    }
    return updates;
  }

  test_support::WorkingFolder folder_;
  // Signals are caught before any thread starts, as the program's entry does; the
  // UI thread watches for them once its application exists.
  int stop_fd_ = GetParam() == CloseBy::sigterm ? catch_stop_signals() : -1;
  // Made once the working folder holds the virtual programmer, which it loads.
  std::optional<app::Frame> frame_;
  Program program_;
  vtxsim::Control chip_;
  TransferHook hook_;
  std::string image_ = std::string(3000, '\0');
  std::ostringstream told_;
};

TEST_P(CloseDuringUpdate, TheUpdateEndsThenItsLogLineAndOutcomeWithTheBackupFollow) {
  start(GetParam());
  choose_target_and_file();
  hook_.arm(TransferHook::Arm::close_at_erase);
  program_.press(&e2e::Widgets::update, "Update");
  EXPECT_EQ(program_.join(), 0);

  EXPECT_EQ(chip_image(), image_);
  EXPECT_EQ(chip_id(), 0x2a);
  const std::vector<std::string> backups = files_in("Data/Backup");
  ASSERT_EQ(backups.size(), 1u);
  const std::string backup = backups.front();

  const std::vector<std::string> logged = update_log_lines();
  ASSERT_EQ(logged.size(), 1u) << file_bytes("Data/log.txt");
  EXPECT_THAT(logged.front(), HasSubstr(" Update success; JEDEC id 0xEF4014; target id 0x2A; firmware fw.bin"));
  EXPECT_THAT(logged.front(), HasSubstr("; backup " + backup));
  EXPECT_EQ(told_.str(),
            "Closed while an update ran: the program waited for the update's end.\n"
            "Update success\n"
            "Backup: ./Data/Backup/" + backup + "\n");
}

// A close that comes after Update was pressed but before the worker took the job:
// the job never runs, and the previous update's results are not told as its own.
TEST_P(CloseDuringUpdate, AnUpdateTheWorkerNeverTookIsToldAsNotStarted) {
  start(GetParam());
  choose_target_and_file();
  program_.press(&e2e::Widgets::update, "Update");
  EXPECT_EQ(e2e::box_lines(program_.next_message()).first, "Update success");

  hook_.arm(TransferHook::Arm::hold);
  hook_.wait_until_held();
  program_.press(&e2e::Widgets::update, "Update");
  hook_.close();
  wait_for_stop_posted(*frame_);
  hook_.let_go();
  EXPECT_EQ(program_.join(), 0);

  EXPECT_EQ(files_in("Data/Backup").size(), 1u);
  EXPECT_EQ(update_log_lines().size(), 1u) << file_bytes("Data/log.txt");
  EXPECT_EQ(told_.str(), "Update not started: the program closed first; the transmitter's flash is untouched.\n");
}

std::string close_name(const ::testing::TestParamInfo<CloseBy>& way) {
  return way.param == CloseBy::window ? "CloseButton" : "Sigterm";
}

INSTANTIATE_TEST_SUITE_P(ByWindowAndSignal, CloseDuringUpdate, ::testing::Values(CloseBy::window, CloseBy::sigterm),
                         close_name);

}  // namespace
