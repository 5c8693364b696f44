#include "status_line.h"

#include <QAccessible>
#include <QFontMetrics>

namespace pemaro {

namespace {
constexpr int kMargin = 3;  // px, around the text
}  // namespace

StatusLine::StatusLine(int width, QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("statusLine"));
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setMargin(kMargin);
  // Fixed, so that a long device path never widens the window: it is shortened instead.
  setFixedSize(width, 2 * fontMetrics().lineSpacing() + 2 * (kMargin + frameWidth()));
}

void StatusLine::setFacts(const QString& port, const QString& source) {
  const QString full = port + QStringLiteral(". ") + source + QLatin1Char('.');
  if (port == port_ && source == source_ && accessibleName() == full) return;
  port_ = port;
  source_ = source;
  const int room = contentsRect().width() - 2 * margin();
  const QFontMetrics metrics = fontMetrics();
  setText(metrics.elidedText(port, Qt::ElideMiddle, room) + QLatin1Char('\n') +
          metrics.elidedText(source, Qt::ElideMiddle, room));
  setToolTip(port + QLatin1Char('\n') + source);
  setAccessibleName(full);
  // Announced: a screen reader otherwise speaks a label only when it is reached.
  QAccessibleEvent changed(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
}

std::optional<ShownSource> sourceAfterWrite(const JobResult& result, const QDateTime& at) {
  ShownSource source;
  source.kind = ShownSource::Kind::Write;
  source.time = at;
  switch (result.outcome) {
    case Outcome::Ok:
      // Ok after a read-back means the radio was found holding the block asked for.
      source.left = isReadBack(result.stage) ? WriteLeft::ReadBackAsAsked : WriteLeft::Acknowledged;
      return source;
    case Outcome::Unverified:
      source.holds = readBackBlock(result);
      source.left = source.holds ? WriteLeft::ReadBackOther : WriteLeft::Unknown;
      return source;
    case Outcome::Cancelled:
    case Outcome::PortFailure:
    case Outcome::Closed: break;
  }
  switch (result.writeFate) {
    case WriteFate::NotSent: return std::nullopt;
    case WriteFate::Refused: source.left = WriteLeft::Refused; return source;
    case WriteFate::Unknown:
    case WriteFate::Acknowledged: source.left = WriteLeft::Unknown; return source;  // ended before it was settled
  }
  return std::nullopt;
}

}  // namespace pemaro
