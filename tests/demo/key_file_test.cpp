// The demo service's private key: owner-only from the moment the file exists, and
// never written through whatever stood at its name before.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "https_server.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// "0600" and the like, for messages that show the mode at once.
std::string mode_of(fs::perms perms) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(perms));
  return text;
}

// The process's umask for the life of the object.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

// With no umask to narrow it, a key created 0666 and only then narrowed shows up as
// the mode it had while it was written; so does an old key's mode kept by a rewrite.
TEST(DemoServiceKey, IsCreatedOwnerOnlyAndNeverThroughALink) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& key, const fs::path& victim)> plant;
  };
  const Case cases[] = {
      {"nothing at the key's name", [](const fs::path&, const fs::path&) {}},
      {"an old key readable by all",
       [](const fs::path& key, const fs::path&) {
         write_file(key, "old key");
         fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
       }},
      {"a link to another file", [](const fs::path& key, const fs::path& victim) { fs::create_symlink(victim, key); }},
      {"a dangling link",
       [](const fs::path& key, const fs::path& victim) { fs::create_symlink(victim.string() + ".new", key); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempFolder folder;
    const fs::path run = folder.path() / "demo";
    fs::create_directories(run);
    const fs::path key = run / "demo-service.key";
    const fs::path victim = folder.path() / "victim.txt";
    write_file(victim, "not a key");
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    c.plant(key, victim);

    test_support::Certificate made;
    {
      const Umask none(0);
      made = test_support::make_certificate(run, "demo-service");
    }

    ASSERT_EQ(made.key_file, key.string());
    const fs::file_status status = fs::symlink_status(key);
    EXPECT_EQ(status.type(), fs::file_type::regular);
    EXPECT_EQ(mode_of(status.permissions()), "0600");
    EXPECT_EQ(read_file(key).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(read_file(victim), "not a key");
    EXPECT_EQ(mode_of(fs::status(victim).permissions()), "0604");
    EXPECT_FALSE(fs::exists(victim.string() + ".new"));
  }
}

}  // namespace
