#pragma once
// The main window's menu as every face shows it: its items, their texts and keys,
// and what each one does beyond what the face draws. A face makes the button, the
// popup and the shortcuts in its toolkit and calls these.
#include <array>
#include <functional>
#include <string>

namespace ui {

class View;
class WindowLogic;

enum class MenuCommand { about, job_log, backups, repository, pre_releases, quit };

struct MenuItem {
  MenuCommand command;
  const char* text;
  // Its key: Ctrl with `letter`, or the function key `function_key` (1: F1).
  char letter;
  int function_key;
  bool separator_before;  // a line above it in the popup
  bool checkable;
};

inline constexpr std::array<MenuItem, 6> kMenuItems = {{
    {MenuCommand::about, "About", 0, 1, false, false},
    {MenuCommand::job_log, "Open the job log", 'L', 0, false, false},
    {MenuCommand::backups, "Open the backups folder", 'B', 0, false, false},
    {MenuCommand::repository, "Firmware repository...", 'R', 0, true, false},
    {MenuCommand::pre_releases, "Show pre-releases", 'P', 0, false, true},
    {MenuCommand::quit, "Quit", 'Q', 0, true, false},
}};

inline constexpr char kMenuButtonText[] = "Menu";
inline constexpr char kMenuButtonTip[] = "About, the job log, the backups, the firmware repository, pre-releases, Quit";

// The button's place at 96 DPI. The top-right corner is free: the Refresh row ends
// at 320 and the labels start below 140.
struct MenuButtonPlace {
  int x, y, width, height;
};
inline constexpr MenuButtonPlace kMenuButtonPlace{350, 20, 80, 24};

// The About box's second line: the licence and where the source is. A packaged
// program keeps its source notes at `package_notes`; a program built here names
// the folder it was built from.
std::string about_second_line(const std::string& package_notes, const std::string& built_from);

// Opens an absolute path (UTF-8) in the desktop's own program; false when nothing did.
using PathOpener = std::function<bool(const std::string& absolute_path)>;

// "Open the job log" and "Open the backups folder": the path made absolute (the
// folder made first when missing) and handed to `open`; a box says why not when
// there is nothing to open or nothing opened it.
void open_job_log(View& view, const PathOpener& open);
void open_backups_folder(View& view, const PathOpener& open);

// "Show pre-releases" switched: the version list follows at once, and `save` keeps
// the choice (false: it could not, and a box says so; it still holds until the end).
void switch_pre_releases(WindowLogic& logic, View& view, bool shown, const std::function<bool(bool)>& save);

// The firmware repository's two URLs, as the dialog edits them.
struct RepositoryUrls {
  std::string releases;
  std::string common;
};

struct RepositoryHooks {
  // The URLs as the file keeps them (or the built-in ones), for the fields.
  std::function<RepositoryUrls()> current;
  // Checks and keeps both; the reason for refusing them, or empty once kept.
  std::function<std::string(const RepositoryUrls&)> save;
  // Names of the environment variables now set that win over the kept URLs.
  std::function<std::string()> overridden_by;
};

// The repository dialog's fixed texts.
inline constexpr char kRepositoryTitle[] = "Firmware repository";
inline constexpr char kReleasesLabel[] = "Releases URL";
inline constexpr char kCommonLabel[] = "Target-ID header URL";

// The note under the fields: when the URLs apply, and which variables win.
std::string repository_note(const RepositoryHooks& hooks);

// OK pressed with the fields as typed: the URLs without the white space around
// them are kept through `hooks.save`; its reason for refusing, or empty once kept.
std::string keep_repository(const RepositoryHooks& hooks, const std::string& releases, const std::string& common);

}  // namespace ui
