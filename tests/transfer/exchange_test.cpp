// Good exchanges end to end, the handshake and identify rules, the echo every reply is judged
// by, short buffers, the service-mode word and the progress label.
#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "transfer_fixture.h"

namespace pemaro::scripted {
namespace {

struct FullRow {
  const char* name;
  Direction direction;
  std::uint8_t formatCode;
  bool withMark;
  std::uint8_t ackReply;
  Bytes blockPacket;  // read request or write packet, exactly
  Bytes blockReply;   // after its echo
  Bytes resultBlock;  // read: the block the result carries
  Bytes written;      // write: the data bytes of the packet
};

void PrintTo(const FullRow& row, std::ostream* os) { *os << row.name; }

const Bytes kAllFF(16, 0xFF);

const FullRow kFullRows[] = {
    {"ReadStoresAll16Bytes",
     Direction::Read,
     3,
     false,
     0x06,
     wire::ReadRequest(),
     wire::ReadReply(kRadioBlock),
     kRadioBlock,
     {}},
    {"ReadAllFFFromFormat0", Direction::Read, 0, false, 0x06, wire::ReadRequest(), wire::ReadReply(kAllFF), kAllFF, {}},
    {"ReadIgnoresTheMarkFlag",
     Direction::Read,
     3,
     true,
     0x06,
     wire::ReadRequest(),
     wire::ReadReply(kRadioBlock),
     kRadioBlock,
     {}},
    {"ReadAckAnsweredWithW",
     Direction::Read,
     3,
     false,
     0x57,
     wire::ReadRequest(),
     wire::ReadReply(kRadioBlock),
     kRadioBlock,
     {}},
    {"ReadIgnoresRadioAddressAndLength",
     Direction::Read,
     3,
     false,
     0x06,
     wire::ReadRequest(),
     Concat({0x57, 0x00, 0x00, 0x00}, kRadioBlock),
     kRadioBlock,
     {}},
    {"ReadTakesAckInPlaceOfW",
     Direction::Read,
     3,
     false,
     0x06,
     wire::ReadRequest(),
     wire::ReadReply(kRadioBlock, wire::kAck),
     kRadioBlock,
     {}},
    {"WriteFormat3WithMark",
     Direction::Write,
     3,
     true,
     0x06,
     {0x57, 0x0F, 0x80, 0x07, 0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 0x54},
     {0x06},
     {},
     {0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 0x54}},
    {"WriteFormat3WithoutMark",
     Direction::Write,
     3,
     false,
     0x06,
     {0x57, 0x0F, 0x80, 0x06, 0x14, 0x14, 0x48, 0x42, 0x45, 0x00},
     {0x06},
     {},
     {0x14, 0x14, 0x48, 0x42, 0x45, 0x00}},
    {"WriteFormat0",
     Direction::Write,
     0,
     false,
     0x06,
     {0x57, 0x0F, 0x80, 0x03, 0x14, 0x14, 0x48},
     {0x06},
     {},
     {0x14, 0x14, 0x48}},
    {"WriteFormat5WithMark",
     Direction::Write,
     5,
     true,
     0x06,
     {0x57, 0x0F, 0x80, 0x03, 0x14, 0x14, 0x48},
     {0x06},
     {},
     {0x14, 0x14, 0x48}},
};

class FullExchange : public TransferTestP<FullRow> {};

TEST_P(FullExchange, MovesTheBandBlockAndEnds) {
  const FullRow& row = GetParam();
  const bool reading = row.direction == Direction::Read;
  Start(row.direction, row.withMark);
  std::vector<Exchange> script = Opening(row.formatCode);
  script.push_back({wire::Acknowledge(), Bytes{row.ackReply}});
  script.push_back({row.blockPacket, row.blockReply});
  Run(script);

  // The end packet goes out at once; its echo alone, then a quiet line, awaited before the port
  // closes, end the transfer: no close tick follows.
  EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::End()});
  EXPECT_EQ(line.closes, 0);
  EXPECT_FALSE(line.result.has_value());
  EndQuietly();
  EXPECT_EQ(line.closes, 1);
  EXPECT_FALSE(line.portOpen) << "the port closes once the line stayed quiet behind the end packet's echo";
  EXPECT_EQ(phaseName(line.machine.phase()), "Finished");
  if (!reading) {
    EXPECT_EQ(line.machine.blockLength(), static_cast<int>(row.written.size()));
  }

