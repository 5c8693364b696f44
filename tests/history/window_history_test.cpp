// The safety net in the window: restore through the context menu's History, verification and
// backup from the settings, and the port remembered across a restart. Judged by what the
// simulated radio holds and what the history keeps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "block_file.h"
#include "block_file_dialogs.h"
#include "history.h"
#include "history_dialog.h"
#include "planted_files.h"
#include "port_dialog.h"
#include "recording_messenger.h"
#include "window_rig.h"

namespace pemaro {
namespace {

using test_support::RecordingMessenger;
using Rig = test_support::WindowRig<RecordingMessenger>;
using test_support::RadioWith;
using test_support::WhenShown;

const BandBlock kOddRadio{0x14, 0x17, 0x00, 0x41, 0x46, 0x00, 0x00, 0x01,
                          0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

BandBlock BandBlockIn(const RadioImage& memory) {
  BandBlock block{};
  std::copy_n(memory.begin() + kBandBlockStart, kBandBlockLength, block.begin());
  return block;
}

QStringList Fields(const MainWindow& window) {
  return {window.lowerLimitField(0)->text(), window.upperLimitField(0)->text(), window.lowerLimitField(1)->text(),
          window.upperLimitField(1)->text()};
}

void ChooseEdition(MainWindow& window, int index) {
  window.modelList()->setCurrentIndex(index);
  emit window.modelList()->activated(index);  // also when it was already shown
}

History Kept(const Rig& rig) { return History(rig.settings.StateDirectory() + QStringLiteral("/history.jsonl")); }

// The settings file naming the rig's radio as COM1, with these lines before it.
bool Settle(Rig& rig, const QString& lines) {
  return rig.settings.Write(lines + QStringLiteral("[Ports]\nCOM1=") + QString::fromStdString(rig.radio->DevicePath()) +
                            QStringLiteral("\n"));
}
const QString kWithoutBackupOrReadBack = QStringLiteral("BackupBeforeWrite=false\nVerifyAfterWrite=false\n");

// What the window says of a write the radio acknowledged and nobody read back.
QString Acknowledged(const QString& change) {
  return QStringLiteral("Write sent: %1, acknowledged, not read back. Read the radio to be sure it holds the block.")
      .arg(change);
}

TEST(WindowSafetyNet, AWrongWriteIsUndoneFromTheHistoryMenu) {
  Rig rig(RadioWith(kOddRadio));
  ASSERT_TRUE(Settle(rig, kWithoutBackupOrReadBack));
  rig.window.readButton()->click();
  ChooseEdition(rig.window, 0);
  rig.window.writeButton()->click();
  ASSERT_EQ(rig.messenger.Texts(),
            (QStringList{"Read OK", Acknowledged(QStringLiteral("VHF 140-170 MHz, UHF 410-460 MHz \u2192 KA"))}));
  ASSERT_NE(BandBlockIn(rig.radio->Memory()), kOddRadio);

  // Right button, History…, the oldest read, Load.
  WhenShown<QMenu>([](QMenu* menu) {
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Save block\u2026"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Load block\u2026"));
    EXPECT_EQ(actions[3]->text(), QStringLiteral("About\u2026"));
    WhenShown<HistoryDialog>([](HistoryDialog* dialog) {
      QTableWidget* table = dialog->table();
      ASSERT_EQ(table->rowCount(), 2);  // newest first: the write, then the read
      EXPECT_EQ(table->item(0, 3)->text(), "write");
      // What the write changed: the block the read found, and the edition the radio took.
      EXPECT_EQ(table->item(0, 4)->text(), QStringLiteral("VHF 140-170 MHz, UHF 410-460 MHz \u2192 KA"));
      EXPECT_EQ(table->item(1, 4)->text(), "none");
      table->selectRow(1);
      ASSERT_TRUE(dialog->loadButton()->isEnabled());
      dialog->loadButton()->click();
    });
    actions[0]->trigger();
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), rig.window.mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(&rig.window, &event);

  EXPECT_EQ(Fields(rig.window), (QStringList{"140", "170", "410", "460"}));
  EXPECT_EQ(rig.window.modelList()->currentText(), "KA");
  rig.window.writeButton()->click();
  EXPECT_EQ(rig.messenger.Texts().last(), Acknowledged(QStringLiteral("KA \u2192 VHF 140-170 MHz, UHF 410-460 MHz")));
  const BandBlock now = BandBlockIn(rig.radio->Memory());
  EXPECT_TRUE(std::equal(kOddRadio.begin(), kOddRadio.begin() + kLimitBytes, now.begin()));
}

TEST(WindowSafetyNet, VerificationCatchesARadioThatKeepsNothing) {
  sim::SimConfig config = RadioWith(kOddRadio);
  config.forgetWrites = true;
  Rig rig(config);
  ASSERT_TRUE(rig.settings.Write(QStringLiteral("VerifyAfterWrite=true\n[Ports]\nCOM1=") +
                                 QString::fromStdString(rig.radio->DevicePath()) + QStringLiteral("\n")));
  ChooseEdition(rig.window, 1);
  rig.window.writeButton()->click();
  ASSERT_EQ(rig.messenger.messages.size(), 1u);
  const auto& message = rig.messenger.messages[0];
  EXPECT_EQ(message.kind, RecordingMessenger::Kind::Critical);
  EXPECT_EQ(message.parent, &rig.window);
  EXPECT_TRUE(message.text.contains("0xF81")) << message.text.toStdString();
  const auto kept = Kept(rig).read().entries;
  ASSERT_FALSE(kept.empty());
  const auto write =
      std::find_if(kept.begin(), kept.end(), [](const HistoryEntry& e) { return e.kind == EntryKind::Write; });
  ASSERT_NE(write, kept.end());
  EXPECT_EQ(write->result, WriteRecord::Unverified);
}

TEST(WindowSafetyNet, ABackupReadKeepsTheReplacedBlock) {
  Rig rig(RadioWith(kOddRadio));
  ASSERT_TRUE(Settle(rig, QStringLiteral("BackupBeforeWrite=true\nVerifyAfterWrite=false\n")));
  ChooseEdition(rig.window, 2);
  rig.window.writeButton()->click();
  EXPECT_EQ(rig.messenger.Texts(),
            QStringList{Acknowledged(QStringLiteral("VHF 140-170 MHz, UHF 410-460 MHz \u2192 KC"))});
  const auto kept = Kept(rig).read().entries;
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].block, kOddRadio);
  EXPECT_EQ(kept[1].before, kOddRadio);
  EXPECT_EQ(kept[1].sent, (Bytes{0x14, 0x14, 0x46, 0x43, 0x44, 0x00, 'E'}));
}

