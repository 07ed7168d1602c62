// UI_mainloop itself, with the application it makes: the first tick has run before
// the window is first shown, and the close request ends the loop after posting both
// stops. (It makes its own application, so it has a test program of its own.)
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

#include "ch341_wrapper.h"
#include "download.h"
#include "temp_folder.h"
#include "ui.h"

namespace {

// What the window held when it was first shown.
struct FirstShow {
  int updateCnt = -1;
  bool any_control_enabled = true;
  std::string prog, vtx, fw;
};
std::optional<FirstShow> first_show;

class ShowProbe : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && my_gui && watched == my_gui->master && !first_show) {
      const MyGUI& g = *my_gui;
      bool enabled = false;
      for (const QWidget* w : std::initializer_list<const QWidget*>{
               g.ver_combobox, g.target_combobox, g.refresh_btn, g.auto_btn, g.load_fw_online_btn,
               g.load_fw_local_btn, g.update_btn}) {
        enabled = enabled || w->isEnabled();
      }
      first_show = FirstShow{g.updateCnt, enabled, ui::background_of(g.prog_state).name().toStdString(),
                             ui::background_of(g.vtx_state).name().toStdString(), g.fw_state->text().toStdString()};
    }
    return QObject::eventFilter(watched, event);
  }
};

// Runs when UI_mainloop makes its application.
void install_probe() { QCoreApplication::instance()->installEventFilter(new ShowProbe(QCoreApplication::instance())); }
Q_COREAPP_STARTUP_FUNCTION(install_probe)

TEST(MainLoop, FirstTickRunsBeforeTheWindowIsShownAndCloseEndsIt) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const test_support::WorkingFolder folder("ui-mainloop-test-");
  Download::create_download_state();
  ch341 = std::make_unique<ch341_class>("./dll/no-library-here");  // no adapter
  bool looped = false;
  ui::set_mainloop_hook([&looped] {
    looped = true;
    QTimer::singleShot(0, [] { my_gui->master->close(); });
  });
  UI_mainloop();
  ui::set_mainloop_hook({});

  EXPECT_TRUE(looped);
  ASSERT_TRUE(first_show.has_value());
  EXPECT_EQ(first_show->updateCnt, 1);
  EXPECT_FALSE(first_show->any_control_enabled);
  EXPECT_EQ(first_show->prog, "#a0a0a0");
  EXPECT_EQ(first_show->vtx, "#a0a0a0");
  EXPECT_EQ(first_show->fw, "FW:");
  EXPECT_EQ(my_gui, nullptr);
  EXPECT_EQ(ch341->command.load(), 255);
  EXPECT_EQ(Download::downloadCommand.load(), 255);
  ch341.reset();
}

}  // namespace