  const int blockThreshold = static_cast<int>(row.blockPacket.size()) + (reading ? 20 : 1);
  EXPECT_EQ(line.thresholds, (std::vector<int>{0, 8, 9, 2, blockThreshold, 1, 1, 0}));
  EXPECT_EQ(line.timerStarts,
            (std::vector<std::chrono::milliseconds>{1000ms, 1000ms, 1000ms, 1000ms, 1000ms, kEndQuiet}));
  EXPECT_EQ(line.drops, 1) << "only the attempt's start drops what was waiting";
  EXPECT_EQ(line.opens, 1);
  EXPECT_EQ(line.captions, std::vector<Direction>{row.direction});
  EXPECT_EQ(line.progress, (std::vector<double>{0.0, 1.0}));
  EXPECT_TRUE(line.questions.empty());

  ASSERT_TRUE(line.result.has_value());
  EXPECT_EQ(line.result->formatCode, std::optional<std::uint8_t>(row.formatCode));
  EXPECT_EQ(OutcomeName(line.result->outcome), "Ok");
  EXPECT_EQ(line.result->block, reading ? ToBlock(row.resultBlock) : BandBlock{});
  EXPECT_EQ(Hex(line.result->written), Hex(row.written));
  EXPECT_FALSE(line.timerRunning);
}

INSTANTIATE_TEST_SUITE_P(Transfer, FullExchange, ::testing::ValuesIn(kFullRows),
                         [](const auto& param) { return std::string(param.param.name); });

// The word's first letter never goes on the wire.
class HandshakeWord : public ::testing::TestWithParam<std::string> {};

TEST_P(HandshakeWord, FormsTheHandshake) {
  const std::string word = GetParam();
  ScriptedLine line(std::get<ServiceModeWord>(ServiceModeWord::make(word)));
  line.Start(TransferRequest{Direction::Read});
  ASSERT_EQ(line.sent.size(), 1u);
  EXPECT_EQ(Hex(line.sent[0]), Hex(wire::Handshake(word)));
  EXPECT_EQ(line.sent[0].size(), 7u);
  EXPECT_EQ(line.threshold, 8);
  ASSERT_TRUE(line.Give(Bytes{wire::kAck}));
  EXPECT_EQ(line.sent.back(), wire::Identify()) << "its own echo is the handshake's echo";
}

INSTANTIATE_TEST_SUITE_P(Transfer, HandshakeWord, ::testing::Values("KESTRAL", "ABCDEFG", "ZYXWVUT"),
                         [](const auto& param) { return param.param; });

// A word is made only from seven capitals; anything else says what is wrong with it.
TEST(ServiceModeWordCheck, MakesOnlySevenCapitals) {
  using Fault = ServiceModeWord::Fault;
  struct Case {
    std::string_view text;
    std::optional<Fault> fault;  // nothing: the word is made and holds the text
  };
  const Case cases[] = {{"KESTRAL", std::nullopt},
                        {"AAAAAAA", std::nullopt},
                        {"KESTRA", Fault::WrongLength},
                        {"KESTRALS", Fault::WrongLength},
                        {"", Fault::WrongLength},
                        {"Kestral", Fault::NotCapitalLetters},
                        {"KEST1AL", Fault::NotCapitalLetters},
                        {"KES RAL", Fault::NotCapitalLetters},
                        {std::string_view("KES\0RAL", 7), Fault::NotCapitalLetters},
                        {"KESTR\xC3\x84", Fault::NotCapitalLetters}};  // 6 letters and an A-umlaut in UTF-8
  for (const Case& c : cases) {
    const auto made = ServiceModeWord::make(c.text);
    if (c.fault) {
      ASSERT_TRUE(std::holds_alternative<Fault>(made)) << '"' << c.text << '"';
      EXPECT_EQ(std::get<Fault>(made), *c.fault) << '"' << c.text << '"';
    } else {
      ASSERT_TRUE(std::holds_alternative<ServiceModeWord>(made)) << '"' << c.text << '"';
      EXPECT_EQ(std::get<ServiceModeWord>(made).text(), c.text);
    }
  }
  EXPECT_EQ(ServiceModeWord::standard().text(), "KESTRAL");
}

