// The window's menu bar and status line, through the real window, gateway and dialogs against
// simulated radios: the status line names the port in use and its device, and says where the
// values shown came from as they change; the menu reaches its commands by keyboard alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "block_file.h"
#include "history.h"
#include "history_dialog.h"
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

QString Status(const MainWindow& window) { return window.statusLine()->accessibleName(); }

void ShowActive(MainWindow& window) {
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Alt+F, then the item's access key, as a technician would type them.
void ChooseFromFileMenu(MainWindow& window, Qt::Key item) {
  // The offscreen platform leaves no window active once a transfer's dialog has closed.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }))
      << "Alt+F opened no menu";
  QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  EXPECT_EQ(menu->title(), "&File");
  QTest::keyClick(menu, item);
}

// Types the path into a file dialog's name field and accepts it.
void AnswerFileDialog(const QString& path, bool* shown) {
  WhenShown<QFileDialog>([path, shown](QFileDialog* dialog) {
    *shown = true;
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) {
      ADD_FAILURE() << "the file dialog has no name field";
      dialog->reject();
      return;
    }
    name->setText(path);
    static_cast<QDialog*>(dialog)->accept();
  });
}

TEST(WindowStatusLine, NamesThePortAndWhereTheValuesShownCameFrom) {
  Rig rig(RadioWith(kOddRadio));
  sim::PtyRadio second(RadioWith(kOddRadio));
  const QString first = QString::fromStdString(rig.radio->DevicePath());
  const QString other = QString::fromStdString(second.DevicePath());
  ASSERT_TRUE(rig.settings.Write(QStringLiteral("[Ports]\nCOM1=%1\nCOM2=%2\n").arg(first, other)));
  ShowActive(rig.window);
  EXPECT_EQ(rig.window.statusLine()->objectName(), "statusLine");
  // A pseudo-terminal has no adapter the system lists: that part is left out, not guessed.
  const QString com1 = QStringLiteral("COM1 \u00b7 ") + first;
  ASSERT_TRUE(QTest::qWaitFor([&] { return Status(rig.window).startsWith(com1 + QStringLiteral(". ")); }))
      << Status(rig.window).toStdString();
  EXPECT_EQ(Status(rig.window), com1 + QStringLiteral(". start-up defaults, not read from a radio."));

  rig.window.readButton()->click();
  ASSERT_EQ(rig.messenger.Texts(), QStringList{"Read OK"});
  const QString read = Status(rig.window);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^COM1 \u00b7 .*\\. read from the radio at \\d\\d:\\d\\d:\\d\\d\\.$"))
                  .match(read)
                  .hasMatch())
      << read.toStdString();
  // What the screen shows is the same facts, a line each.
  EXPECT_EQ(rig.window.statusLine()->text(), read.chopped(1).replace(QStringLiteral(". "), QStringLiteral("\n")));

  rig.window.modelList()->setCurrentIndex(1);
  emit rig.window.modelList()->activated(1);
  EXPECT_EQ(Status(rig.window), com1 + QStringLiteral(". edition KB chosen, not yet written."));

  // File, History…, the read, Load: the entry the history kept for it, by its id and day.
  const std::vector<HistoryEntry> kept =
      History(rig.settings.StateDirectory() + QStringLiteral("/history.jsonl")).read().entries;
  ASSERT_EQ(kept.size(), 1u);
  bool listed = false;
  WhenShown<HistoryDialog>([&listed](HistoryDialog* dialog) {
    listed = true;
    dialog->table()->selectRow(0);
    dialog->loadButton()->click();
  });
  ChooseFromFileMenu(rig.window, Qt::Key_H);
  ASSERT_TRUE(QTest::qWaitFor([&] { return listed; })) << "History… did not open the history";
  ASSERT_TRUE(QTest::qWaitFor([&] { return Status(rig.window).contains(QStringLiteral("history entry")); }));
  const QString entry = QStringLiteral("history entry %1, kept %2 on COM1")
                            .arg(kept[0].id)
                            .arg(kept[0].time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")));
  EXPECT_EQ(Status(rig.window), com1 + QStringLiteral(". ") + entry + QLatin1Char('.'));

  // Port, COM2, OK: the port line follows; what is shown has not changed, nor where it came from.
  WhenShown<PortDialog>([](PortDialog* dialog) {
    const int row =
        dialog->portList()->findText(QStringLiteral("^COM2\\b.*"), Qt::MatchRegularExpression | Qt::MatchCaseSensitive);
    if (row < 0) {
      ADD_FAILURE() << "COM2 is not listed";
      dialog->reject();
      return;
    }
    dialog->portList()->setCurrentIndex(row);
    dialog->okButton()->click();
  });
  rig.window.portButton()->click();
  ASSERT_EQ(rig.window.port(), 2);
  EXPECT_EQ(Status(rig.window),
            QStringLiteral("COM2 \u00b7 ") + other + QStringLiteral(". ") + entry + QLatin1Char('.'));
}

