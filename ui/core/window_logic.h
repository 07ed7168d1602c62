#pragma once
// The window's logic, free of any toolkit: it follows the workers and the hardware
// in the status tick, answers the controls, and drives a face through the View.
// Every call comes from the face's UI thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device_jobs.h"
#include "download_jobs.h"
#include "job_log.h"
#include "store.h"
#include "view.h"

namespace ui {

// The shared records the window works with; the frame owns them.
struct Workers {
  catalogue::CatalogueStore& catalogue;
  catalogue::DownloadMailbox& downloads;
  device::DeviceMailbox& device;
  const device::DeviceStatus& device_status;
};

// Where the firmware named for the next update came from; none until one loads.
enum class FirmwareState { none, local, online };

// The user's choice in the two lists: positions, and the names shown there when
// chosen. A reset clears the positions and keeps the names.
struct Selection {
  int version = 0;
  int target = 0;
  std::string version_name;
  std::string target_name;
};

class WindowLogic {
 public:
  // The tick counts its runs up to this bound; the second run takes the lists again.
  static constexpr int kTickCountBound = 10;

  WindowLogic(Workers workers, View& view);
  WindowLogic(const WindowLogic&) = delete;
  WindowLogic& operator=(const WindowLogic&) = delete;

  // Puts the whole window in its first state: the lists from the catalogue of the
  // moment, every control enabled but Update, the grey labels, an empty bar.
  void start();

  // The status tick: the face runs it once before it first shows the window, then
  // again 100 ms after each run ends.
  void tick();

  // The controls. A choice handler runs for the user's own choice only, with the
  // position then shown.
  void on_version_chosen(int position);
  void on_target_chosen(int position);
  void on_refresh();
  void on_auto_detect();
  void on_load_online();
  void on_load_local();
  void on_update();
  // "Write anyway" in the box of an update stopped for another target's chip: the
  // same update again, the target check waived for that one job.
  void on_write_anyway();
  // The main window's close: both workers are asked to stop (the device worker
  // first) and the face's event loop ends.
  void on_close();
  // The menu's "Show pre-releases": shown, they carry a mark after their tag; not
  // shown, they leave the version list. The list is filled again; a chosen version
  // that leaves it is chosen no more.
  void show_pre_releases(bool shown);
  bool pre_releases_shown() const { return show_pre_releases_; }

  // What the window holds, for the faces' tests and the tools built on them.
  const Selection& selection() const { return selection_; }
  int target_id() const { return target_id_; }
  const std::string& firmware_path() const { return firmware_path_; }
  FirmwareState firmware() const { return firmware_; }
  int tick_count() const { return tick_count_; }
  bool lists_await_startup() const { return lists_await_startup_; }

 private:
  // One reading of the device status serves a whole tick, so that its steps agree.
  struct Presence {
    bool adapter = false;
    bool chip = false;
    bool both() const { return adapter && chip; }
  };

  bool pending() const { return workers_.downloads.pending() || workers_.device.pending(); }
  void enable(Control control, bool enabled);
  bool enabled(Control control) const { return enabled_[static_cast<std::size_t>(control)]; }
  void fill_versions(const catalogue::Catalogue& catalogue);
  // The catalogue's row of the version shown at `position`.
  int version_row(int position) const;
  void fill_targets(const std::vector<std::string>& items);
  void reload_lists();
  void set_firmware(FirmwareState state, const std::string& path, const std::string& name);
  void reset_firmware();
  void clear_temp_folder();
  void report(const JobEntry& entry, const std::string& first_line, const std::string& second_line);
  // The bar and its words; the face is asked only when either changes.
  void show_bar(double percent, const std::string& text);
  // Empty again: what the bar told belongs to a choice the user has left.
  void clear_bar() { show_bar(0.0, {}); }

  // The tick's steps, in their order.
  void startup_lists();
  void enable_controls(const Presence& presence);
  void hint_controls(const Presence& presence);
  void refresh_end();
  void indicators(const Presence& presence);
  void presence_reset();
  void device_job();
  void auto_detect_end(const device::DeviceResult& result);
  void update_end(const device::DeviceResult& result);
  void online_load_end();
  void update_button(const Presence& presence);
  bool has_target_list() const;
  void post_update(device::DeviceRequest request);

  Workers workers_;
  View& view_;
  Selection selection_;
  // The id byte the next update writes: the chosen target's, or the one read by
  // the last auto-detect.
  int target_id_ = 0;
  std::string firmware_path_;
  FirmwareState firmware_ = FirmwareState::none;
  // The loaded firmware as the user knows it: its file name, or the version and
  // target it was loaded for.
  std::string firmware_name_;
  int tick_count_ = 0;
  // The lists wait for the catalogue that the download worker loads at its start,
  // until a tick has filled them from it, or a refresh or the user's own choice has
  // made them the user's.
  bool lists_await_startup_ = true;
  bool show_pre_releases_ = true;
  // The shown versions' tags, and each one's row in the catalogue: hidden
  // pre-releases make the two differ.
  std::vector<std::string> version_tags_;
  std::vector<int> version_rows_;
  std::vector<std::string> shown_targets_;
  std::array<bool, 7> enabled_{};
  // What the jobs now pending were posted with; their reports name it.
  device::DeviceRequest posted_update_;
  // The update that another target's chip stopped, while its box may offer to
  // write it anyway.
  std::optional<device::DeviceRequest> refused_update_;
  // What the tooltips last said of the adapter and the clip, so the log gets each
  // state once.
  device::AdapterProblem shown_adapter_problem_ = device::AdapterProblem::none;
  bool shown_loose_clip_ = false;
  std::string posted_firmware_name_;
  std::string posted_archive_url_;
  std::string posted_online_name_;
  double bar_percent_ = -1.0;  // nothing shown yet
  std::string bar_text_;
};

}  // namespace ui
