/*
 * Feeds a SimRadio packets in memory, without a device or a clock, and compares replies, recorded
 * packets and memory with exact bytes. InService does the handshake that other packets depend on,
 * and Exchange feeds one packet, checks its echo and strips it, so that the tests state replies
 * alone. State stays in the radio between calls: service mode, a partial packet and the record all
 * carry over, so the order of exchanges within a test matters.
 */
#include "sim_radio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pemaro::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The word's first letter is replaced by 0x02 and never sent: KESTRAL becomes 02 45 53 54 52 41
// 4c, seven bytes.
Bytes Handshake(const std::string& word = "KESTRAL") {
  Bytes h{0x02};
  for (std::size_t i = 1; i < word.size(); ++i) h.push_back(static_cast<std::uint8_t>(word[i]));
  return h;
}
const Bytes kIdentify{'M', 0x02};
const Bytes kAckPacket{0x06};
// The address goes high byte first, 0x0F and 0x80 for 0xF80, followed by the length, 0x10 for 16
// bytes.
const Bytes kReadBand{'R', 0x0F, 0x80, 0x10};

// Sends one packet and returns what came back after its echo, checking the echo on the way.
Bytes Exchange(SimRadio& radio, const Bytes& packet) {
  Bytes out = radio.Feed(packet);
  // With the echo off there is nothing to strip. The packet that triggers a hang-up still gets its
  // echo and reply, so a hung-up radio skips the check only when nothing came back.
  if (!radio.Config().echo || (radio.HungUp() && out.empty())) return out;
  EXPECT_GE(out.size(), packet.size());
  // The expectation above records a failure but does not stop, so this return keeps the iterators
  // below from running past the end.
  if (out.size() < packet.size()) return out;
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(packet.size())), packet);
  return Bytes(out.begin() + static_cast<std::ptrdiff_t>(packet.size()), out.end());
}

SimRadio InService(SimConfig config = {}) {
  SimRadio radio(std::move(config));
  // The word is read back from the radio because config has been moved from. This handshake also
  // counts as the first packet in Received and towards hangUpAfter.
  EXPECT_EQ(Exchange(radio, Handshake(radio.Config().serviceModeWord)), Bytes{0x06});
  return radio;
}

// A read is answered with its own address and length behind a 'W', then the 16 bytes of the block:
// 20 bytes in all.
Bytes ReadReply(const BandBlock& block) {
  Bytes r{'W', 0x0F, 0x80, 0x10};
  r.insert(r.end(), block.begin(), block.end());
  return r;
}

struct HandshakeCase {
  const char* name;
  std::string word;
  Bytes sent;
  Bytes reply;
  bool inService;
};