// A read changes nothing: it goes on, and the history's problem is said beside its result. A
// write goes out only when its record can be kept, as on the command line: nothing is sent.
TEST(WindowSafetyNet, AHistoryThatCannotBeKeptIsSaidOnEveryReadAndStopsEveryWrite) {
  Rig rig(RadioWith(kOddRadio));
  QFile blocker(rig.settings.StateDirectory());  // a file where the state directory belongs
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  const QString warning = QStringLiteral(
                              "The history cannot be kept: %1 cannot be created. Reads go on without it; no write is "
                              "sent until it can be kept.")
                              .arg(rig.settings.StateDirectory());
  const QString refusal = QStringLiteral("The history cannot be kept: %1 cannot be created; nothing was sent.")
                              .arg(rig.settings.StateDirectory());

  rig.window.readButton()->click();
  ASSERT_FALSE(rig.radio->Received().empty()) << "the read went out";
  rig.radio->ClearReceived();
  ChooseEdition(rig.window, 2);
  rig.window.writeButton()->click();
  // Nor when the block is read first: not even that read goes out.
  ASSERT_TRUE(rig.settings.Write(QStringLiteral("BackupBeforeWrite=true\n[Ports]\nCOM1=") +
                                 QString::fromStdString(rig.radio->DevicePath()) + QStringLiteral("\n")));
  rig.window.writeButton()->click();

  ASSERT_EQ(rig.messenger.Texts(), (QStringList{warning, "Read OK", refusal, refusal}));
  EXPECT_EQ(rig.messenger.messages[0].kind, RecordingMessenger::Kind::Warn);
  EXPECT_EQ(rig.messenger.messages[2].kind, RecordingMessenger::Kind::Critical);
  EXPECT_EQ(rig.messenger.messages[3].kind, RecordingMessenger::Kind::Critical);
  EXPECT_TRUE(rig.radio->Received().empty()) << "a packet reached the radio";
  EXPECT_EQ(BandBlockIn(rig.radio->Memory()), kOddRadio);
}

// A state folder whose name holds an escape sequence and a line break: the window's warning
// shows them as escapes, so that the path can neither colour nor break the message.
TEST(WindowSafetyNet, AHistoryPathWithControlCharactersIsShownEscaped) {
  test_support::PrivateSettings settings;
  sim::PtyRadio radio(RadioWith(kOddRadio));
  ASSERT_TRUE(settings.PointCom1At(radio.DevicePath()));
  QTemporaryDir dir;
  const QString stateHome = dir.path() + QStringLiteral("/state\x1b[31m\nhome");
  ASSERT_TRUE(QDir().mkpath(stateHome));
  QFile blocker(stateHome + QStringLiteral("/PemaroSetBand"));  // a file where the state folder belongs
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  const QByteArray saved = qgetenv("XDG_STATE_HOME");  // the one PrivateSettings set
  qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome));
  const auto restore = qScopeGuard([&] { qputenv("XDG_STATE_HOME", saved); });
  RecordingMessenger messenger;
  AppGateway launcher{messenger};
  MainWindow window{messenger, launcher};

  window.readButton()->click();
  ASSERT_EQ(messenger.Texts(),
            (QStringList{QStringLiteral("The history cannot be kept: %1/state\\x1b[31m\\nhome/PemaroSetBand cannot be "
                                        "created. Reads go on without it; no write is sent until it can be kept.")
                             .arg(dir.path()),
                         "Read OK"}));
}

