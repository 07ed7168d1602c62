// The control handlers: what each writes, and that only the user's own choice runs
// the selection handlers.
#include <QTest>

#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "mailbox.h"
#include "ui_fixture.h"

namespace {

namespace fs = std::filesystem;
using ui_fixture::Window;

// googletest takes ownership of the environment object and runs its SetUp before the first test.
// The variable is there only so that the registration happens during static initialisation, ahead
// of the test run.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ui_fixture::QtEnvironment);

// The placeholder row is included, so a list of three means "Choose a VTX" and two targets.
std::vector<std::string> items(const QComboBox* combobox) {
  std::vector<std::string> texts;
  for (int i = 0; i < combobox->count(); ++i) texts.push_back(combobox->itemText(i).toStdString());
  return texts;
}

class Handlers : public Window {
 protected:
  void SetUp() override {
    Window::SetUp();
    build_attached();
  }
  // Resets the label first, so that a "FW:Local" seen afterwards can only come from the handler.
  // The name reaches the handler through the replaced file dialog, which answers with
  // dialog_result_.
  void load_local(const std::string& name) {
    gui().fw_state->setText("FW:");
    dialog_result_ = name;
    load_firmware_local_callback();
  }
};

TEST_F(Handlers, VersionChoiceShowsItsTargetsAndClearsTheTarget) {
  struct Case { int position; std::vector<std::string> targets; const char* name; };
  // The window starts at version 0, so the order 2, 1, 0 makes every pick a real change. v2 lists
  // beta twice and also a target without an id; the list must show them as they are, neither
  // merged nor filtered.
  const Case cases[] = {
      {2, {"Choose a VTX", "beta", "gamma", "beta", "orphan"}, "v2"},
      {1, {"Choose a VTX", "alpha", "beta"}, "v1"},
      {0, {"Choose a VTX", "alpha", "beta", "gamma", "nolink"}, "Choose a Version"},
  };
  // 0x22 is gamma's id, which no pick below writes: position 1 is alpha (0x10) in the first round,
  // beta (0x51) in the second and alpha again in the third.
  ch341->vtx_id.store(0x22);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    // Gives the version handler something to clear. Without a chosen target and a loaded label,
    // the checks for 0 and "FW:" would already hold before the pick.
    pick(gui().target_combobox, 1);
    gui().fw_state->setText("FW:Local");
    pick(gui().ver_combobox, c.position);
    EXPECT_EQ(gui().ver_index_select, c.position);
    EXPECT_EQ(gui().ver_name_select, c.name);
    EXPECT_EQ(items(gui().target_combobox), c.targets);
    EXPECT_EQ(gui().target_combobox->currentIndex(), 0);
    EXPECT_EQ(gui().vtx_index_select, 0);
    EXPECT_EQ(fw_text(), "FW:");
    EXPECT_EQ(colour(gui().fw_state), "#a0a0a0");
  }
  // The device's id waits for the next target choice.
  EXPECT_NE(ch341->vtx_id.load(), 0x22);
}

TEST_F(Handlers, VersionWithoutATargetListShowsThePlaceholder) {
  // Edits a copy, so the sample catalogue stays whole. Dropping the last list leaves version 2
  // selectable with no entry at index 2, which the handler must notice before it reads the list.
  auto short_catalogue = std::make_shared<Download::Catalogue>(*ui_fixture::sample_catalogue());
  short_catalogue->vtx_name_list.pop_back();
  // The window was already built in SetUp, so the handler has to use the catalogue that is current
  // when the user chooses.
  Download::publish(short_catalogue);
  pick(gui().ver_combobox, 2);
  EXPECT_EQ(items(gui().target_combobox), std::vector<std::string>{"Choose a VTX"});
}

