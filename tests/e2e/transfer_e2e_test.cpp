// Read and Write from the main window, through the transfer dialog and QSerialPort, against a
// simulated radio on a pseudo-terminal. The settings file points COM1 at the radio.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>

#include "e2e_fixture.h"
#include "serial_link.h"

namespace pemaro {
namespace {

TEST_F(TransferE2E, ReadOfKbRadioSaysReadOkThenShowsItsLimits) {
  StartRadio(RadioOf(1));
  QStringList fieldsWhileConfirming;
  messenger_.onMessage = [&](const RecordingMessenger::Message&) { fieldsWhileConfirming = Fields(); };

  Press(form_.CommandRead());

  EXPECT_EQ(messenger_.Texts(), QStringList{"Read OK"});
  EXPECT_EQ(fieldsWhileConfirming, (QStringList{"136", "174", "400", "470"}));
  EXPECT_EQ(Fields(), (QStringList{"144", "148", "420", "450"}));
  EXPECT_EQ(form_.ComboModel()->currentText(), "KB");
  EXPECT_EQ(state_.TuneData[kModelMarkOffset], 'T');
  EXPECT_FALSE(state_.IsReading);
  const std::vector<Packet> expected{kHandshake, {'M', 0x02}, {0x06}, {'R', 0x0F, 0x80, 0x10}, {'E'}};
  EXPECT_EQ(Received(expected.size()), expected);
}

TEST_F(TransferE2E, NonStandardRadioKeepsItsLimitsWithKaSelected) {
  sim::SimConfig config;
  config.bandBlock = {0x14, 0x16, 0x00, 0x41, 0x46, 0x00};  // 140-160 and 410-460 MHz
  StartRadio(config);

  Press(form_.CommandRead());

  EXPECT_EQ(messenger_.Texts(), QStringList{"Read OK"});
  EXPECT_EQ(Fields(), (QStringList{"140", "160", "410", "460"}));
  EXPECT_EQ(form_.ComboModel()->currentText(), "KA");
  EXPECT_EQ(state_.TuneData[0xF81], 0x16);  // selecting KA for display wrote nothing back
}

struct WriteCase {
  const char* name;
  int edition;
  std::uint8_t formatCode;
  Packet packet;
};

// Test names in listings and failures show the row's name, not its bytes.
void PrintTo(const WriteCase& row, std::ostream* os) { *os << row.name; }

class WriteE2E : public TransferE2E, public testing::WithParamInterface<WriteCase> {};

TEST_P(WriteE2E, WritesThePacketTheRadioAsksFor) {
  const WriteCase& c = GetParam();
  sim::SimConfig config = RadioOf(0);
  config.formatCode = c.formatCode;
  StartRadio(config);
  form_.ComboModel()->setCurrentIndex(c.edition);

  Press(form_.CommandWrite());

  EXPECT_EQ(messenger_.Texts(), QStringList{"Write OK"});
  EXPECT_EQ(BlockPackets(), (std::vector<Packet>{c.packet, {'E'}}));
  const TuneImage memory = radio_->Memory();
  for (std::size_t i = 4; i < c.packet.size(); ++i) EXPECT_EQ(memory[kBandBlockStart + i - 4], c.packet[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Editions, WriteE2E,
    testing::Values(
        WriteCase{"KbSevenBytesEndingInT", 1, 3, {'W', 0x0F, 0x80, 7, 0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 'T'}},
        WriteCase{"KcSevenBytesEndingInE", 2, 3, {'W', 0x0F, 0x80, 7, 0x14, 0x14, 0x46, 0x43, 0x44, 0x00, 'E'}},
        WriteCase{"KaSixBytes", 0, 3, {'W', 0x0F, 0x80, 6, 0x13, 0x17, 0x64, 0x40, 0x47, 0x00}},
        WriteCase{"OtherFormatCodeThreeBytes", 1, 0, {'W', 0x0F, 0x80, 3, 0x14, 0x14, 0x48}}),
    [](const testing::TestParamInfo<WriteCase>& row) { return std::string(row.param.name); });

TEST_F(TransferE2E, PortThatCannotBeOpenedIsReportedAndNothingIsSent) {
  WriteSettings("[Ports]\nCOM1=/dev/pemaro-no-such-port\n");

  Press(form_.CommandRead());

  ASSERT_EQ(messenger_.messages.size(), 1u);
  EXPECT_EQ(messenger_.messages[0].kind, RecordingMessenger::Kind::Critical);
  EXPECT_EQ(messenger_.messages[0].text, "Please reselect COM port!");
  EXPECT_EQ(messenger_.messages[0].detail, "no such device: /dev/pemaro-no-such-port");
  EXPECT_FALSE(state_.TransferOk);
  EXPECT_FALSE(state_.IsReading);
}

TEST_F(TransferE2E, WrongBlockReplyAsksAtOnceAndCancelLeavesEverything) {
  sim::SimConfig config = RadioOf(1);
  config.wrongBlockReply = true;
  StartRadio(config);
  const TuneImage before = state_.TuneData;

  Press(form_.CommandRead());

  EXPECT_EQ(messenger_.Texts(), QStringList{"Check connection!Retry or cancel?"});
  EXPECT_FALSE(state_.TransferOk);
  EXPECT_EQ(state_.TuneData, before);
  EXPECT_EQ(Fields(), (QStringList{"136", "174", "400", "470"}));
  // Asked at once: the read request was sent once, and no handshake was repeated.
  const std::vector<Packet> received = Received(4);
  EXPECT_EQ(std::count(received.begin(), received.end(), kHandshake), 1);
  EXPECT_EQ(std::count(received.begin(), received.end(), Packet{'R', 0x0F, 0x80, 0x10}), 1);
}

TEST_F(TransferE2E, RadioHangingUpMidReadEndsInQuestionThenClearMessage) {
  sim::SimConfig config = RadioOf(1);
  config.hangUpAfter = 3;  // handshake, identify and acknowledge answered; the read request is not
  StartRadio(config);
  messenger_.retryAnswers = {true};

  Press(form_.CommandRead());

  ASSERT_EQ(messenger_.Texts(), (QStringList{"Check connection!Retry or cancel?", "Please reselect COM port!"}));
  EXPECT_TRUE(messenger_.messages[1].detail.startsWith("connection lost: ")) << messenger_.messages[1].detail.toStdString();
  // Why the reopen failed varies: the device is gone, or its name already serves another line.
  EXPECT_TRUE(messenger_.messages[1].detail.contains("; reopening it: ")) << messenger_.messages[1].detail.toStdString();
  EXPECT_FALSE(state_.TransferOk);
  EXPECT_EQ(Fields(), (QStringList{"136", "174", "400", "470"}));
}

TEST_F(TransferE2E, ClosingTheDialogMidTransferUnloadsItAndFreesThePort) {
  sim::SimConfig config = RadioOf(1);
  config.silent = true;
  StartRadio(config);
  QTimer::singleShot(300, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });

  Press(form_.CommandRead());

  EXPECT_TRUE(messenger_.messages.empty());
  EXPECT_FALSE(state_.TransferOk);
  EXPECT_FALSE(state_.IsReading);
  SerialLink again;
  EXPECT_TRUE(again.Open(QString::fromStdString(radio_->DevicePath())).ok);
}

TEST_F(TransferE2E, BadServiceModeWordRefusesTheTransferNamingFileAndKey) {
  StartRadio(RadioOf(1));
  WriteSettings("ServiceModeWord=kestral\n");

  Press(form_.CommandRead());

  ASSERT_EQ(messenger_.messages.size(), 1u);
  EXPECT_EQ(messenger_.messages[0].kind, RecordingMessenger::Kind::Critical);
  EXPECT_TRUE(messenger_.messages[0].text.contains("ServiceModeWord"));
  EXPECT_TRUE(messenger_.messages[0].text.contains("PemaroSetBand.conf"));
  EXPECT_FALSE(messenger_.messages[0].text.contains("kestral"));
  EXPECT_TRUE(radio_->Received().empty());
  EXPECT_FALSE(state_.IsReading);
}

TEST_F(TransferE2E, TwoReadsInARowAreTwoCompleteTransfers) {
  StartRadio(RadioOf(2));

  Press(form_.CommandRead());
  Press(form_.CommandRead());

  EXPECT_EQ(messenger_.Texts(), (QStringList{"Read OK", "Read OK"}));
  const std::vector<Packet> received = Received(10);
  EXPECT_EQ(std::count(received.begin(), received.end(), Packet{'E'}), 2);
  EXPECT_EQ(form_.ComboModel()->currentText(), "KC");
}

}  // namespace
}  // namespace pemaro
