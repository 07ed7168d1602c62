// The message box and the input grab that the newest box holds.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "ui.h"
#include "ui_internal.h"

namespace ui {
namespace {

constexpr int kBoxWidth = 300;
constexpr int kBoxHeight = 100;
constexpr int kMargin = 10;
constexpr int kGap = 2 * kMargin;  // 10 below the text and 10 above the button
constexpr int kLeastGap = 4;

// The message box that holds the input grab. Only the newest box holds it; when it
// closes, the grab is gone and older boxes still open no longer hold it.
QPointer<QWidget> grab_box;

bool is_input(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
      return true;
    default:
      return false;
  }
}

// Besides the box itself, two kinds of window must keep their input while a box
// holds the grab, or nothing could close them: a dialog the toolkit holds modal
// (it blocks every other window, so the filter would leave nothing to answer), and
// an open drop-down list or menu (it takes all pointer and key input until it
// closes, clicks outside it included).
bool may_take_input(const QWidget* window) {
  if (window == grab_box.data() || window->windowType() == Qt::Popup) return true;
  const QWidget* modal = QApplication::activeModalWidget();
  return modal != nullptr && window == modal->window();
}

// Swallows pointer and key input for every other window while a box holds the grab.
class InputGrab : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (grab_box && grab_box->isVisible() && is_input(event->type())) {
      if (auto* widget = qobject_cast<QWidget*>(watched); widget && !may_take_input(widget->window())) {
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

void install_input_grab() {
  static QPointer<QCoreApplication> installed_on;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || installed_on == app) return;
  app->installEventFilter(new InputGrab(app));
  installed_on = app;
}

// A dialog of the main window, so that it stays above it.
class MessageBox : public QDialog {
 public:
  explicit MessageBox(QWidget* parent) : QDialog(parent) { setAttribute(Qt::WA_DeleteOnClose); }

  // A dialog that the toolkit holds modal blocks every window but its own. The box
  // stacks over that dialog as one of its own, so that both can be answered, and
  // goes back over the main window when the dialog closes.
  void stack_over(QWidget* modal) {
    winId();
    windowHandle()->setTransientParent(modal->windowHandle());
    over_ = modal;
    modal->installEventFilter(this);
    connect(modal, &QObject::destroyed, this, [this] { stack_over_main_window(); });
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (grab_box == this) grab_box = nullptr;
    QDialog::closeEvent(event);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == over_ && event->type() == QEvent::Hide && !over_->isVisible()) stack_over_main_window();
    return QDialog::eventFilter(watched, event);
  }

 private:
  void stack_over_main_window() {
    if (over_) over_->removeEventFilter(this);
    over_ = nullptr;
    if (windowHandle() == nullptr) return;
    QWidget* main = parentWidget();
    windowHandle()->setTransientParent(main != nullptr ? main->window()->windowHandle() : nullptr);
  }

  QPointer<QWidget> over_;
};

// The gap between the text and the button shrinks for a text that wraps, so that
// the fixed box never clips it.
int gap_for(const QLabel* label, const QPushButton* ok) {
  const int room = kBoxHeight - 2 * kMargin - ok->sizeHint().height();
  return std::clamp(room - label->heightForWidth(kBoxWidth - 2 * kMargin), kLeastGap, kGap);
}

}  // namespace

QWidget* grab_holder() { return grab_box && grab_box->isVisible() ? grab_box.data() : nullptr; }

}  // namespace ui

QWidget* create_window(const std::string& text) {
  ui::install_input_grab();
  auto* box = new ui::MessageBox(my_gui ? my_gui->master : nullptr);
  box->setObjectName(QStringLiteral("message_box"));
  box->setWindowTitle(QStringLiteral(" "));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(ui::kMargin, ui::kMargin, ui::kMargin, ui::kMargin);
  auto* label = new QLabel(QString::fromStdString(text), box);
  label->setObjectName(QStringLiteral("message_text"));
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setWordWrap(true);
  auto* ok = new QPushButton(QStringLiteral("ok"), box);
  ok->setObjectName(QStringLiteral("message_ok"));
  layout->setSpacing(0);
  layout->addWidget(label);
  layout->addSpacing(ui::gap_for(label, ok));
  layout->addWidget(ok, 0, Qt::AlignHCenter | Qt::AlignTop);
  layout->addStretch(1);
  QObject::connect(ok, &QPushButton::clicked, box, [box] { ok_callback(box); });
  ui::place_centred(box, ui::kBoxWidth, ui::kBoxHeight);
  box->setFixedSize(ui::kBoxWidth, ui::kBoxHeight);
  if (QWidget* modal = QApplication::activeModalWidget()) box->stack_over(modal);
  ui::grab_box = box;
  box->show();
  box->raise();
  box->activateWindow();
  return box;
}

void ok_callback(QWidget* box) { box->close(); }
