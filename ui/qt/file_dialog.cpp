/*
 * Asks the user for a firmware file through Qt's own dialog. The caller keeps the folder string:
 * it is read to find the starting folder and rewritten only after a choice, so a cancel leaves it
 * as it was.
 */
#include "file_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace ui {

QStringList firmware_file_filters() {
  return {QStringLiteral("Firmware images (*.bin)"), QStringLiteral("All files (*)")};
}

QString file_dialog_start(const QString& last_folder) {
  if (!last_folder.isEmpty() && QFileInfo(last_folder).isDir()) return last_folder;
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // Without a Downloads folder the location falls back on the home folder itself.
  if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) return downloads;
  return QDir::homePath();
}

std::optional<std::string> ask_for_firmware_file(QWidget* parent, QString& last_folder) {
  const QString chosen = QFileDialog::getOpenFileName(parent, QString(), file_dialog_start(last_folder),
                                                      firmware_file_filters().join(QStringLiteral(";;")));
  if (chosen.isEmpty()) return std::nullopt;
  last_folder = QFileInfo(chosen).absolutePath();
  // The path is returned as bytes in the encoding file names have on this system, so that a plain
  // file open finds it.
  return QFile::encodeName(chosen).toStdString();
}

}  // namespace ui
