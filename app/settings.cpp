#include "settings.h"
#include "settings_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "regular_file.h"

#ifdef _WIN32
#include <cstring>
#include <list>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

constexpr const char* kProgram = "TavrinVTXProgrammer";

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The value as it may be echoed on one line: control characters shown as '?'.
std::string printable(std::string_view value) {
  std::string shown(value);
  for (char& c : shown) {
    if (is_control(c)) c = '?';
  }
  return shown;
}

bool starts_with_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kScheme[i]) return false;
  }
  return true;
}

// An absolute https URL with a host, and nothing in it that a URL cannot hold.
bool is_https_url(std::string_view url) {
  if (!starts_with_https(url)) return false;
  for (char c : url) {
    if (is_control(c) || c == ' ') return false;
  }
  std::string_view authority = url.substr(std::string_view("https://").size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  return !authority.empty() && authority.front() != ':';
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Why the file cannot be read, or nothing when it can. Only a regular file is
// opened, and the open never waits: a FIFO named here would otherwise hold the
// start before any window appears.
std::optional<std::string> unreadable_reason(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(files::path_of(path), error)) return "it is a folder";
  std::string why;
  const std::unique_ptr<FILE, FileCloser> file(files::open_regular_for_reading(path, &why));
  if (!file) return why;
  errno = 0;
  std::fgetc(file.get());
  if (std::ferror(file.get())) return std::generic_category().message(errno);
  return std::nullopt;
}

const char* value_of(const EnvironmentLookup& lookup, const char* name) {
  const char* value = lookup(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

void take_url(const EnvironmentLookup& lookup, const char* name, std::string& url, std::ostream& errors) {
  const char* value = value_of(lookup, name);
  if (value == nullptr) return;
  if (is_https_url(value)) {
    url = value;
    return;
  }
  errors << kProgram << ": " << name << " \"" << printable(value)
         << "\" is not an https URL; using " << url << '\n';
}

void take_ca_file(const EnvironmentLookup& lookup, std::string& ca_file, std::ostream& errors) {
  constexpr const char* kName = "TAVRIN_CA_FILE";
  const char* value = value_of(lookup, kName);
  if (value == nullptr) return;
  if (const std::optional<std::string> reason = unreadable_reason(value)) {
    errors << kProgram << ": " << kName << " \"" << printable(value) << "\" cannot be read ("
           << *reason << "); using "
           << (ca_file.empty() ? std::string("the system's trusted certificates") : ca_file) << '\n';
    return;
  }
  ca_file = value;
}

// A token as it may go into a header: visible characters only, of a sane length.
// Surrounding white space (the line end an editor adds to a file) is dropped.
std::optional<std::string> usable_token(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  constexpr std::size_t kLongest = 1024;  // GitHub's are under 100 characters
  if (text.size() > kLongest) return std::nullopt;
  for (const char c : text) {
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  }
  return std::string(text);
}

void take_token(const EnvironmentLookup& lookup, std::string& token, std::ostream& errors) {
  constexpr const char* kName = "TAVRIN_GITHUB_TOKEN";
  constexpr std::size_t kMaxFileBytes = 4096;
  if (const char* value = value_of(lookup, kName)) {
    if (std::optional<std::string> accepted = usable_token(value)) {
      token = std::move(*accepted);
    } else {
      errors << kProgram << ": " << kName << " is not a usable token; going without one\n";
    }
    return;
  }
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(kTokenFile, error))) return;
  std::string why;
  const std::optional<std::string> text = files::read_private_file(kTokenFile, kMaxFileBytes, &why);
  std::optional<std::string> accepted = text ? usable_token(*text) : std::nullopt;
  if (text && !accepted) why = "it holds no usable token";
  if (!accepted) {
    errors << kProgram << ": " << kTokenFile << " is refused (" << why << "); going without a token\n";
    return;
  }
  token = std::move(*accepted);
}

}  // namespace

catalogue::FetchSettings endpoint_settings(const catalogue::FetchSettings& defaults,
                                           const EnvironmentLookup& lookup, std::ostream& errors) {
  catalogue::FetchSettings settings = defaults;
  take_url(lookup, "TAVRIN_RELEASES_URL", settings.releases_url, errors);
  take_url(lookup, "TAVRIN_COMMON_URL", settings.common_url, errors);
  take_ca_file(lookup, settings.ca_file, errors);
  take_token(lookup, settings.github_token, errors);
  return settings;
}

catalogue::FetchSettings endpoint_settings_from_environment() {
#ifdef _WIN32
  // The wide environment, as UTF-8 like every other path the program holds.
  // A list: the texts handed out stay where they are as more are added.
  std::list<std::string> values;
  const EnvironmentLookup environment = [&values](const char* name) -> const char* {
    const std::wstring wide_name(name, name + std::strlen(name));
    const wchar_t* value = _wgetenv(wide_name.c_str());
    if (value == nullptr) return nullptr;
    values.push_back(files::utf8_of(value));
    return values.back().c_str();
  };
#else
  const EnvironmentLookup environment = [](const char* name) { return std::getenv(name); };
#endif
  // The saved settings first; the environment still wins over them.
  const SavedSettings saved = read_settings_file(kSettingsPath, std::cerr);
  return endpoint_settings(with_saved_urls(catalogue::FetchSettings{}, saved), environment, std::cerr);
}

bool is_accepted_url(std::string_view url) { return is_https_url(url); }
