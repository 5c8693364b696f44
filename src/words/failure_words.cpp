#include "failure_words.h"

#include "change_words.h"
#include "hex_text.h"
#include "printable_text.h"
#include "settings.h"
#include "user_folders.h"
#include "user_texts.h"

namespace pemaro {

namespace {

QString fromStd(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The exchange a phase awaits the answer to.
QString exchangeWords(Phase phase) {
  switch (phase) {
    case Phase::Idle:
    case Phase::Opening: return QStringLiteral("the opening of the port");
    case Phase::Handshake: return QStringLiteral("the handshake");
    case Phase::Identify: return QStringLiteral("the identify request");
    case Phase::Acknowledge: return QStringLiteral("the acknowledge");
    case Phase::ReadBlock: return QStringLiteral("the read request");
    case Phase::WriteBlock: return QStringLiteral("the write packet");
    case Phase::Ending:
    case Phase::Asking:
    case Phase::Closing:
    case Phase::Finished: return QStringLiteral("the end packet");
  }
  return {};
}

// The echo is the line's own copy of what was sent: changed, it is the adapter or the wire, not
// the radio, whatever came behind it.
QString echoChangedWords(Phase phase) {
  return QStringLiteral(
             "the echo of %1 came back changed: the adapter or the line is faulty (line speed, the adapter's "
             "chip, a broken wire)")
      .arg(exchangeWords(phase));
}

const QString kUnknownNow = QStringLiteral("what the radio holds now is unknown; read it");

}  // namespace

QString failureCause(const TransferFailure& failure) {
  switch (failure.kind) {
    case TransferFailure::Kind::Open: return fromStd(failure.detail);
    case TransferFailure::Kind::NoAnswer: {
      const bool handshake = failure.phase == Phase::Handshake || failure.phase == Phase::Opening;
      switch (lineCase(failure)) {
        case LineCase::NoEcho:
          if (handshake)
            return QStringLiteral(
                "nothing came back to the handshake: no programming cable answers on this port (another port, the "
                "cable not in this socket, a dead adapter)");
          return QStringLiteral(
                     "nothing came back after %1, not even the cable's echo: the cable or its adapter stopped "
                     "working")
              .arg(exchangeWords(failure.phase));
        case LineCase::EchoOnly:
          if (handshake)
            return QStringLiteral(
                "the cable echoes the handshake but the radio does not answer: check that it is switched on and "
                "that the plug is fully home");
          return QStringLiteral(
                     "the radio stopped answering after %1 (the cable still echoes): check the plug at the radio "
                     "and its battery")
              .arg(exchangeWords(failure.phase));
        case LineCase::EchoChanged: return echoChangedWords(failure.phase);
        case LineCase::Unknown: break;
      }
      if (handshake)
        return QStringLiteral(
            "the radio did not answer the handshake; check that it is switched on and that the plug is fully home");
      return QStringLiteral("the radio stopped answering after %1; check the cable").arg(exchangeWords(failure.phase));
    }
    case TransferFailure::Kind::WrongReply:
      if (lineCase(failure) == LineCase::EchoChanged) return echoChangedWords(failure.phase);
      return QStringLiteral(
                 "the radio's reply to %1 was not its answer; check the cable, and that no other program "
                 "uses the port")
          .arg(exchangeWords(failure.phase));
    case TransferFailure::Kind::RefusedHandshake:
      return QStringLiteral(
                 "the radio refused the handshake: the service-mode word may be wrong; check "
                 "ServiceModeWord in %1")
          .arg(printableText(shownPath(toolSettingsPath())));
    case TransferFailure::Kind::RefusedWrite: return QStringLiteral("the radio refused the write packet");
    case TransferFailure::Kind::GarbledLine:
      if (lineCase(failure) == LineCase::EchoChanged) return echoChangedWords(failure.phase);
      return QStringLiteral(
                 "the line garbles what the radio sends (its answer to %1 came back changed): check the cable "
                 "and its adapter")
          .arg(exchangeWords(failure.phase));
    case TransferFailure::Kind::CableLost:
      return QStringLiteral("the cable was lost during %1 (the device went away)").arg(exchangeWords(failure.phase));
    case TransferFailure::Kind::None: break;
  }
  return {};
}

QString failureCause(const JobResult& result) {
  if (QString cause = failureCause(result.transfer.failure); !cause.isEmpty()) return cause;
  // Told without a typed failure (a settings problem, a result made elsewhere): its own words.
  if (!result.transfer.reason.empty()) return fromStd(result.transfer.reason);
  return QStringLiteral("the radio did not answer as expected; check the connection and that the radio is on");
}

QString limitCheckWords(LimitCheck check, const BandPair& limits) {
  const BandLimits vhf = limits[0], uhf = limits[1];
  switch (check) {
    case LimitCheck::VhfLowerBelowUpper:
      return QStringLiteral("the VHF lower limit, %1 MHz, is not below its upper limit, %2 MHz")
          .arg(vhf.low)
          .arg(vhf.high);
    case LimitCheck::UhfLowerBelowUpper:
      return QStringLiteral("the UHF lower limit, %1 MHz, is not below its upper limit, %2 MHz")
          .arg(uhf.low)
          .arg(uhf.high);
    case LimitCheck::VhfLowerFromLowest:
      return QStringLiteral("the VHF lower limit, %1 MHz, is below %2 MHz").arg(vhf.low).arg(kVhfLowestLower);
    case LimitCheck::VhfUpperBelowCeiling:
      return QStringLiteral("the VHF upper limit, %1 MHz, is not below %2 MHz").arg(vhf.high).arg(kVhfUpperCeiling);
    case LimitCheck::UhfLowerFromLowest:
      return QStringLiteral("the UHF lower limit, %1 MHz, is below %2 MHz").arg(uhf.low).arg(kUhfLowestLower);
    case LimitCheck::UhfUpperBelowCeiling:
      return QStringLiteral("the UHF upper limit, %1 MHz, is not below %2 MHz").arg(uhf.high).arg(kUhfUpperCeiling);
  }
  return {};
}

QString failureWords(const JobResult& result) {
  if (result.backupNotKept)
    return result.historyProblem + QStringLiteral("; the block before the write is not kept, so nothing was written");
  if (result.backupsDisagree)
    return QStringLiteral(
        "the two reads before the write found two different blocks: the line changes what the radio sends "
        "(check the cable and its adapter), so nothing was written");
  const bool lost = result.transfer.failure.kind == TransferFailure::Kind::CableLost;
  switch (result.outcome) {
    case Outcome::Ok: return {};
    case Outcome::Closed:
      if (result.writeFate == WriteFate::Unknown || result.writeFate == WriteFate::Acknowledged ||
          isReadBack(result.stage))
        return QStringLiteral("interrupted after the write went out: ") + kUnknownNow;
      return QStringLiteral("interrupted before the transfer ended");
    case Outcome::Unverified:
      if (result.readBacksDisagree)
        return QStringLiteral(
                   "the write went out, but two read-backs found two different blocks, neither the one asked for "
                   "(the line garbles what the radio sends: check the cable and its adapter); ") +
               kUnknownNow;
      if (isReadBack(result.stage) && result.differing.empty())
        return QStringLiteral("the write went out, but reading it back failed: %1; %2")
            .arg(failureCause(result), kUnknownNow);
      if (const auto found = readBackBlock(result)) {
        return QStringLiteral(
                   "the write did not take: read back, the radio holds %1 (%2 differ from what was asked "
                   "for)")
            .arg(blockWords(*found), addressesText(result.differing));
      }
      return unverifiedMessage(result.differing);
    case Outcome::PortFailure:
    case Outcome::Cancelled: break;
  }
  // A port that did not open took nothing from this job: which transfer it was does not matter.
  if (result.transfer.failure.kind == TransferFailure::Kind::Open && !isReadBack(result.stage)) {
    return result.stage == JobStage::Read ? failureCause(result)
                                          : failureCause(result) + QStringLiteral("; nothing was written");
  }
  switch (result.stage) {
    case JobStage::Read: return failureCause(result);
    case JobStage::Backup:
    case JobStage::BackupAgain:
      return QStringLiteral("the read before the write failed, so nothing was written: %1").arg(failureCause(result));
    case JobStage::Verify:
    case JobStage::VerifyAgain:
      return QStringLiteral("the write went out, but reading it back failed: %1; %2")
          .arg(failureCause(result), kUnknownNow);
    case JobStage::Write: break;
  }
  switch (result.writeFate) {
    case WriteFate::Refused:
      // Not read back: a stray byte where a slow radio's acknowledge belongs looks the same.
      return QStringLiteral(
          "the radio refused the write, so its block should be unchanged (not read back: read it to "
          "be sure)");
    case WriteFate::Unknown:
    case WriteFate::Acknowledged:
      if (lost) return QStringLiteral("the cable was lost after the write went out: ") + kUnknownNow;
      // The last packet was refused, but an earlier one of this write went out and stayed in doubt.
      if (result.transfer.failure.kind == TransferFailure::Kind::RefusedWrite)
        return QStringLiteral(
                   "the radio refused the write packet, but an earlier one went out and was neither confirmed nor "
                   "refused: ") +
               kUnknownNow;
      return failureCause(result) + QStringLiteral("; the write went out and was neither confirmed nor refused: ") +
             kUnknownNow;
    case WriteFate::NotSent: break;
  }
  if (lost) return QStringLiteral("the cable was lost before the write went out, so nothing was written");
  return failureCause(result) + QStringLiteral("; nothing was written");
}

}  // namespace pemaro