TEST_F(Handlers, TargetChoiceSetsTheIdWhenTheTableHasOne) {
  struct Case { int version, position; const char* name; int vtx_id; };
  // The rows build on each other, because vtx_id carries over. Position 3 of v2 is the second beta
  // and gives 0x51 by its name; orphan and the placeholder then have no id to write, so 0x51
  // stays.
  const Case cases[] = {
      {0, 1, "alpha", 0x10},
      {0, 3, "gamma", 0x22},
      {2, 3, "beta", 0x51},
      {2, 4, "orphan", 0x51},  // no id: the earlier one stays
      {2, 0, "Choose a VTX", 0x51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (gui().ver_index_select != c.version) pick(gui().ver_combobox, c.version);
    // Set after the version pick, which clears the label itself; the "FW:" checked below must come
    // from the target handler.
    gui().fw_state->setText("FW:Online");
    pick(gui().target_combobox, c.position);
    EXPECT_EQ(gui().vtx_index_select, c.position);
    EXPECT_EQ(gui().vtx_name_select, c.name);
    EXPECT_EQ(ch341->vtx_id.load(), c.vtx_id);
    EXPECT_EQ(fw_text(), "FW:");
  }
  // The last row left version 2 with the target placeholder. The handlers do not settle the
  // buttons here; the tick does, and without a target neither load is offered.
  update_connection_state();
  EXPECT_FALSE(gui().load_fw_local_btn->isEnabled());
  EXPECT_FALSE(gui().load_fw_online_btn->isEnabled());
}

TEST_F(Handlers, OnlyTheUsersChoiceRunsASelectionHandler) {
  // setCurrentIndex moves the selection without emitting activated, the signal Qt keeps for a
  // user's choice. The stored indexes stay 0 and the target list is still the one of version 0,
  // with nolink at row 4.
  gui().ver_combobox->setCurrentIndex(1);
  gui().target_combobox->setCurrentIndex(1);
  EXPECT_EQ(gui().ver_index_select, 0);
  EXPECT_EQ(gui().vtx_index_select, 0);
  EXPECT_EQ(gui().target_combobox->itemText(4).toStdString(), "nolink");

  // The box itself already stands at 1, so one Down leads to 2 although the stored index was still
  // 0. A key press counts as the user's choice, so the handler runs and fills in v2's targets.
  QTest::keyClick(gui().ver_combobox, Qt::Key_Down);
  EXPECT_EQ(gui().ver_index_select, 2);
  EXPECT_EQ(gui().ver_combobox->currentIndex(), 2);
  EXPECT_EQ(items(gui().target_combobox).size(), 5u);
  EXPECT_EQ(gui().target_combobox->itemText(4).toStdString(), "orphan");
  QTest::keyClick(gui().target_combobox, Qt::Key_Down);
  EXPECT_EQ(gui().vtx_index_select, 1);
  EXPECT_EQ(gui().vtx_name_select, "beta");
}

TEST_F(Handlers, RefreshPostsAndClearsTheSelection) {
  pick(gui().ver_combobox, 1);
  pick(gui().target_combobox, 1);
  gui().fw_state->setText("FW:Local");
  refresh_btn_callback();
  EXPECT_EQ(Download::downloadCommand.load(), 1);
  EXPECT_EQ(gui().downloadCommand, 1);
  EXPECT_EQ(gui().ver_index_select, 0);
  EXPECT_EQ(gui().vtx_index_select, 0);
  EXPECT_EQ(fw_text(), "FW:Local");
  // The press clears only the stored selection. The drop-down still holds v1's rows: the
  // placeholder, alpha and beta.
  EXPECT_EQ(items(gui().target_combobox).size(), 3u);
}

TEST_F(Handlers, AutoDetectPostsAndResetsTheFwLabel) {
  gui().fw_state->setText("FW:Local");
  auto_detect_btn_callback();
  EXPECT_EQ(ch341->command.load(), 1);
  EXPECT_EQ(gui().ch341Command, 1);
  EXPECT_EQ(fw_text(), "FW:");
}

TEST_F(Handlers, UpdatePostsAndLeavesTheWindow) {
  gui().fw_state->setText("FW:Local");
  gui().progressbar->setRealValue(100.0);
  update_callback();
  EXPECT_EQ(ch341->command.load(), 2);
  // The window keeps its own copy of the posted command beside the shared word. The worker sets
  // the shared one back to 0, and the copy lets the tick see that a job has ended.
  EXPECT_EQ(gui().ch341Command, 2);
  EXPECT_EQ(fw_text(), "FW:Local");
  EXPECT_EQ(gui().progressbar->realValue(), 100.0);
}

TEST_F(Handlers, OnlineLoadPostsTheChosenArchive) {
  pick(gui().ver_combobox, 2);
  pick(gui().target_combobox, 2);
  gui().fw_state->setText("FW:Local");
  load_firmware_online_callback();
  EXPECT_EQ(Download::downloadLink, "https://example.invalid/v2/gamma.zip");
  EXPECT_EQ(Download::localTemp, "./Data/Temp/fw.zip");
  EXPECT_EQ(Download::downloadCommand.load(), 2);
  EXPECT_EQ(gui().downloadCommand, 2);
  EXPECT_EQ(fw_text(), "FW:");
}

TEST_F(Handlers, OnlineLoadPostsNothingWithoutAChoiceOrALink) {
  struct Case { const char* what; int version, target; };
  const Case cases[] = {
      {"no version", 0, 1},
      {"no target", 2, 0},
      {"no link for the target", 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pick(gui().ver_combobox, c.version);
    pick(gui().target_combobox, c.target);
    // The order of these three steps matters: a version choice resets the target, and both choices
    // clear the label. Set last, "FW:Local" shows whether the refused press touched it.
    gui().fw_state->setText("FW:Local");
    load_firmware_online_callback();
    EXPECT_EQ(Download::downloadCommand.load(), 0);
    EXPECT_EQ(gui().downloadCommand, 0);
    EXPECT_TRUE(Download::downloadLink.empty());
    EXPECT_TRUE(Download::localTemp.empty());
    EXPECT_EQ(fw_text(), "FW:Local");
  }
}

// A second press before the next tick must not rewrite the link the worker reads.
TEST_F(Handlers, OnlineLoadPressedAgainWhileItsDownloadIsPendingPostsNothing) {
  pick(gui().ver_combobox, 1);
  pick(gui().target_combobox, 1);
  load_firmware_online_callback();
  // This selects beta while alpha's download is pending. Choosing is still allowed; only the
  // second press is refused, so the link must go on naming alpha.zip.
  pick(gui().target_combobox, 2);
  load_firmware_online_callback();
  EXPECT_EQ(Download::downloadLink, "https://example.invalid/v1/alpha.zip");
  EXPECT_EQ(gui().downloadCommand, 2);
}

// Up to 64 KiB, and a backup up to the whole area the update erases, which it
// restores; only regular files, and a FIFO never holds the window.
TEST_F(Handlers, LocalLoadAcceptsUpTo64KiBOrABackup) {
  // A size of 0 or more writes a file of that many bytes. The negative values select other
  // set-ups: -1 creates nothing, -2 a folder and -3 a FIFO.
  struct Case { const char* what; std::optional<std::string> chosen; long long size; bool accepted; };
  // The name decides which limit applies: 65,536 bytes normally, 69,632 for a name in the backup
  // pattern. The renamed copy has an acceptable backup size but not the pattern, so it falls under
  // the smaller limit and is refused.
  const Case cases[] = {
      {"65,536 bytes", "exact.bin", 65536, true},
      {"empty file", "empty.bin", 0, true},
      {"65,537 bytes", "large.bin", 65537, false},
      {"a backup of 65,537 bytes", "vtx-2026-12-16-174501-id51.bin", 65537, true},
      {"a backup of the whole erased area", "vtx-2026-12-16-174501-id51-2.bin", 69632, true},
      {"a backup a byte longer", "vtx-2026-12-16-174501-id51-3.bin", 69633, false},
      {"a renamed backup", "vtx-2026-12-16-174501-id51 (copy).bin", 69632, false},
      {"cancelled", std::nullopt, -1, false},
      {"missing file", "missing.bin", -1, false},
      {"a folder", "folder", -2, false},
      {"a FIFO", "fifo.bin", -3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The size check also guards the dereference, since the cancelled row has no name. The
    // temporary stream closes at the end of the statement, so the file is complete before the
    // handler looks at it.
    if (c.size >= 0) std::ofstream(*c.chosen, std::ios::binary) << std::string(static_cast<std::size_t>(c.size), 'x');
    if (c.size == -2) fs::create_directory(*c.chosen);
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would wait for
    // ever. The handler has to find out the file type first.
    if (c.size == -3) {
      ASSERT_EQ(::mkfifo(c.chosen->c_str(), 0600), 0);
    }
    // Both starting values differ from what an accepted file leaves, so a refusal shows as an
    // unchanged path and an acceptance as a changed one. "FW:Online" is neither result, so the
    // handler must write the label each time.
    ch341->set_fw_path("earlier.bin");
    gui().fw_state->setText("FW:Online");
    dialog_result_ = c.chosen;
    load_firmware_local_callback();
    EXPECT_EQ(fw_text(), c.accepted ? "FW:Local" : "FW:");
    EXPECT_EQ(colour(gui().fw_state), c.accepted ? "#42a459" : "#a0a0a0");
    EXPECT_EQ(ch341->get_fw_path(), c.accepted ? *c.chosen : "earlier.bin");
    EXPECT_EQ(ch341->command.load(), 0);
  }
}

TEST_F(Handlers, CancellingTheDialogDisablesUpdateAtTheNextTick) {
  pick(gui().target_combobox, 1);
  std::ofstream("fw.bin") << "x";
  load_local("fw.bin");
  update_connection_state();
  EXPECT_TRUE(gui().update_btn->isEnabled());
  // An empty result stands for Cancel. The path of the earlier load stays set, so the tick must go
  // by the reset label, not by the path, when it disables Update.
  dialog_result_.reset();
  load_firmware_local_callback();
  update_connection_state();
  EXPECT_FALSE(gui().update_btn->isEnabled());
}

TEST_F(Handlers, RefreshAndAutoDetectInOneIntervalPostBoth) {
  refresh_btn_callback();
  auto_detect_btn_callback();
  EXPECT_EQ(Download::downloadCommand.load(), 1);
  EXPECT_EQ(ch341->command.load(), 1);
  // This tick runs with both jobs still pending. The stores after it play the workers: results
  // first, then the command back to 0, because that 0 marks the job as finished.
  update_connection_state();
  Download::success.store(1);
  Download::downloadCommand.store(0);
  ch341->vtx_id.store(0x10);
  ch341->command.store(0);
  update_connection_state();
  EXPECT_EQ(gui().downloadCommand, 0);
  EXPECT_EQ(gui().ch341Command, 0);
  // The tick turns the detected id 0x10 back into a target name through the catalogue.
  EXPECT_EQ(gui().vtx_name_select, "alpha");
}

// A press in the same interval as an earlier one of the same mailbox is ignored: it
// would overwrite a job that was posted but not yet taken, which then never runs
// and is never reported. The earlier job runs and is reported.
TEST_F(Handlers, ASecondPressForABusyMailboxIsIgnored) {
  struct Case {
    const char* what;
    void (*first)();
    void (*second)();
    std::atomic<int>* word;
    int job;
    int success;         // the first job's outcome
    const char* report;  // and its box
  };
  // The command numbers depend on the mailbox: for ch341, 1 is auto detect and 2 is update; for
  // Download, 1 is refresh and 2 is the online load. A successful auto detect opens no box, hence
  // the null report.
  const Case cases[] = {
      {"Update then Auto detect", update_callback, auto_detect_btn_callback, &ch341->command, 2, 1, "Update success"},
      {"Auto detect then Update", auto_detect_btn_callback, update_callback, &ch341->command, 1, 1, nullptr},
      {"Update then Update", update_callback, update_callback, &ch341->command, 2, 0, "Update failed"},
      {"online load then Refresh", load_firmware_online_callback, refresh_btn_callback, &Download::downloadCommand, 2,
       0, "Load firmware(online) failed"},
      {"Refresh then online load", refresh_btn_callback, load_firmware_online_callback, &Download::downloadCommand, 1,
       1, "Refresh success"},
      {"Refresh then Refresh", refresh_btn_callback, refresh_btn_callback, &Download::downloadCommand, 1, 0,
       "Refresh failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    my_gui.reset();
    build_attached();
    pick(gui().ver_combobox, 1);
    pick(gui().target_combobox, 2);
    gui().fw_state->setText("FW:Local");
    c.first();
    // Taken after the first press, which may change the label itself: Auto detect clears it,
    // Update keeps "FW:Local". In the first row an accepted Auto detect would show up as a cleared
    // label.
    const std::string fw = fw_text();
    const std::string link = Download::downloadLink;
    c.second();
    EXPECT_EQ(c.word->load(), c.job);
    EXPECT_EQ(c.word == &ch341->command ? gui().ch341Command : gui().downloadCommand, c.job);
    EXPECT_EQ(fw_text(), fw);
    EXPECT_EQ(Download::downloadLink, link);
    // The other mailbox was left alone.
    EXPECT_EQ(c.word == &ch341->command ? Download::downloadCommand.load() : ch341->command.load(), 0);
    update_connection_state();
    // Both outcome words are set whichever mailbox the row uses. Only the one with a job
    // outstanding may be reported, so the other must not add a box.
    ch341->success.store(c.success);
    Download::success.store(c.success);
    c.word->store(0);
    update_connection_state();
    // The whole list is compared, so an extra box for the ignored press would fail the row too.
    EXPECT_EQ(messages(), c.report ? std::vector<std::string>{c.report} : std::vector<std::string>{});
    for (QWidget* box : root_->findChildren<QWidget*>("message_box")) box->close();
    // Deferred deletions normally wait for the event loop, which this test does not enter between
    // rows. Running them here keeps a closed box from being counted among the next row's messages.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
