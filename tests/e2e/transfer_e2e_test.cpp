// Read and Write from the main window, through the transfer dialog, the runner and QSerialPort,
// against a simulated radio on a pseudo-terminal. The settings file points COM1 at the radio.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <mutex>
#include <ostream>
#include <vector>

#include "e2e_fixture.h"
#include "file_sync.h"
#include "history.h"
#include "serial_link.h"

namespace pemaro {
namespace {

TEST_F(TransferE2E, ReadOfKbRadioSaysReadOkThenShowsItsLimits) {
  StartRadio(RadioOf(1));
  QStringList fieldsWhileConfirming;
  std::vector<HistoryEntry> historyWhileConfirming;
  messenger().onMessage = [&](const RecordingMessenger::Message&) {
    fieldsWhileConfirming = Fields();
    historyWhileConfirming = History(HistoryFile()).read().entries;
  };

  Press(window().readButton());

  ASSERT_EQ(messenger().Texts(), QStringList{"Read OK"});
  EXPECT_EQ(messenger().messages[0].parent, &window());
  EXPECT_EQ(fieldsWhileConfirming, kKaTexts);
  EXPECT_EQ(Fields(), kKbTexts);
  EXPECT_EQ(window().modelList()->currentText(), "KB");
  EXPECT_EQ(bandBlockOf(window().image()), bandBlockOf(radio().Memory()));
  EXPECT_EQ(window().image()[kEditionMarkAddress], 'T');
  const std::vector<Packet> expected{kHandshake, {'M', 0x02}, {0x06}, kReadRequest, {'E'}};
  EXPECT_EQ(Received(expected.size()), expected);
  // The read was in the history before it was confirmed.
  ASSERT_EQ(historyWhileConfirming.size(), 1u);
  EXPECT_EQ(historyWhileConfirming[0].kind, EntryKind::Read);
  EXPECT_EQ(historyWhileConfirming[0].port, "COM1");
  EXPECT_EQ(historyWhileConfirming[0].block, bandBlockOf(radio().Memory()));
}

TEST_F(TransferE2E, NonStandardRadioKeepsItsLimitsWithKaSelected) {
  sim::SimConfig config;
  config.bandBlock = {0x14, 0x16, 0x00, 0x41, 0x46, 0x00};  // 140-160 and 410-460 MHz
  StartRadio(config);

  Press(window().readButton());

  EXPECT_EQ(messenger().Texts(), QStringList{"Read OK"});
  EXPECT_EQ(Fields(), (QStringList{"140", "160", "410", "460"}));
  EXPECT_EQ(window().modelList()->currentText(), "KA");
  // Selecting KA for display wrote nothing back: the image is what the radio holds.
  EXPECT_EQ(bandBlockOf(window().image()), bandBlockOf(radio().Memory()));
}

struct WriteCase {
  const char* name;
  int edition;
  std::uint8_t formatCode;
  Packet packet;
  const char* change;  // what the window says the write changed
};

void PrintTo(const WriteCase& row, std::ostream* os) { *os << row.name; }

class WriteE2E : public TransferE2E, public testing::WithParamInterface<WriteCase> {};

// BackupBeforeWrite=false and VerifyAfterWrite=false: every byte the radio receives is the
// write's own exchange (handshake, identify, acknowledge, write packet, end), and with no
// read-back the window says so rather than "Write OK".
TEST_P(WriteE2E, WritesThePacketTheRadioAsksFor) {
  const WriteCase& c = GetParam();
  sim::SimConfig config = RadioOf(0);
  config.formatCode = c.formatCode;
  StartRadio(config);
  WriteWithoutBackupOrReadBack();
  const RadioImage before = radio().Memory();
  window().modelList()->setCurrentIndex(c.edition);

  Press(window().writeButton());

  EXPECT_EQ(messenger().Texts(),
            QStringList{QStringLiteral("Write sent: %1, acknowledged, not read back. Read the radio to be sure it "
                                       "holds the block.")
                            .arg(QString::fromUtf8(c.change))});
  Packet wire = kHandshake;
  for (const Packet& packet : {Packet{'M', 0x02}, Packet{0x06}, c.packet, Packet{'E'}})
    wire.insert(wire.end(), packet.begin(), packet.end());
  Received(5);
  EXPECT_EQ(radio().ReceivedBytes(), wire);
  RadioImage expected = before;
  std::copy(c.packet.begin() + 4, c.packet.end(), expected.begin() + kBandBlockStart);
  EXPECT_EQ(radio().Memory(), expected) << "the radio holds the packet's bytes and nothing else changed";
  const std::vector<HistoryEntry> history = History(HistoryFile()).read().entries;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].kind, EntryKind::Write);
  EXPECT_EQ(history[0].sent, Packet(c.packet.begin() + 4, c.packet.end()));
  EXPECT_EQ(history[0].result, WriteRecord::Acknowledged) << "not read back: the radio's acknowledge is all there is";
}

