// The control handlers: what each records and posts, and that a press for a busy
// mailbox is ignored.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "logic_fixture.h"

namespace {

namespace fs = std::filesystem;
using ui_test::Colour;
using ui_test::Control;
using ui_test::Logic;

// Every test starts with a freshly built window; the loops that need a clean one for each case
// call build_attached again.
class Handlers : public Logic {
 protected:
  void SetUp() override {
    Logic::SetUp();
    build_attached();
  }
  // Puts the label at "FW:Local", so that a handler which resets it can be told from one which
  // leaves it alone. The file holds a single byte, far below the size limit.
  void set_fw_loaded() {
    std::ofstream("loaded.bin") << "x";
    load_local("loaded.bin");
    ASSERT_EQ(fw_text(), "FW:Local");
  }
  const std::vector<std::string>& targets() const { return view_.lists.at(Control::target_list); }
};

TEST_F(Handlers, VersionChoiceShowsItsTargetsAndClearsTheTarget) {
  // The cases run from version 2 down to 0, so the last one goes back to "no version". That choice
  // has a target list of its own, not an empty one.
  struct Case { int position; std::vector<std::string> targets; const char* name; };
  const Case cases[] = {
      {2, {"Choose a VTX", "beta", "gamma", "beta", "orphan"}, "v2"},
      {1, {"Choose a VTX", "alpha", "beta"}, "v1"},
      {0, {"Choose a VTX", "alpha", "beta", "gamma", "nolink"}, "Choose a Version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    pick(Control::target_list, 1);
    // Position 1 is looked up in the list the previous case left, so the id differs between
    // passes: alpha's in the first, beta's in the second. It is kept here to show that the version
    // change does not touch it.
    const int id = logic().target_id();
    set_fw_loaded();
    pick(Control::version_list, c.position);
    EXPECT_EQ(selection().version, c.position);
    EXPECT_EQ(selection().version_name, c.name);
    EXPECT_EQ(targets(), c.targets);
    // The view's position and the logic's own selection are separate records. They have to agree,
    // or the window would show one target and act on another.
    EXPECT_EQ(view_.shown.at(Control::target_list), 0);
    EXPECT_EQ(selection().target, 0);
    EXPECT_EQ(fw_text(), "FW:");
    EXPECT_EQ(fw_colour(), Colour::grey);
    // The id to write waits for the next target choice.
    EXPECT_EQ(logic().target_id(), id);
  }
}

TEST_F(Handlers, VersionWithoutATargetListShowsThePlaceholder) {
  // The sample is copied before its last target list is dropped. Version 2 then still has its
  // place in the version list but no targets behind it, and choosing it must cope with that.
  auto short_catalogue = std::make_shared<catalogue::Catalogue>(*ui_test::sample_catalogue());
  short_catalogue->targets.pop_back();
  store().publish(short_catalogue);
  pick(Control::version_list, 2);
  EXPECT_EQ(targets(), std::vector<std::string>{"Choose a VTX"});
}

TEST_F(Handlers, TargetChoiceSetsTheIdWhenTheTableHasOne) {
  struct Case { int version, position; const char* name; int target_id; };
  // The order matters: the 0x51 expected for orphan and for the placeholder is left over from the
  // beta case before them.
  const Case cases[] = {
      {0, 1, "alpha", 0x10},
      {0, 3, "gamma", 0x22},
      {2, 3, "beta", 0x51},
      {2, 4, "orphan", 0x51},  // no id: the earlier one stays
      {2, 0, "Choose a VTX", 0x51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (selection().version != c.version) pick(Control::version_list, c.version);
    set_fw_loaded();
    pick(Control::target_list, c.position);
    EXPECT_EQ(selection().target, c.position);
    EXPECT_EQ(selection().target_name, c.name);
    EXPECT_EQ(logic().target_id(), c.target_id);
    EXPECT_EQ(fw_text(), "FW:");
  }
  // The last case chose the placeholder, so no target is selected, and the tick, which sets what
  // is enabled, must switch both loads off.
  tick();
  EXPECT_FALSE(view_.enabled.at(Control::load_local));
  EXPECT_FALSE(view_.enabled.at(Control::load_online));
}

// An id beyond the int range is written as no id, never wrapped onto another one.
TEST_F(Handlers, AnIdOutsideTheIntRangeStaysOutsideTheByteRange) {
  // Cut to 32 bits, 0x100000051 would become 0x51, the id of beta, and a wrong but plausible byte
  // would be written. Expected instead is the nearest int limit. The lower one is spelled as a
  // subtraction because 2147483648 itself does not fit an int.
  const std::pair<long long, int> cases[] = {
      {0x1'0000'0051LL, 2147483647}, {-0x1'0000'0051LL, -2147483647 - 1}, {0x51, 0x51}};
  for (const auto& [id, written] : cases) {
    auto catalogue = std::make_shared<catalogue::Catalogue>(*ui_test::sample_catalogue());
    catalogue->target_ids.insert_or_assign("alpha", id);
    build_attached(catalogue);
    pick(Control::target_list, 1);
    EXPECT_EQ(logic().target_id(), written) << id;
  }
}

TEST_F(Handlers, RefreshPostsAndClearsTheSelection) {
  pick(Control::version_list, 1);
  pick(Control::target_list, 1);
  set_fw_loaded();
  logic().on_refresh();
  EXPECT_EQ(downloads().pending(), catalogue::DownloadJob::refresh);
  EXPECT_EQ(selection().version, 0);
  EXPECT_EQ(selection().target, 0);
  // Unlike a version or target choice, a refresh keeps the loaded firmware's label.
  EXPECT_EQ(fw_text(), "FW:Local");
  // Three items are the placeholder, alpha and beta, the list of version 1. The press resets the
  // selection but does not refill the list; "no version" would have five.
  EXPECT_EQ(targets().size(), 3u);
  end_download(ui_test::refresh_succeeded());
  EXPECT_EQ(served_download(), catalogue::DownloadJob::refresh);
}

TEST_F(Handlers, AutoDetectPostsAndResetsTheFwLabel) {
  set_fw_loaded();
  logic().on_auto_detect();
  EXPECT_EQ(device().pending(), device::DeviceJob::auto_detect);
  // Checked before the worker has run: the label is reset by the press itself, not by the result.
  EXPECT_EQ(fw_text(), "FW:");
  end_device(ui_test::id_read(1));
  EXPECT_EQ(served_device(), device::DeviceJob::auto_detect);
}

TEST_F(Handlers, UpdatePostsThePathAndTheIdAndLeavesTheWindow) {
  // With no version chosen, position 3 is gamma, whose id 0x22 is expected in the request below.
  pick(Control::target_list, 3);
  set_fw_loaded();
  // A value the test puts in by hand: if the press touched the bar, it would no longer read 100.
  view_.bar = 100.0;
  logic().on_update();
  EXPECT_EQ(device().pending(), device::DeviceJob::update);
  EXPECT_EQ(fw_text(), "FW:Local");
  EXPECT_EQ(view_.bar, 100.0);
  const auto request = end_device(ui_test::update_ended(device::UpdateEnd::success));
  ASSERT_TRUE(request);
  EXPECT_EQ(served_device(), device::DeviceJob::update);
  EXPECT_EQ(request->firmware_path, "loaded.bin");
  EXPECT_EQ(request->target_id, 0x22);
}

TEST_F(Handlers, OnlineLoadPostsTheChosenArchive) {
  pick(Control::version_list, 2);
  pick(Control::target_list, 2);
  set_fw_loaded();
  logic().on_load_online();
  EXPECT_EQ(downloads().pending(), catalogue::DownloadJob::load_firmware);
  // The press drops the earlier local file's label at once, so the window does not show it as
  // loaded while the download is under way.
  EXPECT_EQ(fw_text(), "FW:");
  const auto request = end_download(ui_test::refresh_succeeded());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->archive_url, "https://example.invalid/v2/gamma.zip");
  EXPECT_EQ(served_download(), catalogue::DownloadJob::load_firmware);
}

TEST_F(Handlers, OnlineLoadPostsNothingWithoutAChoiceOrALink) {
  struct Case { const char* what; int version, target; };
  // Position 1 without a version is alpha, and position 4 under version 2 is orphan, which has no
  // link. In each case the label stays, because a press that posts nothing must change nothing.
  const Case cases[] = {
      {"no version", 0, 1},
      {"no target", 2, 0},
      {"no link for the target", 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pick(Control::version_list, c.version);
    pick(Control::target_list, c.target);
    set_fw_loaded();
    logic().on_load_online();
    EXPECT_FALSE(downloads().pending());
    EXPECT_EQ(fw_text(), "FW:Local");
  }
}

// A second press before the next tick must not replace the archive the worker reads.
TEST_F(Handlers, OnlineLoadPressedAgainWhileItsDownloadIsPendingPostsNothing) {
  pick(Control::version_list, 1);
  pick(Control::target_list, 1);
  logic().on_load_online();
  // The selection moves from alpha to beta while alpha's job waits. The request taken below must
  // still hold alpha's address, so it was fixed at the first press.
  pick(Control::target_list, 2);
  logic().on_load_online();
  EXPECT_EQ(downloads().pending(), catalogue::DownloadJob::load_firmware);
  const auto request = end_download(ui_test::refresh_succeeded());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->archive_url, "https://example.invalid/v1/alpha.zip");
}

// Up to 64 KiB, and a backup up to the whole area the update erases, which it
// restores; only regular files, and a FIFO never holds the window.
TEST_F(Handlers, LocalLoadAcceptsUpTo64KiBOrABackup) {
  // `box`: what a refused file says; a load taken or cancelled opens none.
  struct Case { const char* what; std::optional<std::string> chosen; long long size; bool accepted; const char* box; };
  constexpr char kUnreadable[] = "Load firmware(local) failed\nNot a file that can be read";
  // A size of 0 or more writes a file of that length; -1 creates nothing, -2 a folder and -3 a
  // FIFO. The name decides the limit: 65536 bytes in general, 69632 (65536 + 4096) for a backup's
  // exact name. The " (copy)" in a renamed backup is enough to bring the lower limit back.
  const Case cases[] = {
      {"65,536 bytes", "exact.bin", 65536, true, ""},
      {"empty file", "empty.bin", 0, true, ""},
      {"65,537 bytes", "large.bin", 65537, false,
       "Load firmware(local) failed\nThe file is 65537 bytes; at most 65536 fit"},
      {"a backup of 65,537 bytes", "vtx-2026-12-16-174501-id51.bin", 65537, true, ""},
      {"a backup of the whole erased area", "vtx-2026-12-16-174501-id51-2.bin", 69632, true, ""},
      {"a backup a byte longer", "vtx-2026-12-16-174501-id51-3.bin", 69633, false,
       "Load firmware(local) failed\nThe file is 69633 bytes; at most 69632 fit"},
      {"a renamed backup", "vtx-2026-12-16-174501-id51 (copy).bin", 69632, false,
       "Load firmware(local) failed\nThe file is 69632 bytes; at most 65536 fit"},
      {"cancelled", std::nullopt, -1, false, ""},
      {"missing file", "missing.bin", -1, false, kUnreadable},
      {"a folder", "folder", -2, false, kUnreadable},
#ifndef _WIN32  // Windows has no FIFOs at paths in a folder
      {"a FIFO", "fifo.bin", -3, false, kUnreadable},
#endif
      {"an empty path", "", -1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.size >= 0) std::ofstream(*c.chosen, std::ios::binary) << std::string(static_cast<std::size_t>(c.size), 'x');
    if (c.size == -2) fs::create_directory(*c.chosen);
#ifndef _WIN32
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. A
    // handler that opened the path before checking its kind would hang this test.
    if (c.size == -3) {
      ASSERT_EQ(::mkfifo(c.chosen->c_str(), 0600), 0);
    }
#endif
    std::ofstream("earlier.bin") << "x";
    // A good load first, so that a refusal has something to undo. The boxes are then cleared,
    // leaving only what the load under test opens.
    load_local("earlier.bin");
    view_.boxes.clear();
    const int dialogs = view_.dialogs;
    view_.file_choice = c.chosen;
    logic().on_load_local();
    EXPECT_EQ(view_.dialogs, dialogs + 1);
    EXPECT_EQ(fw_text(), c.accepted ? "FW:Local" : "FW:");
    EXPECT_EQ(fw_colour(), c.accepted ? Colour::green : Colour::grey);
    // A refused or cancelled choice leaves the earlier path in place and resets only the label, so
    // the path alone does not tell whether a firmware counts as loaded.
    EXPECT_EQ(logic().firmware_path(), c.accepted ? *c.chosen : "earlier.bin");
    EXPECT_EQ(view_.boxes.empty() ? std::string() : view_.boxes.back(), c.box);
    EXPECT_LE(view_.boxes.size(), 1u);
    EXPECT_FALSE(device().pending());
  }
}

TEST_F(Handlers, CancellingTheDialogDisablesUpdateAtTheNextTick) {
  pick(Control::target_list, 1);
  set_fw_loaded();
  tick();
  EXPECT_TRUE(view_.enabled.at(Control::update));
  // An empty file_choice is the dialog's answer for "cancelled". The label is lost with it, and
  // Update goes off only at the tick that follows.
  view_.file_choice.reset();
  logic().on_load_local();
  tick();
  EXPECT_FALSE(view_.enabled.at(Control::update));
}

TEST_F(Handlers, RefreshAndAutoDetectInOneIntervalPostBoth) {
  logic().on_refresh();
  logic().on_auto_detect();
  EXPECT_EQ(downloads().pending(), catalogue::DownloadJob::refresh);
  EXPECT_EQ(device().pending(), device::DeviceJob::auto_detect);
  tick();
  end_download(ui_test::refresh_succeeded());
  end_device(ui_test::id_read(0x10));
  // Both results are waiting when this one tick comes, and it has to take up both. The id 0x10
  // then selects alpha, although the refresh had cleared the selection.
  tick();
  EXPECT_FALSE(downloads().pending());
  EXPECT_FALSE(device().pending());
  EXPECT_EQ(selection().target_name, "alpha");
}

// A press in the same interval as an earlier one of the same mailbox is ignored: the
// earlier job is still to run, or still to be reported. The earlier job runs with
// its own request and is reported.
TEST_F(Handlers, ASecondPressForABusyMailboxIsIgnored) {
  using Press = void (ui::WindowLogic::*)();
  using ui::WindowLogic;
  // `job` is the number of the first press's job in its own mailbox: 1 is auto_detect and 2 update
  // for the device, 1 is refresh and 2 load_firmware for the downloads.
  struct Case {
    const char* what;
    Press first;
    Press second;
    bool device_mailbox;
    int job;
    bool succeeds;       // the first job's outcome
    const char* report;  // and its box
  };
  const Case cases[] = {
      {"Update then Auto detect", &WindowLogic::on_update, &WindowLogic::on_auto_detect, true, 2, true,
       "Update success\nloaded.bin written"},
      // The stand-in worker's result holds no id: the read failed.
      {"Auto detect then Update", &WindowLogic::on_auto_detect, &WindowLogic::on_update, true, 1, true,
       "Auto detect failed\nThe target id could not be read"},
      {"Update then Update", &WindowLogic::on_update, &WindowLogic::on_update, true, 2, false, "Update failed"},
      {"online load then Refresh", &WindowLogic::on_load_online, &WindowLogic::on_refresh, false, 2, false,
       "Load firmware(online) failed"},
      {"Refresh then online load", &WindowLogic::on_refresh, &WindowLogic::on_load_online, false, 1, true,
       "Refresh success"},
      {"Refresh then Refresh", &WindowLogic::on_refresh, &WindowLogic::on_refresh, false, 1, false,
       "Refresh failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build_attached();
    pick(Control::version_list, 1);
    pick(Control::target_list, 2);
    set_fw_loaded();
    (logic().*c.first)();
    // Taken after the first press, which may itself change these: auto-detect resets the label and
    // a refresh clears the selection. Only what the second press changes on top of that would be
    // an error.
    const std::string fw = fw_text();
    const ui::Selection chosen = selection();
    (logic().*c.second)();
    EXPECT_EQ(fw_text(), fw);
    EXPECT_EQ(selection().version, chosen.version);
    EXPECT_EQ(selection().target, chosen.target);
    // The other mailbox was left alone.
    EXPECT_FALSE(c.device_mailbox ? downloads().pending().has_value() : device().pending().has_value());
    // A tick while the first job is still waiting must neither report it nor drop it; its end is
    // delivered only afterwards.
    tick();
    if (c.device_mailbox) {
      const auto request = end_device(c.succeeds ? ui_test::update_ended(device::UpdateEnd::success)
                                                 : ui_test::update_ended(device::UpdateEnd::none));
      EXPECT_EQ(static_cast<int>(*served_device()), c.job);
      if (request && c.job == 2) {
        EXPECT_EQ(request->firmware_path, "loaded.bin");
      }
    } else {
      const auto request = end_download(c.succeeds ? ui_test::refresh_succeeded() : ui_test::fetch_ended({}));
      EXPECT_EQ(static_cast<int>(*served_download()), c.job);
      if (request && c.job == 2) {
        EXPECT_EQ(request->archive_url, "https://example.invalid/v1/beta.zip");
      }
    }
    tick();
    // Exactly one box, the first job's: a report for the ignored press would add a second.
    EXPECT_EQ(view_.boxes, c.report ? std::vector<std::string>{c.report} : std::vector<std::string>{});
  }
}

// The close asks both workers to stop, during a job too, and ends the face's loop.
// (The order of the two stops is watched from another thread in the Qt face's test.)
TEST_F(Handlers, CloseStopsBothWorkersAndEndsTheLoop) {
  // In the busy pass a job waits in each mailbox before the close, so the stop has to be accepted
  // beside it and then win over it.
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy);
    build_attached();
    if (busy) {
      post_device(device::DeviceJob::update);
      post_download(catalogue::DownloadJob::refresh);
    }
    logic().on_close();
    EXPECT_EQ(view_.quits, 1);
    EXPECT_TRUE(device().stop_posted());
    EXPECT_TRUE(downloads().stop_posted());
    // A worker asked to stop ends without running a job.
    bool ran = false;
    // serve returns false once a stop is posted, which ends the worker's loop. In the busy pass
    // the update posted earlier is dropped without being run.
    EXPECT_FALSE(device().serve([&](device::DeviceJob, const ui_test::DeviceRequest&) {
      ran = true;
      return ui_test::DeviceResult{};
    }));
    EXPECT_FALSE(ran);
  }
}

}  // namespace