TEST(WindowSafetyNet, ThePortOfTheLastGoodTransferIsTheNextStartsPort) {
  Rig rig(RadioWith(kOddRadio));
  const QString device = QString::fromStdString(rig.radio->DevicePath());
  ASSERT_TRUE(rig.settings.Write(QStringLiteral("[Ports]\nCOM5=") + device + QStringLiteral("\n")));
  EXPECT_EQ(rig.window.port(), 1);
  WhenShown<PortDialog>([](PortDialog* dialog) {
    dialog->portList()->setCurrentIndex(dialog->portList()->findData(5));
    dialog->okButton()->click();
  });
  rig.window.portButton()->click();
  ASSERT_EQ(rig.window.port(), 5);
  rig.window.readButton()->click();
  ASSERT_EQ(rig.messenger.Texts(), QStringList{"Read OK"});

  {
    AppGateway launcher(rig.messenger);
    MainWindow restarted(rig.messenger, launcher);
    EXPECT_EQ(restarted.port(), 5);
  }
  // The adapter is gone: the start-up port is COM1 again.
  ASSERT_TRUE(rig.settings.Write(QStringLiteral("[Ports]\nCOM5=/dev/pemaro-no-such-device\n")));
  AppGateway launcher(rig.messenger);
  MainWindow restarted(rig.messenger, launcher);
  EXPECT_EQ(restarted.port(), 1);
}

// Right button, History…, row `row` (newest first), Load.
void LoadFromHistory(Rig& rig, int row) {
  WhenShown<QMenu>([row](QMenu* menu) {
    WhenShown<HistoryDialog>([row](HistoryDialog* dialog) {
      dialog->table()->selectRow(row);
      ASSERT_TRUE(dialog->loadButton()->isEnabled());
      dialog->loadButton()->click();
    });
    menu->actions()[0]->trigger();
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), rig.window.mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(&rig.window, &event);
}

// A held file that is no write entry (planted by someone who can write in the folder): a read
// leaves it where it is, and the History dialog says so, once in the program's life.
TEST(WindowSafetyNet, AHeldFileNotTakenIsSaidOnceInTheHistory) {
  Rig rig(RadioWith(kOddRadio));
  const QString held = rig.settings.StateDirectory() + QStringLiteral("/held");
  const QString planted = held + QStringLiteral("/write-0-planted.json");
  const QByteArray text =
      "{\"adapter\":\"\",\"block\":\"15160043440058000000000000000000\",\"device\":\"/dev/ttyUSB0\",\"id\":1,"
      "\"kind\":\"read\",\"port\":\"COM1\",\"time\":\"2026-01-01T00:00:00.000Z\"}\n";
  ASSERT_TRUE(QDir().mkpath(held));
  {
    QFile file(planted);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
  }
  rig.window.readButton()->click();
  ASSERT_EQ(rig.messenger.Texts(), QStringList{"Read OK"});

  QStringList shown;
  for (int time = 0; time < 2; ++time) {
    WhenShown<QMenu>([&shown](QMenu* menu) {
      WhenShown<HistoryDialog>([&shown](HistoryDialog* dialog) {
        shown << (dialog->warningLabel()->isVisible() ? dialog->warningLabel()->text() : QString());
        EXPECT_EQ(dialog->table()->rowCount(), 1) << "the read alone";
        dialog->reject();
      });
      menu->actions()[0]->trigger();
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), rig.window.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&rig.window, &event);
  }
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(shown[0].count(planted), 1) << shown[0].toStdString();
  EXPECT_TRUE(shown[0].contains("no write entry")) << shown[0].toStdString();
  EXPECT_FALSE(shown[1].contains(planted)) << shown[1].toStdString();
  const auto kept = Kept(rig).read().entries;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].block, kOddRadio);
  QFile file(planted);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), text);
}

// Read (KB), Write KC, load the KB read, Write: the last write's before is the KC the radio held
// then, known from the write before it, not the block read first.
TEST(WindowSafetyNet, BeforeIsWhatTheRadioLastHeld) {
  const BandBlock kb = sim::BandBlockFor(kEditions[1]);
  Rig rig(RadioWith(kb));
  ASSERT_TRUE(Settle(rig, kWithoutBackupOrReadBack));  // the block the window last knew is all it has
  rig.window.readButton()->click();
  ChooseEdition(rig.window, 2);
  rig.window.writeButton()->click();
  ASSERT_EQ(rig.messenger.Texts(), (QStringList{"Read OK", Acknowledged(QStringLiteral("KB \u2192 KC"))}));
  const BandBlock kcOnTheRadio = BandBlockIn(rig.radio->Memory());

  LoadFromHistory(rig, 1);  // the read
  ASSERT_EQ(rig.window.modelList()->currentText(), "KB");
  rig.window.writeButton()->click();
  ASSERT_EQ(rig.messenger.Texts().last(), Acknowledged(QStringLiteral("KC \u2192 KB")));

  const auto kept = Kept(rig).read().entries;
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].before, kb);
  EXPECT_EQ(kept[1].beforeSource, BeforeSource::LastKnown);
  EXPECT_EQ(kept[1].beforeId, kept[0].id);
  EXPECT_EQ(kept[2].before, kcOnTheRadio) << "the block the radio held when the second write began";
  EXPECT_EQ(kept[2].beforeSource, BeforeSource::LastKnown);
  EXPECT_EQ(kept[2].beforeId, kept[1].id);
  EXPECT_EQ(kept[2].edition, "KB");
}

