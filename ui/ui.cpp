/*
 * Builds the main window from Qt widgets at fixed pixel positions and runs the event loop around
 * it. UI_mainloop makes the application object, then the root window, then the MyGUI, whose
 * constructor creates the controls and connects them to free functions; those functions take no
 * arguments, so the shared state is reached through the global my_gui. One status tick is called
 * directly before the window shows, and the timer's timeout calls the same function. Closing the
 * window runs on_closing, which posts a stop to both mailboxes and ends the loop, after which the
 * MyGUI goes first, then the window, then the application.
 */
#include "ui.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QIcon>
#include <QImageReader>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "after_close.h"
#include "ch341_wrapper.h"
#include "download.h"
#include "icon32.h"
#include "mailbox.h"
#include "ui_internal.h"

std::unique_ptr<MyGUI> my_gui;

namespace ui {
namespace {

// Empty unless set_mainloop_hook filled it, which must happen before UI_mainloop reaches its one
// check of it.
std::function<void()> mainloop_hook;

// Without a primary screen the size is 0 by 0, so placement_offset turns negative: a 450 by 170
// window would go to (-225, -85).
QSize screen_size() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry().size() : QSize(0, 0);
}

// The parent owns the label and deletes it, so the pointer returned here must not be deleted by
// the caller or used after the parent is gone.
QLabel* create_state_label(QWidget* parent, const char* text, int x, int y, int width, int height) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setGeometry(x, y, width, height);
  label->setFrameStyle(QFrame::Box | QFrame::Raised);
  label->setLineWidth(1);
  label->setAlignment(Qt::AlignCenter);
  set_background(label, kGrey);
  return label;
}

// The icon is a PNG by construction. Read as one, without asking the image plugins
// whether they know the data, it spares loading the JPEG plugin and its library at
// every start (about 6 ms of a process's start on this machine).
QPixmap icon_picture() {
  // The buffer reads from this array without copying it, so the array must outlive the reader.
  // Data that does not decode gives a null image and from it a null pixmap: the window then has no
  // icon, and no error is raised.
  QByteArray png = QByteArray::fromBase64(QByteArray(icon32));
  QBuffer buffer(&png);
  QImageReader reader(&buffer, "png");
  reader.setAutoDetectImageFormat(false);
  return QPixmap::fromImage(reader.read());
}

// The handler is a plain function pointer copied into the connection, which lasts as long as the
// button. The lambda also drops the checked flag that the clicked signal carries.
QPushButton* create_button(QWidget* parent, const char* text, int x, int y, int width, int height,
                           void (*handler)()) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setGeometry(x, y, width, height);
  QObject::connect(button, &QPushButton::clicked, [handler] { handler(); });
  return button;
}

}  // namespace

// Subtracting as doubles cannot overflow as int could. For 767 and 170 the half is 298.5 and the
// result 298; for 100 and 175 it is -37.5 and the result -37, where rounding down would give -38.
int placement_offset(int screen, int window) {
  return static_cast<int>(std::trunc((static_cast<double>(screen) - static_cast<double>(window)) / 2.0));
}

QColor background_of(const QWidget* label) { return label->palette().color(QPalette::Window); }

void place_centred(QWidget* window, int width, int height) {
  const QSize screen = screen_size();
  window->move(placement_offset(screen.width(), width), placement_offset(screen.height(), height));
}

void set_mainloop_hook(std::function<void()> hook) { mainloop_hook = std::move(hook); }

// Selecting entry 0 from code does not emit QComboBox::activated, the signal the selection
// handlers are connected to, so refilling a list never looks like a user's choice. An empty item
// list leaves the box with no current entry.
void set_items(QComboBox* combobox, const std::vector<std::string>& items) {
  combobox->clear();
  for (const std::string& item : items) combobox->addItem(QString::fromStdString(item));
  combobox->setCurrentIndex(0);
}

