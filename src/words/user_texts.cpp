#include "user_texts.h"

#include <cmath>

namespace pemaro {

QString captionText(Direction direction) {
  return direction == Direction::Read ? QStringLiteral("Read data from radio")
                                      : QStringLiteral("Write data into radio");
}

QString progressText(double fraction) {
  const long long percent = std::llround(fraction * 100.0);
  return QStringLiteral("Complete:") + (percent != 0 ? QString::number(percent) : QString()) + QLatin1Char('%');
}

QString questionText(Question question) {
  switch (question) {
    case Question::Retry: break;
  }
  return QStringLiteral("Check connection!Retry or cancel?");
}

QString limitCheckText(LimitCheck check) {
  switch (check) {
    case LimitCheck::VhfLowerBelowUpper: return QStringLiteral("VHF Band Lower Limit must less than Upper Limit");
    case LimitCheck::UhfLowerBelowUpper: return QStringLiteral("UHF Band Lower Limit must less than Upper Limit");
    case LimitCheck::VhfLowerFromLowest:
      return QStringLiteral("VHF Band Lower Limit must not less than %1MHz").arg(kVhfLowestLower);
    case LimitCheck::VhfUpperBelowCeiling:
      return QStringLiteral("VHF Band Upper Limit must less than %1MHz").arg(kVhfUpperCeiling);
    case LimitCheck::UhfLowerFromLowest:
      return QStringLiteral("UHF Band Lower Limit must not less than %1MHz").arg(kUhfLowestLower);
    case LimitCheck::UhfUpperBelowCeiling:
      return QStringLiteral("UHF Band Upper Limit must less than %1MHz").arg(kUhfUpperCeiling);
  }
  return {};
}

QString reselectPortText() { return QStringLiteral("Please reselect COM port!"); }

QString portFailureDetail(const TransferResult& result) {
  QString reason = QString::fromStdString(result.reason);
  if (result.lostReason.empty()) return reason;
  return QString::fromStdString(result.lostReason) + QStringLiteral("; reopening it: ") + reason;
}

}  // namespace pemaro