struct CliRun {
  int status = -1;
  QString err;
};

// The command line, as another program on the same machine: the same settings and history.
CliRun Cli(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral(PEMARO_CLI), arguments);
  EXPECT_TRUE(process.waitForFinished(40000)) << arguments.join(' ').toStdString();
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardError())};
}

// Read KB in the window, KC written from the command line, KA from the window: the window's
// write does not name the KB it read as the block it replaced, and restoring its entry, where it
// names one, puts back the KC the radio held.
TEST(WindowSafetyNet, AWriteFromAnotherProgramIsNotOverlookedInBefore) {
  const BandBlock kb = sim::BandBlockFor(kEditions[1]);
  for (const bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "BackupBeforeWrite=true" : "no backup");
    Rig rig(RadioWith(kb));
    ASSERT_TRUE(Settle(rig, QStringLiteral("BackupBeforeWrite=%1\nVerifyAfterWrite=false\n")
                                .arg(backup ? QStringLiteral("true") : QStringLiteral("false"))));
    rig.window.readButton()->click();
    ASSERT_EQ(rig.messenger.Texts(), QStringList{"Read OK"});
    const CliRun kc = Cli({"write", "--edition", "KC", "--port", "COM1"});
    ASSERT_EQ(kc.status, 0) << kc.err.toStdString();
    const BandBlock kcOnTheRadio = BandBlockIn(rig.radio->Memory());
    ASSERT_NE(kcOnTheRadio, kb);

    ChooseEdition(rig.window, 0);
    rig.window.writeButton()->click();
    ASSERT_EQ(rig.messenger.Texts().last(),
              Acknowledged(backup ? QStringLiteral("KC \u2192 KA") : QStringLiteral("unknown \u2192 KA")));
    const BandBlock kaOnTheRadio = BandBlockIn(rig.radio->Memory());
    ASSERT_NE(kaOnTheRadio, kcOnTheRadio);

    const auto kept = Kept(rig).read().entries;
    ASSERT_FALSE(kept.empty());
    const HistoryEntry& write = kept.back();
    ASSERT_EQ(write.kind, EntryKind::Write);
    EXPECT_NE(write.before, std::optional<BandBlock>(kb)) << "the window's own read, from before the other write";
    if (backup) {
      EXPECT_EQ(write.before, kcOnTheRadio);
      EXPECT_EQ(write.beforeSource, BeforeSource::Backup);
    } else {
      EXPECT_EQ(write.before, std::nullopt);
      EXPECT_EQ(write.beforeSource, BeforeSource::Unknown);
      EXPECT_EQ(write.beforeId, 0);
      EXPECT_EQ(write.edition, "KA");
    }

    const CliRun restore = Cli({"restore", QString::number(write.id), "--port", "COM1"});
    if (write.before) {
      EXPECT_EQ(restore.status, 0) << restore.err.toStdString();
      EXPECT_EQ(BandBlockIn(rig.radio->Memory()), kcOnTheRadio);
    } else {
      EXPECT_NE(restore.status, 0) << "nothing known to put back";
      EXPECT_EQ(BandBlockIn(rig.radio->Memory()), kaOnTheRadio);
    }
  }
}

// The window's defaults, as a new user meets them: Write straight after start reads the radio's
// block first and the write back after it, so the command line's restore puts back exactly what
// the radio held.
TEST(WindowSafetyNet, AWriteStraightAfterStartIsKeptAndUndoneExactly) {
  Rig rig(RadioWith(kOddRadio));
  const RadioImage before = rig.radio->Memory();
  rig.window.writeButton()->click();  // KA, as shown at start
  ASSERT_EQ(rig.messenger.Texts(), QStringList{"Write OK"});
  ASSERT_NE(BandBlockIn(rig.radio->Memory()), kOddRadio);

  const auto kept = Kept(rig).read().entries;
  ASSERT_EQ(kept.size(), 3u) << "the read before, the write, the read-back";
  EXPECT_EQ(kept[0].kind, EntryKind::Read);
  EXPECT_EQ(kept[0].block, kOddRadio);
  const HistoryEntry& write = kept[1];
  ASSERT_EQ(write.kind, EntryKind::Write);
  EXPECT_EQ(write.before, kOddRadio);
  EXPECT_EQ(write.beforeSource, BeforeSource::Backup);
  EXPECT_EQ(write.result, WriteRecord::Ok) << "read back: the radio holds it";
  EXPECT_EQ(kept[2].block, BandBlockIn(rig.radio->Memory()));

  const CliRun restore = Cli({"restore", QString::number(write.id), "--port", "COM1"});
  EXPECT_EQ(restore.status, 0) << restore.err.toStdString();
  EXPECT_EQ(rig.radio->Memory(), before);
}