TEST(SimRadioTest, HandshakeNeedsTheWordsLastSixLetters) {
  const std::vector<HandshakeCase> cases{
      {"default word", "KESTRAL", Handshake("KESTRAL"), {0x06}, true},
      {"first letter never sent", "XESTRAL", Handshake("KESTRAL"), {0x06}, true},
      {"other word", "ABCDEFG", Handshake("ABCDEFG"), {0x06}, true},
      {"wrong last letter", "KESTRAL", Handshake("KESTRAX"), {}, false},
      {"lower case", "KESTRAL", Handshake("Kestral"), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimConfig config;
    config.serviceModeWord = c.word;
    SimRadio radio(config);
    EXPECT_EQ(Exchange(radio, c.sent), c.reply);
    EXPECT_EQ(radio.InServiceMode(), c.inService);
    // The raw record keeps the bytes of a refused handshake too, unlike the packet record checked
    // below.
    EXPECT_EQ(radio.ReceivedBytes(), c.sent);
    // Only a handshake with the right word is framed as a packet.
    EXPECT_EQ(radio.Received(), c.inService ? std::vector<Bytes>{c.sent} : std::vector<Bytes>{});
  }
}

TEST(SimRadioTest, RejectsABadServiceModeWord) {
  // The words are too short, too long, in lower case and with a digit inside; the constructor
  // itself must throw.
  for (const char* word : {"KESTRA", "KESTRALX", "kestral", "KEST1AL"}) {
    SimConfig config;
    config.serviceModeWord = word;
    EXPECT_THROW(SimRadio{config}, std::invalid_argument) << word;
  }
}

TEST(SimRadioTest, IdentifyCarriesTheFormatCodeAsSecondByte) {
  for (std::uint8_t code : {std::uint8_t{3}, std::uint8_t{0}, std::uint8_t{0xA5}}) {
    SimConfig config;
    config.formatCode = code;
    // These six bytes fill the places around the code: 0x11 goes before it and the other five
    // after it.
    config.identifyOther = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    SimRadio radio = InService(config);
    EXPECT_EQ(Exchange(radio, kIdentify), (Bytes{0x11, code, 0x22, 0x33, 0x44, 0x55, 0x66}));
    EXPECT_EQ(Exchange(radio, kAckPacket), Bytes{0x06});
  }
}

TEST(SimRadioTest, ReadReturnsTheBandBlockOfEachEdition) {
  for (const auto& edition : kEditions) {
    SCOPED_TRACE(std::string(edition.name));
    SimConfig config;
    config.bandBlock = BandBlockFor(edition);
    SimRadio radio = InService(config);
    Bytes expected{'W', 0x0F, 0x80, 0x10};
    expected.insert(expected.end(), edition.bytes.begin(), edition.bytes.end());
    // An edition without a mark gives 0 here, the same value as the padding that fills the reply
    // up to 20 bytes.
    expected.push_back(edition.mark.value_or(0));
    expected.resize(20, 0);
    EXPECT_EQ(Exchange(radio, kReadBand), expected);
  }
  EXPECT_EQ(BandBlockFor(kEditions[1], false)[6], 0);
}

TEST(SimRadioTest, ReadReturnsRawBandBytesAndOtherRows) {
  SimConfig config;
  // The value 0xFF in all 16 places shows that the block is passed on as it is, without any check
  // of its limits.
  config.bandBlock.fill(0xFF);
  SimRadio radio = InService(config);
  EXPECT_EQ(Exchange(radio, kReadBand), ReadReply(config.bandBlock));
  EXPECT_EQ(Exchange(radio, {'R', 0x00, 0x00, 0x10}),
            (Bytes{'W', 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SimRadioTest, WriteStoresExactlyItsBytesAndIsRecorded) {
  for (std::uint8_t n : {std::uint8_t{3}, std::uint8_t{6}, std::uint8_t{7}}) {
    SCOPED_TRACE(n);
    SimConfig config;
    // No data byte below is 0xEE, so a byte the write did not touch can be told from one it did.
    config.bandBlock.fill(0xEE);
    SimRadio radio = InService(config);
    const RadioImage before = radio.Memory();
    const Bytes data{0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 'T'};
    Bytes packet{'W', 0x0F, 0x80, n};
    for (std::size_t i = 0; i < n; ++i) packet.push_back(data[i]);

    EXPECT_EQ(Exchange(radio, packet), Bytes{0x06});

    RadioImage expected = before;
    std::copy(data.begin(), data.begin() + n, expected.begin() + 0xF80);
    EXPECT_EQ(radio.Memory(), expected);
    EXPECT_EQ(radio.Received().back(), packet);
    // The reply has four header bytes, so index 4 + n is the first byte after the write: for n = 3
    // it is index 7, address 0xF83.
    EXPECT_EQ(Exchange(radio, kReadBand)[4 + n], 0xEE);  // the byte after the write is untouched
  }
}

TEST(SimRadioTest, EndLeavesServiceMode) {
  SimRadio radio = InService();
  EXPECT_EQ(Exchange(radio, {'E'}), Bytes{});
  EXPECT_FALSE(radio.InServiceMode());
  EXPECT_EQ(Exchange(radio, kIdentify), Bytes{});  // dropped: out of service only a handshake frames
  EXPECT_EQ(Exchange(radio, Handshake()), Bytes{0x06});
}

TEST(SimRadioTest, FaultModes) {
  SimConfig silent;
  silent.silent = true;
  {
    SCOPED_TRACE("silent");
    SimRadio radio(silent);
    EXPECT_EQ(Exchange(radio, Handshake()), Bytes{});
    EXPECT_FALSE(radio.InServiceMode());
    // The packet is still framed and recorded; only the answer and the change to service mode are
    // left out.
    EXPECT_EQ(radio.Received().size(), 1u);
  }
  {
    SCOPED_TRACE("wrong handshake");
    SimConfig config;
    config.wrongHandshake = true;
    SimRadio radio(config);
    EXPECT_EQ(Exchange(radio, Handshake()), Bytes{kNak});
    EXPECT_FALSE(radio.InServiceMode());
    // The refused handshake left the radio out of service, so identify gets no reply.
    EXPECT_EQ(Exchange(radio, kIdentify), Bytes{});
  }
  {
    SCOPED_TRACE("wrong block reply");
    SimConfig config;
    config.wrongBlockReply = true;
    SimRadio radio = InService(config);
    // The fault touches block packets only; a plain 0x06 is answered as usual.
    EXPECT_EQ(Exchange(radio, kAckPacket), Bytes{0x06});
    Bytes expected = ReadReply(config.bandBlock);
    // Only the first byte of a read reply is wrong; the address, length and data stay correct.
    expected[0] = kNak;
    EXPECT_EQ(Exchange(radio, kReadBand), expected);
    const RadioImage before = radio.Memory();
    // A refused write must leave the memory as it was, which the comparison after it checks.
    EXPECT_EQ(Exchange(radio, {'W', 0x0F, 0x80, 3, 1, 2, 3}), Bytes{kNak});
    EXPECT_EQ(radio.Memory(), before);
  }
  {
    SCOPED_TRACE("no echo");
    SimConfig config;
    config.echo = false;
    SimRadio radio(config);
    EXPECT_EQ(radio.Feed(Handshake()), Bytes{0x06});
    EXPECT_EQ(radio.Feed(kIdentify), (Bytes{0, 3, 0, 0, 0, 0, 0}));
  }
  {
    SCOPED_TRACE("noise");
    SimConfig config;
    config.noiseBytes = 3;
    SimRadio radio(config);
    // The noise comes between the echo and the reply, counting up from 0xF0.
    EXPECT_EQ(Exchange(radio, Handshake()), (Bytes{0xF0, 0xF1, 0xF2, 0x06}));
    EXPECT_EQ(Exchange(radio, {'E'}), Bytes{});  // no reply, no noise
  }
  {
    SCOPED_TRACE("hang-up after 2");
    SimConfig config;
    // The handshake is the first packet and identify the second, so the line is cut once identify
    // has been answered.
    config.hangUpAfter = 2;
    SimRadio radio(config);
    EXPECT_EQ(Exchange(radio, Handshake()), Bytes{0x06});
    EXPECT_FALSE(radio.HungUp());
    EXPECT_EQ(Exchange(radio, kIdentify), (Bytes{0, 3, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(radio.HungUp());
    EXPECT_EQ(radio.Feed(kAckPacket), Bytes{});  // not even an echo: the line is cut
    EXPECT_EQ(radio.Received().size(), 2u);
    radio.Reconnect();
    // An answer without a new handshake shows that service mode outlasts the hang-up and the
    // reconnection.
    EXPECT_EQ(Exchange(radio, kAckPacket), Bytes{0x06});
  }
  {
    SCOPED_TRACE("byte lost once from the first read reply");
    SimConfig config;
    config.dropByteInReplyTo = 'R';
    // The index counts from the start of the reply, without the echo: 0 to 3 are the header, so 5
    // is the second byte of the block.
    config.dropIndex = 5;
    SimRadio radio = InService(config);
    Bytes shortened = ReadReply(config.bandBlock);
    shortened.erase(shortened.begin() + 5);
    EXPECT_EQ(Exchange(radio, kReadBand), shortened);
    EXPECT_EQ(Exchange(radio, kReadBand), ReadReply(config.bandBlock));
  }
}

struct ResyncCase {
  const char* name;
  bool inService;
  Bytes garbage;
  Bytes garbageReply;
  Bytes then;       // a good packet after the garbage
  Bytes thenReply;  // its reply
};

TEST(SimRadioTest, GarbageResynchronisesAtTheNextPacketStart) {
  // The two rows past the memory differ in how far they reach: the read would end at 0xFF8 + 15 =
  // 0x1007, while the write would end at 0xFFE + 2 = 0x1000 and so is refused for its last byte.
  // Length 17 is one more than the 16 bytes of a block.
  const std::vector<ResyncCase> cases{
      {"noise before a handshake", false, {0x00, 0xFF, 'M', 0x06}, {}, Handshake(), {0x06}},
      {"wrong-word handshake", false, Handshake("KESTRAX"), {}, Handshake(), {0x06}},
      {"unknown bytes in service mode", true, {0x33, 0x99, 0xFF}, {}, kIdentify, {0, 3, 0, 0, 0, 0, 0}},
      {"identify with a bad second byte", true, {'M', 0x03}, {}, kAckPacket, {0x06}},
      {"read of another length", true, {'R', 0x0F, 0x80, 0x20}, {}, kAckPacket, {0x06}},
      {"read past the memory", true, {'R', 0x0F, 0xF8, 0x10}, {}, kAckPacket, {0x06}},
      {"write of length 0 is taken as a header", true, {'W', 0x0F, 0x80, 0x00}, {}, kAckPacket, {0x06}},
      {"write of length 17 is taken as a header", true, {'W', 0x0F, 0x80, 17}, {}, kAckPacket, {0x06}},
      {"write past the memory", true, {'W', 0x0F, 0xFE, 3, 1, 2, 3}, {}, kAckPacket, {0x06}},
      {"repeated handshake in service mode", true, Handshake(), {0x06}, kIdentify, {0, 3, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimRadio radio = c.inService ? InService() : SimRadio{};
    const RadioImage before = radio.Memory();
    EXPECT_EQ(Exchange(radio, c.garbage), c.garbageReply);
    // Garbage that stayed behind as a partial packet would take the first bytes of the good packet
    // as its own.
    EXPECT_FALSE(radio.HasPartial());
    EXPECT_EQ(Exchange(radio, c.then), c.thenReply);
    EXPECT_EQ(radio.Memory(), before);
    EXPECT_EQ(radio.Received().back(), c.then);
  }
}

TEST(SimRadioTest, AStray02DoesNotSwallowTheHandshakeBehindIt) {
  for (bool inService : {false, true}) {
    SCOPED_TRACE(inService);
    SimRadio radio = inService ? InService() : SimRadio{};
    // These three bytes are a correct start of a handshake, so they wait without an answer. The
    // next byte is 0x02 where a T was due, and framing must begin again at that byte instead of
    // discarding it.
    EXPECT_EQ(Exchange(radio, {0x02, 'E', 'S'}), Bytes{});
    EXPECT_EQ(Exchange(radio, Handshake()), Bytes{0x06});
    EXPECT_TRUE(radio.InServiceMode());
    EXPECT_EQ(radio.Received().back(), Handshake());
  }
}

TEST(SimRadioTest, APartialPacketIsDroppedOnlyWhenAskedTo) {
  SimRadio radio = InService();
  const RadioImage before = radio.Memory();
  // The header announces seven data bytes and one is sent, so six are due; without the drop the
  // handshake below would supply them.
  EXPECT_EQ(Exchange(radio, {'W', 0x0F, 0x80, 7, 0x13}), Bytes{});
  EXPECT_TRUE(radio.HasPartial());
  radio.DropPartial();
  EXPECT_EQ(Exchange(radio, Handshake()), Bytes{0x06});
  EXPECT_EQ(radio.Memory(), before);

  // Without the drop, the next bytes complete the truncated write.
  EXPECT_EQ(Exchange(radio, {'W', 0x0F, 0x80, 3, 0x13}), Bytes{});
  // The write lacks two of its three bytes, so both 0x06 are stored as data, at 0xF81 and 0xF82,
  // and the single 0x06 that comes back answers the write.
  EXPECT_EQ(Exchange(radio, {0x06, 0x06}), Bytes{0x06});
  EXPECT_EQ(radio.Memory()[0xF81], 0x06);
}

}  // namespace
}  // namespace pemaro::sim