INSTANTIATE_TEST_SUITE_P(
    Editions, WriteE2E,
    testing::Values(
        WriteCase{"KbSevenBytesEndingInT",
                  1,
                  3,
                  {'W', 0x0F, 0x80, 7, 0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 'T'},
                  "unknown \u2192 KB"},
        WriteCase{"KcSevenBytesEndingInE",
                  2,
                  3,
                  {'W', 0x0F, 0x80, 7, 0x14, 0x14, 0x46, 0x43, 0x44, 0x00, 'E'},
                  "unknown \u2192 KC"},
        WriteCase{"KaSixBytes", 0, 3, {'W', 0x0F, 0x80, 6, 0x13, 0x17, 0x64, 0x40, 0x47, 0x00}, "unknown \u2192 KA"},
        WriteCase{"FormatCodeZeroThreeBytes",
                  1,
                  0,
                  {'W', 0x0F, 0x80, 3, 0x14, 0x14, 0x48},
                  "unknown \u2192 VHF 144-148 MHz"}),
    testing::PrintToStringParamName());

TEST_F(TransferE2E, PortThatCannotBeOpenedIsReportedOverTheMainWindowAndNothingIsSent) {
  StartRadio(RadioOf(1));
  ASSERT_TRUE(rig_.settings.PointCom1At("/dev/pemaro-no-such-port"));

  Press(window().readButton());

  ASSERT_EQ(messenger().messages.size(), 1u);
  const RecordingMessenger::Message& message = messenger().messages[0];
  EXPECT_EQ(message.kind, RecordingMessenger::Kind::Critical);
  EXPECT_EQ(message.text, kReselect);
  EXPECT_EQ(message.detail, "On COM1: no such device: /dev/pemaro-no-such-port");
  EXPECT_EQ(message.parent, &window());
  EXPECT_TRUE(radio().ReceivedBytes().empty());
  EXPECT_EQ(Fields(), kKaTexts);
}

// The line flips a bit of the second read before the write: two blocks where the radio holds
// one. The window says so, nothing is written, and neither block goes into the history, where a
// restore could later write it.
TEST_F(TransferE2E, TwoBackupReadsThatDisagreeStopTheWriteAndSayWhy) {
  sim::SimConfig config = RadioOf(0);
  config.readDataXor = {0x00, 0x01};
  StartRadio(config);
  const RadioImage before = radio().Memory();
  window().modelList()->setCurrentIndex(1);

  Press(window().writeButton());

  ASSERT_EQ(messenger().messages.size(), 1u) << messenger().Texts().join('\n').toStdString();
  const RecordingMessenger::Message& message = messenger().messages[0];
  EXPECT_EQ(message.kind, RecordingMessenger::Kind::Critical);
  EXPECT_TRUE(message.text.startsWith("Nothing was written")) << message.text.toStdString();
  EXPECT_TRUE(message.text.contains("check the cable and its adapter")) << message.text.toStdString();
  EXPECT_EQ(message.detail, "On COM1.");
  const std::vector<Packet> received = Received(10);
  EXPECT_EQ(std::count(received.begin(), received.end(), kReadRequest), 2);
  EXPECT_TRUE(std::none_of(received.begin(), received.end(), [](const Packet& p) { return p.front() == 'W'; }));
  EXPECT_EQ(radio().Memory(), before);
  EXPECT_TRUE(History(HistoryFile()).read().entries.empty());
}