// A radio that acknowledges every write and keeps none: "Write OK" would be a lie. By default
// the read-back finds the block unchanged; without it the window says the write is only
// acknowledged, in the command line's words.
TEST(WindowSafetyNet, ARadioThatAcknowledgesAndKeepsNothingNeverGetsWriteOk) {
  struct Row {
    const char* settings;
    RecordingMessenger::Kind kind;
    QString text;
    WriteRecord result;
  };
  const Row rows[] = {
      {"", RecordingMessenger::Kind::Critical,
       QStringLiteral("The write did not take: read back, 0xF81, 0xF82, 0xF83, 0xF84, 0xF86 differ from what "
                      "was asked for."),
       WriteRecord::Unverified},
      {"VerifyAfterWrite=false\n", RecordingMessenger::Kind::Warn,
       QStringLiteral("Write sent: VHF 140-170 MHz, UHF 410-460 MHz \u2192 KB, acknowledged, not read back. Read the "
                      "radio to be sure it holds the block."),
       WriteRecord::Acknowledged},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.settings);
    sim::SimConfig config = RadioWith(kOddRadio);
    config.forgetWrites = true;
    Rig rig(config);
    ASSERT_TRUE(rig.settings.Write(QString::fromLatin1(row.settings) + QStringLiteral("[Ports]\nCOM1=") +
                                   QString::fromStdString(rig.radio->DevicePath()) + QStringLiteral("\n")));
    ChooseEdition(rig.window, 1);
    rig.window.writeButton()->click();
    ASSERT_EQ(rig.messenger.messages.size(), 1u) << rig.messenger.Texts().join('\n').toStdString();
    EXPECT_EQ(rig.messenger.messages[0].kind, row.kind);
    EXPECT_EQ(rig.messenger.messages[0].text, row.text);
    EXPECT_EQ(rig.messenger.messages[0].parent, &rig.window);
    EXPECT_EQ(BandBlockIn(rig.radio->Memory()), kOddRadio);
    const auto kept = Kept(rig).read().entries;
    const auto write =
        std::find_if(kept.begin(), kept.end(), [](const HistoryEntry& e) { return e.kind == EntryKind::Write; });
    ASSERT_NE(write, kept.end());
    EXPECT_EQ(write->result, row.result);
    EXPECT_EQ(write->before, kOddRadio);
  }
}

// A block read on one port is loaded while another port is in use only when the technician says so.
TEST(WindowSafetyNet, LoadingAnotherPortsBlockAsksFirst) {
  Rig rig(RadioWith(kOddRadio));
  const QString device = QString::fromStdString(rig.radio->DevicePath());
  rig.window.readButton()->click();  // on COM1
  ChooseEdition(rig.window, 1);
  ASSERT_TRUE(rig.settings.Write(QStringLiteral("[Ports]\nCOM1=") + device + QStringLiteral("\nCOM5=") + device +
                                 QStringLiteral("\n")));
  WhenShown<PortDialog>([](PortDialog* dialog) {
    dialog->portList()->setCurrentIndex(dialog->portList()->findData(5));
    dialog->okButton()->click();
  });
  rig.window.portButton()->click();
  ASSERT_EQ(rig.window.port(), 5);

  rig.messenger.confirmAnswers = {false};
  LoadFromHistory(rig, 0);
  ASSERT_EQ(rig.messenger.messages.back().kind, RecordingMessenger::Kind::Confirm);
  EXPECT_TRUE(rig.messenger.messages.back().text.contains("COM1")) << rig.messenger.messages.back().text.toStdString();
  EXPECT_EQ(rig.window.modelList()->currentText(), "KB") << "No leaves the window as it was";

  rig.messenger.confirmAnswers = {true};
  LoadFromHistory(rig, 0);
  EXPECT_EQ(Fields(rig.window), (QStringList{"140", "170", "410", "460"}));
}

// A band block with the radio's own bytes after the mark, which no write touches.
BandBlock RadioBlock(std::initializer_list<std::uint8_t> head) {
  BandBlock block{0, 0, 0, 0, 0, 0, 0, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39};
  std::copy(head.begin(), head.end(), block.begin());
  return block;
}

