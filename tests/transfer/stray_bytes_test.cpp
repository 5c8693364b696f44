// Bytes nobody asked for, on a line in simulated time to the simulated radio: extra bytes
// behind each kind of answer, and stray bytes between a notification and the next packet's
// echo. Whatever the machine makes of them, a transfer it calls good must be one the radio
// took: a write's bytes stored, sent only in well-formed packets of the length the radio's
// format code calls for; a read's block the one the radio holds. A radio that refuses the
// block packet must end in the question, never in success. And one stray byte should cost
// one silent restart, not the user's attention.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "radio_line.h"
#include "sim_radio.h"

namespace pemaro::scripted {
namespace {

// What each write asks for: edition KB with its mark; the radio starts with KA.
const BandBlock kRequestBlock{0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 'T',  0xA1,
                              0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9};
const BandBlock kRadioBlock{0x13, 0x17, 0x64, 0x40, 0x47, 0x00, 0x00, 0x01,
                            0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

struct AnswerStep {
  const char* name;
  std::uint8_t packetRead;   // the first byte of the packet whose answer is followed, in a read
  std::uint8_t packetWrite;  // ... in a write
};

const AnswerStep kSteps[] = {
    {"Handshake", 0x02, 0x02},
    {"Identify", 0x4D, 0x4D},
    {"Acknowledge", 0x06, 0x06},
    {"Block", 0x52, 0x57},  // the read block, or the write packet's acknowledgement
};

struct Disturbance {
  const char* name;
  bool appended;         // sent by the radio right behind its answer
  Micros offset;         // otherwise: this long after the answer's last byte
  Micros notifyLatency;  // the host's time to read a buffer
  Bytes bytes;
};

const Disturbance kDisturbances[] = {
    // The extra bytes are in the buffer with the answer when the host reads it.
    {"ExtraAcksInTheSameBuffer", true, 0, 5 * kMilli, {0x06, 0x06, 0x06}},
    // The host reads at once: the extra bytes come after the next packet went out, before its echo.
    {"ExtraAcksAfterTheNotification", true, 0, 0, {0x06, 0x06, 0x06}},
    // Half a byte time after the answer: the next packet has gone, its echo has not come.
    {"StrayAckBeforeTheNextEcho", false, kByteTime / 2, 0, {0x06}},
    {"StrayNakBeforeTheNextEcho", false, kByteTime / 2, 0, {0x15}},
};

// A stray byte 5 ms after the handshake answer, the host reading at once: it falls into the
// identify reply behind the format code.
const Disturbance kFiveMsLater{"StrayFiveMsLater", false, 5 * kMilli, 0, {0x06}};

void PrintTo(const AnswerStep& step, std::ostream* os) { *os << step.name; }
void PrintTo(const Disturbance& disturbance, std::ostream* os) { *os << disturbance.name; }

using StrayRow = std::tuple<Direction, AnswerStep, Disturbance, bool>;  // bool: the radio refuses

std::string RowName(const ::testing::TestParamInfo<StrayRow>& info) {
  const auto& [direction, step, disturbance, refuses] = info.param;
  return std::string(direction == Direction::Read ? "Read" : "Write") + "_" + step.name + "_" + disturbance.name +
         (refuses ? "_RadioRefuses" : "_RadioTakes");
}

class StrayBytes : public ::testing::TestWithParam<StrayRow> {};

TEST_P(StrayBytes, SuccessOnlyWhenTheRadioTookTheBlock) {
  const auto& [direction, step, disturbance, refuses] = GetParam();
  const bool reading = direction == Direction::Read;
  sim::SimConfig config;
  config.formatCode = 3;  // takes both bands and the mark: 7 bytes
  config.bandBlock = kRadioBlock;
  config.wrongBlockReply = refuses;
  RadioLine line(config);
  line.notifyLatency = disturbance.notifyLatency;
  line.answers = {Answer::Retry, Answer::Cancel};
  line.strays.push_back(
      {reading ? step.packetRead : step.packetWrite, 1, disturbance.appended, disturbance.offset, disturbance.bytes});
  const RadioImage before = line.radio.Memory();

  line.Start(TransferRequest{direction, kRequestBlock, true});
  ASSERT_TRUE(line.RunUntilFinished(60 * 1000 * kMilli));
  ASSERT_TRUE(line.result.has_value());
  EXPECT_EQ(line.straysFired, 1) << "the disturbance never happened";
  EXPECT_EQ(line.sendsWhileClosed, 0);
  EXPECT_EQ(line.actionsAfterFinish, 0);
  EXPECT_FALSE(line.portOpenAtFinish);

  // Whatever happened, the radio got only the one right write packet, and got it again only
  // after the user chose Retry.
  const std::vector<RadioExchange> writes = line.RadioWrites();
  const Bytes expectedWrite = wire::WritePacket(kRequestBlock, 7);
  for (const RadioExchange& w : writes) {
    EXPECT_EQ(Hex(w.packet), Hex(expectedWrite)) << "the radio got a write packet of another length or content";
  }
  for (std::size_t i = 1; i < writes.size(); ++i) {
    const auto asked = [&](std::size_t sentBefore) {
      return sentBefore > static_cast<std::size_t>(writes[i - 1].toolPacket) &&
             sentBefore <= static_cast<std::size_t>(writes[i].toolPacket);
    };
    EXPECT_TRUE(std::any_of(line.questionSent.begin(), line.questionSent.end(), asked))
        << "write " << i + 1 << " went out without a question after the one before";
  }
  if (reading) {
    EXPECT_TRUE(writes.empty()) << "a read wrote";
  }

  if (refuses) {
    EXPECT_NE(OutcomeName(line.result->outcome), "Ok") << "success though the radio refused the block packet";
    EXPECT_FALSE(line.questions.empty());
    EXPECT_EQ(line.radio.Memory(), before) << "a refusing radio stores nothing";
    return;
  }
  ASSERT_EQ(OutcomeName(line.result->outcome), "Ok") << line.questions.size() << " questions";
  ASSERT_FALSE(line.radioLog.empty());
  EXPECT_EQ(line.radioLog.back().packet, wire::End()) << "the radio was left in service mode";
  if (reading) {
    EXPECT_EQ(line.result->block, bandBlockOf(line.radio.Memory()));
    EXPECT_EQ(line.radio.Memory(), before);
  } else {
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(Hex(writes.back().reply), "06");
    RadioImage expected = before;
    std::copy_n(kRequestBlock.begin(), 7, expected.begin() + kBandBlockStart);
    EXPECT_EQ(line.radio.Memory(), expected) << "the radio does not hold the block sent";
  }
}

INSTANTIATE_TEST_SUITE_P(Transfer, StrayBytes,
                         ::testing::Combine(::testing::Values(Direction::Read, Direction::Write),
                                            ::testing::ValuesIn(kSteps), ::testing::ValuesIn(kDisturbances),
                                            ::testing::Bool()),
                         RowName);

INSTANTIATE_TEST_SUITE_P(AfterHandshake, StrayBytes,
                         ::testing::Combine(::testing::Values(Direction::Read, Direction::Write),
                                            ::testing::Values(kSteps[0]), ::testing::Values(kFiveMsLater),
                                            ::testing::Bool()),
                         RowName);

// The same line without any disturbance: every format code gives its block length, and the
// radio's answers, not the machine's view of them, say the transfer went through.
struct CleanRow {
  const char* name;
  Direction direction;
  std::uint8_t formatCode;
  bool withMark;
  std::size_t written;  // the data bytes the radio must have stored
};

void PrintTo(const CleanRow& row, std::ostream* os) { *os << row.name; }

const CleanRow kCleanRows[] = {
    {"WriteFormat3WithMark", Direction::Write, 3, true, 7}, {"WriteFormat3WithoutMark", Direction::Write, 3, false, 6},
    {"WriteFormat0", Direction::Write, 0, true, 3},         {"ReadFormat3", Direction::Read, 3, false, 0},
    {"ReadFormat0", Direction::Read, 0, false, 0},
};

class CleanLine : public ::testing::TestWithParam<CleanRow> {};

TEST_P(CleanLine, TheRadioHoldsWhatWasSent) {
  const CleanRow& row = GetParam();
  sim::SimConfig config;
  config.formatCode = row.formatCode;
  config.bandBlock = kRadioBlock;
  RadioLine line(config);
  const RadioImage before = line.radio.Memory();
  line.Start(TransferRequest{row.direction, kRequestBlock, row.withMark});
  ASSERT_TRUE(line.RunUntilFinished(10 * 1000 * kMilli));
  ASSERT_EQ(OutcomeName(line.result->outcome), "Ok");
  EXPECT_TRUE(line.questions.empty());
  EXPECT_LT(line.now, 200 * kMilli) << "a clean exchange takes tens of milliseconds";

  std::vector<Bytes> received;
  for (const RadioExchange& e : line.radioLog) received.push_back(e.packet);
  std::vector<Bytes> expected{wire::Handshake(), wire::Identify(), wire::Acknowledge()};
  expected.push_back(row.direction == Direction::Read ? wire::ReadRequest()
                                                      : wire::WritePacket(kRequestBlock, row.written));
  expected.push_back(wire::End());
  EXPECT_EQ(received, expected);

  RadioImage after = before;
  if (row.direction == Direction::Read) {
    EXPECT_EQ(line.result->block, kRadioBlock);
  } else {
    std::copy_n(kRequestBlock.begin(), row.written, after.begin() + kBandBlockStart);
    EXPECT_EQ(Hex(line.result->written), Hex(Bytes(kRequestBlock.begin(), kRequestBlock.begin() + row.written)));
  }
  EXPECT_EQ(line.radio.Memory(), after);
}

INSTANTIATE_TEST_SUITE_P(Transfer, CleanLine, ::testing::ValuesIn(kCleanRows),
                         [](const auto& param) { return std::string(param.param.name); });

// One stray byte while the handshake or the identify is on its way is one counted failure:
// the silent restarts are there to absorb it, and the user should not be asked.
struct OneStrayRow {
  const char* name;
  Micros at;    // >0: the byte arrives this long after the start
  Stray stray;  // otherwise: tied to an answer
};

void PrintTo(const OneStrayRow& row, std::ostream* os) { *os << row.name; }

const OneStrayRow kOneStrayRows[] = {
    {"DuringTheHandshakeEcho", kMilli, {}},
    {"BeforeTheIdentifyEcho", 0, {0x02, 1, false, kByteTime / 2, {0x06}}},
    {"BehindTheHandshakeAnswer", 0, {0x02, 1, true, 0, {0x06}}},
    {"BetweenTheHandshakeEchoAndItsAnswer", 0, {0x02, 1, false, -kByteTime / 2, {0x15}}},
};

class OneStrayByte : public ::testing::TestWithParam<std::tuple<OneStrayRow, Direction>> {};

TEST_P(OneStrayByte, IsAbsorbedBySilentRestarts) {
  const auto& [row, direction] = GetParam();
  sim::SimConfig config;
  config.bandBlock = kRadioBlock;
  RadioLine line(config);
  line.answers = {Answer::Retry, Answer::Cancel};
  if (row.at == 0) line.strays.push_back(row.stray);
  line.Start(TransferRequest{direction, kRequestBlock, true});
  if (row.at > 0) {
    line.RunFor(row.at);
    line.StrayNow({0x06});
  }
  ASSERT_TRUE(line.RunUntilFinished(60 * 1000 * kMilli));
  if (row.at == 0) {
    EXPECT_EQ(line.straysFired, 1);
  }
  EXPECT_EQ(OutcomeName(line.result->outcome), "Ok");
  EXPECT_TRUE(line.questions.empty()) << "one stray byte used up every silent restart";
  const auto handshakes = std::count(line.sent.begin(), line.sent.end(), wire::Handshake());
  EXPECT_LE(handshakes, 3) << "handshakes sent for one stray byte";
}

INSTANTIATE_TEST_SUITE_P(Transfer, OneStrayByte,
                         ::testing::Combine(::testing::ValuesIn(kOneStrayRows),
                                            ::testing::Values(Direction::Read, Direction::Write)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) + "_" +
                                  (std::get<1>(param.param) == Direction::Read ? "Read" : "Write");
                         });

}  // namespace
}  // namespace pemaro::scripted

