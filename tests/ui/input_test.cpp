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

#include "ui_fixture.h"

namespace {

namespace fs = std::filesystem;
using ui_fixture::Window;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ui_fixture::QtEnvironment);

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
    gui().tick_timer->stop();  // the tests run the tick by hand
    root_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root_.get()));
  }
};

// The handler of the local load opens the real file dialog and waits in it; `script`
// runs once the dialog is up, with the dialog.
void with_file_dialog(const std::function<void(QFileDialog*)>& script) {
  ui::set_file_dialog({});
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
  load_firmware_local_callback();
}

QPushButton* cancel_of(QFileDialog* dialog) {
  return dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
}

// The cancel path of the real dialog: the FW label is reset and fw_path stays.
TEST_F(Input, CancellingTheRealFileDialog) {
  ch341->set_fw_path("earlier.bin");
  gui().fw_state->setText("FW:Local");
  with_file_dialog([](QFileDialog* dialog) { key(dialog, Qt::Key_Escape); });
  EXPECT_EQ(fw_text(), "FW:");
  EXPECT_EQ(ch341->get_fw_path(), "earlier.bin");
  gui().fw_state->setText("FW:Local");
  with_file_dialog([](QFileDialog* dialog) { click(cancel_of(dialog)); });
  EXPECT_EQ(fw_text(), "FW:");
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
    ch341->set_fw_path("earlier.bin");
    QPointer<QWidget> box;
    with_file_dialog([&](QFileDialog* dialog) {
      box = create_window("Update failed\nThe adapter was unplugged");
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
      EXPECT_TRUE(fs::equivalent(ch341->get_fw_path(), "fw.bin"));
    } else {
      EXPECT_EQ(ch341->get_fw_path(), "earlier.bin");
    }
    if (!c.box_first) {
      ASSERT_FALSE(closed(box));
      // Back over the main window once the dialog is gone.
      EXPECT_EQ(box->windowHandle()->transientParent(), root_->windowHandle());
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
    const QPointer<QWidget> box = create_window("Refresh failed\nNo connection to GitHub");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.data()));
    gui().ver_combobox->showPopup();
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
  const QPointer<QWidget> box = create_window("Update failed");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box.data()));
  click(gui().refresh_btn);
  key(root_.get(), Qt::Key_Space);
  EXPECT_EQ(gui().downloadCommand, 0);
  EXPECT_FALSE(closed(box));
  click(ok_of(box));
  EXPECT_TRUE(closed(box));
  click(gui().refresh_btn);
  EXPECT_EQ(gui().downloadCommand, 1);
}

}  // namespace
