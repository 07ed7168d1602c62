// Writes the window icon, held in the program as Base64 text, out as the PNG file
// that the desktop's icon theme shows: one picture for the window and the menu.
#include <QByteArray>
#include <QFile>

#include <cstdio>

#include "icon32.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  const QByteArray png = QByteArray::fromBase64(QByteArray(icon32), QByteArray::AbortOnBase64DecodingErrors);
  QFile out(QString::fromLocal8Bit(argv[1]));
  if (png.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(png) != png.size()) {
    std::fprintf(stderr, "%s: cannot write the icon to %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
