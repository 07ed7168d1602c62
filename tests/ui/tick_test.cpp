// The status tick: enabling, presence reset, each job's completion, and the tooltips.
#include <fstream>

#include "mailbox.h"
#include "ui_fixture.h"
#include "zip_fixture.h"

namespace {

namespace fs = std::filesystem;
using ui_fixture::Completion;
using ui_fixture::Window;
using zip_fixture::Entry;

// GoogleTest takes ownership of the environment and deletes it after the run. Registering at
// namespace scope means it is known before the tests start, so the QApplication exists before a
// test builds its first widget.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ui_fixture::QtEnvironment);

// One snapshot of which controls can be used. The two drop-downs share the field lists, and the
// field order is the order of the braced values in the tables below.
struct Enabled {
  bool lists, online, local, refresh, autodetect, update;
  bool operator==(const Enabled&) const = default;
};

// GoogleTest picks this up to print a failed comparison, so a mismatch names the control, with 1
// for enabled and 0 for disabled.
std::ostream& operator<<(std::ostream& out, const Enabled& e) {
  return out << "lists " << e.lists << " online " << e.online << " local " << e.local << " refresh "
             << e.refresh << " auto " << e.autodetect << " update " << e.update;
}

// Reads the global window, so one must be built first. The two drop-downs are expected to agree,
// which is why one field can stand for both; if they differ, the test fails here even when the
// returned value matches.
Enabled enabled() {
  const MyGUI& g = *my_gui;
  EXPECT_EQ(g.ver_combobox->isEnabled(), g.target_combobox->isEnabled());
  return {g.ver_combobox->isEnabled(), g.load_fw_online_btn->isEnabled(), g.load_fw_local_btn->isEnabled(),
          g.refresh_btn->isEnabled(), g.auto_btn->isEnabled(), g.update_btn->isEnabled()};
}

// Each row sets the whole input of a run by hand, makes one run and compares all six controls.
// Update stays off throughout, because no row loads a firmware.
TEST_F(Window, EnablingTable) {
  struct Case {
    const char* what;
    // The first two are command words, where 0 means idle. The last two are list positions, where
    // 0 is the placeholder, so "both chosen" needs both above 0. The online button needs both, the
    // local one only the target: version 0 with target 2 gives online off and local on.
    int download, device, dev, flash, ver, vtx;
    Enabled expected;
  };
  // Pending jobs are left running (command words not 0) so no completion interferes.
  const Case cases[] = {
      {"download pending", 1, 0, 1, 1, 1, 1, {false, false, false, false, false, false}},
      {"device pending", 0, 2, 1, 1, 1, 1, {false, false, false, false, false, false}},
      {"both pending", 2, 1, 1, 1, 1, 1, {false, false, false, false, false, false}},
      {"idle, present, both chosen", 0, 0, 1, 1, 1, 1, {true, true, true, true, true, false}},
      {"idle, present, target only", 0, 0, 1, 1, 0, 2, {true, false, true, true, true, false}},
      {"idle, present, version only", 0, 0, 1, 1, 2, 0, {true, false, false, true, true, false}},
      {"idle, present, nothing chosen", 0, 0, 1, 1, 0, 0, {true, false, false, true, true, false}},
      {"idle, flash absent, both chosen", 0, 0, 1, 0, 1, 1, {false, true, true, false, false, false}},
      {"idle, adapter absent, both chosen", 0, 0, 0, 0, 1, 1, {false, true, true, false, false, false}},
  };
  for (const Case& c : cases) {
    // Names the row in each failure reported within this pass, since the line number is the same
    // for all rows.
    SCOPED_TRACE(c.what);
    // The two runs in here end with a list reload, so the selection is written after it. A fresh
    // window for each row also keeps a selection or a pending job from leaking into the next.
    build_attached();
    // The window keeps its own copy of the command beside the worker's word. Both must be set to
    // look like a running job: a copy above 0 with the worker's word at 0 is how a run recognises
    // a job that has ended.
    gui().downloadCommand = c.download;
    Download::downloadCommand.store(c.download);
    gui().ch341Command = c.device;
    ch341->command.store(c.device);
    gui().ver_index_select = c.ver;
    gui().vtx_index_select = c.vtx;
    // Set after the build, which itself marks the adapter and the flash as present. In the two
    // rows with a part absent the load buttons are still expected on, because they follow the
    // selection as it was before this run's reset.
    set_presence(c.dev, c.flash);
    update_connection_state();
    EXPECT_EQ(enabled(), c.expected);
    // The window object goes before the next build replaces the root window it was given, the same
    // order as in the fixture's TearDown.
    my_gui.reset();
  }
}

// The label's text alone switches the update button on: no version or target is chosen here, and
// no file was loaded. A pending device job switches it off again, although the label still says a
// firmware is loaded.
TEST_F(Window, UpdateFollowsTheFwLabelAndThePendingJobs) {
  build_attached();
  EXPECT_FALSE(gui().update_btn->isEnabled());
  gui().fw_state->setText("FW:Local");
  update_connection_state();
  EXPECT_TRUE(gui().update_btn->isEnabled());
  gui().ch341Command = 1;
  ch341->command.store(1);
  update_connection_state();
  EXPECT_FALSE(gui().update_btn->isEnabled());
}

// Brings the window to a state with everything enabled, takes the hardware away, and follows the
// controls over two runs and then over a reattachment.
TEST_F(Window, PresenceLossResetsAndTheLoadButtonsLagOneRun) {
  build_attached();
  // Position 1 is "v1", whose target list is the placeholder, "alpha" and "beta". The next pick,
  // position 2, is therefore "beta". The order matters, since the version decides what the second
  // list holds.
  pick(gui().ver_combobox, 1);
  pick(gui().target_combobox, 2);
  // The fixture's file dialog returns this value, so it must be set before the click. The relative
  // name resolves in the test's own working folder.
  dialog_result_ = "fw.bin";
  std::ofstream("fw.bin") << "firmware";
  // This run enables the local button for the chosen target. Without it the click below would do
  // nothing, as Qt ignores click() on a disabled button.
  update_connection_state();
  gui().load_fw_local_btn->click();
  update_connection_state();
  ASSERT_EQ(fw_text(), "FW:Local");
  // The extra parentheses keep the preprocessor from taking the commas inside the braces as
  // separate macro arguments.
  ASSERT_EQ(enabled(), (Enabled{true, true, true, true, true, true}));

  set_presence(0, 0);
  update_connection_state();
  EXPECT_EQ(fw_text(), "FW:");
  EXPECT_EQ(colour(gui().fw_state), "#a0a0a0");
  EXPECT_EQ(gui().ver_index_select, 0);
  EXPECT_EQ(gui().vtx_index_select, 0);
  EXPECT_EQ(gui().ver_combobox->currentIndex(), 0);
  EXPECT_EQ(gui().target_combobox->currentIndex(), 0);
  // Only the positions go back to 0. The remembered names keep the last choice, so a position of
  // 0, not an empty name, is what tells that nothing is chosen.
  EXPECT_EQ(gui().ver_name_select, "v1");
  EXPECT_EQ(gui().vtx_name_select, "beta");
  // The load buttons were set from positions 1 and 2 before this run cleared them, so they are
  // still on. The next run starts from 0 and 0 and turns them off.
  EXPECT_EQ(enabled(), (Enabled{false, true, true, false, false, false}));
  update_connection_state();
  EXPECT_EQ(enabled(), (Enabled{false, false, false, false, false, false}));

  // After reattaching, the target list still holds the last chosen version's names.
  set_presence(1, 1);
  update_connection_state();
  EXPECT_EQ(enabled(), (Enabled{true, false, false, true, true, false}));
  // Three entries are those of "v1", although the version is back at the placeholder, whose own
  // list in the sample catalogue has five.
  EXPECT_EQ(gui().target_combobox->count(), 3);
  EXPECT_EQ(gui().ver_combobox->currentIndex(), 0);
}

// A running download keeps the controls disabled but does not hold back the reset of the label and
// the positions.
TEST_F(Window, PresenceResetRunsWhileAJobIsPending) {
  build_attached();
  gui().fw_state->setText("FW:Online");
  gui().ver_index_select = 1;
  gui().vtx_index_select = 1;
  gui().downloadCommand = 1;
  Download::downloadCommand.store(1);
  // Losing the flash alone is enough for the reset; the adapter stays present.
  set_presence(1, 0);
  update_connection_state();
  EXPECT_EQ(fw_text(), "FW:");
  EXPECT_EQ(gui().ver_index_select, 0);
  EXPECT_EQ(gui().vtx_index_select, 0);
}

// Ends a refresh once with success and once with failure. Both refill the lists and return them to
// the placeholder; they differ in the message and in which catalogue the lists are filled from.
TEST_F(Completion, RefreshRefillsTheListsWhateverTheOutcome) {
  for (const int result : {1, 0}) {
    SCOPED_TRACE(result);
    build_attached();
    // A version other than the placeholder is chosen first, so that position 0 further down can
    // only come from the refill.
    pick(gui().ver_combobox, 2);
    refresh_btn_callback();
    update_connection_state();
    EXPECT_EQ(enabled(), (Enabled{false, false, false, false, false, false}));
    // The published catalogue is const and shared, so the changes go into a copy. With "v3" the
    // versions grow from 3 to 4 entries, and the targets shown for the placeholder shrink from 5
    // to 3, which makes the new lists recognisable by their counts.
    auto next = std::make_shared<Download::Catalogue>(*ui_fixture::sample_catalogue());
    next->version_list.push_back("v3");
    next->vtx_name_list.push_back({"Choose a VTX", "delta"});
    next->vtx_name_list[0] = {"Choose a VTX", "alpha", "delta"};
    // Published before the command word drops to 0, because the run that sees the end refills the
    // lists from the catalogue in place by then. After a failure the earlier one stays, giving 3
    // and 5 again.
    if (result == 1) Download::publish(next);
    end_download(result);
    update_connection_state();
    EXPECT_EQ(messages(), std::vector<std::string>{result == 1 ? "Refresh success" : "Refresh failed"});
    EXPECT_EQ(gui().downloadCommand, 0);
    EXPECT_EQ(gui().ver_combobox->count(), result == 1 ? 4 : 3);
    EXPECT_EQ(gui().ver_combobox->currentIndex(), 0);
    EXPECT_EQ(gui().target_combobox->count(), result == 1 ? 3 : 5);
    EXPECT_EQ(gui().target_combobox->currentIndex(), 0);
    // The run that sees the end still had the job pending when it set the controls.
    EXPECT_EQ(enabled(), (Enabled{false, false, false, false, false, false}));
    // The second run finds no job pending and enables the controls. The end is reported once, so
    // the number of boxes stays at 1.
    update_connection_state();
    EXPECT_EQ(enabled(), (Enabled{true, false, false, true, true, false}));
    EXPECT_EQ(messages().size(), 1u);
    my_gui.reset();
  }
}

// A detected id is turned into names through the id table, and a name into a position in the
// target list on show. If either step finds nothing, the selection stays and no box opens.
TEST_F(Completion, AutoDetectMatching) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, long long>> table;
    std::vector<std::string> shown;
    int id;
    int position;  // -1: nothing matched, the selection stays
    const char* name;
  };
  // Two rows settle ties. With "beta" at positions 1 and 3, the last one, 3, is selected. With id
  // 5 shared by "zeta" and "alpha", "alpha" at position 1 wins although "zeta" was inserted first.
  const std::vector<Case> cases = {
      {"no entry with the id", {{"alpha", 1}, {"beta", 2}}, {"Choose a VTX", "alpha", "beta"}, 9, -1, ""},
      {"id known, name not shown", {{"alpha", 1}, {"beta", 2}}, {"Choose a VTX", "alpha"}, 2, -1, ""},
      {"one match", {{"alpha", 1}, {"beta", 2}}, {"Choose a VTX", "alpha", "beta"}, 1, 1, "alpha"},
      {"match at the last position", {{"alpha", 1}, {"beta", 2}}, {"Choose a VTX", "alpha", "beta"}, 2, 2, "beta"},
      {"name twice in the list", {{"beta", 2}}, {"Choose a VTX", "beta", "gamma", "beta", "x"}, 2, 3, "beta"},
      {"id shared by two names", {{"zeta", 5}, {"alpha", 5}}, {"Choose a VTX", "alpha", "zeta"}, 5, 1, "alpha"},
      {"erased id byte", {{"alpha", 1}}, {"Choose a VTX", "alpha"}, 255, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto catalogue = std::make_shared<Download::Catalogue>();
    // The outer index is the version's position. No version is picked in this test, so the one
    // list at index 0 is the list on show.
    catalogue->vtx_name_list = {c.shown};
    for (const auto& [name, id] : c.table) catalogue->vtx_id_list.insert_or_assign(name, id);
    build_attached(catalogue);
    auto_detect_btn_callback();
    EXPECT_EQ(ch341->command.load(), 1);
    // A run while the job is still pending must not use an id; the result is stored only
    // afterwards.
    update_connection_state();
    // Stored before the command word goes to 0, since the run that notices the end reads the id.
    ch341->vtx_id.store(c.id);
    end_device();
    update_connection_state();
    EXPECT_EQ(gui().ch341Command, 0);
    EXPECT_TRUE(messages().empty());
    // The run reads the id without clearing it.
    EXPECT_EQ(ch341->vtx_id.load(), c.id);
    if (c.position < 0) {
      EXPECT_EQ(gui().vtx_index_select, 0);
      EXPECT_EQ(gui().target_combobox->currentIndex(), 0);
      EXPECT_EQ(gui().vtx_name_select, "");
    } else {
      EXPECT_EQ(gui().vtx_index_select, c.position);
      EXPECT_EQ(gui().target_combobox->currentIndex(), c.position);
      EXPECT_EQ(gui().vtx_name_select, c.name);
    }
    my_gui.reset();
  }
}

