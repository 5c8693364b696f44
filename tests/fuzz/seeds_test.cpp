// The seed corpus says what it claims to say, and the committed files are the generator's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "corpus_seeds.h"
#include "transfer_harness.h"

namespace pemaro::fuzz {
namespace {

struct Expected {
  bool transferOk;
  int questions;
  int errors;
  Bytes lastPacket;
};

const Bytes kRadioBlock{0x13, 0x17, 0x64, 0x40, 0x47, 0x00, 0x45, 0x01,
                        0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
const Bytes kHandshake{0x02, 'E', 'S', 'T', 'R', 'A', 'L'};

const std::map<std::string, Expected> kExpected{
    {"good_read", {true, 0, 0, {0x45}}},
    {"good_read_ack_w", {true, 0, 0, {0x45}}},
    {"good_write_7", {true, 0, 0, {0x45}}},
    {"good_write_6", {true, 0, 0, {0x45}}},
    {"good_write_3", {true, 0, 0, {0x45}}},
    {"silent_radio", {false, 1, 0, kHandshake}},
    {"silent_radio_retry", {true, 1, 0, {0x45}}},
    {"wrong_block_reply", {false, 1, 0, {0x52, 0x0F, 0x80, 0x10}}},
    {"wrong_block_then_retry", {true, 1, 0, {0x45}}},
    {"cancel_unanswered_request", {false, 1, 0, {0x52, 0x0F, 0x80, 0x10}}},
    {"cancel_write", {false, 1, 0, {0x57, 0x0F, 0x80, 0x07, 0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 0x54}}},
    {"open_fails", {false, 0, 1, {}}},
    {"port_vanishes", {false, 0, 1, {0x4D, 0x02}}},
    {"vanish_then_busy", {false, 0, 1, {0x4D, 0x02}}},
};

TEST(FuzzSeeds, EachEndsAsItsNameSays) {
  std::set<std::string> names;
  for (const Seed& seed : Seeds()) {
    SCOPED_TRACE(seed.name);
    names.insert(seed.name);
    const auto expected = kExpected.find(seed.name);
    ASSERT_NE(expected, kExpected.end());
    Outcome outcome;
    ASSERT_NO_THROW(outcome = RunTransferCase(seed.input));
    EXPECT_EQ(outcome.transferOk, expected->second.transferOk);
    EXPECT_EQ(outcome.questions, expected->second.questions);
    EXPECT_EQ(outcome.errors, expected->second.errors);
    EXPECT_EQ(outcome.sent.empty() ? Bytes{} : outcome.sent.back(), expected->second.lastPacket);
    EXPECT_LE(outcome.dialogCloses, 1);
  }
  EXPECT_EQ(names.size(), kExpected.size());
}

TEST(FuzzSeeds, GoodReadStoresTheRadioBlock) {
  for (const Seed& seed : Seeds()) {
    if (seed.name == "good_read" || seed.name == "wrong_block_then_retry") {
      EXPECT_EQ(RunTransferCase(seed.input).bandBlock, kRadioBlock) << seed.name;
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
