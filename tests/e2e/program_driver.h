#pragma once
// Drives the whole program in-process as a user would: it runs tasks on the UI
// thread through the window's own controls and waits for what the window shows.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "ui.h"

namespace e2e {

using namespace std::chrono_literals;

constexpr auto kPatience = 120s;  // a hang guard only; every wait ends on a condition

class Program {
 public:
  // `at_start` (when given) runs on the UI thread right before its event loop starts.
  explicit Program(std::promise<QCoreApplication*>& started, std::function<void()> at_start = {}) {
    ui::set_mainloop_hook([&started, at_start = std::move(at_start)] {
      if (at_start) at_start();
      started.set_value(QCoreApplication::instance());
    });
  }
  ~Program() { ui::set_mainloop_hook({}); }

  void attach(QCoreApplication* app) { app_ = app; }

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

  // Waits for a message box, answers it with "ok" and returns its text.
  std::string next_message() {
    std::string text;
    wait_until([&] {
      for (QWidget* box : my_gui->master->findChildren<QWidget*>("message_box", Qt::FindDirectChildrenOnly)) {
        if (!box->isVisible()) continue;
        text = box->findChild<QLabel*>("message_text")->text().toStdString();
        QTest::mouseClick(box->findChild<QPushButton*>("message_ok"), Qt::LeftButton);
        return true;
      }
      return false;
    }, "a message box");
    return text;
  }

  void press(QPushButton* MyGUI::*button, const std::string& what) {
    wait_until([&] { return (my_gui.get()->*button)->isEnabled(); }, what + " enabled");
    on_ui([&] { QTest::mouseClick(my_gui.get()->*button, Qt::LeftButton); });
  }

  // Picks the entry `text` of a drop-down as the user does, with the arrow keys.
  void choose(QComboBox* MyGUI::*combobox, const std::string& text) {
    wait_until([&] { return (my_gui.get()->*combobox)->isEnabled(); }, text + "'s list enabled");
    on_ui([&] {
      QComboBox* list = my_gui.get()->*combobox;
      const int target = list->findText(QString::fromStdString(text));
      ASSERT_GE(target, 0) << text;
      while (list->currentIndex() < target) QTest::keyClick(list, Qt::Key_Down);
      while (list->currentIndex() > target) QTest::keyClick(list, Qt::Key_Up);
    });
  }

 private:
  QCoreApplication* app_ = nullptr;
};

}  // namespace e2e