// A refresh must renew the id table along with the lists. "omega" is appended to the five entries
// for the placeholder version, at positions 0 to 4, so it is found at position 5.
TEST_F(Completion, AutoDetectFindsANameBroughtByARefresh) {
  build_attached();
  auto next = std::make_shared<Download::Catalogue>(*ui_fixture::sample_catalogue());
  next->vtx_name_list[0].push_back("omega");
  next->vtx_id_list.insert_or_assign("omega", 0x7e);
  refresh_btn_callback();
  Download::publish(next);
  end_download(1);
  // This run handles the refresh's end and refills the lists; the next one starts with no job
  // pending, as it would be when a user presses the button.
  update_connection_state();
  update_connection_state();
  auto_detect_btn_callback();
  ch341->vtx_id.store(0x7e);
  end_device();
  update_connection_state();
  EXPECT_EQ(gui().target_combobox->currentText().toStdString(), "omega");
  EXPECT_EQ(gui().vtx_index_select, 5);
}

// An id found while the adapter is gone survives that run and is cleared by the next.
TEST_F(Completion, AutoDetectResultComesAfterThePresenceReset) {
  build_attached();
  auto_detect_btn_callback();
  // This is the id of "beta" in the sample catalogue, at position 2 of the list shown while no
  // version is chosen.
  ch341->vtx_id.store(0x51);
  end_device();
  set_presence(0, 0);
  // Within this run the reset sets the position to 0 first and the finished detection then sets it
  // to 2. With the order swapped, 0 would already be expected here.
  update_connection_state();
  EXPECT_EQ(gui().vtx_index_select, 2);
  update_connection_state();
  EXPECT_EQ(gui().vtx_index_select, 0);
}

