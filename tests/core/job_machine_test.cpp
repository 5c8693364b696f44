// The job's stages: which transfer follows which, what goes into the history, what the radio is
// then known to hold, and how the job ends, for every stage, transfer outcome, option and close.
#include "job_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace pemaro {
namespace {

// The block a write asks for (KB with its mark), and what the radio held before.
const BandBlock kAsked{0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 'T'};
// Differs from kAsked in its first five bytes and in the seventh, so a block from a plain read or
// a backup can't pass for the block written. Its six limit bytes are the ones that
// tests/core/radio_image_test.cpp expects for KA.
const BandBlock kBefore{0x13, 0x17, 0x64, 0x40, 0x47, 0x00};

// How a stage's transfer ends.
enum class Ends {
  Ok,                    // a read brings the block asked for (or the radio's own); a write is acknowledged
  OkDiffering,           // a read brings a block whose VHF upper limit is not the one asked for
  OkDifferingOtherwise,  // ... whose VHF upper limit is another one again (a line that garbles replies)
  Cancelled,             // the user gave up before any write packet went out
  PortFailure,
  Closed,
  Refused,        // a write packet went out and the radio said no; then Cancelled
  Unknown,        // a write packet went out and no clean answer came; then Cancelled
  ClosedUnknown,  // a write packet went out and the user closed before its answer
  LostUnknown,    // a write packet went out and the cable was lost before its answer
  LostCancelled,  // ... and the user gave up before the port could be opened again
};

TransferResult ResultOf(JobStage stage, Ends ends) {
  TransferResult result;
  result.formatCode = kFormatCodeBothBands;
  const bool write = stage == JobStage::Write;
  switch (ends) {
    case Ends::Ok:
    case Ends::OkDiffering:
    case Ends::OkDifferingOtherwise:
      result.outcome = Outcome::Ok;
      if (write) {
        result.writeFate = WriteFate::Acknowledged;
        result.written.assign(kAsked.begin(), kAsked.begin() + 7);
      } else {
        result.block = isReadBack(stage) ? kAsked : kBefore;
        if (ends == Ends::OkDiffering) result.block[1] = 0x15;
        if (ends == Ends::OkDifferingOtherwise) result.block[1] = 0x16;
      }
      break;
    case Ends::Cancelled: result.outcome = Outcome::Cancelled; break;
    case Ends::PortFailure:
      result.outcome = Outcome::PortFailure;
      result.reason = "busy";
      break;
    case Ends::Closed: result.outcome = Outcome::Closed; break;
    case Ends::Refused:
    case Ends::Unknown:
    case Ends::ClosedUnknown:
    case Ends::LostUnknown:
    case Ends::LostCancelled:
      result.outcome = ends == Ends::ClosedUnknown ? Outcome::Closed
                       : ends == Ends::LostUnknown ? Outcome::PortFailure
                                                   : Outcome::Cancelled;
      result.portLost = ends == Ends::LostUnknown || ends == Ends::LostCancelled;
      result.writeFate = ends == Ends::Refused ? WriteFate::Refused : WriteFate::Unknown;
      result.written.assign(kAsked.begin(), kAsked.begin() + 7);
      break;
  }
  return result;
}

std::string Name(JobStage stage) {
  switch (stage) {
    case JobStage::Read: return "Read";
    case JobStage::Backup: return "Backup";
    case JobStage::BackupAgain: return "BackupAgain";
    case JobStage::Write: return "Write";
    case JobStage::Verify: return "Verify";
    case JobStage::VerifyAgain: return "VerifyAgain";
  }
  return "?";
}

// These words follow "write " in Host's entries, so the expected entries in the table must spell
// them exactly the same way.
std::string Name(WriteRecord record) {
  switch (record) {
    case WriteRecord::Ok: return "ok";
    case WriteRecord::Acknowledged: return "acknowledged";
    case WriteRecord::Refused: return "refused";
    case WriteRecord::Unverified: return "unverified";
    case WriteRecord::Cancelled: return "cancelled";
    case WriteRecord::Failed: return "failed";
  }
  return "?";
}

// A host that carries out the machine's actions and notes them in words.
struct Host {
  JobMachine machine;
  std::map<JobStage, Ends> ends;  // how each stage's transfer ends; the second backup read as the first, unless said
  // Says only when the close arrives. The transfer still ends as given in ends, which allows a
  // close to coincide with a transfer that ended Ok.
  std::optional<JobStage> closeDuring;  // the user closes while this stage's transfer runs
  // One answer for all entries of the job, backup, read and write alike.
  bool kept = true;                     // the history keeps what it is given