// Read, Write KC, load the read, Write: the radio holds again exactly the block first read, its
// mark byte included, whatever the edition list made of that block.
TEST(WindowSafetyNet, LoadThenWritePutsBackExactlyTheBlockRead) {
  const BandBlock starts[] = {
      RadioBlock({0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 0xAA}),  // KB's limits, a mark of no edition
      RadioBlock({0x13, 0x17, 0x64, 0x40, 0x47, 0x00, 'T'}),   // KA's limits, KB's mark
      RadioBlock({0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 0x00}),  // KB's limits, no mark
  };
  for (const BandBlock& start : starts) {
    SCOPED_TRACE(QByteArray(reinterpret_cast<const char*>(start.data()), kBandBlockLength).toHex().toStdString());
    Rig rig(RadioWith(start));
    rig.window.readButton()->click();
    ChooseEdition(rig.window, 2);
    rig.window.writeButton()->click();
    ASSERT_NE(BandBlockIn(rig.radio->Memory()), start);

    LoadFromHistory(rig, 3);  // the read; newer are the read before the write, the write, its read-back
    rig.window.writeButton()->click();
    EXPECT_EQ(rig.messenger.Texts(), (QStringList{"Read OK", "Write OK", "Write OK"}));
    EXPECT_EQ(BandBlockIn(rig.radio->Memory()), start);
  }
}

// A block loaded while its own port was in use, written after the port changed: the Load-time
// question is asked before anything is sent, and only Yes sends it.
TEST(WindowSafetyNet, WritingALoadedBlockOnAnotherPortAsksFirst) {
  const BandBlock kb = sim::BandBlockFor(kEditions[1]);
  const BandBlock kc = sim::BandBlockFor(kEditions[2]);
  Rig rig(RadioWith(kb));
  sim::PtyRadio other(RadioWith(kc));
  rig.window.readButton()->click();  // on COM1
  ASSERT_TRUE(rig.settings.Write(QStringLiteral("[Ports]\nCOM1=") + QString::fromStdString(rig.radio->DevicePath()) +
                                 QStringLiteral("\nCOM5=") + QString::fromStdString(other.DevicePath()) +
                                 QStringLiteral("\n")));
  LoadFromHistory(rig, 0);
  ASSERT_EQ(rig.messenger.Texts(), QStringList{"Read OK"}) << "loaded on its own port: nothing to ask";
  WhenShown<PortDialog>([](PortDialog* dialog) {
    dialog->portList()->setCurrentIndex(dialog->portList()->findData(5));
    dialog->okButton()->click();
  });
  rig.window.portButton()->click();
  ASSERT_EQ(rig.window.port(), 5);
  const QString question = QStringLiteral(
      "This block was read on COM1, and the port in use is COM5: perhaps another radio. Load it anyway?");

  rig.messenger.confirmAnswers = {false};
  rig.window.writeButton()->click();
  ASSERT_EQ(rig.messenger.messages.size(), 2u);
  EXPECT_EQ(rig.messenger.messages[1].kind, RecordingMessenger::Kind::Confirm);
  EXPECT_EQ(rig.messenger.messages[1].text, question);
  EXPECT_EQ(BandBlockIn(other.Memory()), kc) << "No sends nothing";
  EXPECT_EQ(Kept(rig).read().entries.size(), 1u);

  rig.messenger.confirmAnswers = {true};
  rig.window.writeButton()->click();
  EXPECT_EQ(rig.messenger.Texts().mid(2), (QStringList{question, "Write OK"}));
  EXPECT_EQ(BandBlockIn(other.Memory()), kb);
  EXPECT_EQ(BandBlockIn(rig.radio->Memory()), kb);
}

