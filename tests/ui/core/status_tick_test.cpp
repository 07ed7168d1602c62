// The status tick: enabling, presence reset, each job's end, and the tooltips.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "logic_fixture.h"

namespace {

namespace fs = std::filesystem;
using catalogue::FetchEnd;
using catalogue::UnpackFailure;
using device::UpdateEnd;
using ui_test::Colour;
using ui_test::Control;
using ui_test::Indicator;
using ui_test::Logic;

// One flag stands for each button, but lists stands for the version list and the target list
// together. The defaulted comparison lets a test check the whole set at once, and the stream
// operator below names each flag when such a check fails.
struct Enabled {
  bool lists, online, local, refresh, autodetect, update;
  bool operator==(const Enabled&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Enabled& e) {
  return out << "lists " << e.lists << " online " << e.online << " local " << e.local << " refresh "
             << e.refresh << " auto " << e.autodetect << " update " << e.update;
}

class Tick : public Logic {
 protected:
  // The version list's flag is returned for both lists, so the check first makes sure that the
  // target list agrees. It is an EXPECT because an ASSERT returns without a value, which does not
  // compile in a function that returns one.
  Enabled enabled() const {
    const auto& on = view_.enabled;
    EXPECT_EQ(on.at(Control::version_list), on.at(Control::target_list));
    return {on.at(Control::version_list), on.at(Control::load_online), on.at(Control::load_local),
            on.at(Control::refresh),      on.at(Control::auto_detect), on.at(Control::update)};
  }

  // A firmware loaded from the disk, so that the FW label reads "FW:Local".
  void load_some_firmware(const std::string& name = "fw.bin") {
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before load_local asks for it.
    std::ofstream(name) << "firmware";
    load_local(name);
    // A failed ASSERT leaves only this helper: the calling test still runs on.
    ASSERT_EQ(fw_text(), "FW:Local");
  }

