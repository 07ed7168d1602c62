// The baseline of the start-up bench: a bare Qt window of the main window's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(450, 170);
  window.show();
  return QApplication::exec();
}
