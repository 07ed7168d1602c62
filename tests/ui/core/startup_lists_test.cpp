// The lists and the download worker's start-up load: filled once the load has
// ended, never over a refresh or the user's own choice.
#include <functional>

#include "logic_fixture.h"

namespace {

using ui_test::Control;
using ui_test::Logic;

class StartupLoad : public Logic {
 protected:
  // What the download worker's start-up load does with a small cache: it publishes
  // the cache's catalogue, then says it is done.
  void finish_startup_load() {
    auto loaded = std::make_shared<catalogue::Catalogue>();
    loaded->versions = {"Choose a Version", "v9"};
    loaded->targets = {{"Choose a VTX"}, {"Choose a VTX"}};
    loaded->archive_urls["v9"] = {};
    store().publish(loaded);
    store().mark_startup_load_done();
  }
  std::vector<std::string> versions() const { return view_.lists.at(Control::version_list); }
};

// A load that ends after the second run fills the lists at the first run after it,
// unless a refresh or the user's own choice came first.
TEST_F(StartupLoad, ALateLoadFillsTheListsOnce) {
  struct Case {
    const char* what;
    std::function<void()> before_the_end;
    std::vector<std::string> shown;
  };
  const std::vector<std::string> earlier = {"Choose a Version", "v1", "v2"};
  const std::vector<std::string> loaded = {"Choose a Version", "v9"};
  const std::vector<Case> cases = {
      {"nothing came first", [] {}, loaded},
      {"the user chose a version", [this] { pick(Control::version_list, 1); }, earlier},
      {"the user chose a target", [this] { pick(Control::target_list, 1); }, earlier},
      {"a refresh was posted", [this] { logic().on_refresh(); }, earlier},
      // An auto-detect that finds the target is the user's choice made by the chip.
      {"an auto-detect matched",
       [this] {
         logic().on_auto_detect();
         end_device(ui_test::id_read(0x10));
         tick();
       },
       earlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build_attached();  // two runs over the sample catalogue: the load has not ended yet
    ASSERT_EQ(versions(), earlier);
    c.before_the_end();
    tick();
    finish_startup_load();
    tick();
    EXPECT_EQ(versions(), c.shown);
    // Filled once: a later publication waits for a refresh.
    store().publish(ui_test::sample_catalogue());
    tick();
    EXPECT_EQ(versions(), c.shown);
  }
}

// A load done by the second run is taken there, as before.
TEST_F(StartupLoad, ALoadDoneByTheSecondRunIsTakenThere) {
  set_presence(true, true);
  build();
  tick();
  finish_startup_load();
  tick();
  EXPECT_EQ(versions(), (std::vector<std::string>{"Choose a Version", "v9"}));
  pick(Control::version_list, 1);
  store().publish(ui_test::sample_catalogue());
  tick();
  EXPECT_EQ(view_.shown.at(Control::version_list), 1);
  EXPECT_EQ(versions(), (std::vector<std::string>{"Choose a Version", "v9"}));
}

// The second run takes the lists again whether or not the load has ended; no later
// run does while the user's choice holds them.
TEST_F(StartupLoad, SecondRunReloadsTheLists) {
  set_presence(true, true);
  build();
  tick();
  store().publish(ui_test::sample_catalogue());
  EXPECT_EQ(versions().size(), 1u);
  tick();
  EXPECT_EQ(versions().size(), 3u);
  EXPECT_EQ(view_.lists.at(Control::target_list).size(), 5u);
  EXPECT_TRUE(logic().lists_await_startup());
  pick(Control::version_list, 2);
  EXPECT_FALSE(logic().lists_await_startup());
  auto later = std::make_shared<catalogue::Catalogue>(*ui_test::sample_catalogue());
  later->versions.push_back("v3");
  later->targets.push_back({"Choose a VTX"});
  store().publish(later);
  store().mark_startup_load_done();
  tick();
  EXPECT_EQ(versions().size(), 3u);
  EXPECT_EQ(view_.shown.at(Control::version_list), 2);
  EXPECT_EQ(view_.lists.at(Control::target_list).size(), 5u);
}

// Start takes the catalogue of the moment; an empty one shows the placeholders alone.
TEST_F(StartupLoad, StartShowsTheCatalogueOfTheMoment) {
  build();
  EXPECT_EQ(versions(), std::vector<std::string>{"Choose a Version"});
  EXPECT_EQ(view_.lists.at(Control::target_list), std::vector<std::string>{"Choose a VTX"});
  EXPECT_EQ(view_.shown.at(Control::version_list), 0);
  EXPECT_EQ(view_.shown.at(Control::target_list), 0);
  store().publish(ui_test::sample_catalogue());
  build();
  EXPECT_EQ(versions().size(), 3u);
  EXPECT_EQ(view_.lists.at(Control::target_list).size(), 5u);
  EXPECT_EQ(view_.lists.at(Control::target_list)[4], "nolink");
}

}  // namespace