// A write that the radio acknowledges and does not keep is never shown as written: the status
// line says what the read-back found. Read back as asked, it says so.
TEST(WindowStatusLine, SaysWhatAWriteLeftInTheRadio) {
  for (const bool forgets : {false, true}) {
    SCOPED_TRACE(forgets ? "a radio that keeps nothing" : "a radio that keeps the write");
    sim::SimConfig config = RadioWith(kOddRadio);
    config.forgetWrites = forgets;
    Rig rig(config);
    ASSERT_TRUE(rig.settings.Write(QStringLiteral("VerifyAfterWrite=true\n[Ports]\nCOM1=") +
                                   QString::fromStdString(rig.radio->DevicePath()) + QStringLiteral("\n")));
    rig.window.modelList()->setCurrentIndex(1);
    emit rig.window.modelList()->activated(1);
    rig.window.writeButton()->click();
    const QRegularExpression written(QStringLiteral("\\. written at \\d\\d:\\d\\d:\\d\\d, (.*)\\.$"));
    const QRegularExpressionMatch match = written.match(Status(rig.window));
    ASSERT_TRUE(match.hasMatch()) << Status(rig.window).toStdString();
    EXPECT_EQ(match.captured(1), forgets ? QStringLiteral("not taken: the radio holds VHF 140-170 MHz, UHF 410-460 MHz")
                                         : QStringLiteral("read back: the radio holds it"));
  }
}

// Save block… and Load block… by keyboard, through the real file dialogs: the block saved is the
// block read, and once loaded the status line names its file and port.
TEST(WindowMenuBar, SavesAndLoadsABlockByKeyboard) {
  Rig rig(RadioWith(kOddRadio));
  ShowActive(rig.window);
  rig.window.readButton()->click();
  ASSERT_EQ(rig.messenger.Texts(), QStringList{"Read OK"});
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath(QStringLiteral("odd.json"));

  bool saveShown = false;
  AnswerFileDialog(path, &saveShown);
  ChooseFromFileMenu(rig.window, Qt::Key_S);
  ASSERT_TRUE(QTest::qWaitFor([&] { return saveShown && QFileInfo::exists(path); })) << "Save block… saved nothing";
  const BlockFileRead saved = readBlockFile(path);
  ASSERT_TRUE(saved.file) << saved.error.toStdString();
  EXPECT_EQ(saved.file->block, kOddRadio);
  EXPECT_EQ(saved.file->port, "COM1");

  rig.window.modelList()->setCurrentIndex(2);
  emit rig.window.modelList()->activated(2);
  bool loadShown = false;
  AnswerFileDialog(path, &loadShown);
  ChooseFromFileMenu(rig.window, Qt::Key_L);
  ASSERT_TRUE(QTest::qWaitFor([&] { return loadShown && bandBlockOf(rig.window.image()) == kOddRadio; }))
      << "Load block… loaded nothing";
  EXPECT_TRUE(Status(rig.window).endsWith(QStringLiteral(". block file odd.json, read on COM1.")))
      << Status(rig.window).toStdString();
}

// Help → Manual says plainly where the manual should be when it is not installed beside the
// program (a build tree has none).
TEST(WindowMenuBar, ManualNotInstalledIsSaid) {
  Rig rig;
  ShowActive(rig.window);
  QTest::keyClick(&rig.window, Qt::Key_H, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
  QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  EXPECT_EQ(menu->title(), "&Help");
  QTest::keyClick(menu, Qt::Key_M);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.messenger.messages.empty(); }));
  ASSERT_EQ(rig.messenger.messages.size(), 1u);
  EXPECT_EQ(rig.messenger.messages[0].kind, RecordingMessenger::Kind::Critical);
  EXPECT_TRUE(rig.messenger.messages[0].text.startsWith(QStringLiteral("The manual is not installed here: ")));
  EXPECT_TRUE(rig.messenger.messages[0].text.contains(QStringLiteral("share/doc/pemarosetband/manual.md")));
}

}  // namespace
}  // namespace pemaro
