#include "message_box.h"

#include <QMessageBox>

#include "printable_text.h"

namespace pemaro {

namespace {

QMessageBox::StandardButton show(QWidget* parent, QMessageBox::Icon icon, const QString& text, const QString& detail,
                                 QMessageBox::StandardButtons buttons, QMessageBox::StandardButton escapeButton,
                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
  QMessageBox box(icon, QString::fromLatin1(kProgramTitle), text, buttons, parent);
  box.setWindowModality(Qt::ApplicationModal);
  // Plain text: messages may quote what a radio or a port reported, which is not markup.
  box.setTextFormat(Qt::PlainText);
  if (!detail.isEmpty()) box.setInformativeText(detail);
  box.setEscapeButton(escapeButton);
  if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void QtMessenger::inform(QWidget* parent, const QString& text) {
  show(parent, QMessageBox::NoIcon, text, {}, QMessageBox::Ok, QMessageBox::Ok);
}

void QtMessenger::critical(QWidget* parent, const QString& text, const QString& detail) {
  show(parent, QMessageBox::Critical, text, detail, QMessageBox::Ok, QMessageBox::Ok);
}

void QtMessenger::warn(QWidget* parent, const QString& text) {
  show(parent, QMessageBox::Warning, text, {}, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtMessenger::askRetry(QWidget* parent, const QString& text) {
  return show(parent, QMessageBox::Critical, text, {}, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel) ==
         QMessageBox::Retry;
}

bool QtMessenger::confirm(QWidget* parent, const QString& text) {
  // A question that guards against a mistake: Enter, like Escape, takes the safe answer.
  return show(parent, QMessageBox::Warning, text, {}, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
              QMessageBox::No) == QMessageBox::Yes;
}

bool confirmPortOfBlock(Messenger& messenger, QWidget* parent, const QString& keptOn, const QString& inUse) {
  if (keptOn.isEmpty() || keptOn == inUse) return true;
  return messenger.confirm(
      parent,
      QStringLiteral("This block was read on %1, and the port in use is %2: perhaps another radio. Load it anyway?")
          .arg(printableText(keptOn), printableText(inUse)));
}

}  // namespace pemaro