  // Holds the same sequence as stages, but as enumerators, for finding the last stage and whether
  // a write was started.
  std::vector<JobStage> started;
  std::vector<std::string> stages;   // their names
  // An entry is noted when the machine asks for it, before the answer is given. A row with kept
  // set to false therefore still expects "backup" or "read" here.
  std::vector<std::string> entries;  // "read", "backup", "write ok", ...
  // "took" is expected for an acknowledged write with no read-back asked for. "forget" is expected
  // when a packet went out and the radio's content stays open. Nothing is expected when a
  // read-back brought a block, or when no packet went out.
  std::vector<std::string> learned;  // "took", "forget"
  // Empty until Finish arrives, so it doubles as the sign that the job has ended.
  std::optional<JobVerdict> verdict;
  int closes = 0;
  int actionsAfterFinish = 0;
  // The transfer started and not yet ended. StartTransfer sets it, RunJob clears it, and an empty
  // value ends RunJob's loop.
  std::optional<JobStage> running;
  bool writeHeld = false;  // a write entry waits to be replaced by its verdict's
  int readBacksWithoutHeldWrite = 0;

  Ends EndOf(JobStage stage) const {
    if (stage == JobStage::BackupAgain && !ends.contains(stage)) return ends.at(JobStage::Backup);
    return ends.at(stage);
  }

  void Run(JobActions actions) {
    carryOut(std::move(actions), [this](const JobAction& next) { return Do(next); });
  }

  // Runs the job to its end: each transfer started ends as the row says.
  void RunJob(const TransferRequest& request, const JobOptions& options) {
    Run(machine.start(request, options));
    for (int guard = 0; running && guard < 10; ++guard) {
      const JobStage stage = *running;
      running.reset();
      if (closeDuring == stage) Run(machine.close());
      Run(machine.onTransferFinished(ResultOf(stage, EndOf(stage))));
    }
  }

  JobActions Do(const JobAction& next) {
    if (verdict) ++actionsAfterFinish;
    return std::visit(
        [this](const auto& a) -> JobActions {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, job::StartTransfer>) {
            started.push_back(a.stage);
            stages.push_back(Name(a.stage));
            if (isReadBack(a.stage) && !writeHeld) ++readBacksWithoutHeldWrite;
            EXPECT_EQ(a.request.direction, a.stage == JobStage::Write ? Direction::Write : Direction::Read);
            if (a.stage == JobStage::Write) {
              EXPECT_EQ(a.request.block, kAsked);
            }
            running = a.stage;
          } else if constexpr (std::is_same_v<A, job::CloseTransfer>) {
            ++closes;
          } else if constexpr (std::is_same_v<A, job::KeepRead>) {
            entries.push_back(a.backup ? "backup" : "read");
            return machine.onKept(kept);
          } else if constexpr (std::is_same_v<A, job::KeepWrite>) {
            EXPECT_EQ(a.sent, Bytes(kAsked.begin(), kAsked.begin() + 7));
            // The read-back's block goes with a write it bears out, and with no other.
            EXPECT_EQ(a.readBack, a.record == WriteRecord::Ok ? std::optional(kAsked) : std::nullopt);
            entries.push_back("write " + Name(a.record));
            writeHeld = false;
            return machine.onKept(kept);
          } else if constexpr (std::is_same_v<A, job::HoldWrite>) {
            // Should the process die during the read-back, the write went out and its fate is unknown.
            EXPECT_EQ(a.sent, Bytes(kAsked.begin(), kAsked.begin() + 7));
            EXPECT_EQ(a.record, WriteRecord::Unverified);
            EXPECT_FALSE(writeHeld) << "a write held twice";
            writeHeld = true;
          } else if constexpr (std::is_same_v<A, job::WriteTook>) {
            learned.push_back("took");
          } else if constexpr (std::is_same_v<A, job::ForgetBlock>) {
            learned.push_back("forget");
          } else if constexpr (std::is_same_v<A, job::Finish>) {
            verdict = a.verdict;
          }
          return {};
        },
        next);
  }
};