// An edition picked after Load makes the block the user's own: Write is the ordinary Write,
// also when the pick leaves the limits shown as they were.
TEST(WindowSafetyNet, AnEditionPickedAfterLoadGivesTheOrdinaryWrite) {
  struct Case {
    BandBlock start;
    int picked;
    BandBlock after;
  };
  const Case cases[] = {
      // KB stamps its mark.
      {RadioBlock({0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 0x00}), 1,
       RadioBlock({0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 'T'})},
      // KA sends the limits only: the mark the KC write left stays.
      {RadioBlock({0x13, 0x17, 0x64, 0x40, 0x47, 0x00, 'T'}), 0, RadioBlock({0x13, 0x17, 0x64, 0x40, 0x47, 0x00, 'E'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picked);
    Rig rig(RadioWith(c.start));
    rig.window.readButton()->click();
    ChooseEdition(rig.window, 2);
    rig.window.writeButton()->click();
    LoadFromHistory(rig, 3);  // the read; newer are the read before the write, the write, its read-back
    ChooseEdition(rig.window, c.picked);
    rig.window.writeButton()->click();
    EXPECT_EQ(rig.messenger.Texts(), (QStringList{"Read OK", "Write OK", "Write OK"}));
    EXPECT_EQ(BandBlockIn(rig.radio->Memory()), c.after);
  }
}

// A block file written back from the window: exactly, mark byte included; the port question
// only for a file that names a port other than the one in use.
TEST(WindowSafetyNet, ALoadedBlockFileIsWrittenBackExactly) {
  const BandBlock kept = RadioBlock({0x13, 0x17, 0x64, 0x40, 0x47, 0x00, 'T'});  // KA's limits, KB's mark
  // One folder for both files: the file dialog opens where it was last, which must still be there.
  const QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (const QString& port : {QStringLiteral("COM3"), QString()}) {
    SCOPED_TRACE(port.toStdString());
    Rig rig(RadioWith(RadioBlock({0x14, 0x14, 0x46, 0x43, 0x44, 0x00, 'E'})));  // KC
    const QString path =
        folder.filePath(port.isEmpty() ? QStringLiteral("no-port.json") : port + QStringLiteral(".json"));
    ASSERT_EQ(writeBlockFile(path, BlockFile{kept, port, QString(), QDateTime()}), QString());
    WhenShown<QMenu>([path](QMenu* menu) {
      WhenShown<QFileDialog>([path](QFileDialog* dialog) {
        // Typed as the user would: selectFile leaves alone a name field that has the focus.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
          ADD_FAILURE() << "the file dialog has no name field";
          dialog->reject();
          return;
        }
        name->setText(path);
        static_cast<QDialog*>(dialog)->accept();  // Open
      });
      menu->actions()[2]->trigger();
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), rig.window.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&rig.window, &event);
    ASSERT_EQ(bandBlockOf(rig.window.image()), kept);

    rig.messenger.confirmAnswers = {true};
    rig.window.writeButton()->click();
    const QStringList asked =
        port.isEmpty() ? QStringList{}
                       : QStringList{QStringLiteral("This block was read on COM3, and the port in use is COM1: perhaps "
                                                    "another radio. Load it anyway?")};
    EXPECT_EQ(rig.messenger.Texts(), asked + QStringList{"Write OK"});
    EXPECT_EQ(BandBlockIn(rig.radio->Memory()), kept);
  }
}

// ---- Block files: the name offered, the suffix, and the folder remembered.

// Stands in for the file dialogs: notes where each would have opened and answers from a script.
struct ScriptedFileDialogs final : BlockFileDialogs {
  QStringList suggested;  // Save's folder and name
  QStringList folders;    // Load's folder
  QString answer;         // the file the user picks
  QString saveFileName(QWidget*, const QString& offered) override {
    suggested << offered;
    return answer;
  }
  QString openFileName(QWidget*, const QString& folder) override {
    folders << folder;
    return answer;
  }
};

void ChooseFromMenu(MainWindow& window, const QString& entry) {
  WhenShown<QMenu>([entry](QMenu* menu) {
    for (QAction* action : menu->actions()) {
      if (action->text() == entry) action->trigger();
    }
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), window.mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(&window, &event);
}

TEST(WindowBlockFiles, SaveOffersANameAddsJsonAndBothRememberTheFolder) {
  const BandBlock kb = RadioBlock({0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 'T'});
  Rig rig(RadioWith(kb));
  ScriptedFileDialogs dialogs;
  rig.launcher.setBlockFileDialogs(dialogs);
  const QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString bench = dir.filePath(QStringLiteral("bench blocks"));
  ASSERT_TRUE(QDir().mkpath(bench));

  rig.window.readButton()->click();
  dialogs.answer = bench + QStringLiteral("/kb");  // typed without a suffix
  ChooseFromMenu(rig.window, QStringLiteral("Save block\u2026"));
  ASSERT_EQ(dialogs.suggested.size(), 1);
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty()) documents = QDir::homePath();
  EXPECT_EQ(dialogs.suggested[0], documents + QStringLiteral("/COM1-KB-") + QDate::currentDate().toString(Qt::ISODate) +
                                      QStringLiteral(".json"));
  const BlockFileRead saved = readBlockFile(bench + QStringLiteral("/kb.json"));
  ASSERT_TRUE(saved.file) << saved.error.toStdString();
  EXPECT_EQ(saved.file->block, kb);
  EXPECT_EQ(saved.file->port, "COM1");
  EXPECT_FALSE(QFile::exists(bench + QStringLiteral("/kb"))) << "kept under the name without .json";

  // Load starts where Save kept the file.
  ChooseEdition(rig.window, 0);
  dialogs.answer = bench + QStringLiteral("/kb.json");
  ChooseFromMenu(rig.window, QStringLiteral("Load block\u2026"));
  EXPECT_EQ(dialogs.folders, QStringList{bench});
  EXPECT_EQ(bandBlockOf(rig.window.image()), kb);

  // A block nobody read: no port in the name; a suffix typed stays the only one.
  ChooseEdition(rig.window, 2);
  dialogs.answer = bench + QStringLiteral("/kc.json");
  ChooseFromMenu(rig.window, QStringLiteral("Save block\u2026"));
  ASSERT_EQ(dialogs.suggested.size(), 2);
  EXPECT_EQ(dialogs.suggested[1],
            bench + QStringLiteral("/KC-") + QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".json"));
  EXPECT_TRUE(QFile::exists(bench + QStringLiteral("/kc.json")));
  EXPECT_FALSE(QFile::exists(bench + QStringLiteral("/kc.json.json")));

  // The next start opens there too: the folder is in the state file.
  AppGateway next(rig.messenger);
  ScriptedFileDialogs nextDialogs;
  next.setBlockFileDialogs(nextDialogs);
  MainWindow nextWindow(rig.messenger, next);
  ChooseFromMenu(nextWindow, QStringLiteral("Load block\u2026"));
  EXPECT_EQ(nextDialogs.folders, QStringList{bench});
}

