#include "message_box.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "printable_text.h"

namespace pemaro {

namespace {

// The widest a line of a box's text is set before it breaks, in pixels of its font's average
// character: about 60 characters, a comfortable measure.
constexpr int kLineChars = 60;

QString wrappedAtBlanks(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList lines;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString& word : paragraph.split(QLatin1Char(' '))) {
      const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
        lines << line;
        line = word;
      } else {
        line = longer;
      }
    }
    lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

// The windows a box reports on: its parent's and those it stands over, up to the main window.
QRect reportedOn(const QWidget* parent) {
  QRect covered;
  for (const QWidget* window = parent ? parent->window() : nullptr; window != nullptr;
       window = window->parentWidget() ? window->parentWidget()->window() : nullptr) {
    if (window->isVisible()) covered |= window->frameGeometry();
  }
  return covered;
}

// A QMessageBox that breaks its lines only at blanks, so that a path or a port name is never cut
// in two ("/dev/" | "ttyUSB9"), is wide enough for its title, and opens beside the windows it
// reports on rather than over their fields.
class ClearBox final : public QMessageBox {
  // A frame's border, a guess where the window system has not said.
  static constexpr int kBorder = 4;

 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    // QMessageBox sizes itself on showing and on every layout request, and lets its labels wrap
    // wherever the text allows (after every "/"). Each label's lines are set here, broken at
    // blanks only, and the label is made at least as wide as its longest line, so that however
    // the box sizes itself no line breaks again.
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
      auto* label = findChild<QLabel*>(QLatin1String(name));
      if (label == nullptr) continue;
      label->setTextFormat(Qt::PlainText);  // what a port reported is not markup either
      const QFontMetrics metrics = label->fontMetrics();
      const QString lines = wrappedAtBlanks(label->text(), metrics, kLineChars * metrics.averageCharWidth());
      label->setText(lines);
      int widest = 0;
      for (const QString& line : lines.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
      // The title bar also holds the frame's icon and buttons, and its font may be bolder.
      if (qstrcmp(name, "qt_msgbox_label") == 0)
        widest = std::max(widest, metrics.horizontalAdvance(windowTitle()) * 5 / 4 + 3 * titleBar);
      label->setMinimumWidth(widest + 2 * label->margin() + label->indent() + 2);
    }
    QMessageBox::showEvent(event);
    placeBeside(reportedOn(parentWidget()), titleBar);
  }

 private:
  // Below the windows reported on, else above, right or left of them, within the screen.
  void placeBeside(const QRect& covered, int titleBar) {
    if (covered.isEmpty()) return;
    const QScreen* shown = parentWidget() ? parentWidget()->screen() : screen();
    if (shown == nullptr) return;
    const QRect room = shown->availableGeometry();
    // The box's own frame is not known before it is shown: room for a title bar and a border.
    const int top = titleBar + kBorder;
    const int space = kBorder;
    const QSize size = this->size();
    const QPoint centred(covered.center().x() - size.width() / 2, covered.center().y() - size.height() / 2);
    const QPoint candidates[] = {
        {centred.x(), covered.bottom() + 1 + space + top},
        {centred.x(), covered.top() - space - kBorder - size.height()},
        {covered.right() + 1 + space + kBorder, centred.y()},
        {covered.left() - space - kBorder - size.width(), centred.y()},
    };
    auto within = [&](QPoint at) {
      at.setX(std::clamp(at.x(), room.left() + kBorder, std::max(room.left(), room.right() - kBorder - size.width())));
      at.setY(std::clamp(at.y(), room.top() + top, std::max(room.top(), room.bottom() - kBorder - size.height())));
      return at;
    };
    auto frameAt = [&](QPoint at) {
      return QRect(at.x() - kBorder, at.y() - top, size.width() + 2 * kBorder, size.height() + top + kBorder);
    };
    QPoint chosen = within(candidates[0]);
    for (const QPoint& candidate : candidates) {
      const QPoint at = within(candidate);
      if (!frameAt(at).intersects(covered)) {
        chosen = at;
        break;
      }
    }
    move(chosen);
  }
};

QMessageBox::StandardButton show(QWidget* parent, QMessageBox::Icon icon, const QString& text, const QString& detail,
                                 QMessageBox::StandardButtons buttons, QMessageBox::StandardButton escapeButton,
                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
  ClearBox box(icon, QString::fromLatin1(kProgramTitle), text, buttons, parent);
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

bool QtMessenger::askRetry(QWidget* parent, const QString& text, const QString& detail) {
  return show(parent, QMessageBox::Critical, text, detail, QMessageBox::Retry | QMessageBox::Cancel,
              QMessageBox::Cancel) == QMessageBox::Retry;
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
