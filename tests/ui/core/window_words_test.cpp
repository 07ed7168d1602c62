// What the window tells while and after it works: the bar's words and when they go,
// the second line of a success, and a line in the job log for every load.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "logic_fixture.h"

namespace {

namespace fs = std::filesystem;
using device::UpdateEnd;
using device::JobPhase;
using ui_test::Control;
using ui_test::Logic;

std::vector<std::string> log_lines() {
  std::ifstream in("Data/log.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class WindowWords : public Logic {
 protected:
  // A local firmware loaded with a version and a target chosen, and its update
  // posted.
  void update_running() {
    build_attached();
    pick(Control::version_list, 1);
    pick(Control::target_list, 1);
    std::ofstream("fw.bin") << std::string(300, 'x');
    load_local("fw.bin");
    logic().on_update();
    tick();
  }

  // The update's worker is at `phase` with the bar at `percent`.
  void worker_at(JobPhase phase, double percent) {
    status().phase.store(phase);
    status().percent.store(percent);
    tick();
  }
};

TEST_F(WindowWords, TheBarNamesTheStepOfARunningUpdate) {
  struct Case {
    JobPhase phase;
    double percent;
    const char* text;
  };
  const Case cases[] = {
      {JobPhase::idle, 0.0, ""},
      {JobPhase::clip_check, 0.0, "Clip check"},
      {JobPhase::backup, 0.0, "Backup"},
      {JobPhase::erase, 0.0, "Erasing"},
      {JobPhase::write, 1.0, "Writing 1%"},
      {JobPhase::write, 42.9, "Writing 42%"},
      {JobPhase::verify, 87.5, "Verifying 87%"},
      // The worker's last page can take the bar past 100, which shows full.
      {JobPhase::verify, 100.5, "Verifying 100%"},
  };
  update_running();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    worker_at(c.phase, c.percent);
    EXPECT_EQ(view_.bar_text, c.text);
    EXPECT_EQ(view_.bar, c.percent);
  }
}

// The end fills the bar and says which end it was; the words stay until the user
// changes what the next update would write.
TEST_F(WindowWords, TheBarSaysHowTheUpdateEnded) {
  const std::pair<UpdateEnd, const char*> cases[] = {{UpdateEnd::success, "Update success"},
                                                     {UpdateEnd::clip_check_failed, "Update failed"}};
  for (const auto& [end, text] : cases) {
    SCOPED_TRACE(text);
    update_running();
    worker_at(JobPhase::write, 30.0);
    end_device(ui_test::update_ended(end));
    tick();
    EXPECT_EQ(view_.bar, 100.0);
    EXPECT_EQ(view_.bar_text, text);
    tick();
    EXPECT_EQ(view_.bar_text, text);
  }
}

TEST_F(WindowWords, TheBarEmptiesWhenTheVersionTargetOrFirmwareChanges) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"version", [this] { pick(Control::version_list, 2); }},
      {"target", [this] { pick(Control::target_list, 2); }},
      {"local firmware", [this] { load_local("fw.bin"); }},
      {"online firmware",
       [this] {
         logic().on_load_online();
         end_download(ui_test::firmware_loaded("./Data/Temp/alpha.bin", 300));
         tick();
       }},
      {"firmware reset by an auto-detect", [this] { logic().on_auto_detect(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    update_running();
    end_device(ui_test::update_ended(UpdateEnd::success));
    tick();
    ASSERT_EQ(view_.bar_text, "Update success");
    c.change();
    EXPECT_EQ(view_.bar, 0.0);
    EXPECT_EQ(view_.bar_text, "");
  }
}

// Posting an update leaves the bar as it is: the worker's first percent moves it.
TEST_F(WindowWords, PostingAnUpdateKeepsTheBar) {
  update_running();
  end_device(ui_test::update_ended(UpdateEnd::clip_check_failed));
  tick();
  logic().on_update();
  EXPECT_EQ(view_.bar, 100.0);
  EXPECT_EQ(view_.bar_text, "Update failed");
}

// A success names what was written and where the old contents went.
TEST_F(WindowWords, ASuccessSaysWhatItDid) {
  constexpr char kBackup[] = "./Data/Backup/vtx-2026-12-16-174501-id51.bin";
  struct Case {
    const char* what;
    std::function<void()> load;
    const char* box;
  };
  const Case cases[] = {
      {"a local file", [this] { load_local("fw.bin"); },
       "Update success\nfw.bin written; backup vtx-2026-12-16-174501-id51.bin"},
      {"an online firmware",
       [this] {
         pick(Control::version_list, 2);
         pick(Control::target_list, 2);  // gamma
         logic().on_load_online();
         end_download(ui_test::firmware_loaded("./Data/Temp/gamma.bin", 300));
         tick();
       },
       "Update success\nv2 gamma written; backup vtx-2026-12-16-174501-id51.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build_attached();
    pick(Control::target_list, 1);
    std::ofstream("fw.bin") << std::string(300, 'x');
    c.load();
    view_.boxes.clear();
    logic().on_update();
    // A later load does not rename what the running update writes.
    std::ofstream("other.bin") << "x";
    load_local("other.bin");
    end_device(ui_test::update_ended(UpdateEnd::success, 0, kBackup));
    tick();
    EXPECT_EQ(view_.boxes, std::vector<std::string>{c.box});
  }
}

TEST_F(WindowWords, AnOnlineLoadNamesTheImageAndItsSize) {
  build_attached();
  pick(Control::version_list, 1);
  pick(Control::target_list, 1);
  logic().on_load_online();
  end_download(ui_test::firmware_loaded("./Data/Temp/sub/alpha-1.2.bin", 40000));
  tick();
  EXPECT_EQ(view_.boxes, std::vector<std::string>{"Load firmware(online) success\nalpha-1.2.bin, 40000 bytes"});
}

// Every local load the user went through with is a line in the log; a cancelled
// dialog is none.
TEST_F(WindowWords, EveryLocalLoadIsLogged) {
  build_attached();
  pick(Control::target_list, 1);
  std::ofstream("fw.bin") << std::string(300, 'x');
  std::ofstream("big.bin") << std::string(65537, 'x');
  load_local("fw.bin");
  load_local("big.bin");
  load_local("missing.bin");
  view_.file_choice.reset();
  logic().on_load_local();
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Load firmware(local) success; firmware fw.bin (300 bytes)"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("Load firmware(local) failed: The file is 65537 bytes; at most 65536 fit"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("Load firmware(local) failed: Not a file that can be read"), std::string::npos) << lines[2];
}

// An auto-detect whose read failed says so, whatever the id it kept selects.
TEST_F(WindowWords, AnAutoDetectThatReadNothingSaysSo) {
  build_attached();
  pick(Control::target_list, 1);  // alpha: 0x10
  logic().on_auto_detect();
  end_device(ui_test::id_read(std::nullopt));
  tick();
  EXPECT_EQ(view_.boxes, std::vector<std::string>{"Auto detect failed\nThe target id could not be read"});
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Auto detect failed: The target id could not be read"), std::string::npos) << lines[0];
}

TEST_F(WindowWords, AnAutoDetectThatMatchesOpensNoBox) {
  build_attached();
  logic().on_auto_detect();
  end_device(ui_test::id_read(0x51));
  tick();
  EXPECT_TRUE(view_.boxes.empty());
  EXPECT_EQ(selection().target_name, "beta");
}

// An online load starts from an empty Data/Temp, unless a job may still use what
// is there.
TEST_F(WindowWords, AnOnlineLoadClearsWhatAnEarlierOneUnpacked) {
  struct Case {
    const char* what;
    std::function<void()> busy;
    bool cleared;
  };
  const Case cases[] = {
      {"both workers idle", [] {}, true},
      {"an update still to read its image", [this] { post_device(device::DeviceJob::update); }, false},
      {"a refresh staging its documents", [this] { post_download(catalogue::DownloadJob::refresh); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("Data");
    fs::remove_all("outside");
    build_attached();
    fs::create_directories("Data/Temp/sub");
    fs::create_directories("outside");
    std::ofstream("outside/keep.bin") << "x";
    std::ofstream("Data/Temp/alpha.bin") << "x";
    std::ofstream("Data/Temp/sub/beta.bin") << "x";
    std::ofstream("Data/Temp/fw.zip") << "x";
#ifndef _WIN32  // wine makes no symbolic links; the link case is the POSIX one
    fs::create_directory_symlink(fs::absolute("outside"), "Data/Temp/link");
#endif
    pick(Control::version_list, 1);
    pick(Control::target_list, 1);
    c.busy();
    logic().on_load_online();
    EXPECT_TRUE(fs::is_directory("Data/Temp"));
    EXPECT_EQ(fs::is_empty("Data/Temp"), c.cleared);
    EXPECT_TRUE(fs::exists("outside/keep.bin"));
  }
}

}  // namespace
