// The message box and the input grab that the newest box holds.
#include <QApplication>
#include <QHBoxLayout>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "message_box.h"
#include "placement.h"

namespace ui {
namespace {

constexpr int kBoxWidth = 300;
constexpr int kBoxHeight = 100;
constexpr int kMargin = 10;
constexpr int kGap = 2 * kMargin;  // 10 below the text and 10 above the button
constexpr int kLeastGap = 4;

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

// Swallows pointer and key input for every window but the box that holds the grab,
// while it is open. Only the newest box holds it; when it closes, the grab is gone
// and older boxes still open no longer hold it. One filter per application, its
// child.
class InputGrab : public QObject {
 public:
  explicit InputGrab(QObject* application) : QObject(application) { setObjectName(kName); }

  // The application's filter, or null when none is installed yet.
  static InputGrab* find() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return nullptr;
    // Only this class makes a child of this name.
    return static_cast<InputGrab*>(app->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly));
  }

  static InputGrab* install() {
    if (InputGrab* grab = find()) return grab;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return nullptr;
    auto* grab = new InputGrab(app);
    app->installEventFilter(grab);
    return grab;
  }

  QWidget* holder() const { return holder_ && holder_->isVisible() ? holder_.data() : nullptr; }
  void hold(QWidget* box) { holder_ = box; }
  void release(const QWidget* box) {
    if (holder_ == box) holder_ = nullptr;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (holder() != nullptr && is_input(event->type())) {
      if (auto* widget = qobject_cast<QWidget*>(watched); widget && !may_take_input(widget->window())) {
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  static constexpr const char* kName = "tavrin_input_grab";

  // Besides the box itself, two kinds of window must keep their input while a box
  // holds the grab, or nothing could close them: a dialog the toolkit holds modal
  // (it blocks every other window, so the filter would leave nothing to answer),
  // and an open drop-down list or menu (it takes all pointer and key input until
  // it closes, clicks outside it included).
  bool may_take_input(const QWidget* window) const {
    if (window == holder_.data() || window->windowType() == Qt::Popup) return true;
    const QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr && window == modal->window();
  }

  QPointer<QWidget> holder_;
};

// A dialog of the main window, so that it stays above it.
class MessageBox : public QDialog {
 public:
  // A box is answered or closed, never minimized or maximized; under a window
  // manager it carries the program's icon.
  explicit MessageBox(QWidget* parent)
      : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QApplication::windowIcon());
  }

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
    if (InputGrab* grab = InputGrab::find()) grab->release(this);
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

QWidget* grab_holder() {
  const InputGrab* grab = InputGrab::find();
  return grab != nullptr ? grab->holder() : nullptr;
}

QWidget* show_message_box(QWidget* parent, const std::string& text) { return show_message_box(parent, text, nullptr); }

QWidget* show_message_box(QWidget* parent, const std::string& text, std::function<void()> write_anyway) {
  InputGrab* grab = InputGrab::install();
  auto* box = new MessageBox(parent);
  box->setObjectName(QStringLiteral("message_box"));
  box->setWindowTitle(QStringLiteral(" "));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  auto* label = new QLabel(QString::fromStdString(text), box);
  label->setObjectName(QStringLiteral("message_text"));
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setWordWrap(true);
  auto* ok = new QPushButton(QStringLiteral("ok"), box);
  ok->setObjectName(QStringLiteral("message_ok"));
  layout->setSpacing(0);
  layout->addWidget(label);
  layout->addSpacing(gap_for(label, ok));
  if (write_anyway) {
    auto* buttons = new QHBoxLayout();
    auto* anyway = new QPushButton(QStringLiteral("Write anyway"), box);
    anyway->setObjectName(QStringLiteral("message_write_anyway"));
    buttons->addStretch(1);
    buttons->addWidget(anyway);
    buttons->addWidget(ok);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // The box goes first: the update it starts reports in a box of its own.
    QObject::connect(anyway, &QPushButton::clicked, box, [box, write_anyway = std::move(write_anyway)] {
      box->close();
      write_anyway();
    });
  } else {
    layout->addWidget(ok, 0, Qt::AlignHCenter | Qt::AlignTop);
  }
  layout->addStretch(1);
  QObject::connect(ok, &QPushButton::clicked, box, &QWidget::close);
  place_centred(box, kBoxWidth, kBoxHeight);
  box->setFixedSize(kBoxWidth, kBoxHeight);
  if (QWidget* modal = QApplication::activeModalWidget()) box->stack_over(modal);
  if (grab != nullptr) grab->hold(box);
  box->show();
  box->raise();
  box->activateWindow();
  return box;
}

}  // namespace ui