struct StageCase {
  const char* name;
  Direction direction;
  JobOptions options;
  std::map<JobStage, Ends> ends;
  std::optional<JobStage> closeDuring;
  bool kept;
  // Expected:
  std::vector<std::string> stages;
  std::vector<std::string> entries;
  std::vector<std::string> learned;
  Outcome outcome;
  bool duringRead;
  bool backupNotKept = false;
  std::vector<int> differing = {};
  bool readBacksDisagree = false;
  bool backupsDisagree = false;
};

// GoogleTest finds this by argument lookup, so it must stay in the same namespace as StageCase.
// Without it, a failing row would be printed as raw bytes.
void PrintTo(const StageCase& row, std::ostream* os) { *os << row.name; }

class JobStages : public testing::TestWithParam<StageCase> {};

TEST_P(JobStages, FollowEachOtherAsTheOutcomesSay) {
  const StageCase& row = GetParam();
  Host host;
  host.ends = row.ends;
  host.closeDuring = row.closeDuring;
  host.kept = row.kept;
  TransferRequest request{row.direction};
  if (row.direction == Direction::Write) request = {Direction::Write, kAsked, true};

  host.RunJob(request, row.options);

  EXPECT_EQ(host.stages, row.stages);
  EXPECT_EQ(host.entries, row.entries);
  EXPECT_EQ(host.learned, row.learned);
  EXPECT_EQ(host.closes, row.closeDuring ? 1 : 0);
  ASSERT_TRUE(host.verdict) << "the job never finished";
  EXPECT_TRUE(host.machine.finished());
  EXPECT_EQ(host.actionsAfterFinish, 0);
  // Every read-back starts with its write's entry held, and ends with the entry kept for good.
  EXPECT_EQ(host.readBacksWithoutHeldWrite, 0);
  EXPECT_FALSE(host.writeHeld) << "a held write entry was never replaced";
  const JobVerdict& verdict = *host.verdict;
  EXPECT_EQ(verdict.outcome, row.outcome);
  EXPECT_EQ(verdict.duringRead, row.duringRead);
  EXPECT_EQ(verdict.backupNotKept, row.backupNotKept);
  EXPECT_EQ(verdict.differing, row.differing);
  EXPECT_EQ(verdict.readBacksDisagree, row.readBacksDisagree);
  EXPECT_EQ(verdict.backupsDisagree, row.backupsDisagree);
  // The verdict carries the last transfer's own result, and the write's fate whatever followed it.
  const JobStage last = host.started.back();
  EXPECT_EQ(verdict.transfer.outcome, ResultOf(last, host.EndOf(last)).outcome);
  if (std::find(host.started.begin(), host.started.end(), JobStage::Write) != host.started.end()) {
    const TransferResult write = ResultOf(JobStage::Write, row.ends.at(JobStage::Write));
    EXPECT_EQ(verdict.writeFate, write.writeFate);
    EXPECT_EQ(verdict.written, write.written);
  } else {
    EXPECT_EQ(verdict.writeFate, WriteFate::NotSent);
    EXPECT_TRUE(verdict.written.empty());
  }
}

constexpr JobOptions kPlain{};
constexpr JobOptions kBackup{true, false, false};
constexpr JobOptions kBackupKept{true, false, true};
constexpr JobOptions kVerify{false, true, false};
constexpr JobOptions kBoth{true, true, true};
constexpr auto R = JobStage::Read;
constexpr auto B = JobStage::Backup;
constexpr auto B2 = JobStage::BackupAgain;
constexpr auto W = JobStage::Write;
constexpr auto V = JobStage::Verify;
constexpr auto V2 = JobStage::VerifyAgain;
constexpr auto kRead = Direction::Read;
constexpr auto kWrite = Direction::Write;

