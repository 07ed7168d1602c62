/*
 * Turns a descriptor becoming readable into one close request, through a notifier owned by the
 * application object.
 */
#include "stop_request.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "ui.h"

void ui::close_when_readable(int fd) {
  if (fd < 0) return;
  set_mainloop_hook([fd] { watch_for_close_request(fd); });
}

void ui::watch_for_close_request(int fd) {
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
    // Nothing here reads the descriptor, so it stays readable and an enabled notifier would fire
    // again and again.
    notifier->setEnabled(false);
    on_closing();
  });
}