// Every reply is judged against the packet just sent: a buffer that does not begin with that
// packet's own echo is a wrong reply of the phase, however good the bytes after it look.
// Handshake and identify restart silently (counted), and so does the acknowledge, since a byte
// in front of its echo is the identify reply's tail; the block phase asks at once.
struct PhaseRow {
  const char* name;
  Direction direction;
  std::size_t stage;  // index in FullScript(direction) of the exchange whose echo is spoilt
  bool asks;
};

struct EchoFault {
  const char* name;
  Bytes (*spoil)(const Bytes& packet);  // the radio's answer stays as it should be
};

void PrintTo(const PhaseRow& row, std::ostream* os) { *os << row.name; }
void PrintTo(const EchoFault& fault, std::ostream* os) { *os << fault.name; }

const PhaseRow kPhaseRows[] = {
    {"Handshake", Direction::Write, 0, false},  {"Identify", Direction::Write, 1, false},
    {"Acknowledge", Direction::Read, 2, false}, {"ReadBlock", Direction::Read, 3, true},
    {"WriteBlock", Direction::Write, 3, true},
};

const EchoFault kEchoFaults[] = {
    {"FirstByteFlipped",
     [](const Bytes& p) {
       Bytes e = p;
       e.front() ^= 0x01;
       return e;
     }},
    {"LastByteFlipped",
     [](const Bytes& p) {
       Bytes e = p;
       e.back() ^= 0x80;
       return e;
     }},
    // 0x06 ahead of the echo; ahead of the acknowledge's own echo (itself 0x06) that would be
    // the echo, so there the stray byte is a NAK.
    {"StrayBeforeTheEcho",
     [](const Bytes& p) { return Concat(Bytes{p == wire::Acknowledge() ? wire::kNak : wire::kAck}, p); }},
    {"StrayInPlaceOfTheLastByte",
     [](const Bytes& p) {
       Bytes e{0x00};
       e.insert(e.end(), p.begin(), p.end() - 1);
       return e;
     }},
};

class EchoMismatch : public TransferTestP<std::tuple<PhaseRow, EchoFault>> {};

TEST_P(EchoMismatch, IsAWrongReplyOfItsPhase) {
  const auto& [row, fault] = GetParam();
  const std::vector<Exchange> full = FullScript(row.direction);
  const Exchange& spoilt = full.at(row.stage);
  line.echo = [&spoilt, spoil = fault.spoil, once = true](const Bytes& packet) mutable {
    if (!once || packet != spoilt.sends) return packet;
    once = false;
    return spoil(packet);
  };
  Start(row.direction);
  Run(std::vector<Exchange>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(row.stage)));
  // A stray byte in front can make the threshold with the echo alone: the notification then
  // comes before the radio's answer, as it would on the line. The machine may judge it at once
  // or wait for the rest of the shifted exchange; while nothing has followed the spoilt packet,
  // the radio's answer comes.
  if (line.questions.empty() && line.sent.size() == row.stage + 1) {
    ASSERT_TRUE(line.Give(*spoilt.reply)) << "the machine neither judged the reply nor waited for its rest";
  }
  line.TakeSent();
  ASSERT_GT(line.sent.size(), row.stage) << "the spoilt packet was not sent";
  const std::vector<Bytes> sent(line.sent.begin() + static_cast<std::ptrdiff_t>(row.stage), line.sent.end());
  EXPECT_EQ(sent.front(), spoilt.sends);
  const int countBefore = row.stage >= 3 && row.direction == Direction::Read ? kSilentRestarts : 0;
  if (row.asks) {
    EXPECT_EQ(sent.size(), 1u);
    ExpectAsked();
    EXPECT_EQ(line.machine.retryCount(), countBefore);
  } else {
    EXPECT_EQ(sent, (std::vector<Bytes>{spoilt.sends, wire::Handshake()}));
    EXPECT_TRUE(line.questions.empty());
    EXPECT_EQ(phaseName(line.machine.phase()), "Handshake");
    EXPECT_EQ(line.machine.retryCount(), countBefore + 1);
  }
  EXPECT_EQ(line.progress.size(), row.stage >= 3 ? 1u : 0u) << "no 100% for a block not answered";
}