INSTANTIATE_TEST_SUITE_P(
    Table, JobStages,
    testing::Values(
        // A read: kept when it brings a block, nothing kept otherwise.
        StageCase{"ReadOk", kRead, kPlain, {{R, Ends::Ok}}, {}, true, {"Read"}, {"read"}, {}, Outcome::Ok, false},
        StageCase{"ReadCancelled",
                  kRead,
                  kPlain,
                  {{R, Ends::Cancelled}},
                  {},
                  true,
                  {"Read"},
                  {},
                  {},
                  Outcome::Cancelled,
                  true},
        StageCase{"ReadPortFailure",
                  kRead,
                  kPlain,
                  {{R, Ends::PortFailure}},
                  {},
                  true,
                  {"Read"},
                  {},
                  {},
                  Outcome::PortFailure,
                  true},
        StageCase{"ReadClosed", kRead, kPlain, {{R, Ends::Closed}}, R, true, {"Read"}, {}, {}, Outcome::Closed, true},
        StageCase{"ReadNotKeptStillOk",
                  kRead,
                  kPlain,
                  {{R, Ends::Ok}},
                  {},
                  false,
                  {"Read"},
                  {"read"},
                  {},
                  Outcome::Ok,
                  false},
        // A write alone: kept once its packet went out; the radio's block is then learned or forgotten.
        StageCase{"WriteOk",
                  kWrite,
                  kPlain,
                  {{W, Ends::Ok}},
                  {},
                  true,
                  {"Write"},
                  {"write acknowledged"},
                  {"took"},
                  Outcome::Ok,
                  false},
        StageCase{"WriteRefused",
                  kWrite,
                  kPlain,
                  {{W, Ends::Refused}},
                  {},
                  true,
                  {"Write"},
                  {"write refused"},
                  {"forget"},
                  Outcome::Cancelled,
                  false},
        StageCase{"WriteUnanswered",
                  kWrite,
                  kPlain,
                  {{W, Ends::Unknown}},
                  {},
                  true,
                  {"Write"},
                  {"write unverified"},
                  {"forget"},
                  Outcome::Cancelled,
                  false},
        StageCase{"WriteClosedAfterItsPacket",
                  kWrite,
                  kPlain,
                  {{W, Ends::ClosedUnknown}},
                  W,
                  true,
                  {"Write"},
                  {"write unverified"},
                  {"forget"},
                  Outcome::Closed,
                  false},
        StageCase{"WriteNeverSentPortFailure",
                  kWrite,
                  kPlain,
                  {{W, Ends::PortFailure}},
                  {},
                  true,
                  {"Write"},
                  {},
                  {},
                  Outcome::PortFailure,
                  false},
        StageCase{"WriteNeverSentCancelled",
                  kWrite,
                  kPlain,
                  {{W, Ends::Cancelled}},
                  {},
                  true,
                  {"Write"},
                  {},
                  {},
                  Outcome::Cancelled,
                  false},
        // A backup first: the write waits for its entry.
        StageCase{"BackupThenWrite",
                  kWrite,
                  kBackup,
                  {{B, Ends::Ok}, {W, Ends::Ok}},
                  {},
                  true,
                  {"Backup", "BackupAgain", "Write"},
                  {"backup", "write acknowledged"},
                  {"took"},
                  Outcome::Ok,
                  false},
        StageCase{"BackupFailsNoWrite",
                  kWrite,
                  kBackup,
                  {{B, Ends::Cancelled}},
                  {},
                  true,
                  {"Backup"},
                  {},
                  {},
                  Outcome::Cancelled,
                  true},
        StageCase{"BackupPortFailureNoWrite",
                  kWrite,
                  kBackupKept,
                  {{B, Ends::PortFailure}},
                  {},
                  true,
                  {"Backup"},
                  {},
                  {},
                  Outcome::PortFailure,
                  true},
        // A first backup read that no second one confirmed is not kept.
        StageCase{"ClosedAsTheBackupEndedOk",
                  kWrite,
                  kBackup,
                  {{B, Ends::Ok}},
                  B,
                  true,
                  {"Backup"},
                  {},
                  {},
                  Outcome::Closed,
                  true},
        StageCase{"ClosedDuringTheSecondBackupRead",
                  kWrite,
                  kBackup,
                  {{B, Ends::Ok}, {B2, Ends::Closed}},
                  B2,
                  true,
                  {"Backup", "BackupAgain"},
                  {},
                  {},
                  Outcome::Closed,
                  true},
        StageCase{"SecondBackupReadFailsNoWrite",
                  kWrite,
                  kBoth,
                  {{B, Ends::Ok}, {B2, Ends::Cancelled}},
                  {},
                  true,
                  {"Backup", "BackupAgain"},
                  {},
                  {},
                  Outcome::Cancelled,
                  true},
        // Two backup reads that disagree: the line changed one, nothing is written or kept, and no
        // third read is taken to settle it.
        StageCase{"BackupsDisagreeNoWrite",
                  kWrite,
                  kBoth,
                  {{B, Ends::Ok}, {B2, Ends::OkDiffering}},
                  {},
                  true,
                  {"Backup", "BackupAgain"},
                  {},
                  {},
                  Outcome::Cancelled,
                  true,
                  false,
                  {},
                  false,
                  true},
        StageCase{"BackupNotKeptStopsAWriteThatNeedsIt",
                  kWrite,
                  kBackupKept,
                  {{B, Ends::Ok}},
                  {},
                  false,
                  {"Backup", "BackupAgain"},
                  {"backup"},
                  {},
                  Outcome::Cancelled,
                  false,
                  true},
        StageCase{"BackupNotKeptWriteGoesOnUnlessNeeded",
                  kWrite,
                  kBackup,
                  {{B, Ends::Ok}, {W, Ends::Ok}},
                  {},
                  false,
                  {"Backup", "BackupAgain", "Write"},
                  {"backup", "write acknowledged"},
                  {"took"},
                  Outcome::Ok,
                  false},
        StageCase{"BackupThenRefused",
                  kWrite,
                  kBackup,
                  {{B, Ends::Ok}, {W, Ends::Refused}},
                  {},
                  true,
                  {"Backup", "BackupAgain", "Write"},
                  {"backup", "write refused"},
                  {"forget"},
                  Outcome::Cancelled,
                  false},
        // A verifying read after: the write is kept with the read-back's verdict, then the read-back.
        StageCase{"VerifiedWrite",
                  kWrite,
                  kVerify,
                  {{W, Ends::Ok}, {V, Ends::Ok}},
                  {},
                  true,
                  {"Write", "Verify"},
                  {"write ok", "read"},
                  {},
                  Outcome::Ok,
                  false},
        StageCase{"ReadBackDiffers",
                  kWrite,
                  kVerify,
                  {{W, Ends::Ok}, {V, Ends::OkDiffering}, {V2, Ends::OkDiffering}},
                  {},
                  true,
                  {"Write", "Verify", "VerifyAgain"},
                  {"write unverified", "read"},
                  {},
                  Outcome::Unverified,
                  false,
                  false,
                  {0xF81}},
        // A read-back that differs is read once more: one garbled reply is not the radio's block.
        StageCase{"ReadBackGarbledOnceThenRight",
                  kWrite,
                  kVerify,
                  {{W, Ends::Ok}, {V, Ends::OkDiffering}, {V2, Ends::Ok}},
                  {},
                  true,
                  {"Write", "Verify", "VerifyAgain"},
                  {"write ok", "read"},
                  {},
                  Outcome::Ok,
                  false},
        StageCase{"ReadBacksThatDisagreeLeaveTheWriteUnknown",
                  kWrite,
                  kVerify,
                  {{W, Ends::Ok}, {V, Ends::OkDiffering}, {V2, Ends::OkDifferingOtherwise}},
                  {},
                  true,
                  {"Write", "Verify", "VerifyAgain"},
                  {"write unverified"},
                  {"forget"},
                  Outcome::Unverified,
                  false,
                  false,
                  {},
                  true},
        StageCase{"SecondReadBackFails",
                  kWrite,
                  kVerify,
                  {{W, Ends::Ok}, {V, Ends::OkDiffering}, {V2, Ends::Cancelled}},
                  {},
                  true,
                  {"Write", "Verify", "VerifyAgain"},
                  {"write unverified"},
                  {"forget"},
                  Outcome::Unverified,
                  true},
        StageCase{"ClosedAsTheFirstReadBackDifferedNoSecond",
                  kWrite,
                  kVerify,
                  {{W, Ends::Ok}, {V, Ends::OkDiffering}},
                  V,
                  true,
                  {"Write", "Verify"},
                  {"write unverified"},
                  {"forget"},
                  Outcome::Closed,
                  false},
        // A write that got no clean answer: the read-back decides; a lost one is not read back.
        StageCase{"UnansweredWriteReadBackFindsItTaken",
                  kWrite,
                  kVerify,
                  {{W, Ends::Unknown}, {V, Ends::Ok}},
                  {},
                  true,
                  {"Write", "Verify"},
                  {"write ok", "read"},
                  {},
                  Outcome::Ok,
                  false},
        StageCase{"UnansweredWriteReadBackFindsItNotTaken",
                  kWrite,
                  kVerify,
                  {{W, Ends::Unknown}, {V, Ends::OkDiffering}, {V2, Ends::OkDiffering}},
                  {},
                  true,
                  {"Write", "Verify", "VerifyAgain"},
                  {"write unverified", "read"},
                  {},
                  Outcome::Unverified,
                  false,
                  false,
                  {0xF81}},
        StageCase{"UnansweredWriteReadBackFails",
                  kWrite,
                  kVerify,
                  {{W, Ends::Unknown}, {V, Ends::Cancelled}},
                  {},
                  true,
                  {"Write", "Verify"},
                  {"write unverified"},
                  {"forget"},
                  Outcome::Unverified,
                  true},
        StageCase{"WriteLostAndGivenUpIsNotReadBack",
                  kWrite,
                  kVerify,
                  {{W, Ends::LostCancelled}},
                  {},
                  true,
                  {"Write"},
                  {"write unverified"},
                  {"forget"},
                  Outcome::Cancelled,
                  false},
        StageCase{"WriteLostAfterItsPacketIsNotReadBack",
                  kWrite,
                  kVerify,
                  {{W, Ends::LostUnknown}},
                  {},
                  true,
                  {"Write"},
                  {"write unverified"},
                  {"forget"},
                  Outcome::PortFailure,
                  false},
        StageCase{"ReadBackFails",
                  kWrite,
                  kVerify,
                  {{W, Ends::Ok}, {V, Ends::Cancelled}},
                  {},
                  true,
                  {"Write", "Verify"},
                  {"write unverified"},
                  {"forget"},
                  Outcome::Unverified,
                  true},
        StageCase{"ReadBackPortFailure",
                  kWrite,
                  kVerify,
                  {{W, Ends::Ok}, {V, Ends::PortFailure}},
                  {},
                  true,
                  {"Write", "Verify"},
                  {"write unverified"},
                  {"forget"},
                  Outcome::Unverified,
                  true},
        StageCase{"ReadBackClosed",
                  kWrite,
                  kVerify,
                  {{W, Ends::Ok}, {V, Ends::Closed}},
                  V,
                  true,
                  {"Write", "Verify"},
                  {"write unverified"},
                  {"forget"},
                  Outcome::Closed,
                  true},
        StageCase{"ClosedAsTheWriteEndedOkNoReadBack",
                  kWrite,
                  kVerify,
                  {{W, Ends::Ok}},
                  W,
                  true,
                  {"Write"},
                  {"write unverified"},
                  {"forget"},
                  Outcome::Closed,
                  false},
        // A refusal may be a stray byte in front of a slow radio's acknowledge: the radio decides.
        StageCase{"RefusedWriteReadBackFindsItNotTaken",
                  kWrite,
                  kVerify,
                  {{W, Ends::Refused}, {V, Ends::OkDiffering}, {V2, Ends::OkDiffering}},
                  {},
                  true,
                  {"Write", "Verify", "VerifyAgain"},
                  {"write unverified", "read"},
                  {},
                  Outcome::Unverified,
                  false,
                  false,
                  {0xF81}},
        StageCase{"RefusedWriteReadBackFindsItTaken",
                  kWrite,
                  kVerify,
                  {{W, Ends::Refused}, {V, Ends::Ok}},
                  {},
                  true,
                  {"Write", "Verify"},
                  {"write ok", "read"},
                  {},
                  Outcome::Ok,
                  false},
        StageCase{"UnsentWriteIsNotReadBack",
                  kWrite,
                  kVerify,
                  {{W, Ends::PortFailure}},
                  {},
                  true,
                  {"Write"},
                  {},
                  {},
                  Outcome::PortFailure,
                  false},
        // All three stages.
        StageCase{"BackupWriteVerify",
                  kWrite,
                  kBoth,
                  {{B, Ends::Ok}, {W, Ends::Ok}, {V, Ends::Ok}},
                  {},
                  true,
                  {"Backup", "BackupAgain", "Write", "Verify"},
                  {"backup", "write ok", "read"},
                  {},
                  Outcome::Ok,
                  false},
        StageCase{"BackupWriteVerifyDiffers",
                  kWrite,
                  kBoth,
                  {{B, Ends::Ok}, {W, Ends::Ok}, {V, Ends::OkDiffering}, {V2, Ends::OkDiffering}},
                  {},
                  true,
                  {"Backup", "BackupAgain", "Write", "Verify", "VerifyAgain"},
                  {"backup", "write unverified", "read"},
                  {},
                  Outcome::Unverified,
                  false,
                  false,
                  {0xF81}}),
    [](const testing::TestParamInfo<StageCase>& row) { return std::string(row.param.name); });