// While the update runs, each run copies the worker's percentage to the bar unchanged, fractions
// and the 100.5 above the scale included. The end sets it to 100 for a failed update as well as
// for a successful one.
TEST_F(Completion, UpdateMirrorsProgressAndEndsAtOneHundred) {
  for (const int result : {1, 0}) {
    SCOPED_TRACE(result);
    build_attached();
    gui().fw_state->setText("FW:Local");
    update_callback();
    for (const double percent : {0.0, 1.0, 17.5, 50.5, 100.5}) {
      ch341->percent.store(percent);
      update_connection_state();
      EXPECT_EQ(gui().progressbar->realValue(), percent);
      EXPECT_FALSE(gui().update_btn->isEnabled());
    }
    // Left short of 100, so that the full bar expected below must come from handling the end and
    // not from the copied percentage.
    ch341->percent.store(67.5);
    ch341->success.store(result);
    end_device();
    update_connection_state();
    EXPECT_EQ(gui().progressbar->realValue(), 100.0);
    EXPECT_EQ(gui().progressbar->value(), gui().progressbar->maximum());
    EXPECT_EQ(messages(), std::vector<std::string>{result == 1 ? "Update success" : "Update failed"});
    EXPECT_EQ(gui().ch341Command, 0);
    // The firmware still counts as loaded, so it can be written again at once.
    EXPECT_TRUE(gui().update_btn->isEnabled());
    EXPECT_EQ(fw_text(), "FW:Local");
    my_gui.reset();
  }
}

