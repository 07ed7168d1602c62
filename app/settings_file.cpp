/*
 * Loads and stores the saved settings as a small JSON object, and lays saved URLs over a set of
 * defaults. Reading is forgiving: each field is judged alone, and one that is absent or unusable
 * leaves its default in place. An unset URL stays an empty optional throughout, so the built-in
 * one applies, and writing leaves its key out.
 */
#include "settings_file.h"

#include <filesystem>
#include <ostream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "local_store.h"
#include "regular_file.h"
#include "settings.h"

namespace {

// Far more than the few fields need; a larger file is not ours.
constexpr std::size_t kMostBytes = 64 * 1024;

void take_url(const nlohmann::json& object, const char* key, std::optional<std::string>& url, const std::string& path,
              std::ostream& errors) {
  const auto found = object.find(key);
  if (found == object.end()) return;
  // The type test must come first: get<std::string>() throws on a value that is not a string. A
  // refused URL leaves the optional empty.
  if (found->is_string() && is_accepted_url(found->get<std::string>())) {
    url = found->get<std::string>();
    return;
  }
  errors << "TavrinVTXProgrammer: " << path << ": " << key << " is not an https URL; using the built-in one\n";
}

}  // namespace

SavedSettings read_settings_file(const std::string& path, std::ostream& errors) {
  SavedSettings saved;
  std::error_code error;
  // A missing file is normal and passes silently. symlink_status looks at a link itself, so a link
  // without a target still goes on to the read below.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return saved;
  const std::optional<std::string> text = files::read_regular_file(path, kMostBytes);
  // With exceptions off, a syntax error yields a discarded value, and unread text becomes a null
  // one. Neither is an object, so the one test below catches both, as well as valid JSON such as
  // an array.
  const nlohmann::json object = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  if (!object.is_object()) {
    errors << "TavrinVTXProgrammer: " << path << " cannot be read as settings; using the defaults\n";
    return saved;
  }
  take_url(object, "releases_url", saved.releases_url, path, errors);
  take_url(object, "common_url", saved.common_url, path, errors);
  // A value of another type is passed over without a report, and the default stays.
  if (const auto shown = object.find("show_pre_releases"); shown != object.end() && shown->is_boolean()) {
    saved.show_pre_releases = shown->get<bool>();
  }
  return saved;
}

bool write_settings_file(const std::string& path, const SavedSettings& settings) {
  nlohmann::json object = nlohmann::json::object();
  if (settings.releases_url) object["releases_url"] = *settings.releases_url;
  if (settings.common_url) object["common_url"] = *settings.common_url;
  object["show_pre_releases"] = settings.show_pre_releases;
  const std::filesystem::path target(path);
  std::error_code error;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), error);
  // A fixed name beside it: the program is the only writer of its own Data folder.
  const std::filesystem::path aside = target.string() + ".new";
  // The full text goes to the file aside first, so a failed write returns before the target is
  // touched, and the rename puts complete text in its place.
  if (!catalogue::write_new_file(aside.string(), object.dump(2) + "\n")) return false;
  std::filesystem::rename(aside, target, error);
  if (error) std::filesystem::remove(aside, error);
  return !error;
}

// Only the two URLs can change; the other fetch settings come through as given.
catalogue::FetchSettings with_saved_urls(const catalogue::FetchSettings& defaults, const SavedSettings& saved) {
  catalogue::FetchSettings settings = defaults;
  if (saved.releases_url) settings.releases_url = *saved.releases_url;
  if (saved.common_url) settings.common_url = *saved.common_url;
  return settings;
}