// ---- What someone else planted in the state folder.

using test_support::Outside;
using test_support::Plant;

// The window's start with Trace=true, as the program runs it: the trace opened, then the
// settings' problems said over the window. A FIFO as trace.log must not hold the start up: should
// the open wait for a reader, the watchdog becomes one after a bound, and the test fails.
TEST(WindowStateFolder, ATraceLogThatIsNoFileOfOursIsSaidAtStartWithoutAHang) {
  for (const Plant plant : {Plant::Fifo, Plant::LinkToFile, Plant::LinkToMissing}) {
    SCOPED_TRACE(test_support::PlantName(plant));
    Rig rig(RadioWith(kOddRadio));
    ASSERT_TRUE(rig.settings.Write(
        QStringLiteral("Trace=true\n[Ports]\nCOM1=%1\n").arg(QString::fromStdString(rig.radio->DevicePath()))));
    const QString trace = rig.settings.StateDirectory() + QStringLiteral("/trace.log");
    Outside outside;
    ASSERT_TRUE(test_support::PlantAt(trace, plant, outside));

    std::promise<void> started;
    bool rescued = false;
    std::thread watchdog([&, done = started.get_future()] {
      if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return;
      rescued = true;
      const int reader = ::open(QFile::encodeName(trace).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      done.wait();
      if (reader >= 0) ::close(reader);
    });
    rig.launcher.startTrace();
    started.set_value();
    watchdog.join();
    EXPECT_FALSE(rescued) << "the start waited for a reader of the FIFO";

    rig.launcher.showSettingsProblems(&rig.window);
    ASSERT_EQ(rig.messenger.messages.size(), 1u) << rig.messenger.Texts().join('\n').toStdString();
    EXPECT_EQ(rig.messenger.messages[0].kind, RecordingMessenger::Kind::Warn);
    EXPECT_TRUE(rig.messenger.Texts()[0].contains(trace)) << rig.messenger.Texts()[0].toStdString();
    rig.window.readButton()->click();  // traced, were the trace kept
    EXPECT_EQ(rig.messenger.Texts().last(), "Read OK");
    EXPECT_TRUE(outside.Untouched()) << "traced through the link";
  }
}

// history.jsonl and state.ini as links: a read warns of the history on the path it has for a
// history that cannot be kept, remembers no port through the link, and the History menu names a
// held write whose marker is a link; nothing outside is written or made.
TEST(WindowStateFolder, LinksInTheStateFolderAreNotFollowed) {
  for (const Plant plant : {Plant::LinkToFile, Plant::LinkToMissing}) {
    SCOPED_TRACE(test_support::PlantName(plant));
    Rig rig(RadioWith(kOddRadio));
    const QString folder = rig.settings.StateDirectory();
    const QString history = folder + QStringLiteral("/history.jsonl");
    Outside outside;
    ASSERT_TRUE(test_support::PlantAt(history, plant, outside));
    ASSERT_TRUE(test_support::PlantAt(folder + QStringLiteral("/state.ini"), plant, outside));

    rig.window.readButton()->click();
    ASSERT_EQ(rig.messenger.Texts().size(), 2) << rig.messenger.Texts().join('\n').toStdString();
    EXPECT_TRUE(rig.messenger.Texts()[0].contains(history)) << rig.messenger.Texts()[0].toStdString();
    EXPECT_EQ(rig.messenger.Texts()[1], "Read OK");
    EXPECT_TRUE(outside.Untouched());

    // A gone program's held write, its marker a link.
    ASSERT_TRUE(QFile::remove(history));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/held")));
    QFile held(folder + QStringLiteral("/held/write-1-x.json"));
    ASSERT_TRUE(held.open(QIODevice::WriteOnly));
    held.write(R"({"before":null,"device":"/dev/ttyUSB0","edition":"KC","id":1,"kind":"write","port":"COM1",)"
               R"("result":"unverified","sent":"14144643440045","time":"2026-01-01T00:00:00.000Z"})"
               "\n");
    held.close();
    const QString marker = held.fileName() + QStringLiteral(".at");
    ASSERT_TRUE(test_support::PlantAt(marker, plant, outside));
    WhenShown<HistoryDialog>([](HistoryDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(rig.launcher.chooseFromHistory(&rig.window, 1), std::nullopt);
    ASSERT_EQ(rig.messenger.Texts().size(), 3) << rig.messenger.Texts().join('\n').toStdString();
    EXPECT_TRUE(rig.messenger.Texts()[2].contains(marker)) << rig.messenger.Texts()[2].toStdString();
    EXPECT_TRUE(outside.Untouched());
  }
}

}  // namespace
}  // namespace pemaro