INSTANTIATE_TEST_SUITE_P(Transfer, EchoMismatch,
                         ::testing::Combine(::testing::ValuesIn(kPhaseRows), ::testing::ValuesIn(kEchoFaults)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
                         });

// A notification with fewer bytes than the phase needs (the adapter should never deliver one)
// is a wrong reply of that phase: the machine reads nothing beyond the buffer.
struct ShortRow {
  const char* name;
  Direction direction;
  std::size_t stage;  // index in FullScript(direction) of the exchange whose answer comes short
  Bytes partial;      // what follows the echo
  bool dropEcho;      // nothing at all arrives, not even the echo
  bool asks;          // a question at once; otherwise a counted silent restart
};

void PrintTo(const ShortRow& row, std::ostream* os) { *os << row.name; }

const ShortRow kShortRows[] = {
    {"HandshakeEchoOnly", Direction::Read, 0, {}, false, false},
    {"HandshakeNothing", Direction::Read, 0, {}, true, false},
    {"IdentifyCut", Direction::Write, 1, {0x11, 0x03, 0x22}, false, false},
    {"IdentifyEchoOnly", Direction::Write, 1, {}, false, false},
    {"AckEchoOnly", Direction::Read, 2, {}, false, true},
    {"AckNothing", Direction::Write, 2, {}, true, true},
    {"ReadBlockOneByteShort", Direction::Read, 3, wire::ReadReply(Bytes(15, 0x77)), false, true},
    {"ReadBlockMarkOnly", Direction::Read, 3, {0x57}, false, true},
    {"WriteReplyEchoOnly", Direction::Write, 3, {}, false, true},
    {"WriteReplyNothing", Direction::Write, 3, {}, true, true},
};

class ShortBuffer : public TransferTestP<ShortRow> {};

