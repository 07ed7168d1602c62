#pragma once
// The local load's file dialog: firmware images first, any file on request, and a
// start in a folder the user knows, never the program's own working folder.
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class QWidget;

namespace ui {

// The dialog's filters, the first one chosen.
QStringList firmware_file_filters();

// Where the dialog opens: `last_folder` while it still exists, else the user's
// Downloads folder when there is one, else the home folder.
QString file_dialog_start(const QString& last_folder);

// Shows the dialog and waits; the chosen path, or nothing when cancelled. A choice
// makes its folder `last_folder`.
std::optional<std::string> ask_for_firmware_file(QWidget* parent, QString& last_folder);

}  // namespace ui