TEST_F(TransferE2E, WrongBlockReplyAsksAtOnceAndCancelLeavesEverything) {
  sim::SimConfig config = RadioOf(1);
  config.wrongBlockReply = true;
  StartRadio(config);
  const RadioImage imageBefore = window().image();
  const RadioImage radioBefore = radio().Memory();

  Press(window().readButton());

  EXPECT_EQ(messenger().Texts(), QStringList{kQuestion});
  EXPECT_EQ(window().image(), imageBefore);
  EXPECT_EQ(Fields(), kKaTexts);
  EXPECT_EQ(radio().Memory(), radioBefore);
  // Asked at once: the read request was sent once, and no handshake was repeated; the Cancel
  // ends the radio's service mode.
  const std::vector<Packet> received = Received(5);
  EXPECT_EQ(std::count(received.begin(), received.end(), kHandshake), 1);
  EXPECT_EQ(std::count(received.begin(), received.end(), kReadRequest), 1);
  EXPECT_EQ(received.back(), Packet{'E'});
  EXPECT_FALSE(rig_.radio->SwapRadio(std::nullopt).InServiceMode());
}

// Without the read-back (VerifyAfterWrite=false), the write's entry is "refused" only for the
// radio's refusal byte; an acknowledge the line changed leaves the write unknown, though the
// radio took the block. After Cancel the window says what became of the write that went out.
struct WriteAnswerCase {
  const char* name;
  std::optional<std::uint8_t> storedAndAnsweredWith;  // unset: the radio refuses, storing nothing
  WriteRecord result;
  const char* says;  // in the message after the question
};

void PrintTo(const WriteAnswerCase& row, std::ostream* os) { *os << row.name; }

class WriteAnswerE2E : public TransferE2E, public testing::WithParamInterface<WriteAnswerCase> {};

TEST_P(WriteAnswerE2E, TheHistorySaysRefusedOnlyForTheRefusalByte) {
  const WriteAnswerCase& row = GetParam();
  sim::SimConfig config = RadioOf(0);
  config.writeAnswer = row.storedAndAnsweredWith;
  config.wrongBlockReply = !row.storedAndAnsweredWith;
  StartRadio(config);
  WriteWithoutBackupOrReadBack();
  RadioImage expected = radio().Memory();
  window().modelList()->setCurrentIndex(2);
  messenger().retryAnswers = {false};

  Press(window().writeButton());

  ASSERT_EQ(messenger().messages.size(), 2u) << messenger().Texts().join('\n').toStdString();
  EXPECT_EQ(messenger().messages[0].text, kQuestion);
  EXPECT_EQ(messenger().messages[1].kind, RecordingMessenger::Kind::Critical);
  EXPECT_TRUE(messenger().messages[1].text.contains(QString::fromLatin1(row.says)))
      << messenger().messages[1].text.toStdString();
  if (row.storedAndAnsweredWith) {
    const Packet kc{0x14, 0x14, 0x46, 0x43, 0x44, 0x00, 'E'};
    std::copy(kc.begin(), kc.end(), expected.begin() + kBandBlockStart);
  }
  EXPECT_EQ(radio().Memory(), expected);
  const std::vector<HistoryEntry> history = History(HistoryFile()).read().entries;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].kind, EntryKind::Write);
  EXPECT_EQ(history[0].result, row.result);
}

INSTANTIATE_TEST_SUITE_P(Answers, WriteAnswerE2E,
                         testing::Values(WriteAnswerCase{"TheRefusalByte", std::nullopt, WriteRecord::Refused,
                                                         "The radio refused the write, so its block should be "
                                                         "unchanged (not read back: read it to be sure)."},
                                         WriteAnswerCase{"TheAcknowledgeShiftedABit", 0x0C, WriteRecord::Unverified,
                                                         "neither confirmed nor refused: what the radio holds now is "
                                                         "unknown; read it."},
                                         WriteAnswerCase{"Ones", 0xFF, WriteRecord::Unverified,
                                                         "neither confirmed nor refused: what the radio holds now is "
                                                         "unknown; read it."}),
                         testing::PrintToStringParamName());

