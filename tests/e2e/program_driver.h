#pragma once
// Drives the whole program in-process as a user would: the frame runs the Qt face
// on a thread of its own, as the program's entry does, and the test runs tasks on
// the UI thread through the window's own controls and waits for what it shows.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <thread>

#include "frame.h"
#include "main_window.h"
#include "progress_bar.h"
#include "qt_face.h"

namespace e2e {

// A box's text split at its first line break: the fixed first line, then what the
// job did or why it failed.
inline std::pair<std::string, std::string> box_lines(const std::string& text) {
  const std::size_t end = text.find('\n');
  if (end == std::string::npos) return {text, {}};
  return {text.substr(0, end), text.substr(end + 1)};
}

// Whether `text` starts with `start`.
inline bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

using namespace std::chrono_literals;
using Widgets = ui::MainWindowWidgets;

constexpr auto kPatience = 120s;  // a hang guard only; every wait ends on a condition

class Program {
 public:
  Program() = default;
  ~Program() {
    if (entry_.joinable()) entry_.join();
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Starts the program in `frame`; returns once its event loop runs. A readable `close_fd`
  // closes the window, as a caught stop signal does. The frame tells on `told` what
  // the window could not show.
  void start(app::Frame& frame, std::ostream& told, int close_fd = -1) {
    std::promise<void> started;
    ui::QtFaceHooks hooks;
    hooks.loop_starting = [this, &started](ui::QtWindow& face) {
      face_ = &face;
      app_ = QCoreApplication::instance();
      started.set_value();
    };
    entry_ = std::thread([this, &frame, &told, close_fd, hooks] {
      status_ = frame.run([&](ui::Workers workers) { return ui::run_qt_face(workers, close_fd, hooks); }, told);
      face_ = nullptr;
    });
    started.get_future().wait();
  }

  // Waits for the program's end and returns its exit status.
  int join() {
    if (entry_.joinable()) entry_.join();
    return status_;
  }

  QCoreApplication* application() const { return app_; }

  // Runs `task` on the UI thread and returns its result.
  template <class Task>
  auto on_ui(Task task) -> decltype(task()) {
    using Result = decltype(task());
    auto job = std::make_shared<std::packaged_task<Result()>>(std::move(task));
    auto result = job->get_future();
    QMetaObject::invokeMethod(app_, [job] { (*job)(); }, Qt::QueuedConnection);
    if (result.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the UI thread does not answer";
      std::abort();
    }
    return result.get();
  }

  // Waits until `condition`, evaluated on the UI thread, holds.
  void wait_until(const std::function<bool()>& condition, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!on_ui(condition)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "waited in vain for " << what;
        std::abort();
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // On the UI thread only.
  ui::QtWindow& face() { return *face_; }
  const Widgets& widgets() { return face_.load()->window().widgets(); }

  // Waits for a message box, answers it with "ok" and returns its text.
  // `button`: the box's button to press, "message_write_anyway" for its second one.
  std::string next_message(const char* button = "message_ok") {
    std::string text;
    wait_until([&] {
      for (QWidget* box : face().window().findChildren<QWidget*>("message_box", Qt::FindDirectChildrenOnly)) {
        if (!box->isVisible()) continue;
        text = box->findChild<QLabel*>("message_text")->text().toStdString();
        auto* pressed = box->findChild<QPushButton*>(button);
        if (pressed == nullptr) ADD_FAILURE() << "the box has no " << button << ": " << text;
        QTest::mouseClick(pressed != nullptr ? pressed : box->findChild<QPushButton*>("message_ok"), Qt::LeftButton);
        return true;
      }
      return false;
    }, "a message box");
    return text;
  }

  void press(QPushButton* Widgets::*button, const std::string& what) {
    wait_until([&] { return (widgets().*button)->isEnabled(); }, what + " enabled");
    on_ui([&] { QTest::mouseClick(widgets().*button, Qt::LeftButton); });
  }

  // Picks the entry `text` of a drop-down as the user does, with the arrow keys.
  void choose(QComboBox* Widgets::*combobox, const std::string& text) {
    wait_until([&] { return (widgets().*combobox)->isEnabled(); }, text + "'s list enabled");
    on_ui([&] {
      QComboBox* list = widgets().*combobox;
      const int target = list->findText(QString::fromStdString(text));
      ASSERT_GE(target, 0) << text;
      while (list->currentIndex() < target) QTest::keyClick(list, Qt::Key_Down);
      while (list->currentIndex() > target) QTest::keyClick(list, Qt::Key_Up);
    });
  }

  std::string text_of(QLabel* Widgets::*label) {
    return on_ui([&] { return (widgets().*label)->text().toStdString(); });
  }
  std::string current(QComboBox* Widgets::*list) {
    return on_ui([&] { return (widgets().*list)->currentText().toStdString(); });
  }
  void set_file_dialog(ui::FileDialog dialog) {
    on_ui([&] { face().window().set_file_dialog(std::move(dialog)); });
  }
  void close_window() {
    on_ui([this] { face().window().close(); });
  }

 private:
  std::atomic<ui::QtWindow*> face_{nullptr};
  QCoreApplication* app_ = nullptr;
  std::thread entry_;
  int status_ = -1;
};

}  // namespace e2e