// The firmware is the archive's image, wherever it stands among the notes.
TEST_F(Completion, OnlineLoadUnpacksAndPointsAtTheImage) {
  build_attached();
  pick(gui().ver_combobox, 1);
  pick(gui().target_combobox, 1);
  load_firmware_online_callback();
  ASSERT_EQ(gui().downloadCommand, 2);
  update_connection_state();
  fs::create_directories("Data/Temp");
  zip_fixture::write_archive("Data/Temp/fw.zip", {{"notes.txt", "n"}, {"alpha.bin", "image"}, {"README.txt", "r"}});
  // An older path is in place, so the check below proves that the load replaced it. The archive is
  // also in place before the job ends, because the run that sees the end unpacks it.
  ch341->set_fw_path("earlier.bin");
  end_download(1);
  update_connection_state();
  EXPECT_EQ(messages(), std::vector<std::string>{"Load firmware(online) success"});
  EXPECT_EQ(ch341->get_fw_path(), "./Data/Temp/alpha.bin");
  EXPECT_EQ(zip_fixture::read_file("Data/Temp/alpha.bin"), "image");
  EXPECT_EQ(zip_fixture::read_file("Data/Temp/notes.txt"), "n");
  EXPECT_EQ(zip_fixture::read_file("Data/Temp/README.txt"), "r");
  EXPECT_EQ(fw_text(), "FW:Online");
  EXPECT_EQ(colour(gui().fw_state), "#42a459");
  EXPECT_EQ(gui().downloadCommand, 0);
  // Update follows in the same run; the load buttons one run later.
  EXPECT_EQ(enabled(), (Enabled{false, false, false, false, false, true}));
  update_connection_state();
  EXPECT_EQ(enabled(), (Enabled{true, true, true, true, true, true}));
}