TEST_F(TransferE2E, RadioHangingUpMidReadEndsInQuestionThenClearMessage) {
  sim::SimConfig config = RadioOf(1);
  config.hangUpAfter = 3;  // handshake, identify and acknowledge answered; the read request is not
  StartRadio(config);
  messenger().retryAnswers = {true};
  const RadioImage imageBefore = window().image();

  Press(window().readButton());

  ASSERT_EQ(messenger().Texts(), (QStringList{kQuestion, kReselect}));
  const RecordingMessenger::Message& reselect = messenger().messages[1];
  EXPECT_EQ(reselect.parent, &window());
  EXPECT_TRUE(reselect.detail.startsWith("On COM1: connection lost: ")) << reselect.detail.toStdString();
  // Why the reopen failed varies: the device is gone, or its name already serves another line.
  EXPECT_TRUE(reselect.detail.contains("; reopening it: ")) << reselect.detail.toStdString();
  EXPECT_EQ(window().image(), imageBefore);
  EXPECT_EQ(Fields(), kKaTexts);
}

// How the user closes the transfer dialog while the transfer is under way.
enum class Closing { Frame, Escape };

// Gives the parameterised tests the readable names Frame and Escape in place of numbers.
void PrintTo(Closing closing, std::ostream* os) { *os << (closing == Closing::Frame ? "Frame" : "Escape"); }

class ClosingMidTransfer : public TransferE2E, public testing::WithParamInterface<Closing> {};

TEST_P(ClosingMidTransfer, FreesThePortAndShowsNoSuccess) {
  sim::SimConfig config = RadioOf(1);
  config.silent = true;
  StartRadio(config);
  const RadioImage imageBefore = window().image();
  // Once the handshake has reached the radio, the user closes the dialog.
  bool closed = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (closed || dialog == nullptr || radio().Received().empty()) return;
    closed = true;
    if (GetParam() == Closing::Frame) {
      dialog->close();
    } else {
      QTest::keyClick(dialog, Qt::Key_Escape);
    }
  });
  user.start(5);

  Press(window().readButton());

  EXPECT_TRUE(closed);
  EXPECT_TRUE(messenger().messages.empty());
  EXPECT_EQ(window().image(), imageBefore);
  EXPECT_EQ(Fields(), kKaTexts);
  SerialLink again;
  const PortOpenResult reopened = again.open(QString::fromStdString(radio().DevicePath()));
  EXPECT_TRUE(reopened.ok) << reopened.reason;
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosingMidTransfer, testing::Values(Closing::Frame, Closing::Escape),
                         testing::PrintToStringParamName());

// Closed while the radio's answer to the identify is on its way: the answer is let in, then the
// end packet goes, and the radio leaves its service mode.
TEST_F(TransferE2E, ClosingWhileTheRadioAnswersEndsItsServiceMode) {
  sim::SimConfig config = RadioOf(1);
  config.replyDelayMs = 300;
  StartRadio(config);
  const RadioImage radioBefore = radio().Memory();
  bool closed = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (closed || dialog == nullptr || radio().Received().size() < 2) return;
    closed = true;
    dialog->close();
  });
  user.start(5);

  Press(window().readButton());

  EXPECT_TRUE(closed);
  EXPECT_TRUE(messenger().messages.empty());
  EXPECT_EQ(Fields(), kKaTexts);
  const std::vector<Packet> received = Received(3);
  ASSERT_EQ(received.size(), 3u) << "handshake, identify, end packet";
  EXPECT_EQ(received.back(), Packet{'E'});
  EXPECT_EQ(radio().Memory(), radioBefore);
  EXPECT_FALSE(rig_.radio->SwapRadio(std::nullopt).InServiceMode());
}

