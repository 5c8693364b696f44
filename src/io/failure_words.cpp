/*
 * Turns a job's result into the sentence shown to the user, testing causes in order of weight. A
 * history problem that stopped the write comes first, then the fate of a write in a cancelled or
 * failed transfer, and last the plain outcome. The order matters, because an uncertain write must
 * not be reported as a mere connection problem.
 */
#include "failure_words.h"

namespace pemaro {

namespace {
QString FromStd(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

QString FailureWords(const JobResult& result) {
  if (result.backupNotKept)
    return result.historyProblem + QStringLiteral("; the block before the write is not kept, so nothing was written");
  const QString during = result.duringRead ? QStringLiteral("reading the radio: ") : QString();
  if (result.outcome == Outcome::Cancelled || result.outcome == Outcome::PortFailure) {
    const QString why =
        result.outcome == Outcome::PortFailure ? FromStd(result.transfer.reason) + QStringLiteral("; ") : QString();
    if (result.writeFate == WriteFate::Refused) return why + QStringLiteral("the radio refused the write");
    if (result.writeFate == WriteFate::Unknown) {
      return why + QStringLiteral(
                       "the write went out and was neither confirmed nor refused: what the radio holds "
                       "now is unknown; read it");
    }
  }
  // Cancelled and PortFailure get here only when the write was neither refused nor left unknown.
  switch (result.outcome) {
    case Outcome::PortFailure:
      return during + FromStd(kReselectPortMessage) + QLatin1Char(' ') + FromStd(result.transfer.reason);
    case Outcome::Cancelled:
      return during +
             QStringLiteral("the radio did not answer as expected; check the connection and that the radio is on");
    case Outcome::Closed: return QStringLiteral("interrupted before the transfer ended");
    case Outcome::Unverified: return UnverifiedMessage(result.differing);
    case Outcome::Ok: break;
  }
  // Only Ok leaves the switch this way.
  return {};
}

}  // namespace pemaro
