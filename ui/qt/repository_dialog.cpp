/*
 * Edits the two repository URLs in a dialog that holds its own state: the fields, the refusal
 * label and a handler with its copy of the hooks. The fields start from what `hooks.current`
 * gives. OK hands their text to keep_repository(), whose empty answer closes the dialog; a reason
 * is shown and leaves it open. Cancel closes it and keeps nothing.
 */
#include "repository_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {
namespace {

QLineEdit* url_field(QDialog* dialog, const char* name, const std::string& text) {
  auto* field = new QLineEdit(QString::fromStdString(text), dialog);
  field->setObjectName(QString::fromLatin1(name));
  field->setMinimumWidth(420);
  return field;
}

}  // namespace

void open_repository_dialog(QWidget& window, const RepositoryHooks& hooks) {
  // One at a time: a second press brings the open one forward.
  if (auto* open = window.findChild<QDialog*>(QStringLiteral("repository_dialog"), Qt::FindDirectChildrenOnly)) {
    open->raise();
    open->activateWindow();
    return;
  }
  auto* dialog = new QDialog(&window);
  dialog->setObjectName(QStringLiteral("repository_dialog"));
  // Closing deletes the dialog, so the search by name above finds nothing at a later press and a
  // new one is built with the URLs read afresh.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QString::fromUtf8(kRepositoryTitle));
  const RepositoryUrls urls = hooks.current ? hooks.current() : RepositoryUrls{};
  auto* releases = url_field(dialog, "releases_url", urls.releases);
  auto* common = url_field(dialog, "common_url", urls.common);
  auto* form = new QFormLayout;
  form->addRow(QString::fromUtf8(kReleasesLabel), releases);
  form->addRow(QString::fromUtf8(kCommonLabel), common);

  auto* note_label = new QLabel(QString::fromStdString(repository_note(hooks)), dialog);
  note_label->setObjectName(QStringLiteral("repository_note"));
  auto* refusal = new QLabel(dialog);
  refusal->setObjectName(QStringLiteral("repository_refusal"));
  refusal->setWordWrap(true);
  refusal->setTextFormat(Qt::PlainText);  // the refused URL is shown as typed
  // Hidden until OK is refused, so that the empty label takes no room in the layout.
  refusal->hide();

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  auto* layout = new QVBoxLayout(dialog);
  layout->addLayout(form);
  layout->addWidget(note_label);
  layout->addWidget(refusal);
  layout->addWidget(buttons);

  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // The hooks are copied: the dialog may outlive the caller's frame.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, releases, common, refusal, hooks] {
    const std::string reason = keep_repository(hooks, releases->text().toStdString(), common->text().toStdString());
    if (!reason.empty()) {
      refusal->setText(QString::fromStdString(reason));
      refusal->show();
      // Leaving before accept() keeps the dialog and the typed text, so the URLs can be corrected
      // and OK pressed again.
      return;
    }
    dialog->accept();
  });
  // open() makes the dialog modal to its window and returns at once, so the handlers above run
  // after this function has ended.
  dialog->open();
}

}  // namespace ui
