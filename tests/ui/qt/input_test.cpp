// A message box never locks the input together with a dialog or an open drop-down
// list: both can always be closed, with the mouse and with keys. Input goes through
// the windows as the desktop would deliver it, so the toolkit's modality applies.
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <fstream>
#include <functional>

#include "message_box.h"
#include "qt_fixture.h"

namespace {

namespace fs = std::filesystem;
using ui_test::Window;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ui_test::QtEnvironment);

void click(QWidget* widget) {
  QWidget* window = widget->window();
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, widget->rect().center()));
}

void key(QWidget* window, Qt::Key k) { QTest::keyClick(window->windowHandle(), k); }

QPushButton* ok_of(QWidget* box) { return box->findChild<QPushButton*>("message_ok"); }

bool closed(const QPointer<QWidget>& window) { return window.isNull() || !window->isVisible(); }

class Input : public Window {
 protected:
  void SetUp() override {
    Window::SetUp();
    build_attached();
    face_->tick_timer().stop();  // the tests run the tick by hand
    root().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root()));
  }

  // The handler of the local load opens the real file dialog and waits in it;
  // `script` runs once the dialog is up, with the dialog.
  void with_file_dialog(const std::function<void(QFileDialog*)>& script);

  // A firmware loaded through the stand-in dialog, before the real one is used.
  void load_earlier() {
    std::ofstream("earlier.bin") << "x";
    root().set_file_dialog([] { return std::optional<std::string>("earlier.bin"); });
    logic().on_load_local();
    ASSERT_EQ(logic().firmware_path(), "earlier.bin");
  }
};

void Input::with_file_dialog(const std::function<void(QFileDialog*)>& script) {
  root().set_file_dialog({});
  std::function<void()> poll;
  poll = [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->windowHandle() || !dialog->windowHandle()->isExposed()) {
      QTimer::singleShot(1, poll);
      return;
    }
    script(dialog);
  };
  QTimer::singleShot(0, poll);
  // A hang guard only: a dialog left open would keep the handler waiting for ever.
  QObject guard;
  QTimer::singleShot(20000, &guard, [] {
    ADD_FAILURE() << "a dialog did not close";
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible()) dialog->reject();
    }
  });
  logic().on_load_local();
}

QPushButton* cancel_of(QFileDialog* dialog) {
  return dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
}

// The cancel path of the real dialog: the FW label is reset and fw_path stays.
TEST_F(Input, CancellingTheRealFileDialog) {
  load_earlier();
  ASSERT_EQ(fw_text(), "FW:Local");
  with_file_dialog([](QFileDialog* dialog) { key(dialog, Qt::Key_Escape); });
  EXPECT_EQ(fw_text(), "FW:");
  EXPECT_EQ(logic().firmware_path(), "earlier.bin");
  load_earlier();
  ASSERT_EQ(fw_text(), "FW:Local");
  with_file_dialog([](QFileDialog* dialog) { click(cancel_of(dialog)); });
  EXPECT_EQ(fw_text(), "FW:");
}

