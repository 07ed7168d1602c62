// The menu's texts and checks that every face shows alike: the About box's source,
// the repository dialog's note and what its OK hands on.
#include <gtest/gtest.h>

#include <fstream>

#include "menu_actions.h"
#include "temp_folder.h"

namespace {

TEST(MenuActions, AboutNamesThePackagesNotesOnlyWhereTheyAre) {
  const test_support::TempFolder folder("tavrin-about-");
  const std::string notes = (folder.path() / "README.md").string();
  const std::string built_from = "/src/tavrin";
  EXPECT_EQ(ui::about_second_line(notes, built_from), "MIT License; source: /src/tavrin");
  EXPECT_EQ(ui::about_second_line("", built_from), "MIT License; source: /src/tavrin");
  std::ofstream(folder.path() / "README.md") << "notes\n";
  EXPECT_EQ(ui::about_second_line(notes, built_from), "MIT License; source: " + notes);
}

TEST(MenuActions, TheNoteNamesTheVariablesThatWin) {
  const std::string when = "Both must be https URLs. They take effect at the next start.";
  struct Case {
    std::function<std::string()> overridden_by;
    std::string note;
  };
  const Case cases[] = {
      {nullptr, when},
      {[] { return std::string(); }, when},
      {[] { return std::string("TAVRIN_RELEASES_URL and TAVRIN_COMMON_URL"); },
       when + "\nTAVRIN_RELEASES_URL and TAVRIN_COMMON_URL set in the environment still wins over them."},
  };
  for (const Case& c : cases) {
    ui::RepositoryHooks hooks;
    hooks.overridden_by = c.overridden_by;
    EXPECT_EQ(ui::repository_note(hooks), c.note);
  }
}

// What was typed, without the white space around it (a pasted line end included),
// goes to the keeping, whose reason comes back.
TEST(MenuActions, OkKeepsTheTypedUrlsTrimmed) {
  std::vector<std::pair<std::string, std::string>> kept;
  ui::RepositoryHooks hooks;
  hooks.save = [&](const ui::RepositoryUrls& urls) {
    kept.emplace_back(urls.releases, urls.common);
    return urls.releases.empty() ? std::string("empty") : std::string();
  };
  EXPECT_EQ(ui::keep_repository(hooks, " \thttps://a.example/r\r\n", "https://a.example/c "), "");
  EXPECT_EQ(ui::keep_repository(hooks, "  ", "x"), "empty");
  EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{{"https://a.example/r", "https://a.example/c"},
                                                                      {"", "x"}}));
  EXPECT_EQ(ui::keep_repository(ui::RepositoryHooks{}, "a", "b"), "");
}

}  // namespace
