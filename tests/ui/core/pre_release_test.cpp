// Pre-releases in the version list: marked after their tag while shown, left out
// while not, and the tag alone is what a choice names and loads.
#include <functional>

#include "logic_fixture.h"

namespace {

using ui_test::Control;
using ui_test::Logic;
using Items = std::vector<std::string>;

// Rows: v3-rc1 (a pre-release) sits between the two releases, so that hiding it
// moves v2 and the positions no longer match the catalogue's rows.
std::shared_ptr<const catalogue::Catalogue> with_pre_release() {
  auto c = std::make_shared<catalogue::Catalogue>();
  c->versions = {"Choose a Version", "v3-rc1", "v2", "v1"};
  c->targets = {{"Choose a VTX", "alpha", "beta"}, {"Choose a VTX", "beta"}, {"Choose a VTX", "alpha"},
                {"Choose a VTX", "alpha", "beta"}};
  c->archive_urls["v3-rc1"] = {{"beta", "https://example.invalid/v3-rc1/beta.zip"}};
  c->archive_urls["v2"] = {{"alpha", "https://example.invalid/v2/alpha.zip"}};
  c->archive_urls["v1"] = {{"alpha", "https://example.invalid/v1/alpha.zip"}};
  c->target_ids.insert_or_assign("alpha", 0x10);
  c->target_ids.insert_or_assign("beta", 0x51);
  c->prereleases = {"v3-rc1"};
  return c;
}

class PreReleases : public Logic {
 protected:
  Items versions() const { return view_.lists.at(Control::version_list); }
  Items targets() const { return view_.lists.at(Control::target_list); }
  // Picks the shown version and target by their text.
  void choose(const std::string& version, const std::string& target) {
    const Items shown = versions();
    const auto at = std::find(shown.begin(), shown.end(), version);
    ASSERT_NE(at, shown.end()) << version;
    pick(Control::version_list, static_cast<int>(at - shown.begin()));
    const Items names = targets();
    const auto name = std::find(names.begin(), names.end(), target);
    ASSERT_NE(name, names.end()) << target;
    pick(Control::target_list, static_cast<int>(name - names.begin()));
  }
  std::string loaded_url() {
    logic().on_load_online();
    const auto request = end_download({});
    return request ? request->archive_url : "";
  }
};

TEST_F(PreReleases, MarkedWhileShownAndLeftOutWhileNot) {
  build_attached(with_pre_release());
  ASSERT_TRUE(logic().pre_releases_shown());  // the default
  EXPECT_EQ(versions(), (Items{"Choose a Version", "v3-rc1 (pre-release)", "v2", "v1"}));
  logic().show_pre_releases(false);
  EXPECT_EQ(versions(), (Items{"Choose a Version", "v2", "v1"}));
  // A refresh's new catalogue is filled the same way.
  logic().on_refresh();
  end_download({});
  tick();
  EXPECT_EQ(versions(), (Items{"Choose a Version", "v2", "v1"}));
  logic().show_pre_releases(true);
  EXPECT_EQ(versions(), (Items{"Choose a Version", "v3-rc1 (pre-release)", "v2", "v1"}));
}

// The choice and the load go by the tag and the catalogue's row, whatever is shown.
TEST_F(PreReleases, AChoiceNamesTheTagAndLoadsItsRow) {
  struct Case {
    const char* what;
    bool shown;
    const char* version;  // as shown
    const char* target;
    const char* tag;
    const char* url;
  };
  const Case cases[] = {
      {"a marked pre-release", true, "v3-rc1 (pre-release)", "beta", "v3-rc1",
       "https://example.invalid/v3-rc1/beta.zip"},
      {"a release after a shown pre-release", true, "v2", "alpha", "v2", "https://example.invalid/v2/alpha.zip"},
      {"a release moved up by a hidden one", false, "v2", "alpha", "v2", "https://example.invalid/v2/alpha.zip"},
      {"the last release, hidden one before it", false, "v1", "beta", "v1", ""},
      {"the last release", false, "v1", "alpha", "v1", "https://example.invalid/v1/alpha.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build_attached(with_pre_release());
    logic().show_pre_releases(c.shown);
    choose(c.version, c.target);
    EXPECT_EQ(selection().version_name, c.tag);
    if (*c.url == '\0') {
      logic().on_load_online();
      EXPECT_FALSE(downloads().pending()) << "no archive for that pair: nothing to load";
    } else {
      EXPECT_EQ(loaded_url(), c.url);
    }
  }
}

// Switching while a version is chosen: one still listed stays chosen at its new
// place with its targets and firmware; one that leaves the list is chosen no more.
TEST_F(PreReleases, SwitchingKeepsOrDropsTheChoice) {
  struct Case {
    const char* what;
    const char* version;
    const char* target;
    bool then_shown;
    const char* shown_version;
    Items shown_targets;
    int chosen_version;
  };
  const Case cases[] = {
      {"a release stays chosen, one place up", "v2", "alpha", false, "v2", {"Choose a VTX", "alpha"}, 1},
      {"a hidden pre-release is chosen no more", "v3-rc1 (pre-release)", "beta", false, "Choose a Version",
       {"Choose a VTX", "alpha", "beta"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build_attached(with_pre_release());
    choose(c.version, c.target);
    logic().on_load_online();
    end_download({});
    tick();
    const bool loaded = logic().firmware() == ui::FirmwareState::online;
    logic().show_pre_releases(c.then_shown);
    EXPECT_EQ(view_.shown_text(Control::version_list), c.shown_version);
    EXPECT_EQ(targets(), c.shown_targets);
    EXPECT_EQ(selection().version, c.chosen_version);
    if (c.chosen_version != 0) {
      EXPECT_EQ(logic().firmware() == ui::FirmwareState::online, loaded) << "a kept choice keeps its firmware";
      // Back again: the release returns one place down, still chosen.
      logic().show_pre_releases(true);
      EXPECT_EQ(view_.shown_text(Control::version_list), c.shown_version);
      EXPECT_EQ(selection().version, c.chosen_version + 1);
    } else {
      EXPECT_EQ(selection().target, 0);
      EXPECT_EQ(logic().firmware(), ui::FirmwareState::none);
    }
  }
}

}  // namespace