  // What the local store's temporary folder holds: the tick never writes there.
  static std::vector<std::string> temp_files() {
    // Data/Temp must exist, since the iterator's constructor throws on a missing folder; the
    // callers create it first. The names carry no path, include any subfolders and come in no
    // promised order, so comparing more than one of them would need a sort.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator("Data/Temp")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

// Turns a table's number into a job: 0 gives no job, any other number is cast as it stands. The
// cast checks no range, so a row may only use numbers that are real jobs. device_job below does
// the same for the other worker.
std::optional<catalogue::DownloadJob> download_job(int word) {
  if (word == 0) return std::nullopt;
  return static_cast<catalogue::DownloadJob>(word);
}

std::optional<device::DeviceJob> device_job(int word) {
  if (word == 0) return std::nullopt;
  return static_cast<device::DeviceJob>(word);
}

TEST_F(Tick, EnablingTable) {
  struct Case {
    const char* what;
    int download, device;  // a job left pending (1 or 2), or 0
    bool adapter, chip;
    int version, target;
    Enabled expected;
  };
  // Loading online needs a version and a target, loading a local file only a target: the row with
  // version 0 and target 2 enables local but not online. The update flag is false throughout
  // because no row loads a firmware. In the two absent rows both load buttons are still on, since
  // a single run follows the loss and they go off one run later.
  const Case cases[] = {
      {"download pending", 1, 0, true, true, 1, 1, {false, false, false, false, false, false}},
      {"device pending", 0, 2, true, true, 1, 1, {false, false, false, false, false, false}},
      {"both pending", 2, 1, true, true, 1, 1, {false, false, false, false, false, false}},
      {"idle, present, both chosen", 0, 0, true, true, 1, 1, {true, true, true, true, true, false}},
      {"idle, present, target only", 0, 0, true, true, 0, 2, {true, false, true, true, true, false}},
      {"idle, present, version only", 0, 0, true, true, 2, 0, {true, false, false, true, true, false}},
      {"idle, present, nothing chosen", 0, 0, true, true, 0, 0, {true, false, false, true, true, false}},
      {"idle, flash absent, both chosen", 0, 0, true, false, 1, 1, {false, true, true, false, false, false}},
      {"idle, adapter absent, both chosen", 0, 0, false, false, 1, 1, {false, true, true, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build_attached();
    pick(Control::version_list, c.version);
    pick(Control::target_list, c.target);
    // The jobs are posted directly and never ended, so they are still pending when the tick sets
    // the controls. Presence changes only after the picks, so that the one run below is the first
    // to see it.
    if (const auto job = download_job(c.download)) post_download(*job);
    if (const auto job = device_job(c.device)) post_device(*job);
    set_presence(c.adapter, c.chip);
    tick();
    EXPECT_EQ(enabled(), c.expected);
  }
}

// The labels follow the presence read at each run; the VTX label keeps its colour
// in the instant between the adapter's and the flash's loss.
TEST_F(Tick, IndicatorsFollowThePresence) {
  struct Step {
    bool adapter, chip;
    Colour prog, vtx;
  };
  // The order of the steps matters, as all of them run on one build and each starts from the
  // colours the last one left. Adapter absent with chip present appears twice: after both were
  // present VTX stays green, after both were absent it stays grey.
  const Step steps[] = {
      {false, false, Colour::grey, Colour::grey}, {true, false, Colour::green, Colour::grey},
      {true, true, Colour::green, Colour::green}, {false, true, Colour::grey, Colour::green},
      {false, false, Colour::grey, Colour::grey}, {false, true, Colour::grey, Colour::grey},
      {true, true, Colour::green, Colour::green},
  };
  build();
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "adapter " << step.adapter << " chip " << step.chip);
    set_presence(step.adapter, step.chip);
    tick();
    EXPECT_EQ(view_.labels.at(Indicator::prog).colour, step.prog);
    EXPECT_EQ(view_.labels.at(Indicator::vtx).colour, step.vtx);
    EXPECT_EQ(view_.labels.at(Indicator::prog).text, "PROG");
    EXPECT_EQ(view_.labels.at(Indicator::vtx).text, "VTX");
  }
}

TEST_F(Tick, UpdateFollowsTheFwLabelAndThePendingJobs) {
  build_attached();
  EXPECT_FALSE(view_.enabled.at(Control::update));
  // No version or target is chosen, so this shows that a loaded firmware, attached hardware and
  // idle workers are enough to enable the update. The job posted next is not an update, yet it
  // disables the button all the same.
  load_some_firmware();
  tick();
  EXPECT_TRUE(view_.enabled.at(Control::update));
  post_device(device::DeviceJob::auto_detect);
  tick();
  EXPECT_FALSE(view_.enabled.at(Control::update));
}

TEST_F(Tick, PresenceLossResetsAndTheLoadButtonsLagOneRun) {
  build_attached();
  pick(Control::version_list, 1);
  pick(Control::target_list, 2);
  tick();
  load_some_firmware();
  tick();
  // All six flags must be on here, or the flags found off after the loss would prove nothing.
  ASSERT_EQ(enabled(), (Enabled{true, true, true, true, true, true}));

  set_presence(false, false);
  tick();
  EXPECT_EQ(fw_text(), "FW:");
  EXPECT_EQ(fw_colour(), Colour::grey);
  EXPECT_EQ(selection().version, 0);
  EXPECT_EQ(selection().target, 0);
  EXPECT_EQ(view_.shown.at(Control::version_list), 0);
  EXPECT_EQ(view_.shown.at(Control::target_list), 0);
  // The reset puts the positions back to 0 but leaves the names of the last choice. Whether
  // something is chosen must therefore be read from the position, not from the name.
  EXPECT_EQ(selection().version_name, "v1");
  EXPECT_EQ(selection().target_name, "beta");
  // The load buttons are still on although the positions are already 0: in this run they were set
  // from the choice as it stood before the reset. The next run sees position 0 and turns them off.
  // Update has no such delay.
  EXPECT_EQ(enabled(), (Enabled{false, true, true, false, false, false}));
  tick();
  EXPECT_EQ(enabled(), (Enabled{false, false, false, false, false, false}));

  // After reattaching, the target list still holds the last chosen version's names.
  set_presence(true, true);
  // Both positions are 0 after the reset, so the load buttons stay off although the hardware is
  // back. The three target entries are those of v1, while the version list shows its placeholder.
  tick();
  EXPECT_EQ(enabled(), (Enabled{true, false, false, true, true, false}));
  EXPECT_EQ(view_.lists.at(Control::target_list).size(), 3u);
  EXPECT_EQ(view_.shown.at(Control::version_list), 0);
}

TEST_F(Tick, PresenceResetRunsWhileAJobIsPending) {
  build_attached();
  pick(Control::version_list, 1);
  pick(Control::target_list, 1);
  load_some_firmware();
  post_download(catalogue::DownloadJob::refresh);
  // Only the flash chip goes away here; the adapter stays. That alone is enough for the reset, and
  // the pending refresh does not hold it back.
  set_presence(true, false);
  tick();
  EXPECT_EQ(fw_text(), "FW:");
  EXPECT_EQ(selection().version, 0);
  EXPECT_EQ(selection().target, 0);
}

TEST_F(Tick, RefreshRefillsTheListsWhateverTheOutcome) {
  for (const bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds);
    build_attached();
    // Choosing v2 first makes the reset visible: both positions must be back at 0 after the
    // refresh, and the target list must be the one for no chosen version.
    pick(Control::version_list, 2);
    logic().on_refresh();
    tick();
    EXPECT_EQ(enabled(), (Enabled{false, false, false, false, false, false}));
    auto next = std::make_shared<catalogue::Catalogue>(*ui_test::sample_catalogue());
    // The position in versions is also the index into targets, so a new version needs its own
    // target list at the same place. Index 0 holds the list shown while no version is chosen.
    next->versions.push_back("v3");
    next->targets.push_back({"Choose a VTX", "delta"});
    next->targets[0] = {"Choose a VTX", "alpha", "delta"};
    // The catalogue is published before the job's end is reported, so the run that sees the end
    // already finds the new one. After a failure the lists are filled from the old catalogue:
    // three versions, and the five targets of index 0.
    if (succeeds) store().publish(next);
    end_download(succeeds ? ui_test::refresh_succeeded() : ui_test::fetch_ended({}));
    tick();
    EXPECT_EQ(view_.boxes, std::vector<std::string>{succeeds ? "Refresh success" : "Refresh failed"});
    EXPECT_FALSE(downloads().pending());
    EXPECT_EQ(view_.lists.at(Control::version_list).size(), succeeds ? 4u : 3u);
    EXPECT_EQ(view_.shown.at(Control::version_list), 0);
    EXPECT_EQ(view_.lists.at(Control::target_list).size(), succeeds ? 3u : 5u);
    EXPECT_EQ(view_.shown.at(Control::target_list), 0);
    // The run that sees the end still had the job pending when it set the controls.
    EXPECT_EQ(enabled(), (Enabled{false, false, false, false, false, false}));
    tick();
    EXPECT_EQ(enabled(), (Enabled{true, false, false, true, true, false}));
    // Still one box after a further run: an end is reported once.
    EXPECT_EQ(view_.boxes.size(), 1u);
  }
}

TEST_F(Tick, AutoDetectMatching) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, long long>> table;
    std::vector<std::string> shown;
    std::optional<int> id;  // nothing: the read failed
    int position;           // -1: nothing matched, the selection stays
    const char* name;
    const char* box = "";   // a match opens none
  };
  // When a name stands twice in the list, the later position wins: beta at 1 and 3 gives 3. When
  // two names share an id, the order of insertion does not decide: zeta goes in first, yet alpha
  // is chosen.
  const std::vector<Case> cases = {
      {"no entry with the id", {{"alpha", 1}, {"beta", 2}}, {"Choose a VTX", "alpha", "beta"}, 9, -1, "",
       "Auto detect failed\nNo target in the list has id 0x09"},
      {"id known, name not shown", {{"alpha", 1}, {"beta", 2}}, {"Choose a VTX", "alpha"}, 2, -1, "",
       "Auto detect failed\nNo target in the list has id 0x02"},
      {"one match", {{"alpha", 1}, {"beta", 2}}, {"Choose a VTX", "alpha", "beta"}, 1, 1, "alpha"},
      {"match at the last position", {{"alpha", 1}, {"beta", 2}}, {"Choose a VTX", "alpha", "beta"}, 2, 2, "beta"},
      {"name twice in the list", {{"beta", 2}}, {"Choose a VTX", "beta", "gamma", "beta", "x"}, 2, 3, "beta"},
      {"id shared by two names", {{"zeta", 5}, {"alpha", 5}}, {"Choose a VTX", "alpha", "zeta"}, 5, 1, "alpha"},
      {"erased id byte", {{"alpha", 1}}, {"Choose a VTX", "alpha"}, 255, -1, "",
       "Auto detect failed\nNo target in the list has id 0xFF"},
      // A failed read leaves the id as it was (0), which no entry has.
      {"the read failed", {{"alpha", 1}}, {"Choose a VTX", "alpha"}, std::nullopt, -1, "",
       "Auto detect failed\nThe target id could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The variable hides the namespace of the same name, but catalogue::Catalogue still compiles
    // in its own initializer, because the lookup of a name before :: ignores variables.
    auto catalogue = std::make_shared<catalogue::Catalogue>();
    catalogue->targets = {c.shown};
    for (const auto& [name, id] : c.table) catalogue->target_ids.insert_or_assign(name, id);
    build_attached(catalogue);
    logic().on_auto_detect();
    EXPECT_EQ(device().pending(), device::DeviceJob::auto_detect);
    // This run sees the job still pending; the result is only handed over afterwards, and the next
    // run takes it.
    tick();
    end_device(ui_test::id_read(c.id));
    EXPECT_EQ(served_device(), device::DeviceJob::auto_detect);
    tick();
    EXPECT_FALSE(device().pending());
    EXPECT_EQ(view_.boxes, *c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
    // The id is kept even when no shown target has it: 9 stays 9 though the selection does not
    // move.
    EXPECT_EQ(logic().target_id(), c.id.value_or(0));
    if (c.position < 0) {
      EXPECT_EQ(selection().target, 0);
      EXPECT_EQ(view_.shown.at(Control::target_list), 0);
      EXPECT_EQ(selection().target_name, "");
    } else {
      EXPECT_EQ(selection().target, c.position);
      EXPECT_EQ(view_.shown.at(Control::target_list), c.position);
      EXPECT_EQ(selection().target_name, c.name);
    }
  }
}

TEST_F(Tick, AutoDetectFindsANameBroughtByARefresh) {
  build_attached();
  auto next = std::make_shared<catalogue::Catalogue>(*ui_test::sample_catalogue());
  next->targets[0].push_back("omega");
  next->target_ids.insert_or_assign("omega", 0x7e);
  logic().on_refresh();
  store().publish(next);
  end_download(ui_test::refresh_succeeded());
  // The first run takes the end of the refresh and refills the lists, the second sees no job
  // pending and enables the controls again. The sample's target list fills positions 0 to 4, so
  // omega lands at 5.
  tick();
  tick();
  logic().on_auto_detect();
  end_device(ui_test::id_read(0x7e));
  tick();
  EXPECT_EQ(view_.shown_text(Control::target_list), "omega");
  EXPECT_EQ(selection().target, 5);
}

// An id found while the adapter is gone survives that run and is cleared by the next.
TEST_F(Tick, AutoDetectResultComesAfterThePresenceReset) {
  build_attached();
  logic().on_auto_detect();
  end_device(ui_test::id_read(0x51));
  set_presence(false, false);
  // Within one run the presence reset comes first and the device job's end second, so the target
  // found, beta at position 2, outlives the reset. The next run clears it although the hardware
  // was already gone before: the reset is not tied to the moment of the loss.
  tick();
  EXPECT_EQ(selection().target, 2);
  tick();
  EXPECT_EQ(selection().target, 0);
}

TEST_F(Tick, UpdateMirrorsProgressAndEndsAtOneHundred) {
  for (const bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds);
    build_attached();
    load_some_firmware();
    logic().on_update();
    // The bar takes the worker's percent unchanged, even 100.5, which is past full.
    for (const double percent : {0.0, 1.0, 17.5, 50.5, 100.5}) {
      status().percent.store(percent);
      tick();
      EXPECT_EQ(view_.bar, percent);
      EXPECT_FALSE(view_.enabled.at(Control::update));
    }
    // A percent below full is left behind on purpose: the run that sees the end must set the bar
    // to 100 itself, after a failure as well as after a success.
    status().percent.store(67.5);
    end_device(ui_test::update_ended(succeeds ? UpdateEnd::success : UpdateEnd::none));
    tick();
    EXPECT_EQ(view_.bar, 100.0);
    EXPECT_EQ(view_.boxes, std::vector<std::string>{succeeds ? "Update success\nfw.bin written" : "Update failed"});
    EXPECT_FALSE(device().pending());
    // The firmware still counts as loaded, so it can be written again at once.
    EXPECT_TRUE(view_.enabled.at(Control::update));
    EXPECT_EQ(fw_text(), "FW:Local");
  }
}

// The download worker unpacked the archive; the tick only takes its result.
TEST_F(Tick, OnlineLoadTakesTheUnpackedFirmware) {
  build_attached();
  load_some_firmware("earlier.bin");
  pick(Control::version_list, 1);
  pick(Control::target_list, 1);
  logic().on_load_online();
  ASSERT_EQ(downloads().pending(), catalogue::DownloadJob::load_firmware);
  tick();
  fs::create_directories("Data/Temp");
  // The archive is written only after on_load_online, because that call empties Data/Temp when
  // both workers are idle. No alpha.bin is created: the tick reports the name and size from the
  // result, without needing the file.
  std::ofstream("Data/Temp/fw.zip") << "an archive the worker has unpacked";
  const auto request = end_download(ui_test::firmware_loaded("./Data/Temp/alpha.bin", 5));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->archive_url, "https://example.invalid/v1/alpha.zip");
  tick();
  EXPECT_EQ(view_.boxes, std::vector<std::string>{"Load firmware(online) success\nalpha.bin, 5 bytes"});
  EXPECT_EQ(logic().firmware_path(), "./Data/Temp/alpha.bin");
  EXPECT_EQ(temp_files(), std::vector<std::string>{"fw.zip"});
  EXPECT_EQ(fw_text(), "FW:Online");
  EXPECT_EQ(fw_colour(), Colour::green);
  EXPECT_FALSE(downloads().pending());
  // Update follows in the same run; the load buttons one run later.
  EXPECT_EQ(enabled(), (Enabled{false, false, false, false, false, true}));
  tick();
  EXPECT_EQ(enabled(), (Enabled{true, true, true, true, true, true}));
}

TEST_F(Tick, OnlineLoadFailures) {
  struct Case {
    const char* what;
    catalogue::DownloadResult result;
    const char* text;
  };
  const Case cases[] = {
      {"download failed, an archive lies there", ui_test::fetch_ended({}), "Load firmware(online) failed"},
      {"no archive", ui_test::unpack_failed(UnpackFailure::not_an_archive),
       "Load firmware(online) failed\nThe download is no ZIP archive"},
      {"only members outside the folder", ui_test::unpack_failed(UnpackFailure::nothing_written),
       "Load firmware(online) failed\nThe archive holds no firmware file"},
      {"no single image", ui_test::unpack_failed(UnpackFailure::no_single_image),
       "Load firmware(online) failed\nNo single firmware image in the archive"},
      {"the one image outside the folder", ui_test::unpack_failed(UnpackFailure::firmware_not_written),
       "Load firmware(online) failed\nThe firmware's name in the archive is unsafe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing Data also removes the job log, so the line looked for below can only come from this
    // case.
    fs::remove_all("Data");
    build_attached();
    load_some_firmware("earlier.bin");
    pick(Control::version_list, 1);
    pick(Control::target_list, 1);
    logic().on_load_online();
    // Left by the download worker during the job; the tick does not clear it.
    fs::create_directories("Data/Temp");
    std::ofstream("Data/Temp/fw.zip") << "whatever the download left";
    end_download(c.result);
    const int runs = logic().tick_count();
    EXPECT_NO_THROW(tick());
    EXPECT_EQ(view_.boxes, std::vector<std::string>{c.text});
    // The job log says it as the box does: first line, then why.
    std::string logged = c.text;
    // The box puts the reason on a second line, the log on the same one. So "failed", newline,
    // "The download is no ZIP archive" is looked for as "failed: The download is no ZIP archive".
    // A text without a reason has no newline and stays as it is.
    if (const std::size_t end = logged.find('\n'); end != std::string::npos) logged.replace(end, 1, ": ");
    std::ifstream log("Data/log.txt");
    const std::string log_text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(log_text.find(logged), std::string::npos) << logged;
    // The path of the earlier firmware is kept although the label is empty again. The update
    // button is off all the same, so it follows the label and not the path.
    EXPECT_EQ(logic().firmware_path(), "earlier.bin");
    EXPECT_EQ(fw_text(), "FW:");
    EXPECT_FALSE(downloads().pending());
    EXPECT_FALSE(view_.enabled.at(Control::update));
    EXPECT_EQ(temp_files(), std::vector<std::string>{"fw.zip"});
    EXPECT_EQ(logic().tick_count(), runs + 1);
  }
}

TEST_F(Tick, TwoEndsInOneRunReportRefreshUpdateOnlineLoad) {
  build_attached();
  load_some_firmware();
  // Posting directly goes round on_update, so no firmware name is noted for the job and the
  // success box has no second line. The update is posted and ended first, yet the refresh is
  // reported first: the order of the boxes is fixed by the tick.
  post_device(device::DeviceJob::update);
  post_download(catalogue::DownloadJob::refresh);
  end_device(ui_test::update_ended(UpdateEnd::success));
  end_download(ui_test::refresh_succeeded());
  tick();
  EXPECT_EQ(view_.boxes, (std::vector<std::string>{"Refresh success", "Update success"}));

  // There is no new build, so the boxes add up and the expected list begins with the two from
  // above. A worker has one job pending at a time, which is why the place of the online load after
  // the update needs this second run.
  post_device(device::DeviceJob::update);
  post_download(catalogue::DownloadJob::load_firmware);
  end_device(ui_test::update_ended(UpdateEnd::none));
  end_download(ui_test::fetch_ended({}));
  tick();
  EXPECT_EQ(view_.boxes, (std::vector<std::string>{"Refresh success", "Update success", "Update failed",
                                                   "Load firmware(online) failed"}));
}

// A job posted and ended between two runs is seen at the next run with its results.
TEST_F(Tick, AJobEndedBetweenTwoRunsIsNoticedWithItsResults) {
  build_attached();
  load_some_firmware();
  logic().on_update();
  // No run happens between the post and the end, so the tick never saw this job pending. Noticing
  // an end by comparing one run with the last would miss it.
  end_device(ui_test::update_ended(UpdateEnd::success));
  tick();
  EXPECT_EQ(view_.boxes, std::vector<std::string>{"Update success\nfw.bin written"});
}

// The tooltip texts of one run, with lists again standing for both lists. An empty text means that
// the control waits for nothing. The stream operator puts quotes around each text so that an empty
// one can be seen in a failure message.
struct Tips {
  std::string prog, vtx, lists, refresh, autodetect, online, local, update;
  bool operator==(const Tips&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Tips& t) {
  return out << "prog '" << t.prog << "' vtx '" << t.vtx << "' lists '" << t.lists << "' refresh '" << t.refresh
             << "' auto '" << t.autodetect << "' online '" << t.online << "' local '" << t.local << "' update '"
             << t.update << "'";
}

// A grey window says what is missing; a disabled control says what it waits for.
TEST_F(Tick, TooltipsSayWhatIsMissing) {
#if defined(_WIN32)
  const std::string no_prog = "No CH341A programmer found: plug it in";
#else
  const std::string no_prog = "No CH341A programmer found: plug it in (Linux: run make udev-rule once)";
#endif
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
    bool adapter, chip, device_job;
    int version, target;
    bool loaded;
    Tips expected;
  };
  // Only one reason is shown at a time, the most basic first: programmer, flash chip, running job,
  // then the missing choice or firmware. In the last row everything is chosen and loaded, so the
  // job is the one thing left to wait for. With only a target chosen, the online button still asks
  // for both.
  const Case cases[] = {
      {"nothing attached", false, false, false, 0, 0, false,
       {no_prog, no_vtx, wait_prog, wait_prog, wait_prog, wait_prog, wait_prog, wait_prog}},
      {"no flash chip", true, false, false, 0, 0, false,
       {prog, no_vtx, wait_vtx, wait_vtx, wait_vtx, wait_vtx, wait_vtx, wait_vtx}},
      {"ready, nothing chosen", true, true, false, 0, 0, false, {prog, vtx, "", "", "", both, target, firmware}},
      {"target chosen and loaded", true, true, false, 0, 2, true, {prog, vtx, "", "", "", both, "", ""}},
      {"all chosen and loaded", true, true, false, 1, 1, true, {prog, vtx, "", "", "", "", "", ""}},
      {"a job runs", true, true, true, 1, 1, true,
       {prog, vtx, wait_job, wait_job, wait_job, wait_job, wait_job, wait_job}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build_attached();
    // The id is stored for the rows without a chip too; those must still say that no chip answers,
    // so the tooltip goes by presence and not by a stored id.
    status().jedec_id.store(0xEF4014);
    pick(Control::version_list, c.version);
    pick(Control::target_list, c.target);
    if (c.loaded) load_some_firmware();
    if (c.device_job) post_device(device::DeviceJob::update);
    set_presence(c.adapter, c.chip);
    tick();
    const auto& tip = view_.control_tips;
    EXPECT_EQ(tip.at(Control::version_list), tip.at(Control::target_list));
    const Tips tips{view_.indicator_tips.at(Indicator::prog), view_.indicator_tips.at(Indicator::vtx),
                    tip.at(Control::version_list),            tip.at(Control::refresh),
                    tip.at(Control::auto_detect),             tip.at(Control::load_online),
                    tip.at(Control::load_local),              tip.at(Control::update)};
    EXPECT_EQ(tips, c.expected);
  }
}

}  // namespace