// The history's word for a write, by how its transfer ended and what became of its packet.
TEST(WriteRecord, NamesWhatBecameOfTheWrite) {
  struct Case {
    Outcome outcome;
    WriteFate fate;
    WriteRecord record;
  };
  const Case cases[] = {
      {Outcome::Ok, WriteFate::Acknowledged, WriteRecord::Ok},
      {Outcome::Unverified, WriteFate::Acknowledged, WriteRecord::Unverified},
      {Outcome::Cancelled, WriteFate::Refused, WriteRecord::Refused},
      {Outcome::PortFailure, WriteFate::Refused, WriteRecord::Refused},  // refused, then the reopen failed
      {Outcome::Cancelled, WriteFate::Unknown, WriteRecord::Unverified},
      {Outcome::Closed, WriteFate::Unknown, WriteRecord::Unverified},
      {Outcome::Closed, WriteFate::Acknowledged, WriteRecord::Unverified},  // closed during its end
      {Outcome::Cancelled, WriteFate::NotSent, WriteRecord::Cancelled},
      {Outcome::Closed, WriteFate::NotSent, WriteRecord::Cancelled},
      {Outcome::PortFailure, WriteFate::NotSent, WriteRecord::Failed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Name(writeRecordOf(c.outcome, c.fate)), Name(c.record))
        << "outcome " << static_cast<int>(c.outcome) << ", fate " << static_cast<int>(c.fate);
  }
}

// Once finished, the job takes no event; a close while a transfer runs is passed on once.
TEST(JobMachineLifecycle, NothingAfterFinish) {
  Host host;
  host.ends = {{R, Ends::Ok}};
  host.RunJob({Direction::Read}, kPlain);
  ASSERT_TRUE(host.verdict);
  EXPECT_TRUE(host.machine.onTransferFinished(ResultOf(R, Ends::Ok)).empty());
  EXPECT_TRUE(host.machine.onKept(false).empty());
  EXPECT_TRUE(host.machine.close().empty());
}

}  // namespace
}  // namespace pemaro
