// Loaded into a program by the start-up bench (LD_PRELOAD): when the program makes
// its application, it watches for the first window shown on the screen and writes,
// in nanoseconds, the monotonic time of that moment, the CPU time the process had
// spent by then and that of the thread showing the window, to the descriptor named
// by TAVRIN_PROBE_FD. The program itself is not changed.
#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

class FirstExposure : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!reported_ && event->type() == QEvent::Expose) {
      if (auto* window = qobject_cast<QWindow*>(watched); window != nullptr && window->isExposed()) {
        report();
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  static long long ns(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  }

  void report() {
    reported_ = true;
    const long long shown = ns(CLOCK_MONOTONIC);
    const char* fd = std::getenv("TAVRIN_PROBE_FD");
    if (fd == nullptr) return;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%lld %lld %lld\n", shown, ns(CLOCK_PROCESS_CPUTIME_ID),
                                ns(CLOCK_THREAD_CPUTIME_ID));
    if (n > 0 && ::write(std::atoi(fd), line, static_cast<size_t>(n)) < 0) std::perror("probe");
  }

  bool reported_ = false;
};

void install() {
  QCoreApplication* app = QCoreApplication::instance();
  app->installEventFilter(new FirstExposure(app));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