// The result is a reference into the catalogue, or to a static list, so a caller must keep the
// catalogue alive while using it. Position -1, which a combo box reports when nothing is selected,
// falls into the placeholder case.
const std::vector<std::string>& target_names(const Download::Catalogue& catalogue, int position) {
  static const std::vector<std::string> placeholder_only{Download::kChooseVtx};
  if (position < 0 || static_cast<std::size_t>(position) >= catalogue.vtx_name_list.size()) {
    return placeholder_only;
  }
  return catalogue.vtx_name_list[static_cast<std::size_t>(position)];
}

void set_background(QLabel* label, const char* colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, QColor(QString::fromLatin1(colour)));
  label->setPalette(palette);
  // A label leaves its background to its parent by default; without this the palette colour would
  // not be painted.
  label->setAutoFillBackground(true);
}

// A position outside the list yields an empty string.
std::string text_of(const QComboBox* combobox, int position) {
  return combobox->itemText(position).toStdString();
}

}  // namespace ui

RealProgressBar::RealProgressBar(QWidget* parent) : QProgressBar(parent) {
  // One step of the bar is a hundredth of a percent, so slow progress still moves it.
  setRange(0, 100 * kScale);
  setValue(0);
  setTextVisible(false);
}

void RealProgressBar::setRealValue(double value) {
  // The value is kept as given, before clamping: after 150.0, realValue() returns 150.0 while the
  // bar stands at its maximum of 10000. A value of 42.376 is kept exactly and shown as step 4238.
  real_value_ = value;
  // The bar ignores values outside its range, so anything from 100 on is shown full.
  const double clamped = std::clamp(value, 0.0, 100.0);
  setValue(static_cast<int>(std::lround(clamped * kScale)));
}

RootWindow::RootWindow() : QWidget(nullptr) {}

// The handler runs while the window is still whole. Accepting the event then hides the window but
// does not delete it, since it lives on the stack of UI_mainloop.
void RootWindow::closeEvent(QCloseEvent* event) {
  if (close_handler_) close_handler_();
  event->accept();
}

// Each drop-down must exist before its switch action connects to it. The global my_gui is not yet
// set to this object while the constructor runs, so nothing called from here may go through it;
// the connected handlers can do so because they run later.
MyGUI::MyGUI(QWidget* master_window) : master(master_window) {
  create_root_window();
  create_version_combobox();
  switch_version_action();
  create_target_combobox();
  switch_target_action();
  create_refresh_btn();
  create_auto_detect_btn();
  create_load_firmnware_online_btn();
  create_load_firmnware_local_btn();
  create_update_button();
  create_fw_state();
  create_prog_state();
  create_vtx_state();
  create_progressbar();
  // Being single-shot, the timer cannot queue up ticks behind a slow one. Nothing here starts it,
  // and master deletes it along with the other children.
  tick_timer = new QTimer(master);
  tick_timer->setSingleShot(true);
  QObject::connect(tick_timer, &QTimer::timeout, [] { update_connection_state(); });
}

void MyGUI::create_root_window() {
  master->setFixedSize(450, 170);
  ui::place_centred(master, 450, 170);
  master->setWindowTitle(QString::fromStdString("Tavrin VTX Programmer v" + ui::version));
  QPalette palette = master->palette();
  palette.setColor(QPalette::Window, QColor(QString::fromLatin1(ui::kBackground)));
  master->setPalette(palette);
  master->setAutoFillBackground(true);
  const QIcon icon(ui::icon_picture());
  master->setWindowIcon(icon);
  QApplication::setWindowIcon(icon);
}

void MyGUI::create_version_combobox() {
  ver_combobox = new QComboBox(master);
  ver_combobox->setGeometry(20, 20, 200, 24);
  ui::set_items(ver_combobox, Download::catalogue()->version_list);
}

void MyGUI::switch_version_action() {
  QObject::connect(ver_combobox, &QComboBox::activated, [] { switch_version_callback(); });
}

