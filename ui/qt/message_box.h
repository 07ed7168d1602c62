#pragma once
// The message box: a fixed 300 x 100 dialog of the main window with an ok button,
// centred on the screen. The newest box holds the input grab: other windows get no
// pointer or key input while it is open, but a dialog the toolkit holds modal and
// an open drop-down list still do, so that neither can lock the input.
#include <functional>
#include <string>

class QWidget;

namespace ui {

// Shows a box with `text` (lines split at '\n') and returns at once with it. The
// box deletes itself when closed, by its ok button or by its own window.
QWidget* show_message_box(QWidget* parent, const std::string& text);

// The same box with a second button, "Write anyway" (object name
// "message_write_anyway"), beside ok: it closes the box, then calls `write_anyway`.
QWidget* show_message_box(QWidget* parent, const std::string& text, std::function<void()> write_anyway);

// The message box that holds the input grab, or null.
QWidget* grab_holder();

}  // namespace ui