TEST_F(TransferE2E, BadServiceModeWordRefusesTheTransferNamingFileAndKey) {
  StartRadio(RadioOf(1));
  // The port line is valid and leads to a running radio, which leaves the word as the only reason
  // to refuse.
  ASSERT_TRUE(rig_.settings.Write(QStringLiteral("ServiceModeWord=kestral\n[Ports]\nCOM1=") +
                                  QString::fromStdString(radio().DevicePath()) + QStringLiteral("\n")));

  Press(window().readButton());

  ASSERT_EQ(messenger().messages.size(), 1u);
  const RecordingMessenger::Message& message = messenger().messages[0];
  EXPECT_EQ(message.kind, RecordingMessenger::Kind::Critical);
  EXPECT_EQ(message.parent, &window());
  EXPECT_TRUE(message.text.contains("ServiceModeWord")) << message.text.toStdString();
  EXPECT_TRUE(message.text.contains("PemaroSetBand.conf")) << message.text.toStdString();
  EXPECT_FALSE(message.text.contains("kestral")) << "the word is a service secret";
  EXPECT_TRUE(radio().ReceivedBytes().empty());
}

// As the program does at start: the settings' problems in one box over the window. A bad port
// line stops only transfers on that port.
TEST_F(TransferE2E, SettingsProblemsAreSaidOverTheWindowAndABadPortLineStopsOnlyItsPort) {
  StartRadio(RadioOf(1));
  ASSERT_TRUE(rig_.settings.Write(QStringLiteral("Colour=red\n[Ports]\nCOM1=") +
                                  QString::fromStdString(radio().DevicePath()) + QStringLiteral("\nCOM2=\n")));

  rig_.launcher.showSettingsProblems(&window());
  ASSERT_EQ(messenger().messages.size(), 1u);
  EXPECT_EQ(messenger().messages[0].kind, RecordingMessenger::Kind::Warn);
  EXPECT_EQ(messenger().messages[0].parent, &window());
  EXPECT_TRUE(messenger().messages[0].text.contains("unknown key Colour"))
      << messenger().messages[0].text.toStdString();
  EXPECT_TRUE(messenger().messages[0].text.contains("Ports/COM2 is empty"))
      << messenger().messages[0].text.toStdString();
  messenger().messages.clear();

  Press(window().readButton());  // COM1
  EXPECT_EQ(messenger().Texts(), QStringList{"Read OK"});
  EXPECT_EQ(bandBlockOf(window().image()), bandBlockOf(radio().Memory()));
  messenger().messages.clear();

  EXPECT_FALSE(rig_.launcher.runTransfer(&window(), {Direction::Read}, 2));
  ASSERT_EQ(messenger().messages.size(), 1u);
  EXPECT_EQ(messenger().messages[0].kind, RecordingMessenger::Kind::Critical);
  EXPECT_EQ(messenger().messages[0].parent, &window());
  EXPECT_TRUE(messenger().messages[0].text.contains("Ports/COM2 is empty"))
      << messenger().messages[0].text.toStdString();
}

struct PortKeyRow {
  const char* name;
  const char* key;    // the key of the line that names the radio for COM38
  const char* error;  // what a transfer on COM38 is stopped with; nullptr: it reads the radio
};

void PrintTo(const PortKeyRow& row, std::ostream* os) { *os << row.name; }

class PortKeyInTheWindow : public TransferE2E, public testing::WithParamInterface<PortKeyRow> {};

// A miscased or odd key stops its port with the reason: it must not fall back to the port's default
// device (/dev/ttyUSB5, another radio perhaps). The window's other port still reads.
TEST_P(PortKeyInTheWindow, DecidesWhetherATransferOnItsPortStarts) {
  const PortKeyRow& row = GetParam();
  StartRadio(RadioOf(1));
  const QString device = QString::fromStdString(radio().DevicePath());
  ASSERT_TRUE(rig_.settings.Write(QStringLiteral("[Ports]\n%1=%2\nCOM1=%2\n").arg(QLatin1String(row.key), device)));

  const auto result = rig_.launcher.runTransfer(&window(), {Direction::Read}, 38);

  if (row.error) {
    EXPECT_FALSE(result);
    ASSERT_EQ(messenger().messages.size(), 1u);
    const RecordingMessenger::Message& message = messenger().messages[0];
    EXPECT_EQ(message.kind, RecordingMessenger::Kind::Critical);
    EXPECT_EQ(message.parent, &window());
    EXPECT_EQ(message.text, rig_.settings.Path() + QStringLiteral(":2: ") + QLatin1String(row.error));
    EXPECT_TRUE(radio().ReceivedBytes().empty());
    // A transfer stopped by its settings leaves no trace in the history either; it never began.
    EXPECT_TRUE(History(HistoryFile()).read().entries.empty());
  } else {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::Ok);
    EXPECT_TRUE(messenger().messages.empty());  // "Read OK" is the window's to say
    // Five packets, from the handshake to the end packet, make a complete read, so the radio named
    // by the COM38 line really was used.
    EXPECT_EQ(Received(5).size(), 5u);
  }
  messenger().messages.clear();
  rig_.radio->ClearReceived();

  Press(window().readButton());  // COM1
  EXPECT_EQ(messenger().Texts(), QStringList{"Read OK"});
}

