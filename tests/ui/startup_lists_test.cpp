// The lists and the download worker's start-up load: filled once the load has
// ended, never over a refresh or the user's own choice.
#include <fstream>
#include <functional>
#include <thread>

#include "mailbox.h"
#include "ui_fixture.h"

namespace {

namespace fs = std::filesystem;
using ui_fixture::Window;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ui_fixture::QtEnvironment);

// The download worker's start-up load publishes a small cache's catalogue.
class StartupLoad : public Window {
 protected:
  void SetUp() override {
    Window::SetUp();
    fs::create_directories("Data/Github");
    std::ofstream("Data/Github/releases.json")
        << R"([{"tag_name":"v9","assets":[{"browser_download_url":"https://example.invalid/v9/alpha.zip"}]}])";
  }
  // Runs the download worker through its start-up load only: a stop waits for it, so
  // a pending job is never taken, and the job's word comes back afterwards.
  static void finish_startup_load() {
    const int word = Download::downloadCommand.load();
    mailbox::post(Download::downloadCommand, mailbox::kStop);
    std::thread worker(Download::DownloadThreadProc);
    worker.join();
    ASSERT_TRUE(Download::startup_load_done());
    Download::downloadCommand.store(word);
  }
  static std::vector<std::string> versions() {
    std::vector<std::string> items;
    for (int i = 0; i < my_gui->ver_combobox->count(); ++i) items.push_back(my_gui->ver_combobox->itemText(i).toStdString());
    return items;
  }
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
      {"the user chose a version", [] { pick(my_gui->ver_combobox, 1); }, earlier},
      {"the user chose a target", [] { pick(my_gui->target_combobox, 1); }, earlier},
      {"a refresh was posted", [] { refresh_btn_callback(); }, earlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Download::create_download_state();
    build_attached();  // two runs over the sample catalogue: the load has not ended yet
    ASSERT_EQ(versions(), earlier);
    c.before_the_end();
    update_connection_state();
    finish_startup_load();
    update_connection_state();
    EXPECT_EQ(versions(), c.shown);
    // Filled once: a later publication waits for a refresh.
    Download::publish(ui_fixture::sample_catalogue());
    update_connection_state();
    EXPECT_EQ(versions(), c.shown);
    my_gui.reset();
  }
}

// A load done by the second run is taken there, as before.
TEST_F(StartupLoad, ALoadDoneByTheSecondRunIsTakenThere) {
  set_presence(1, 1);
  build();
  update_connection_state();
  finish_startup_load();
  update_connection_state();
  EXPECT_EQ(versions(), (std::vector<std::string>{"Choose a Version", "v9"}));
  pick(gui().ver_combobox, 1);
  Download::publish(ui_fixture::sample_catalogue());
  update_connection_state();
  EXPECT_EQ(gui().ver_combobox->currentIndex(), 1);
  EXPECT_EQ(versions(), (std::vector<std::string>{"Choose a Version", "v9"}));
}

}  // namespace
