/*
 * Centres windows on the primary screen; with no screen, its size counts as 0 x 0, so a 300 x 100
 * window goes to (-150, -50).
 */
#include "placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace ui {

// A window larger than the screen gets a negative offset: (800 - 1001) / 2 = -100.5 gives -100.
int placement_offset(int screen, int window) {
  return static_cast<int>(std::trunc((static_cast<double>(screen) - static_cast<double>(window)) / 2.0));
}

void place_centred(QWidget* window, int width, int height) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize size = screen != nullptr ? screen->geometry().size() : QSize(0, 0);
  window->move(placement_offset(size.width(), width), placement_offset(size.height(), height));
}

}  // namespace ui