// Environment variables set for one test and put back after it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
    if (had_) old_ = qgetenv(name);
    qputenv(name, value);
  }
  ~ScopedEnv() {
    if (had_) {
      qputenv(name_, old_);
    } else {
      qunsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

// The real dialog offers firmware images first and opens where the user looks for
// them: the folder of the last choice, else Downloads, else home; never the
// working folder, which in the package is a hidden one.
TEST_F(Input, TheRealFileDialogOpensInAFolderTheUserKnows) {
  const QString home = QString::fromStdString((fs::current_path() / "home").string());
  fs::create_directories("home/.config");
  fs::create_directories("picked");
  std::ofstream("picked/fw.bin") << "firmware";
  const ScopedEnv home_env("HOME", home.toLocal8Bit());
  const ScopedEnv config_env("XDG_CONFIG_HOME", (home + "/.config").toLocal8Bit());
  const QString picked = QString::fromStdString((fs::current_path() / "picked").string());
  struct Case {
    const char* what;
    std::function<void()> before;
    QString start;
    bool choose;  // picks picked/fw.bin, else cancels
  };
  const Case cases[] = {
      {"no Downloads folder", [] {}, home, false},
      {"a Downloads folder", [] { fs::create_directories("home/Downloads"); }, home + "/Downloads", true},
      {"the folder of the last choice", [] {}, picked, false},
      {"the last folder gone", [] { fs::remove_all("picked"); }, home + "/Downloads", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    QString start;
    QStringList filters;
    with_file_dialog([&](QFileDialog* dialog) {
      start = dialog->directory().absolutePath();
      filters = dialog->nameFilters();
      EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("Firmware images (*.bin)"));
      if (c.choose) {
        dialog->setDirectory(picked);
        click(dialog->findChild<QLineEdit*>("fileNameEdit"));
        for (const char k : std::string("fw.bin")) QTest::keyClick(dialog->windowHandle(), k);
        // The dialog lists the folder in the background and takes the name once it has.
        const QPushButton* open = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        EXPECT_TRUE(QTest::qWaitFor([open] { return open->isEnabled(); }));
        key(dialog, Qt::Key_Return);
      } else {
        static_cast<QDialog*>(dialog)->reject();
      }
    });
    EXPECT_EQ(start.toStdString(), c.start.toStdString());
    EXPECT_EQ(filters.join(";").toStdString(), "Firmware images (*.bin);All files (*)");
    EXPECT_NE(start.toStdString(), QDir::currentPath().toStdString());
    if (c.choose) {
      EXPECT_EQ(logic().firmware_path(), (picked + "/fw.bin").toStdString());
    }
  }
}

// An update's box opens while the file dialog is up: each of the two answers the
// mouse and keys, whichever is closed first.
TEST_F(Input, ABoxOverTheFileDialog) {
  std::ofstream("fw.bin") << "firmware";
  struct Case {
    const char* what;
    bool box_first;
    std::function<void(QWidget*)> close_box;
    std::function<void(QFileDialog*)> close_dialog;
    bool loads;  // the dialog chose fw.bin
  };
  const auto press_ok = [](QWidget* box) { click(ok_of(box)); };
  const auto escape = [](QWidget* window) { key(window, Qt::Key_Escape); };
  const auto enter = [](QWidget* window) { key(window, Qt::Key_Return); };
  const auto cancel = [](QFileDialog* dialog) { click(cancel_of(dialog)); };
  const auto escape_dialog = [](QFileDialog* dialog) { key(dialog, Qt::Key_Escape); };
  const auto type_path = [](QFileDialog* dialog) {
    // The dialog starts in the folder it last showed.
    dialog->setDirectory(QDir::currentPath());
    click(dialog->findChild<QLineEdit*>("fileNameEdit"));
    for (const char c : std::string("fw.bin")) QTest::keyClick(dialog->windowHandle(), c);
    // The dialog lists the folder in the background and takes the name once it has.
    const QPushButton* open = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    EXPECT_TRUE(QTest::qWaitFor([open] { return open->isEnabled(); }));
    key(dialog, Qt::Key_Return);
  };

  const Case cases[] = {
      {"box by mouse, then dialog by mouse", true, press_ok, cancel, false},
      {"box by Escape, then dialog by Escape", true, escape, escape_dialog, false},
      {"box by Return, then a path typed", true, enter, type_path, true},
      {"dialog by mouse, then box by mouse", false, press_ok, cancel, false},
      {"dialog by Escape, then box by Escape", false, escape, escape_dialog, false},
      {"a path typed, then box by Return", false, enter, type_path, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load_earlier();
    QPointer<QWidget> box;
    with_file_dialog([&](QFileDialog* dialog) {
      box = ui::show_message_box(&root(), "Update failed\nThe adapter was unplugged");
      ASSERT_TRUE(QTest::qWaitForWindowExposed(box.data()));
      EXPECT_EQ(ui::grab_holder(), box.data());
      if (c.box_first) {
        c.close_box(box);
        EXPECT_TRUE(closed(box));
      }
      c.close_dialog(dialog);
    });
    EXPECT_EQ(fw_text(), c.loads ? "FW:Local" : "FW:");
    if (c.loads) {
      EXPECT_TRUE(fs::equivalent(logic().firmware_path(), "fw.bin"));
    } else {
      EXPECT_EQ(logic().firmware_path(), "earlier.bin");
    }
    if (!c.box_first) {
      ASSERT_FALSE(closed(box));
      // Back over the main window once the dialog is gone.
      EXPECT_EQ(box->windowHandle()->transientParent(), root().windowHandle());
      c.close_box(box);
    }
    EXPECT_TRUE(closed(box));
    EXPECT_EQ(ui::grab_holder(), nullptr);
  }
}

// A drop-down list that is open while a box holds the grab takes all input until it
// closes; it must get that input, or neither it nor the box could be closed.
TEST_F(Input, ABoxOverAnOpenDropDownList) {
  struct Case {
    const char* what;
    std::function<void(QWidget* box)> answer;  // once for the list, then for the box
  };
  const Case cases[] = {
      {"mouse", [](QWidget* box) { click(ok_of(box)); }},
      {"keys", [](QWidget* box) { key(box, Qt::Key_Escape); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QPointer<QWidget> box = ui::show_message_box(&root(), "Refresh failed\nNo connection to GitHub");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.data()));
    gui().version_list->showPopup();
    const QPointer<QWidget> list = QApplication::activePopupWidget();
    ASSERT_NE(list, nullptr);
    for (int tries = 0; tries < 2 && !(closed(list) && closed(box)); ++tries) c.answer(box);
    EXPECT_TRUE(closed(list));
    EXPECT_TRUE(closed(box));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(ui::grab_holder(), nullptr);
  }
}

// The main window stays out of reach while a box holds the grab, whatever else is
// let through.
TEST_F(Input, TheMainWindowWaitsForTheBox) {
  const QPointer<QWidget> box = ui::show_message_box(&root(), "Update failed");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box.data()));
  click(gui().refresh);
  key(&root(), Qt::Key_Space);
  EXPECT_FALSE(records().downloads.pending());
  EXPECT_FALSE(closed(box));
  click(ok_of(box));
  EXPECT_TRUE(closed(box));
  click(gui().refresh);
  EXPECT_EQ(records().downloads.pending(), catalogue::DownloadJob::refresh);
}

std::vector<std::string> items(const QComboBox* combobox) {
  std::vector<std::string> texts;
  for (int i = 0; i < combobox->count(); ++i) texts.push_back(combobox->itemText(i).toStdString());
  return texts;
}

// A choice made by the program (a list filled, a position shown) runs no handler;
// a choice made with the keys does.
TEST_F(Input, OnlyTheUsersChoiceRunsAChoiceHandler) {
  gui().version_list->setCurrentIndex(1);
  gui().target_list->setCurrentIndex(1);
  EXPECT_EQ(logic().selection().version, 0);
  EXPECT_EQ(logic().selection().target, 0);
  EXPECT_EQ(gui().target_list->itemText(4).toStdString(), "nolink");

  QTest::keyClick(gui().version_list, Qt::Key_Down);
  EXPECT_EQ(logic().selection().version, 2);
  EXPECT_EQ(gui().version_list->currentIndex(), 2);
  EXPECT_EQ(items(gui().target_list).size(), 5u);
  EXPECT_EQ(gui().target_list->itemText(4).toStdString(), "orphan");
  QTest::keyClick(gui().target_list, Qt::Key_Down);
  EXPECT_EQ(logic().selection().target, 1);
  EXPECT_EQ(logic().selection().target_name, "beta");
  EXPECT_EQ(logic().target_id(), 0x51);
}

// Each button sends its press to its own handler: the job it posts, or the dialog.
TEST_F(Input, EachButtonRunsItsHandler) {
  pick(gui().version_list, 1);
  pick(gui().target_list, 1);
  tick();
  click(gui().load_online);
  EXPECT_EQ(records().downloads.pending(), catalogue::DownloadJob::load_firmware);
  records().end_download(ui_test::refresh_succeeded());
  tick();
  for (QWidget* box : root().findChildren<QWidget*>("message_box")) box->close();
  tick();
  click(gui().auto_detect);
  EXPECT_EQ(records().device.pending(), device::DeviceJob::auto_detect);
  records().end_device(ui_test::id_read(0x10));
  tick();
  tick();
  EXPECT_EQ(gui().target_list->currentText().toStdString(), "alpha");
  std::ofstream("fw.bin") << "x";
  dialog_result_ = "fw.bin";
  click(gui().load_local);
  EXPECT_EQ(fw_text(), "FW:Local");
  tick();
  click(gui().update);
  EXPECT_EQ(records().device.pending(), device::DeviceJob::update);
  records().end_device(ui_test::update_ended(device::UpdateEnd::success));
  tick();
  for (QWidget* box : root().findChildren<QWidget*>("message_box")) box->close();
  tick();
  click(gui().refresh);
  EXPECT_EQ(records().downloads.pending(), catalogue::DownloadJob::refresh);
}

// An update stopped for another target's chip: its box has "Write anyway" beside
// ok, which closes the box and starts the update again without the check; other
// boxes have ok alone.
TEST_F(Input, WriteAnywayStartsTheUpdateAgainWithoutTheCheck) {
  pick(gui().target_list, 2);
  tick();
  std::ofstream("fw.bin") << "x";
  dialog_result_ = "fw.bin";
  click(gui().load_local);
  tick();
  click(gui().update);
  device::DeviceResult refused = ui_test::update_ended(device::UpdateEnd::wrong_target);
  refused.found_target_id = 0x10;
  records().end_device(refused);
  tick();
  const auto boxes = root().findChildren<QWidget*>("message_box", Qt::FindDirectChildrenOnly);
  ASSERT_EQ(boxes.size(), 1);
  const QPointer<QWidget> box = boxes[0];
  EXPECT_EQ(messages(), std::vector<std::string>{"Update failed\nThis VTX is alpha (0x10); chosen: beta (0x51)"});
  auto* anyway = box->findChild<QPushButton*>("message_write_anyway");
  ASSERT_NE(anyway, nullptr);
  ASSERT_NE(ok_of(box), nullptr);
  EXPECT_EQ(anyway->text().toStdString(), "Write anyway");
  EXPECT_EQ(anyway->y(), ok_of(box)->y()) << "beside ok";
  EXPECT_LE(anyway->geometry().bottom(), box->height());

  click(anyway);
  EXPECT_TRUE(closed(box));
  ASSERT_EQ(records().device.pending(), device::DeviceJob::update);
  const auto again = records().end_device(ui_test::update_ended(device::UpdateEnd::success));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->skip_target_check);
  tick();
  const auto ended = root().findChildren<QWidget*>("message_box", Qt::FindDirectChildrenOnly);
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.back()->findChild<QPushButton*>("message_write_anyway"), nullptr);
  for (QWidget* b : ended) b->close();
}

}  // namespace
