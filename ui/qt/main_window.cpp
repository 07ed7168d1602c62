/*
 * Builds the fixed-size window and carries traffic both ways between its widgets and the window
 * logic. Presses and list choices go out through the connections made in connect_to; the View
 * calls come back in, find their widget or label by its enum value and change it. The window and
 * its menu exist before any logic is connected, so the menu hooks, the close and the box's answer
 * test logic_ for null, while the button and list handlers exist only once connect_to has set it.
 */
#include "main_window.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>

#include "file_dialog.h"
#include "icon32.h"
#include "message_box.h"
#include "placement.h"
#include "progress_bar.h"
#include "reasons.h"
#include "window_logic.h"
#include "window_texts.h"

// The drawn icons live in this static library, where only a call keeps them linked;
// the call is made outside any namespace, as the resource's name is global.
static void load_window_icons() { Q_INIT_RESOURCE(window_icons); }

namespace ui {
namespace {

constexpr int kWidth = 450;
constexpr int kHeight = 170;
const char* const kGrey = "#a0a0a0";
const char* const kGreen = "#42a459";
const char* const kBackground = "#303030";

// Any colour but green is drawn grey.
QColor colour_of(Colour colour) { return QColor(QString::fromLatin1(colour == Colour::green ? kGreen : kGrey)); }

void set_background(QWidget* widget, const QColor& colour) {
  // Setting an equal palette again would still repaint the label every tick.
  if (widget->autoFillBackground() && widget->palette().color(QPalette::Window) == colour) return;
  // Starting from the widget's own palette keeps its text and other colours; only the background
  // role changes.
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

// The icon is a PNG by construction. Read as one, without asking the image plugins
// whether they know the data, it spares loading the JPEG plugin and its library at
// every start (about 6 ms of a process's start on this machine).
QPixmap icon_picture() {
  // The buffer points into `png` and the reader at `buffer`, so both must live until read()
  // returns. The reader opens the buffer itself.
  QByteArray png = QByteArray::fromBase64(QByteArray(icon32));
  QBuffer buffer(&png);
  QImageReader reader(&buffer, "png");
  reader.setAutoDetectImageFormat(false);
  return QPixmap::fromImage(reader.read());
}

QLabel* create_label(QWidget* parent, const char* text, const QRect& place) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setGeometry(place);
  label->setFrameStyle(QFrame::Box | QFrame::Raised);
  label->setLineWidth(1);
  label->setAlignment(Qt::AlignCenter);
  set_background(label, colour_of(Colour::grey));
  return label;
}

// For the button controls only: button_text gives null for the two lists, which would make a blank
// button.
QPushButton* create_button(QWidget* parent, Control control, const QRect& place) {
  auto* button = new QPushButton(QString::fromUtf8(button_text(control)), parent);
  button->setGeometry(place);
  return button;
}

QComboBox* create_list(QWidget* parent, const QRect& place) {
  auto* list = new QComboBox(parent);
  list->setGeometry(place);
  return list;
}

// Setting an equal tooltip again would still send a change event every tick.
void set_tip(QWidget* widget, const std::string& text) {
  const QString tip = QString::fromStdString(text);
  if (widget->toolTip() != tip) widget->setToolTip(tip);
}

}  // namespace

MainWindow::MainWindow() : QWidget(nullptr) {
  setFixedSize(kWidth, kHeight);
  place_centred(this, kWidth, kHeight);
  setWindowTitle(QString::fromStdString(window_title()));
  set_background(this, QColor(QString::fromLatin1(kBackground)));
  // The resource must be registered before any ":/icons" path can be read.
  load_window_icons();
  // This picture supplies the 32-pixel size, which is why the loop below skips 32.
  QIcon icon(icon_picture());
  // The drawn sizes are read only when a size is asked for, so the start pays nothing.
  for (const int size : {16, 24, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
  }
  setWindowIcon(icon);
  // Message boxes copy the application's icon, not this window's, so it is set here as well.
  QApplication::setWindowIcon(icon);

  widgets_.version_list = create_list(this, {20, 20, 200, 24});
  widgets_.target_list = create_list(this, {20, 50, 200, 24});
  widgets_.refresh = create_button(this, Control::refresh, {240, 20, 80, 24});
  widgets_.auto_detect = create_button(this, Control::auto_detect, {240, 50, 80, 24});
  widgets_.load_online = create_button(this, Control::load_online, {20, 100, 150, 24});
  widgets_.load_local = create_button(this, Control::load_local, {180, 100, 150, 24});
  widgets_.update = create_button(this, Control::update, {340, 100, 70, 24});
  // Starts disabled, unlike the other controls; only a later enable() turns it on.
  widgets_.update->setEnabled(false);
  // The bottom row is packed by hand: bar 10 to 290, FW 300 to 374, VTX 374 to 402, PROG 402 to
  // 440, which leaves 10 of the 450 pixels. Widening one label means moving its neighbours.
  widgets_.fw = create_label(this, kNoFirmwareText, {300, 140, 74, 20});
  widgets_.prog = create_label(this, kProgText, {402, 140, 38, 20});
  widgets_.vtx = create_label(this, kVtxText, {374, 140, 28, 20});
  widgets_.bar = new RealProgressBar(this);
  widgets_.bar->setGeometry(10, 140, 280, 20);
  // The hooks are filled before the menu is built from them. Each looks at logic_ when it runs,
  // not now, as connect_to comes later.
  menu_hooks_.quit = [this] {
    if (logic_ != nullptr) logic_->on_close();
  };
  menu_hooks_.pre_releases = [this](bool shown) {
    if (logic_ != nullptr) switch_pre_releases(*logic_, *this, shown, save_pre_releases_);
  };
  widgets_.menu = create_window_menu(*this, *this, menu_hooks_);
}

// Before connect_to this sets only the check mark and `save`; connect_to does not pass the state
// on, so a logic that must know it has to be connected first.
void MainWindow::set_pre_releases(bool shown, std::function<bool(bool)> save) {
  save_pre_releases_ = std::move(save);
  widgets_.menu.pre_releases->setChecked(shown);
  if (logic_ != nullptr) logic_->show_pre_releases(shown);
}

// Call it once: a second call would add a second set of connections, and each press would run its
// handler twice. The logic is kept by pointer and must outlive its use here. `activated` also
// comes when the user picks the entry already shown, so a handler may hear the same choice again.
void MainWindow::connect_to(WindowLogic& logic) {
  logic_ = &logic;
  // Only the user's own choice runs a choice handler: `activated`, never a change
  // made by the program.
  connect(widgets_.version_list, &QComboBox::activated, this,
          [this] { logic_->on_version_chosen(widgets_.version_list->currentIndex()); });
  connect(widgets_.target_list, &QComboBox::activated, this,
          [this] { logic_->on_target_chosen(widgets_.target_list->currentIndex()); });
  connect(widgets_.refresh, &QPushButton::clicked, this, [this] { logic_->on_refresh(); });
  connect(widgets_.auto_detect, &QPushButton::clicked, this, [this] { logic_->on_auto_detect(); });
  connect(widgets_.load_online, &QPushButton::clicked, this, [this] { logic_->on_load_online(); });
  connect(widgets_.load_local, &QPushButton::clicked, this, [this] { logic_->on_load_local(); });
  connect(widgets_.update, &QPushButton::clicked, this, [this] { logic_->on_update(); });
}

QColor MainWindow::background_of(const QWidget* widget) { return widget->palette().color(QPalette::Window); }

// Null comes back only for a value outside the enum, and callers use the result unchecked, so a
// new Control needs its case here.
QWidget* MainWindow::widget_of(Control control) const {
  switch (control) {
    case Control::version_list: return widgets_.version_list;
    case Control::target_list: return widgets_.target_list;
    case Control::refresh: return widgets_.refresh;
    case Control::auto_detect: return widgets_.auto_detect;
    case Control::load_online: return widgets_.load_online;
    case Control::load_local: return widgets_.load_local;
    case Control::update: return widgets_.update;
  }
  return nullptr;
}

QLabel* MainWindow::label_of(Indicator indicator) const {
  switch (indicator) {
    case Indicator::fw: return widgets_.fw;
    case Indicator::vtx: return widgets_.vtx;
    case Indicator::prog: return widgets_.prog;
  }
  return nullptr;
}

// Everything but version_list gives the target list, so pass only the two list controls.
QComboBox* MainWindow::list_of(Control list) const {
  return list == Control::version_list ? widgets_.version_list : widgets_.target_list;
}

// Ends on the first entry; with no items nothing is chosen and currentIndex() is -1. No choice
// handler runs, as those listen only to the user's picks.
void MainWindow::fill_list(Control list, const std::vector<std::string>& items) {
  QComboBox* combobox = list_of(list);
  combobox->clear();
  for (const std::string& item : items) combobox->addItem(QString::fromStdString(item));
  combobox->setCurrentIndex(0);
}

void MainWindow::select(Control list, int position) { list_of(list)->setCurrentIndex(position); }

void MainWindow::enable(Control control, bool enabled) { widget_of(control)->setEnabled(enabled); }

// Text and colour are compared separately, so a repeated call costs no repaint and a change of one
// leaves the other alone.
void MainWindow::set_indicator(Indicator indicator, const std::string& text, Colour colour) {
  QLabel* label = label_of(indicator);
  const QString shown = QString::fromStdString(text);
  if (label->text() != shown) label->setText(shown);
  set_background(label, colour_of(colour));
}

void MainWindow::set_bar(double percent) { widgets_.bar->set_real_value(percent); }
void MainWindow::set_bar_text(const std::string& text) { widgets_.bar->set_words(QString::fromStdString(text)); }

// Returns at once with the box still open; nothing here waits for the answer.
void MainWindow::show_box(const std::string& first_line, const std::string& second_line) {
  show_message_box(this, with_reason(first_line, second_line));
}

// The lambda runs only on "Write anyway", after that box has closed; "ok" just closes it. The box
// is a child of this window, so `this` is still there when the button is pressed.
void MainWindow::offer_write_anyway(const std::string& first_line, const std::string& second_line) {
  show_message_box(this, with_reason(first_line, second_line), [this] {
    if (logic_ != nullptr) logic_->on_write_anyway();
  });
}

std::optional<std::string> MainWindow::ask_for_file() {
  return file_dialog_ ? file_dialog_() : ask_for_firmware_file(this, last_folder_);
}

void MainWindow::set_tooltip(Control control, const std::string& text) { set_tip(widget_of(control), text); }

void MainWindow::set_tooltip(Indicator indicator, const std::string& text) { set_tip(label_of(indicator), text); }

// Ends the event loop without closing the window, so it does not lead back into closeEvent and
// on_close.
void MainWindow::quit() { QCoreApplication::exit(0); }

// The close is accepted whatever the logic does, so on_close cannot keep the window open. The
// menu's quit calls the same on_close without a close event.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (logic_ != nullptr) logic_->on_close();
  event->accept();
}

}  // namespace ui
