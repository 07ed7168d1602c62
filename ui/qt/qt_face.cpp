#include "qt_face.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace ui {

QtWindow::QtWindow(Workers workers) : logic_(workers, window_), tick_timer_(new QTimer(&window_)) {
  window_.connect_to(logic_);
  logic_.start();
  tick_timer_->setSingleShot(true);
  QObject::connect(tick_timer_, &QTimer::timeout, &window_, [this] { run_tick(); });
}

void QtWindow::run_tick() {
  logic_.tick();
  tick_timer_->start(kTickPeriodMs);
}

int run_qt_face(Workers workers, int close_fd) { return run_qt_face(workers, close_fd, {}); }

int run_qt_face(Workers workers, int close_fd, const QtFaceHooks& hooks) {
  int argc = 1;
  char name[] = "TavrinVTXProgrammer";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  // Only the close ends the program; closing the last message box must not.
  QApplication::setQuitOnLastWindowClosed(false);
  int status = 0;
  {
    QtWindow face(workers);
    if (hooks.file_dialog) face.window().set_file_dialog(hooks.file_dialog);
    face.window().set_pre_releases(hooks.show_pre_releases, hooks.save_pre_releases);
    face.window().set_repository_hooks(hooks.repository);
    face.run_tick();
    face.window().show();
    // Watched from the loop's start on; a request that came earlier is still seen
    // then, since the descriptor stays readable.
    if (close_fd >= 0) {
      auto* notifier = new QSocketNotifier(close_fd, QSocketNotifier::Read, &face.window());
      QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, &face] {
        notifier->setEnabled(false);
        face.logic().on_close();
      });
    }
    if (hooks.loop_starting) hooks.loop_starting(face);
    status = QApplication::exec();
  }
  // The loop ends with the close, which has posted both stops; posting them again
  // costs nothing and keeps the frame from waiting on a worker for ever.
  workers.device.post_stop();
  workers.downloads.post_stop();
  return status;
}

}  // namespace ui