// Every row ends an online load that must change nothing: the earlier firmware path, the label and
// the update button stay as they were, and no member is written.
TEST_F(Completion, OnlineLoadFailures) {
  struct Case {
    const char* what;
    int success;
    // An empty vector is different from no value: it gives a valid archive without members, which
    // fails for lack of an image rather than for its format.
    std::optional<std::vector<Entry>> archive;  // nothing: a file that is no archive
    const char* text;
  };
  // Images are counted before their names are checked. Two members outside the folder already fail
  // as not single, while one such image beside a note passes the count and fails on its name.
  const std::vector<Case> cases = {
      {"download failed, an archive lies there", 0, std::vector<Entry>{{"fw.bin", "x"}},
       "Load firmware(online) failed"},
      {"no archive", 1, std::nullopt, "Load firmware(online) failed\nThe download is no ZIP archive"},
      {"empty archive", 1, std::vector<Entry>{}, "Load firmware(online) failed\nNo single firmware image in the archive"},
      {"only members outside the folder", 1, std::vector<Entry>{{"../fw.bin", "x"}, {"/fw.bin", "x"}},
       "Load firmware(online) failed\nNo single firmware image in the archive"},
      {"two images beside a note", 1, std::vector<Entry>{{"fw.bin", "x"}, {"README.txt", "r"}, {"fw_old.bin", "y"}},
       "Load firmware(online) failed\nNo single firmware image in the archive"},
      {"notes only", 1, std::vector<Entry>{{"README.txt", "r"}, {"LICENSE", "l"}},
       "Load firmware(online) failed\nNo single firmware image in the archive"},
      {"the one image outside the folder", 1, std::vector<Entry>{{"README.txt", "r"}, {"../fw.bin", "x"}},
       "Load firmware(online) failed\nThe firmware's name in the archive is unsafe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous row's archive and also its log, so the text searched for below can only
    // have been written by this row.
    fs::remove_all("Data");
    fs::create_directories("Data/Temp");
    if (c.archive) {
      zip_fixture::write_archive("Data/Temp/fw.zip", *c.archive);
    } else {
      std::ofstream("Data/Temp/fw.zip") << "<html>not found</html>";
    }
    build_attached();
    ch341->set_fw_path("earlier.bin");
    pick(gui().ver_combobox, 1);
    pick(gui().target_combobox, 1);
    load_firmware_online_callback();
    end_download(c.success);
    update_connection_state();
    EXPECT_EQ(messages(), std::vector<std::string>{c.text});
    // The job log says it as the box does: first line, then why.
    std::string logged = c.text;
    // The box separates the reason with a line break, the log with a colon and a space:
    // "failed\nThe download is no ZIP archive" is looked up as "failed: The download is no ZIP
    // archive". A text without a reason is looked up unchanged.
    if (const std::size_t end = logged.find('\n'); end != std::string::npos) logged.replace(end, 1, ": ");
    EXPECT_NE(zip_fixture::read_file("Data/log.txt").find(logged), std::string::npos) << logged;
    EXPECT_EQ(ch341->get_fw_path(), "earlier.bin");
    EXPECT_EQ(fw_text(), "FW:");
    EXPECT_EQ(gui().downloadCommand, 0);
    EXPECT_FALSE(gui().update_btn->isEnabled());
    EXPECT_FALSE(fs::exists("Data/Temp/fw.bin"));
    // The note beside the image must be absent too, so a refused archive is not unpacked in part.
    EXPECT_FALSE(fs::exists("Data/Temp/README.txt"));
    // A failed load must leave the timer running, since later runs are needed to notice any
    // further job.
    EXPECT_TRUE(gui().tick_timer->isActive());
    my_gui.reset();
  }
}

// The device and the download worker have separate command words and results, so both can end
// before the same run. The boxes then open in a fixed order, whatever order the jobs ended in.
TEST_F(Completion, TwoEndsInOneRunReportRefreshUpdateOnlineLoad) {
  build_attached();
  gui().fw_state->setText("FW:Local");
  post_device(2);
  post_download(1);
  ch341->success.store(1);
  end_device();
  end_download(1);
  update_connection_state();
  EXPECT_EQ(messages(), (std::vector<std::string>{"Refresh success", "Update success"}));

  post_device(2);
  post_download(2);
  ch341->success.store(0);
  end_device();
  end_download(0);
  update_connection_state();
  // The first two boxes are still open and come first. Both halves together give the full order:
  // refresh before update, and update before online load.
  EXPECT_EQ(messages(), (std::vector<std::string>{"Refresh success", "Update success", "Update failed",
                                                  "Load firmware(online) failed"}));
}

// A job posted and ended between two runs is seen at the next run with its results.
TEST_F(Completion, AJobEndedBetweenTwoRunsIsNoticedWithItsResults) {
  build_attached();
  gui().fw_state->setText("FW:Local");
  update_callback();
  ch341->success.store(1);
  end_device();
  // The first run after posting finds the worker's word already at 0. The window's own copy, still
  // set by the handler, is what shows that a job was there to end.
  update_connection_state();
  EXPECT_EQ(messages(), std::vector<std::string>{"Update success"});
}

// The tooltips of the two state labels, then those of the controls. As with Enabled, one field
// covers both drop-downs and the order is that of the table rows.
struct Tips {
  std::string prog, vtx, lists, refresh, autodetect, online, local, update;
  bool operator==(const Tips&) const = default;
};

// The quotes make an empty tooltip visible in a failure message.
std::ostream& operator<<(std::ostream& out, const Tips& t) {
  return out << "prog '" << t.prog << "' vtx '" << t.vtx << "' lists '" << t.lists << "' refresh '" << t.refresh
             << "' auto '" << t.autodetect << "' online '" << t.online << "' local '" << t.local << "' update '"
             << t.update << "'";
}

// The values are returned by position, so this order must match the fields of Tips; as all are
// strings, a swap would still compile.
Tips tips() {
  const MyGUI& g = *my_gui;
  EXPECT_EQ(g.ver_combobox->toolTip(), g.target_combobox->toolTip());
  const auto tip = [](const QWidget* w) { return w->toolTip().toStdString(); };
  return {tip(g.prog_state), tip(g.vtx_state),  tip(g.ver_combobox),      tip(g.refresh_btn),
          tip(g.auto_btn),   tip(g.load_fw_online_btn), tip(g.load_fw_local_btn), tip(g.update_btn)};
}

// A grey window says what is missing; a disabled control says what it waits for.
TEST_F(Window, TooltipsSayWhatIsMissing) {
  const std::string no_prog = "No CH341A programmer found: plug it in (Linux: run make udev-rule once)";
  const std::string prog = "CH341A programmer connected";
  const std::string no_vtx = "No supported flash chip answers: check the clip and its orientation";
  const std::string vtx = "Flash chip found (JEDEC id 0xEF4014)";
  const std::string wait_prog = "Waits for the programmer (PROG)";
  const std::string wait_vtx = "Waits for the flash chip (VTX)";
  const std::string wait_job = "Waits for the running job to end";
  const std::string both = "Waits for a version and a target to be chosen";
  const std::string target = "Waits for a target to be chosen";
  const std::string firmware = "Waits for a firmware to be loaded (FW)";
  struct Case {
    const char* what;
    int dev, flash, device_job, ver, vtx;
    const char* fw;
    Tips expected;
  };
  const Case cases[] = {
      {"nothing attached", 0, 0, 0, 0, 0, "FW:",
       {no_prog, no_vtx, wait_prog, wait_prog, wait_prog, wait_prog, wait_prog, wait_prog}},
      {"no flash chip", 1, 0, 0, 0, 0, "FW:",
       {prog, no_vtx, wait_vtx, wait_vtx, wait_vtx, wait_vtx, wait_vtx, wait_vtx}},
      {"ready, nothing chosen", 1, 1, 0, 0, 0, "FW:", {prog, vtx, "", "", "", both, target, firmware}},
      {"target chosen and loaded", 1, 1, 0, 0, 2, "FW:Local", {prog, vtx, "", "", "", both, "", ""}},
      {"all chosen and loaded", 1, 1, 0, 1, 1, "FW:Local", {prog, vtx, "", "", "", "", "", ""}},
      {"a job runs", 1, 1, 2, 1, 1, "FW:Local",
       {prog, vtx, wait_job, wait_job, wait_job, wait_job, wait_job, wait_job}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build_attached();
    // The id appears in the flash label's tooltip in hexadecimal, so it has to be stored before
    // the run that sets the texts.
    ch341->jedec_id.store(0xEF4014);
    set_presence(c.dev, c.flash);
    gui().ch341Command = c.device_job;
    ch341->command.store(c.device_job);
    gui().ver_index_select = c.ver;
    gui().vtx_index_select = c.vtx;
    gui().fw_state->setText(c.fw);
    update_connection_state();
    EXPECT_EQ(tips(), c.expected);
    my_gui.reset();
  }
}

}  // namespace
