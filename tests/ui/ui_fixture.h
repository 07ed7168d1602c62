#pragma once
// A window on Qt's offscreen platform with the worker state at its start values,
// in a working folder of its own. Tests drive the status tick by hand and stand in
// for the workers by writing their state directly.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ch341_wrapper.h"
#include "download.h"
#include "temp_folder.h"
#include "ui.h"

namespace ui_fixture {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[8] = "ui_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// A catalogue with two releases; "beta" appears twice in release v2.
inline std::shared_ptr<const Download::Catalogue> sample_catalogue() {
  auto c = std::make_shared<Download::Catalogue>();
  c->version_list = {"Choose a Version", "v1", "v2"};
  c->vtx_name_list = {
      {"Choose a VTX", "alpha", "beta", "gamma", "nolink"},
      {"Choose a VTX", "alpha", "beta"},
      {"Choose a VTX", "beta", "gamma", "beta", "orphan"},
  };
  c->firmware_link_list["v1"] = {{"alpha", "https://example.invalid/v1/alpha.zip"},
                                 {"beta", "https://example.invalid/v1/beta.zip"}};
  c->firmware_link_list["v2"] = {{"beta", "https://example.invalid/v2/beta.zip"},
                                 {"gamma", "https://example.invalid/v2/gamma.zip"}};
  c->vtx_id_list.insert_or_assign("alpha", 0x10);
  c->vtx_id_list.insert_or_assign("beta", 0x51);
  c->vtx_id_list.insert_or_assign("gamma", 0x22);
  c->vtx_id_list.insert_or_assign("nolink", 0x33);
  return c;
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("ui-test-");
    Download::create_download_state();
    ch341 = std::make_unique<ch341_class>("./dll/no-library-here");
    ui::set_file_dialog([this] { return dialog_result_; });
  }

  void TearDown() override {
    my_gui.reset();
    root_.reset();
    ch341.reset();
    Download::create_download_state();
    ui::set_file_dialog({});
    folder_.reset();
  }

  void build() {
    root_ = std::make_unique<RootWindow>();
    my_gui = std::make_unique<MyGUI>(root_.get());
  }

  MyGUI& gui() { return *my_gui; }

  static void set_presence(int dev, int flash) {
    ch341->dev_connected.store(dev);
    ch341->flash_connected.store(flash);
  }

  // Builds the window over `catalogue` and runs ticks with the adapter and the flash
  // present until the second run's list reload is behind.
  void build_attached(std::shared_ptr<const Download::Catalogue> catalogue = sample_catalogue()) {
    Download::publish(std::move(catalogue));
    set_presence(1, 1);
    build();
    update_connection_state();
    update_connection_state();
  }

  // The user picks `position` in a drop-down: the list reports an activation.
  static void pick(QComboBox* combobox, int position) {
    combobox->setCurrentIndex(position);
    emit combobox->activated(position);
  }

  // Texts of the message boxes still open, oldest first.
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (QWidget* box : root_->findChildren<QWidget*>("message_box", Qt::FindDirectChildrenOnly)) {
      if (!box->isVisible()) continue;
      texts.push_back(box->findChild<QLabel*>("message_text")->text().toStdString());
    }
    return texts;
  }

  static std::string fw_text() { return my_gui->fw_state->text().toStdString(); }
  static std::string colour(const QWidget* label) { return ui::background_of(label).name().toStdString(); }

  std::optional<test_support::WorkingFolder> folder_;
  std::unique_ptr<RootWindow> root_;
  std::optional<std::string> dialog_result_;
};

// A window whose tests stand in for the workers: they post a job as its handler
// would and end it as its worker would.
class Completion : public Window {
 protected:
  void post_download(int job) {
    gui().downloadCommand = job;
    Download::downloadCommand.store(job);
  }
  void end_download(int result) {
    Download::success.store(result);
    Download::downloadCommand.store(0);
  }
  void post_device(int job) {
    gui().ch341Command = job;
    ch341->command.store(job);
  }
  void end_device() { ch341->command.store(0); }
};

}  // namespace ui_fixture