// Wrong case and a stray zero are told apart in the message but have the same effect. The exact
// key is the counter-check: its null error sends the test down the branch where the read succeeds.
INSTANTIATE_TEST_SUITE_P(
    Keys, PortKeyInTheWindow,
    testing::Values(
        PortKeyRow{"LowerCase", "com38",
                   "Ports/com38 is not used: the key is COM38 (keys are case-sensitive); transfers on COM38 "
                   "stop until the line is corrected"},
        PortKeyRow{"MixedCase", "Com38",
                   "Ports/Com38 is not used: the key is COM38 (keys are case-sensitive); transfers on COM38 "
                   "stop until the line is corrected"},
        PortKeyRow{"StrayZero", "COM038",
                   "Ports/COM038 is not used: the key is COM38, written exactly so; transfers on COM38 stop until "
                   "the line is corrected"},
        PortKeyRow{"RightCase", "COM38", nullptr}),
    testing::PrintToStringParamName());

TEST_F(TransferE2E, TwoReadsInARowAreTwoCompleteTransfers) {
  StartRadio(RadioOf(2));

  Press(window().readButton());
  Press(window().readButton());

  EXPECT_EQ(messenger().Texts(), (QStringList{"Read OK", "Read OK"}));
  const std::vector<Packet> received = Received(10);
  EXPECT_EQ(std::count(received.begin(), received.end(), kHandshake), 2);
  EXPECT_EQ(std::count(received.begin(), received.end(), Packet{'E'}), 2);
  EXPECT_EQ(window().modelList()->currentText(), "KC");
  EXPECT_EQ(bandBlockOf(window().image()), bandBlockOf(radio().Memory()));
}

// The backup's entry is on disk before the write goes out; the write's entry and its read-back's,
// ready together, share the next sync of the history, and every entry is in it.
TEST_F(TransferE2E, AWriteAndItsReadBackAreKeptWithOneSync) {
  std::mutex mutex;
  std::vector<qint64> historySizeAtSync;
  replaceDiskSyncForTests([&](QFile& file) {
    // The history is the one file the program appends to; held entries are written whole.
    if (file.openMode().testFlag(QIODevice::Append)) {
      const std::lock_guard<std::mutex> lock(mutex);
      historySizeAtSync.push_back(file.size());
    }
    return true;
  });
  StartRadio(RadioOf(0));
  window().modelList()->setCurrentIndex(1);
  Press(window().writeButton());
  replaceDiskSyncForTests({});

  EXPECT_EQ(bandBlockOf(radio().Memory()), sim::BandBlockFor(kEditions[1]));
  QFile file(HistoryFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  ASSERT_EQ(lines.size(), 4);  // three entries, each ending its line
  const std::vector<HistoryEntry> history = History(HistoryFile()).read().entries;
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].kind, EntryKind::Read);
  EXPECT_EQ(history[1].kind, EntryKind::Write);
  EXPECT_EQ(history[1].result, WriteRecord::Ok);
  EXPECT_EQ(history[1].beforeId, history[0].id);
  EXPECT_EQ(history[2].kind, EntryKind::Read);
  EXPECT_EQ(history[2].block, sim::BandBlockFor(kEditions[1]));
  // The first sync covered the backup alone; the second, the rest.
  EXPECT_EQ(historySizeAtSync, (std::vector<qint64>{lines[0].size() + 1, file.size()}));
}

}  // namespace
}  // namespace pemaro
