// run_qt_face itself, with the application it makes: the first tick has run before
// the window is first shown, and a close (of the window, or through the close
// descriptor) ends the loop after posting both stops. (It makes its own
// application, so it has a test program of its own.)
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "qt_face.h"
#include "temp_folder.h"
#include "worker_records.h"

namespace {

// What the window held when it was first shown.
struct FirstShow {
  bool any_control_enabled = true;
  bool tick_timer_armed = false;
  std::string prog, vtx, fw;
};
std::optional<FirstShow> first_show;

class ShowProbe : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto* window = dynamic_cast<const ui::MainWindow*>(watched);
    if (event->type() == QEvent::Show && window != nullptr && !first_show) {
      const ui::MainWindowWidgets& g = window->widgets();
      bool enabled = false;
      for (const QWidget* w : std::initializer_list<const QWidget*>{
               g.version_list, g.target_list, g.refresh, g.auto_detect, g.load_online, g.load_local, g.update}) {
        enabled = enabled || w->isEnabled();
      }
      bool armed = false;
      for (const QTimer* timer : window->findChildren<QTimer*>()) armed = armed || timer->isActive();
      first_show = FirstShow{enabled, armed, ui::MainWindow::background_of(g.prog).name().toStdString(),
                             ui::MainWindow::background_of(g.vtx).name().toStdString(), g.fw->text().toStdString()};
    }
    return QObject::eventFilter(watched, event);
  }
};

// Runs when run_qt_face makes its application.
void install_probe() { QCoreApplication::instance()->installEventFilter(new ShowProbe(QCoreApplication::instance())); }
Q_COREAPP_STARTUP_FUNCTION(install_probe)

class Pipe {
 public:
  Pipe() {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
  }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int read_end() const { return fds_[0]; }
  void signal() const { ASSERT_EQ(::write(fds_[1], "x", 1), 1); }

 private:
  int fds_[2];
};

TEST(MainLoop, FirstTickRunsBeforeTheWindowIsShownAndACloseEndsIt) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  struct Case {
    const char* what;
    bool by_descriptor;  // else the window's own close
  };
  const Case cases[] = {{"the window closes", false}, {"the close descriptor is readable", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::WorkingFolder folder("ui-mainloop-test-");
    ui_test::WorkerRecords records;  // no adapter
    const Pipe close_request;
    // A request made before the loop starts is still seen then.
    if (c.by_descriptor) close_request.signal();
    first_show.reset();
    bool looped = false;
    int ticks_at_loop_start = -1;
    QPointer<ui::MainWindow> window;
    ui::QtFaceHooks hooks;
    hooks.loop_starting = [&](ui::QtWindow& face) {
      looped = true;
      ticks_at_loop_start = face.logic().tick_count();
      window = &face.window();
      if (!c.by_descriptor) QTimer::singleShot(0, &face.window(), [&face] { face.window().close(); });
    };
    EXPECT_EQ(ui::run_qt_face(records.workers(), close_request.read_end(), hooks), 0);

    EXPECT_TRUE(looped);
    EXPECT_EQ(ticks_at_loop_start, 1);
    ASSERT_TRUE(first_show.has_value());
    EXPECT_FALSE(first_show->any_control_enabled);
    EXPECT_TRUE(first_show->tick_timer_armed);
    EXPECT_EQ(first_show->prog, "#a0a0a0");
    EXPECT_EQ(first_show->vtx, "#a0a0a0");
    EXPECT_EQ(first_show->fw, "FW:");
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(records.device.stop_posted());
    EXPECT_TRUE(records.downloads.stop_posted());
  }
}

}  // namespace