TEST_P(ShortBuffer, IsAWrongReplyOfItsPhase) {
  const ShortRow& row = GetParam();
  const std::vector<Exchange> full = FullScript(row.direction);
  const Bytes shortPacket = full.at(row.stage).sends;
  if (row.dropEcho) {
    line.echo = [shortPacket](const Bytes& packet) { return packet == shortPacket ? Bytes{} : packet; };
  }
  Start(row.direction);
  Run(std::vector<Exchange>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(row.stage)));
  EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{shortPacket});
  const int countBefore = line.machine.retryCount();
  line.Put(row.partial);
  ASSERT_LT(line.buffer.size(), static_cast<std::size_t>(line.threshold)) << "the row is not short";
  line.Notify();

  if (row.asks) {
    ExpectAsked();
  } else {
    ExpectSilentRestart(countBefore + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Transfer, ShortBuffer, ::testing::ValuesIn(kShortRows),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pemaro::scripted

namespace pemaro::scripted {
namespace {

// A stray byte between the read request's echo and the radio's answer makes the answer look one
// byte late: taken where it stands, the block would be the radio's shifted by that byte.
struct ShiftRow {
  const char* name;
  Bytes reply;  // after the echo
  bool taken;   // the block is stored as the radio's
};

void PrintTo(const ShiftRow& row, std::ostream* os) { *os << row.name; }

Bytes Prefixed(Bytes prefix, const Bytes& rest) {
  prefix.insert(prefix.end(), rest.begin(), rest.end());
  return prefix;
}

const ShiftRow kShiftRows[] = {
    {"StrayAckBeforeTheAnswer", Prefixed({0x06}, wire::ReadReply(kRadioBlock)), false},
    {"StrayWBeforeTheAnswer", Prefixed({0x57}, wire::ReadReply(kRadioBlock)), false},
    {"TwoStrayBytesBeforeTheAnswer", Prefixed({0x06, 0x06}, wire::ReadReply(kRadioBlock)), false},
    // A radio naming another length, its reply a byte short, a stray byte in front: the count is
    // right, the block would be shifted.
    {"StrayInFrontOfAShortReplyOfItsOwnLength",
     Prefixed({0x06, 0x57, 0x0F, 0x80, 0x0F}, Bytes(kRadioBlock.begin(), kRadioBlock.end() - 1)), false},
    // The radio's own address and length are not the request's: still its block.
    {"RadioWithOtherAddressBytes", Prefixed({0x57, 0x00, 0x00, 0x00}, kRadioBlock), true},
    {"AckInPlaceOfW", Prefixed({0x06, 0x0F, 0x80, 0x10}, kRadioBlock), true},
};

class ShiftedReadReply : public TransferTestP<ShiftRow> {};

TEST_P(ShiftedReadReply, IsAWrongReplyUnlessItsHeaderIsInPlace) {
  const ShiftRow& row = GetParam();
  Start(Direction::Read);
  std::vector<Exchange> script = UpToBlockPacket();
  script.push_back({wire::ReadRequest(), row.reply});
  Run(script);
  if (row.taken) {
    EXPECT_TRUE(line.questions.empty());
    EndQuietly();
    EXPECT_EQ(line.result->outcome, Outcome::Ok);
    EXPECT_EQ(line.result->block, ToBlock(kRadioBlock));
  } else {
    ExpectAsked();
  }
}

INSTANTIATE_TEST_SUITE_P(Transfer, ShiftedReadReply, ::testing::ValuesIn(kShiftRows),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pemaro::scripted

namespace pemaro::scripted {
namespace {

// Nothing may follow an answer before the next packet's echo, nor follow the last answer before
// the end packet's echo: a byte there (a stray, a duplicated answer, the tail of a shifted reply,
// a refusal behind a stray acknowledge) makes the exchange a wrong reply, however good its first
// bytes look. Handshake and identify restart silently; the block phase asks.
struct ExtraRow {
  const char* name;
  Direction direction;
  std::size_t stage;  // index in FullScript(direction) of the answer the bytes follow
  Bytes extra;
  bool late;  // they arrive after the answer was taken, in front of the next packet's echo
  bool asks;
};

void PrintTo(const ExtraRow& row, std::ostream* os) { *os << row.name; }

const ExtraRow kExtraRows[] = {
    {"HandshakeAnsweredTwice", Direction::Write, 0, {0x06}, false, false},
    {"ByteBehindTheHandshakeAnswer", Direction::Read, 0, {0x15}, true, false},
    {"IdentifyReplyOneByteLong", Direction::Write, 1, {0x66}, false, false},
    {"IdentifyReplyTailInFrontOfTheAcknowledge", Direction::Write, 1, {0x66}, true, false},
    {"AcknowledgeAnsweredTwice", Direction::Write, 2, {0x06}, false, true},
    {"AcknowledgeAnsweredTwiceInFrontOfTheWritePacket", Direction::Write, 2, {0x06}, true, true},
    {"AcknowledgeAnsweredTwiceInFrontOfTheReadRequest", Direction::Read, 2, {0x06}, true, true},
    {"ReadReplyOneByteLong", Direction::Read, 3, {0xAA}, false, true},
    {"WriteAcknowledgedThenRefused", Direction::Write, 3, {0x15}, false, true},
    {"WriteAcknowledgedTwice", Direction::Write, 3, {0x06}, false, true},
    {"ReadReplyTailInFrontOfTheEndEcho", Direction::Read, 3, {0xAA}, true, true},
    {"WriteRefusalInFrontOfTheEndEcho", Direction::Write, 3, {0x15}, true, true},
};

class BytesWhereNoneBelong : public TransferTestP<ExtraRow> {};

TEST_P(BytesWhereNoneBelong, MakeAWrongReply) {
  const ExtraRow& row = GetParam();
  std::vector<Exchange> full = FullScript(row.direction);
  full.push_back({wire::End(), Bytes{}});  // its echo alone comes back
  if (row.late) {
    line.echo = [next = full.at(row.stage + 1).sends, extra = row.extra, once = true](const Bytes& packet) mutable {
      if (!once || packet != next) return packet;
      once = false;
      return Concat(extra, packet);
    };
  }
  Start(row.direction);
  // The radio answers each packet as it should, as long as the machine goes on as if all is well.
  for (std::size_t i = 0; i < full.size() && !line.result && line.questions.empty(); ++i) {
    if (line.TakeSent() != std::vector<Bytes>{full[i].sends}) break;  // restarted
    Bytes reply = *full[i].reply;
    if (i == row.stage && !row.late) reply = Concat(reply, row.extra);
    line.Give(reply);
  }
  ASSERT_FALSE(line.result.has_value()) << "ended " << OutcomeName(line.result->outcome);
  // The end packet went out before its echo was judged.
  if (row.late && row.stage + 2 == full.size()) {
    EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::End()});
  }
  if (row.asks) {
    ExpectAsked();
  } else {
    EXPECT_TRUE(line.questions.empty());
    EXPECT_EQ(line.sent.back(), wire::Handshake()) << "a silent restart";
    EXPECT_EQ(line.machine.retryCount(), 1);
  }
  const auto attempts = std::count(line.sent.begin(), line.sent.end(), wire::Handshake());
  EXPECT_EQ(line.drops, attempts) << "each attempt, and nothing else, begins on an empty line";
}

INSTANTIATE_TEST_SUITE_P(Transfer, BytesWhereNoneBelong, ::testing::ValuesIn(kExtraRows),
                         [](const auto& param) { return std::string(param.param.name); });

// The end packet's echo that never comes leaves open whether more would have followed the last
// answer: the transfer asks, and a read gives no block.
// A byte behind the last answer that happens to be 0x45 comes where the end packet's echo
// belongs; the real echo follows it within the quiet moment, and the transfer asks.
TEST_F(TransferTest, AByteLikeTheEndEchoAndThenTheEchoAsks) {
  line.echo = [](const Bytes& packet) { return packet == wire::End() ? Bytes{0x45} : packet; };
  Start(Direction::Read);
  Run(FullScript(Direction::Read));
  EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::End()});
  EXPECT_EQ(line.timerInterval, kEndQuiet);
  ASSERT_TRUE(line.Give(Bytes{0x45}));  // the real echo
  EXPECT_FALSE(line.result.has_value());
  ExpectAsked();
  CancelAndFinish();
}

// A refusal with a byte behind it (the radio's own acknowledgement behind a stray) is no refusal:
// what the radio did with the write is unknown.
TEST_F(TransferTest, ARefusalWithAByteBehindItIsNoRefusal) {
  const Bytes writePacket = wire::WritePacket(kRequestBlock, 6);
  line.echo = [writePacket](const Bytes& packet) {
    return packet == writePacket ? Concat(packet, Bytes{wire::kNak}) : packet;
  };
  Start(Direction::Write);
  Run(UpToBlockPacket());
  EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{writePacket});
  EXPECT_TRUE(line.questions.empty()) << "a refusal waits a moment for what follows it";
  ASSERT_TRUE(line.Give(Bytes{wire::kAck}));  // the radio's own answer
  ExpectAsked();
  CancelAndFinish();
  EXPECT_EQ(line.result->writeFate, WriteFate::Unknown);
}

TEST_F(TransferTest, MissingEndEchoAsks) {
  line.echo = [](const Bytes& packet) { return packet == wire::End() ? Bytes{} : packet; };
  Start(Direction::Read);
  Run(FullScript(Direction::Read));
  EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::End()});
  EXPECT_EQ(phaseName(line.machine.phase()), "Ending");
  Tick();
  ExpectAsked();
  CancelAndFinish();
}

}  // namespace
}  // namespace pemaro::scripted
