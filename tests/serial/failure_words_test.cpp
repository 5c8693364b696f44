// The words for a job's failure, from the typed failure: what failed, in which transfer of the
// job, and what that leaves the radio holding. Paths the simulated radios do not reach easily.
#include <gtest/gtest.h>

#include "failure_words.h"

namespace pemaro {
namespace {

// One row of the table: the fields of a typed failure and the fragments its words must and must
// not hold. Rows are filled by position, so a field added or moved here has to be added or moved
// in each row too.
struct WordsCase {
  const char* name;
  Outcome outcome;
  JobStage stage;
  // Kept apart from the stage because the two vary independently: a job in its Write stage may
  // have sent nothing (NotSent) or left a packet in doubt (Unknown), and the expected words
  // differ.
  WriteFate fate;
  TransferFailure::Kind kind;
  Phase phase;
  std::vector<const char*> says;
  // Fragments that would mislead in this case. An empty list checks nothing.
  std::vector<const char*> never;
};

// Builds the result by hand, so a row can pair any stage, fate and phase without a radio. Fields
// not set here keep their defaults.
JobResult ResultOf(const WordsCase& row) {
  JobResult result;
  result.outcome = row.outcome;
  result.stage = row.stage;
  result.writeFate = row.fate;
  // Unverified is given to the job alone; the transfer beneath it gets Cancelled. ReadBackFailed
  // thus becomes an Unverified job whose transfer was Cancelled with NoAnswer in the Handshake
  // phase.
  result.transfer.outcome = row.outcome == Outcome::Unverified ? Outcome::Cancelled : row.outcome;
  result.transfer.failure.kind = row.kind;
  result.transfer.failure.phase = row.phase;
  // The detail of a port that would not open is expected in the words as it stands, so
  // BusyPortOnTheBackup looks for this same text.
  if (row.kind == TransferFailure::Kind::Open) {
    result.transfer.failure.detail = "busy: /dev/ttyUSB0 is held by another program (minicom)";
    result.transfer.reason = result.transfer.failure.detail;
  }
  // Here the detail is system jargon that must stay out of the words: CableLostDuringTheRead lists
  // "Inappropriate ioctl" under never.
  if (row.kind == TransferFailure::Kind::CableLost) result.transfer.failure.detail = "Inappropriate ioctl for device";
  return result;
}

TEST(FailureWords, SayWhatFailedWhereAndWhatTheRadioHolds) {
  using Kind = TransferFailure::Kind;
  // Some rows work as pairs. Both interrupted rows have Closed, None and Idle; only stage and fate
  // differ, yet Verify with Acknowledged must say "unknown; read it" while Backup with NotSent
  // must not say "unknown".
  const WordsCase rows[] = {
      {"ReadNoAnswer",
       Outcome::Cancelled,
       JobStage::Read,
       WriteFate::NotSent,
       Kind::NoAnswer,
       Phase::Handshake,
       {"did not answer the handshake", "switched on"},
       {"reading the radio", "Please reselect"}},
      {"GarbledHandshakeIsNoWrongWord",
       Outcome::Cancelled,
       JobStage::Read,
       WriteFate::NotSent,
       Kind::GarbledLine,
       Phase::Handshake,
       {"the line garbles what the radio sends", "the handshake", "check the cable and its adapter"},
       {"service-mode word", "refused"}},
      {"AnswersStopAfterIdentify",
       Outcome::Cancelled,
       JobStage::Read,
       WriteFate::NotSent,
       Kind::NoAnswer,
       Phase::Identify,
       {"stopped answering after the identify request"},
       {}},
      {"BusyPortOnTheBackup",
       Outcome::PortFailure,
       JobStage::Backup,
       WriteFate::NotSent,
       Kind::Open,
       Phase::Opening,
       {"busy: /dev/ttyUSB0 is held by another program (minicom)", "nothing was written"},
       {"Please reselect", "read before the write"}},
      {"WriteStageNoAnswerBeforeThePacket",
       Outcome::Cancelled,
       JobStage::Write,
       WriteFate::NotSent,
       Kind::NoAnswer,
       Phase::Handshake,
       {"did not answer the handshake", "; nothing was written"},
       {"unknown"}},
      {"WritePacketNeitherConfirmedNorRefused",
       Outcome::Cancelled,
       JobStage::Write,
       WriteFate::Unknown,
       Kind::WrongReply,
       Phase::Ending,
       {"the end packet", "neither confirmed nor refused", "unknown; read it"},
       {}},
      {"ReadBackFailed",
       Outcome::Unverified,
       JobStage::Verify,
       WriteFate::Acknowledged,
       Kind::NoAnswer,
       Phase::Handshake,
       {"the write went out, but reading it back failed", "unknown; read it"},
       {}},
      {"InterruptedDuringTheReadBack",
       Outcome::Closed,
       JobStage::Verify,
       WriteFate::Acknowledged,
       Kind::None,
       Phase::Idle,
       {"interrupted after the write went out", "unknown; read it"},
       {}},
      {"InterruptedBeforeTheWrite",
       Outcome::Closed,
       JobStage::Backup,
       WriteFate::NotSent,
       Kind::None,
       Phase::Idle,
       {"interrupted before the transfer ended"},
       {"unknown"}},
      {"CableLostDuringTheRead",
       Outcome::PortFailure,
       JobStage::Read,
       WriteFate::NotSent,
       Kind::CableLost,
       Phase::ReadBlock,
       {"the cable was lost during the read request"},
       {"Inappropriate ioctl"}},
      // A refusal of the last write packet after an earlier one stayed in doubt settles nothing.
      {"RefusedAfterAnEarlierPacketInDoubt",
       Outcome::Cancelled,
       JobStage::Write,
       WriteFate::Unknown,
       Kind::RefusedWrite,
       Phase::WriteBlock,
       {"the radio refused the write packet, but an earlier one went out", "unknown; read it"},
       {"should be unchanged", "not its answer"}},
  };
  for (const WordsCase& row : rows) {
    const QString words = failureWords(ResultOf(row));
    // Matching is by case-sensitive fragment, so wording around it may change freely. EXPECT lets
    // the remaining rows run after a mismatch, and the row's name tells which one failed.
    for (const char* said : row.says) EXPECT_TRUE(words.contains(said)) << row.name << ": " << words.toStdString();
    for (const char* not_said : row.never)
      EXPECT_FALSE(words.contains(not_said)) << row.name << ": " << words.toStdString();
  }
}

// Only the outcome is set, so Ok by itself must be enough to give an empty text.
TEST(FailureWords, ASuccessHasNone) {
  JobResult ok;
  ok.outcome = Outcome::Ok;
  EXPECT_TRUE(failureWords(ok).isEmpty());
}

}  // namespace
}  // namespace pemaro