namespace pemaro::scripted {
namespace {

// Lines that misbehave in the ways a bench has shown, each run as a read, a write and a write
// read back afterwards (as the command line does by default). Success is allowed only when the
// radio bears it out: a read gives the radio's block; a write leaves the radio holding the block
// asked for, as many bytes as a radio of its format code takes.
struct BadLine {
  const char* name;
  std::vector<Stray> strays;
  Micros replyDelay = 0;
  Micros notifyLatency = 0;
  std::optional<std::array<std::uint8_t, 3>> readReplyHeader;
  // Only a read-back can tell: the radio's refusal comes after the port closed, and a byte that
  // is not the radio's stands exactly where its answer belongs.
  bool onlyAReadBackTells = false;
};

void PrintTo(const BadLine& line, std::ostream* os) { *os << line.name; }

Stray After(std::uint8_t kind, Micros offset, Bytes bytes) { return {kind, 1, false, offset, std::move(bytes)}; }
Stray Behind(std::uint8_t kind, Bytes bytes) { return {kind, 1, true, 0, std::move(bytes)}; }

const BadLine kBadLines[] = {
    // Between the identify packet's echo and its reply: its format code would be read one byte off.
    {"StrayInsideTheIdentifyReply", {After(0x02, 2500, {0x11})}, 0, 0, {}, false},
    // Right behind the write packet's echo, the radio's answer behind it, both in one buffer.
    {"StrayAckThenTheAnswerInOneBuffer", {After(0x06, 14 * kMilli, {0x06})}, 0, 2 * kMilli, {}, false},
    {"StrayAckThenTheAnswer", {After(0x06, 12 * kMilli, {0x06})}, 0, 0, {}, false},
    // In front of the acknowledge's echo; the radio, slow, answers the acknowledge where the write
    // packet's answer belongs and the write itself only after the port has closed.
    {"StrayAckInFrontOfTheAcknowledgeEchoSlowRadio", {After(0x4D, 500, {0x06})}, 12 * kMilli, 0, {}, true},
    // A radio whose read reply names another address and length, a stray "W" in front of it.
    {"StrayWInFrontOfAReadReplyOfItsOwnHeader",
     {After(0x06, 4600, {0x57})},
     0,
     0,
     std::array<std::uint8_t, 3>{0, 0, 0},
     false},
    // A byte right behind each kind of answer.
    {"ByteBehindTheHandshakeAnswer", {Behind(0x02, {0x15})}, 0, 0, {}, false},
    {"ByteBehindTheIdentifyReply", {Behind(0x4D, {0x15})}, 0, 0, {}, false},
    {"ByteBehindTheAcknowledgeAnswer", {Behind(0x06, {0x15})}, 0, 0, {}, false},
    {"ByteBehindTheReadReply", {Behind(0x52, {0x15})}, 0, 0, {}, false},
    {"ByteBehindTheWriteAnswer", {Behind(0x57, {0x15})}, 0, 0, {}, false},
    // The acknowledge answered twice, at several delays.
    {"AcknowledgeAnsweredTwiceAtOnce", {Behind(0x06, {0x06})}, 0, 0, {}, false},
    {"AcknowledgeAnsweredTwice1msApart", {After(0x06, 1 * kMilli, {0x06})}, 0, 0, {}, false},
    {"AcknowledgeAnsweredTwice4msApart", {After(0x06, 4 * kMilli, {0x06})}, 0, 0, {}, false},
    {"AcknowledgeAnsweredTwice10msApart", {After(0x06, 10 * kMilli, {0x06})}, 0, 0, {}, false},
    {"WriteAnsweredTwice4msApart", {After(0x57, 4 * kMilli, {0x06})}, 0, 0, {}, false},
    // Stray bytes at several delays after the identify reply.
    {"StrayHalfAByteAfterTheIdentifyReply", {After(0x4D, 500, {0x06})}, 0, 0, {}, false},
    {"Stray1msAfterTheIdentifyReply", {After(0x4D, 1 * kMilli, {0x06})}, 0, 0, {}, false},
    {"Stray2msAfterTheIdentifyReply", {After(0x4D, 2 * kMilli, {0x15})}, 0, 0, {}, false},
    {"Stray5msAfterTheIdentifyReply", {After(0x4D, 5 * kMilli, {0x06})}, 0, 0, {}, false},
};

enum class Run { Read, Write, VerifiedWrite };
using BadLineRow = std::tuple<BadLine, Run, bool>;  // bool: the radio refuses the block packet

class MisbehavingLine : public ::testing::TestWithParam<BadLineRow> {};

TEST_P(MisbehavingLine, SucceedsOnlyWhereTheRadioBearsItOut) {
  const auto& [bad, run, refuses] = GetParam();
  if (run == Run::Write && bad.onlyAReadBackTells) GTEST_SKIP() << "undecidable without a read-back";
  sim::SimConfig config;
  config.formatCode = 3;
  config.bandBlock = kRadioBlock;
  config.wrongBlockReply = refuses;
  config.readReplyHeader = bad.readReplyHeader;
  RadioLine line(config);
  line.strays = bad.strays;
  line.replyDelay = bad.replyDelay;
  line.notifyLatency = bad.notifyLatency;
  line.answers = {Answer::Retry, Answer::Cancel};
  const TransferRequest request{run == Run::Read ? Direction::Read : Direction::Write, kRequestBlock, true};

  line.Start(request);
  ASSERT_TRUE(line.RunUntilFinished(60 * 1000 * kMilli));
  bool ok = line.result->outcome == Outcome::Ok;
  const TransferResult first = *line.result;
  if (run == Run::VerifiedWrite && ok) {
    line.StartNext(TransferRequest{Direction::Read});
    ASSERT_TRUE(line.RunUntilFinished(60 * 1000 * kMilli));
    ok = line.result->outcome == Outcome::Ok && line.result->formatCode &&
         differingAddresses(request, *line.result->formatCode, line.result->block).empty();
  }
  EXPECT_EQ(line.sendsWhileClosed, 0);
  EXPECT_FALSE(line.portOpenAtFinish);

  const BandBlock stored = bandBlockOf(line.radio.Memory());
  if (run == Run::Read) {
    EXPECT_EQ(stored, kRadioBlock) << "a read wrote";
    if (ok) {
      EXPECT_EQ(Hex(first.block), Hex(kRadioBlock)) << "a block the radio does not hold";
    }
  } else if (ok) {
    EXPECT_EQ(Hex(Bytes(stored.begin(), stored.begin() + 7)),
              Hex(Bytes(kRequestBlock.begin(), kRequestBlock.begin() + 7)))
        << "success, and the radio does not hold the block asked for";
  }
  if (refuses) {
    EXPECT_FALSE(ok) << "success from a radio that refuses the block packet";
  }
  // A radio that takes everything on a line that misbehaves once comes through after one Retry.
  if (!refuses && !bad.onlyAReadBackTells) {
    EXPECT_TRUE(ok) << line.questions.size() << " questions, " << line.answered.size() << " answered";
  }
}

std::string BadLineRowName(const ::testing::TestParamInfo<BadLineRow>& info) {
  static constexpr const char* kRuns[] = {"Read", "Write", "VerifiedWrite"};
  return std::string(std::get<0>(info.param).name) + "_" + kRuns[static_cast<int>(std::get<1>(info.param))] +
         (std::get<2>(info.param) ? "_RadioRefuses" : "_RadioTakes");
}

INSTANTIATE_TEST_SUITE_P(Transfer, MisbehavingLine,
                         ::testing::Combine(::testing::ValuesIn(kBadLines),
                                            ::testing::Values(Run::Read, Run::Write, Run::VerifiedWrite),
                                            ::testing::Bool()),
                         BadLineRowName);

}  // namespace
}  // namespace pemaro::scripted