void MyGUI::create_target_combobox() {
  target_combobox = new QComboBox(master);
  target_combobox->setGeometry(20, 50, 200, 24);
  // The names are copied into the drop-down within this statement, so no reference into the
  // catalogue is kept. Position 0 matches the entry that set_items has just shown in the version
  // list.
  ui::set_items(target_combobox, ui::target_names(*Download::catalogue(), 0));
}

void MyGUI::switch_target_action() {
  QObject::connect(target_combobox, &QComboBox::activated, [] { switch_vtx_callback(); });
}

void MyGUI::create_refresh_btn() {
  refresh_btn = ui::create_button(master, "Refresh", 240, 20, 80, 24, refresh_btn_callback);
}

void MyGUI::create_auto_detect_btn() {
  auto_btn = ui::create_button(master, "Auto detect", 240, 50, 80, 24, auto_detect_btn_callback);
}

void MyGUI::create_load_firmnware_online_btn() {
  load_fw_online_btn = ui::create_button(master, "Load Firmawre(Online)", 20, 100, 150, 24,
                                         load_firmware_online_callback);
}

void MyGUI::create_load_firmnware_local_btn() {
  load_fw_local_btn = ui::create_button(master, "Load Firmawre(Local)", 180, 100, 150, 24,
                                        load_firmware_local_callback);
}

void MyGUI::create_update_button() {
  update_btn = ui::create_button(master, "Update", 340, 100, 70, 24, update_callback);
  // Starts disabled, so it cannot be clicked until other code enables it.
  update_btn->setEnabled(false);
}

// The three state labels touch each other: FW spans x 300 to 374, VTX 374 to 402 and PROG 402 to
// 440. Widening one means moving its neighbours; the progress bar ends at 290, ten pixels before
// them.
void MyGUI::create_fw_state() { fw_state = ui::create_state_label(master, "FW:", 300, 140, 74, 20); }

void MyGUI::create_prog_state() {
  prog_state = ui::create_state_label(master, "PROG", 402, 140, 38, 20);
}

void MyGUI::create_vtx_state() { vtx_state = ui::create_state_label(master, "VTX", 374, 140, 28, 20); }

void MyGUI::create_progressbar() {
  progressbar = new RealProgressBar(master);
  progressbar->setGeometry(10, 140, 280, 20);
}

// Uses my_gui unchecked, so it may be called only between its creation and its reset in
// UI_mainloop.
void reset_fw_state() {
  my_gui->fw_state->setText(QStringLiteral("FW:"));
  ui::set_background(my_gui->fw_state, ui::kGrey);
}

void on_closing() {
  // The tick that would report a running update's end runs no more.
  ui::note_update_at_close(my_gui != nullptr && my_gui->ch341Command == 2);
  mailbox::post(ch341->command, mailbox::kStop);
  mailbox::post(Download::downloadCommand, mailbox::kStop);
  // This only asks the loop to end: control first returns through closeEvent, and then exec() in
  // UI_mainloop returns.
  QCoreApplication::exit(0);
}

void UI_mainloop() {
  // QApplication keeps a reference to argc and uses argv for its whole life, so both are static,
  // and the name is a writable array rather than a literal.
  static int argc = 1;
  static char name[] = "TavrinVTXProgrammer";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  // Only the close handler ends the program; closing the last message box must not.
  QApplication::setQuitOnLastWindowClosed(false);
  {
    // The inner block destroys the window before the application object, because no widget may
    // outlive QApplication.
    RootWindow root;
    my_gui = std::make_unique<MyGUI>(&root);
    // Runs after my_gui is set and before the window shows, so the controls are already up to date
    // when they first appear.
    update_connection_state();
    root.set_close_handler(on_closing);
    root.show();
    if (ui::mainloop_hook) ui::mainloop_hook();
    QApplication::exec();
    // Frees only the MyGUI with its raw pointers; the widgets themselves are children of root and
    // go when the block ends.
    my_gui.reset();
  }
}
