#pragma once
// The Qt face's window and its logic on Qt's offscreen platform, over the shared
// records with no worker threads, in a working folder of its own. Tests run the
// status tick by hand and play the workers' part through the mailboxes.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main_window.h"
#include "progress_bar.h"
#include "qt_face.h"
#include "temp_folder.h"
#include "worker_records.h"

namespace ui_test {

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

class Window : public ::testing::Test {
 protected:
  void SetUp() override { folder_.emplace("ui-qt-test-"); }

  void TearDown() override {
    face_.reset();
    folder_.reset();
  }

  // A fresh window over the records as they are, before its first tick; the file
  // dialog answers `dialog_result_`.
  void build() {
    face_.reset();
    face_ = std::make_unique<ui::QtWindow>(records_->workers());
    face_->window().set_file_dialog([this] { return dialog_result_; });
  }

  // A fresh window over fresh records holding `catalogue`, with the adapter and the
  // flash present, after the second run's list reload.
  void build_attached(std::shared_ptr<const catalogue::Catalogue> catalogue = sample_catalogue()) {
    face_.reset();
    records_ = std::make_unique<WorkerRecords>();
    records_->store.publish(std::move(catalogue));
    records_->set_presence(true, true);
    build();
    tick();
    tick();
  }

  void tick() { face_->run_tick(); }
  ui::MainWindow& root() { return face_->window(); }
  const ui::MainWindowWidgets& gui() { return face_->window().widgets(); }
  ui::WindowLogic& logic() { return face_->logic(); }
  WorkerRecords& records() { return *records_; }

  // The user picks `position` in a drop-down: the list reports an activation.
  static void pick(QComboBox* combobox, int position) {
    combobox->setCurrentIndex(position);
    emit combobox->activated(position);
  }

  // Texts of the message boxes still open, oldest first.
  std::vector<std::string> messages() {
    std::vector<std::string> texts;
    for (QWidget* box : root().findChildren<QWidget*>("message_box", Qt::FindDirectChildrenOnly)) {
      if (!box->isVisible()) continue;
      texts.push_back(box->findChild<QLabel*>("message_text")->text().toStdString());
    }
    return texts;
  }

  std::string fw_text() { return gui().fw->text().toStdString(); }
  static std::string colour(const QWidget* label) { return ui::MainWindow::background_of(label).name().toStdString(); }

  std::optional<test_support::WorkingFolder> folder_;
  std::unique_ptr<WorkerRecords> records_ = std::make_unique<WorkerRecords>();
  std::unique_ptr<ui::QtWindow> face_;
  std::optional<std::string> dialog_result_;
};

}  // namespace ui_test
