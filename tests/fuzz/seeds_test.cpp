// The seed corpus says what it claims to say, and the committed files are the generator's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "corpus_seeds.h"
#include "scripted_line.h"
#include "transfer_harness.h"

namespace pemaro::fuzz {
namespace {

namespace wire = scripted::wire;

// How many bytes of the request block the radio must hold afterwards; nothing: its own block.
struct Expected {
  const char* outcome;
  std::optional<int> questions;       // nothing: as many as the line's timing gives
  std::optional<std::size_t> stored;  // write seeds: the request's first n bytes are in the radio
  const char* reason = "";            // why the port did not open
  bool verified = true;               // a write that ended Ok: its read-back holds the request
  const char* readBack = "Ok";        // ... and how that read-back ended
  const char* lostReason = "";        // why the port went away before the open that failed
};

const std::map<std::string, Expected> kExpected{
    {"good_read", {"Ok", 0, std::nullopt}},
    {"good_write_7", {"Ok", 0, 7}},
    {"good_write_6", {"Ok", 0, 6}},
    {"good_write_3", {"Ok", 0, 3}},
    {"silent_radio", {"Cancelled", 1, std::nullopt}},
    {"refused_write", {"Cancelled", 1, std::nullopt}},
    {"refused_read_retry", {"Cancelled", 2, std::nullopt}},
    {"wrong_handshake", {"Cancelled", 1, std::nullopt}},
    {"slow_radio", {"Cancelled", 1, std::nullopt}},
    {"open_fails", {"PortFailure", 0, std::nullopt, "The port is busy."}},
    {"port_vanishes",
     {"PortFailure", 0, std::nullopt, "The device was removed.", true, "Ok", "The device was removed."}},
    {"vanish_then_back", {"Ok", 0, 7}},
    {"vanish_then_busy", {"PortFailure", 0, std::nullopt, "The port is busy.", true, "Ok", "The device was removed."}},
    {"close_mid_transfer", {"Closed", 0, std::nullopt}},
    {"extra_acks_then_refused", {"Cancelled", 2, std::nullopt}},
    {"extra_acks_in_one_buffer", {"Ok", 0, 7}},
    {"stray_before_write_echo", {"Ok", 1, 7}},
    {"stray_5ms_after_handshake", {"Ok", 0, 7}},
    {"stray_after_write_ack", {"Ok", 1, 7}},
    {"stray_inside_identify_reply", {"Ok", 0, 7}},
    {"stray_ack_then_refusal", {"Cancelled", 1, std::nullopt}},
    // The radio refusing writes refuses the read-back too: the write stays unverified.
    {"stray_ack_before_ack_echo_slow_radio", {"Ok", 1, std::nullopt, "", false, "Cancelled"}},
    {"stray_w_before_read_reply_of_its_own_header", {"Ok", 1, std::nullopt}},
    // The tool cannot tell; the read-back finds the radio short of the request.
    {"identify_reply_byte_swapped_by_the_line", {"Ok", 0, 3, "", false, "Ok"}},
    {"garbled_echo", {"Ok", 0, std::nullopt}},
    {"noise_now", {"Ok", std::nullopt, std::nullopt}},
};

template <class Block>
Bytes Prefix(const Block& block, std::size_t n) {
  return Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(n, block.size())));
}

TEST(FuzzSeeds, EachEndsAsItsNameSays) {
  std::set<std::string> names;
  for (const Seed& seed : Seeds()) {
    SCOPED_TRACE(seed.name);
    names.insert(seed.name);
    const auto expected = kExpected.find(seed.name);
    ASSERT_NE(expected, kExpected.end());
    CaseOutcome outcome;
    ASSERT_NO_THROW(outcome = RunTransferCase(seed.input));
    const Expected& e = expected->second;
    EXPECT_EQ(outcome.outcome, e.outcome);
    if (e.questions) {
      EXPECT_EQ(outcome.questions, *e.questions);
    }
    EXPECT_EQ(outcome.reason, e.reason);
    EXPECT_EQ(outcome.lostReason, e.lostReason);
    const bool write = (seed.input.at(0) & 1) == 0;
    if (write && outcome.outcome == "Ok") {
      EXPECT_EQ(outcome.readBack, e.readBack);
      EXPECT_EQ(outcome.verified, e.verified);
    }
    if (outcome.outcome == "Ok" && std::string(e.readBack) == "Ok") {
      ASSERT_FALSE(outcome.radioGot.empty());
      EXPECT_EQ(outcome.radioGot.back(), wire::End());
    }
    if (e.stored) {
      EXPECT_EQ(Prefix(outcome.radioBlock, *e.stored), Prefix(SeedRequestBlock(), *e.stored));
      EXPECT_EQ(outcome.radioBlock.at(*e.stored), SeedRadioBlock().at(*e.stored))
          << "a byte past the block was written";
    } else {
      EXPECT_EQ(outcome.radioBlock, Prefix(SeedRadioBlock(), 16)) << "the radio's block changed";
    }
  }
  EXPECT_EQ(names.size(), kExpected.size());
}

// A read gives the radio's block; a failed one, none.
TEST(FuzzSeeds, ReadsGiveTheRadiosBlock) {
  for (const Seed& seed : Seeds()) {
    if (seed.input.empty() || (seed.input[0] & 1) == 0) continue;
    const CaseOutcome outcome = RunTransferCase(seed.input);
    EXPECT_EQ(outcome.resultBlock, outcome.outcome == "Ok" ? Prefix(SeedRadioBlock(), 16) : Bytes(16, 0)) << seed.name;
  }
}

// The radio got write packets of its format code's length only: 3 bytes for the format-0 seed,
// 6 for the seed without the mark, 7 for every other. The one exception is the line that moved
// the format code in the identify reply, which the read-back then finds.
TEST(FuzzSeeds, WritePacketsFitTheFormatCode) {
  for (const Seed& seed : Seeds()) {
    const CaseOutcome outcome = RunTransferCase(seed.input);
    for (const Bytes& packet : outcome.radioGot) {
      if (packet.front() != 0x57) continue;
      const bool formatMoved = seed.name == "identify_reply_byte_swapped_by_the_line";
      const std::size_t n = seed.name == "good_write_3" || formatMoved ? 3 : seed.name == "good_write_6" ? 6 : 7;
      EXPECT_EQ(packet, wire::WritePacket(SeedRequestBlock(), n)) << seed.name;
    }
  }
}

TEST(FuzzSeeds, CommittedCorpusMatchesTheGenerator) {
  const std::filesystem::path dir = PEMARO_FUZZ_CORPUS_DIR;
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.insert(entry.path().filename().string());
  std::set<std::string> generated;
  for (const Seed& seed : Seeds()) {
    generated.insert(seed.name);
    std::ifstream in(dir / seed.name, std::ios::binary);
    ASSERT_TRUE(in) << seed.name << " missing: run make_corpus " << dir;
    const Bytes stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(stored, seed.input) << seed.name << " is stale: run make_corpus " << dir;
  }
  EXPECT_EQ(files, generated) << "the committed corpus holds files the generator does not make";
}

}  // namespace
}  // namespace pemaro::fuzz
