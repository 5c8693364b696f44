#include "user_texts.h"

#include <cmath>

#include "hex_text.h"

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

QString stepText(JobStage stage, Phase phase, int failures) {
  QString words;
  switch (phase) {
    case Phase::Idle:
    case Phase::Opening: words = QStringLiteral("opening"); break;
    case Phase::Handshake: words = QStringLiteral("handshake"); break;
    case Phase::Identify:
    case Phase::Acknowledge: words = QStringLiteral("identifying"); break;
    case Phase::ReadBlock:
      words = isReadBack(stage)                ? QStringLiteral("verifying")
              : stage == JobStage::Backup      ? QStringLiteral("reading the block before the write")
              : stage == JobStage::BackupAgain ? QStringLiteral("reading the block before the write again")
                                               : QStringLiteral("reading");
      break;
    case Phase::WriteBlock: words = QStringLiteral("writing"); break;
    case Phase::Ending:
    case Phase::Closing:
    case Phase::Finished: words = QStringLiteral("ending"); break;
    case Phase::Asking: words = QStringLiteral("no answer, asking"); break;
  }
  // The count means attempts only up to the block: a block phase that fails asks at once.
  const bool beforeTheBlock =
      phase == Phase::Opening || phase == Phase::Handshake || phase == Phase::Identify || phase == Phase::Acknowledge;
  if (failures > 0 && beforeTheBlock)
    words += QStringLiteral(", try %1 of %2").arg(failures + 1).arg(kSilentRestarts + 1);
  return words;
}

QString unverifiedMessage(const std::vector<int>& differing, bool readBacksDisagree) {
  if (readBacksDisagree)
    return QStringLiteral(
        "The write could not be verified: read back twice, the band block came back two different ways; check "
        "the cable and its adapter, then read the radio.");
  if (differing.empty())
    return QStringLiteral("The write could not be verified: the band block could not be read back.");
  return QStringLiteral("The write did not take: read back, %1 differ from what was asked for.")
      .arg(addressesText(differing));
}

QString backupsDisagreeMessage() {
  return QStringLiteral(
      "Nothing was written: the band block, read twice before the write, came back two different ways, so the "
      "line changes what the radio sends; check the cable and its adapter, then try again.");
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

QString onPortText(const QString& port, const QString& reason) {
  if (reason.isEmpty()) return QStringLiteral("On %1.").arg(port);
  return QStringLiteral("On %1: %2").arg(port, reason);
}

QString portFailureDetail(const TransferResult& result) {
  QString reason = QString::fromStdString(result.reason);
  if (result.lostReason.empty()) return reason;
  return QString::fromStdString(result.lostReason) + QStringLiteral("; reopening it: ") + reason;
}

}  // namespace pemaro
