/*
 * Carries out the menu's commands free of any toolkit: the face passes in the view, an opener or
 * hooks, and failures come back as a box or a returned text. Both open commands share one path
 * that makes the name absolute, checks that something is there and hands it to the opener. The
 * repository functions keep no state here; what they show and store goes through the hooks.
 */
#include "menu_actions.h"

#include <filesystem>
#include <system_error>

#include "backup.h"
#include "job_log.h"
#include "regular_file.h"
#include "view.h"
#include "window_logic.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

// u8string() yields char8_t in C++20, so the bytes are copied over one by one; string() could use
// another encoding on Windows.
std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The path as the desktop's opener needs it: absolute, without "." steps, and
// without the trailing separator a folder's name may carry.
fs::path absolute_of(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(files::path_of(path), error).lexically_normal();
  // A trailing separator leaves an empty file name: "/a/./Data/" normalises to "/a/Data/", and its
  // parent path is "/a/Data". The root is excluded because its separator is the whole path.
  if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path()) {
    absolute = absolute.parent_path();
  }
  return absolute;
}

void open_path(View& view, const PathOpener& open, const std::string& path, bool folder, const char* what) {
  const fs::path absolute = absolute_of(path);
  const std::string shown = utf8_of(absolute);
  std::error_code error;
  // The error is not looked at here: if the folder could not be made, the exists test below fails
  // and shows the box.
  if (folder) fs::create_directories(absolute, error);
  if (!fs::exists(absolute, error)) {
    if (folder) {
      view.show_box(std::string("Cannot open the ") + what, shown);
    } else {
      view.show_box(std::string("No ") + what + " yet", "Each job's end adds a line to " + path);
    }
    return;
  }
  // An empty opener counts as one that failed; calling it would throw.
  if (!open || !open(shown)) view.show_box(std::string("Cannot open the ") + what, shown);
}

std::string trimmed(const std::string& text) {
  constexpr const char* kSpace = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  // Text of white space alone has returned already, so the second search finds a character. For "
  // ab " first is 1 and last is 2, giving length 2.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::string about_second_line(const std::string& package_notes, const std::string& built_from) {
  std::error_code error;
  const bool packaged = !package_notes.empty() && fs::exists(files::path_of(package_notes), error);
  return "MIT License; source: " + (packaged ? package_notes : built_from);
}

void open_job_log(View& view, const PathOpener& open) { open_path(view, open, kLogPath, false, "job log"); }

void open_backups_folder(View& view, const PathOpener& open) {
  open_path(view, open, device::kBackupFolder, true, "backups folder");
}

void switch_pre_releases(WindowLogic& logic, View& view, bool shown, const std::function<bool(bool)>& save) {
  // The list switches before the save is tried, so a failed save costs only the choice's lasting
  // past this run.
  logic.show_pre_releases(shown);
  if (save && !save(shown)) {
    view.show_box("Cannot save the settings",
                  "Pre-releases are " + std::string(shown ? "shown" : "hidden") + " until the program ends");
  }
}

std::string repository_note(const RepositoryHooks& hooks) {
  std::string note = "Both must be https URLs. They take effect at the next start.";
  if (const std::string names = hooks.overridden_by ? hooks.overridden_by() : std::string(); !names.empty()) {
    note += "\n" + names + " set in the environment still wins over them.";
  }
  return note;
}

std::string keep_repository(const RepositoryHooks& hooks, const std::string& releases, const std::string& common) {
  return hooks.save ? hooks.save(RepositoryUrls{trimmed(releases), trimmed(common)}) : std::string();
}

}  // namespace ui
