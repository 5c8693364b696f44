// The main window with a fake launcher: what the window shows, what it asks the launcher to
// transfer, and what it makes of the results it gets back.
#include "main_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "radio_image.h"
#include "recording_messenger.h"
#include "window_gateway.h"

namespace pemaro {
namespace {

using test_support::RecordingMessenger;
using Kind = RecordingMessenger::Kind;

// Records every transfer, port choice, history and about request and answers them from a script.
class FakeLauncher final : public WindowGateway {
 public:
  struct Transfer {
    QWidget* parent;
    TransferRequest request;
    int port;
    QString portShown;  // the status line's port, as the transfer starts
  };
  struct PortChoice {
    QWidget* parent;
    int current;
  };

  int portAtStartup = 1;
  std::vector<Transfer> transfers;
  std::vector<PortChoice> portChoices;
  // One per transfer, in order; a transfer past the end of the script could not start.
  std::deque<std::optional<JobResult>> results;
  std::optional<int> chosenPort;             // what the port choice returns; the current port when unset
  std::optional<LoadedBlock> historyChoice;  // what the history gives: a loaded block, or nothing
  std::vector<QWidget*> historyParents;
  std::vector<QWidget*> aboutParents;

  int startupPort() override { return portAtStartup; }
  std::optional<JobResult> runTransfer(QWidget* parent, const TransferRequest& request, int port) override {
    const auto* window = qobject_cast<MainWindow*>(parent);
    transfers.push_back(
        {parent, request, port, window ? window->statusLine()->accessibleName().section('.', 0, 0) : QString()});
    if (results.empty()) return std::nullopt;
    std::optional<JobResult> result = results.front();
    results.pop_front();
    return result;
  }
  int choosePort(QWidget* parent, int currentPort) override {
    portChoices.push_back({parent, currentPort});
    return chosenPort.value_or(currentPort);
  }
  std::optional<LoadedBlock> chooseFromHistory(QWidget* parent, int) override {
    historyParents.push_back(parent);
    return historyChoice;
  }
  void showAbout(QWidget* parent) override { aboutParents.push_back(parent); }
  void showManual(QWidget* parent) override { manualParents.push_back(parent); }
  PortIdentity identifyPort(int port) override {
    identified.push_back(port);
    return identities.count(port) != 0 ? identities.at(port) : PortIdentity{};
  }
  std::vector<QWidget*> manualParents;
  std::vector<int> identified;
  std::map<int, PortIdentity> identities;  // what identifyPort answers; nothing known for any other port
  void saveBlock(QWidget*, const BlockFile& file) override { saved.push_back(file); }
  std::optional<LoadedBlock> loadBlock(QWidget* parent) override {
    loadParents.push_back(parent);
    return fileChoice;
  }
  std::vector<BlockFile> saved;
  std::optional<LoadedBlock> fileChoice;  // what Load block gives: a file's block, or nothing
  std::vector<QWidget*> loadParents;
};

// Packs whole-MHz limits as the radio stores them, independently of the program's encoder:
// hundreds and tens in one byte per limit, the units of both in a third.
void PackBand(BandBlock& block, int band, int low, int high) {
  const auto at = static_cast<std::size_t>(3 * band);
  block[at] = static_cast<std::uint8_t>((low / 100) << 4 | (low / 10 % 10));
  block[at + 1] = static_cast<std::uint8_t>((high / 100) << 4 | (high / 10 % 10));
  block[at + 2] = static_cast<std::uint8_t>((low % 10) << 4 | (high % 10));
}

// A band block with these limits, edition mark 0x5A and bytes of its own after the mark, so
// that a write that loses or rewrites any of them shows.
BandBlock BlockOf(int vhfLow, int vhfHigh, int uhfLow, int uhfHigh) {
  BandBlock block{};
  PackBand(block, 0, vhfLow, vhfHigh);
  PackBand(block, 1, uhfLow, uhfHigh);
  block[6] = 0x5A;
  for (std::size_t i = 7; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0x30 + i);
  return block;
}

JobResult ResultOf(Outcome outcome, const BandBlock& block = {}, std::string reason = {}) {
  JobResult result;
  result.outcome = outcome;
  result.transfer.outcome = outcome;
  result.transfer.block = block;
  result.transfer.reason = std::move(reason);
  return result;
}

std::vector<int> LimitBytes(const RadioImage& image) {
  return {image.begin() + kBandBlockStart, image.begin() + kBandBlockStart + 6};
}

const QStringList kKaTexts{"136", "174", "400", "470"};
const std::vector<int> kKaBytes{0x13, 0x17, 0x64, 0x40, 0x47, 0x00};
const std::vector<int> kKbBytes{0x14, 0x14, 0x48, 0x42, 0x45, 0x00};
const std::vector<int> kKcBytes{0x14, 0x14, 0x46, 0x43, 0x44, 0x00};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { window = std::make_unique<MainWindow>(messenger, launcher); }

  QStringList FieldTexts() const {
    return {window->lowerLimitField(0)->text(), window->upperLimitField(0)->text(), window->lowerLimitField(1)->text(),
            window->upperLimitField(1)->text()};
  }

  // Reads this block through the window, then forgets the read's message and request.
  void ShowAsRead(const BandBlock& block) {
    launcher.results.push_back(ResultOf(Outcome::Ok, block));
    window->readButton()->click();
    ASSERT_EQ(messenger.Texts(), QStringList{"Read OK"});
    messenger.messages.clear();
    launcher.transfers.clear();
  }

  // As a user's pick from the list: the selection moves (if it does) and the entry is activated.
  void ChooseModel(int index) {
    window->modelList()->setCurrentIndex(index);
    emit window->modelList()->activated(index);
  }

  void ShowActive() {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  RecordingMessenger messenger;
  FakeLauncher launcher;
  std::unique_ptr<MainWindow> window;
};

// ---- Start-up ----

TEST_F(MainWindowTest, StartsWithKaInTheImageAndOnScreenAndPortOne) {
  RadioImage expected{};
  std::copy(kKaBytes.begin(), kKaBytes.end(), expected.begin() + kBandBlockStart);
  EXPECT_EQ(window->image(), expected);  // the start-up limits and nothing else
  EXPECT_EQ(window->port(), 1);
  EXPECT_EQ(FieldTexts(), kKaTexts);
  EXPECT_EQ(window->modelList()->currentIndex(), 0);
  EXPECT_EQ(window->modelList()->currentText(), "KA");
  EXPECT_TRUE(messenger.messages.empty());
  EXPECT_TRUE(launcher.transfers.empty());
  EXPECT_TRUE(launcher.portChoices.empty());
}

// The launcher knows the port of the last successful transfer; the window starts on it.
TEST(MainWindowStartUp, StartsOnTheLaunchersStartupPort) {
  RecordingMessenger messenger;
  FakeLauncher launcher;
  launcher.portAtStartup = 5;
  MainWindow window(messenger, launcher);
  EXPECT_EQ(window.port(), 5);
  window.readButton()->click();
  ASSERT_EQ(launcher.transfers.size(), 1u);
  EXPECT_EQ(launcher.transfers[0].port, 5);
}

TEST_F(MainWindowTest, WindowIsAFixedPanelWithCaptionIconAndCloseBoxOnly) {
  EXPECT_EQ(window->windowTitle(), "PemaroSetBand");
  EXPECT_FALSE(window->windowIcon().isNull());
  EXPECT_EQ(window->clientArea()->size(), QSize(487, 224));
  EXPECT_EQ(window->minimumSize(), window->size());
  EXPECT_EQ(window->maximumSize(), window->size());
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::Window));
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

// The window grows only by the menu bar above the client area and the status line below it,
// each as wide as the client area, with nothing between them; shown or not.
TEST_F(MainWindowTest, WindowIsMenuBarAboveClientAreaAboveStatusLine) {
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "before it is shown");
    if (shown) ShowActive();
    const QRect menu = window->menuBar()->geometry();
    const QRect client = window->clientArea()->geometry();
    const QRect status = window->statusLine()->geometry();
    EXPECT_GT(menu.height(), 0);
    EXPECT_GT(status.height(), 0);
    EXPECT_EQ(menu, QRect(0, 0, 487, menu.height()));
    EXPECT_EQ(client, QRect(0, menu.height(), 487, 224));
    EXPECT_EQ(status, QRect(0, client.bottom() + 1, 487, status.height()));
    EXPECT_EQ(window->size(), QSize(487, menu.height() + 224 + status.height()));
    EXPECT_TRUE(window->menuBar()->isVisibleTo(window.get()));
    EXPECT_TRUE(window->statusLine()->isVisibleTo(window.get()));
  }
}

TEST_F(MainWindowTest, CentredOnTheScreenWhenFirstShown) {
  ShowActive();
  const QRect screen = window->screen()->availableGeometry();
  const QPoint offset = window->frameGeometry().center() - screen.center();
  EXPECT_LE(std::abs(offset.x()), 1);
  EXPECT_LE(std::abs(offset.y()), 1);
}

TEST_F(MainWindowTest, ControlsHaveTheirCaptionsAndKinds) {
  EXPECT_EQ(window->modelLabel()->text(), "Tyet:");
  const QString gaps = QString(14, ' ') + QStringLiteral("(MHz) \u2014") + QString(15, ' ') + "(MHz)";
  EXPECT_EQ(window->bandLabel(0)->text(), "VHF BAND:" + gaps);
  EXPECT_EQ(window->bandLabel(1)->text(), "UHF BAND:" + gaps);
  EXPECT_EQ(window->writeButton()->text(), "&Write");
  EXPECT_EQ(window->readButton()->text(), "&Read");
  EXPECT_EQ(window->portButton()->text(), "&Port");

  QComboBox* list = window->modelList();
  EXPECT_FALSE(list->isEditable());
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ((QStringList{list->itemText(0), list->itemText(1), list->itemText(2)}), (QStringList{"KA", "KB", "KC"}));

  for (int band = 0; band < kBandCount; ++band) {
    for (QLineEdit* field : {window->lowerLimitField(band), window->upperLimitField(band)}) {
      SCOPED_TRACE(field->objectName().toStdString());
      EXPECT_FALSE(field->isEnabled());
      EXPECT_TRUE(field->isReadOnly());
      EXPECT_EQ(field->focusPolicy(), Qt::NoFocus);
    }
  }
}

TEST_F(MainWindowTest, EveryControlStandsAtItsGeometry) {
  struct Row {
    QWidget* control;
    QRect geometry;  // logical pixels
  };
  const Row rows[] = {
      {window->modelLabel(), {80, 32, 65, 17}},        {window->modelList(), {168, 32, 137, 20}},
      {window->bandLabel(0), {32, 72, 377, 17}},       {window->lowerLimitField(0), {160, 64, 81, 25}},
      {window->upperLimitField(0), {296, 64, 81, 25}}, {window->bandLabel(1), {40, 104, 369, 17}},
      {window->lowerLimitField(1), {160, 96, 81, 25}}, {window->upperLimitField(1), {296, 96, 81, 25}},
      {window->writeButton(), {56, 152, 81, 25}},      {window->readButton(), {184, 152, 81, 25}},
      {window->portButton(), {328, 152, 81, 25}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.control->objectName().toStdString());
    EXPECT_EQ(row.control->parentWidget(), window->clientArea());
    EXPECT_EQ(row.control->geometry(), row.geometry);
  }
}

TEST_F(MainWindowTest, FocusStartsOnPortAndTabFollowsTheTabIndexes) {
  ShowActive();
  EXPECT_EQ(QApplication::focusWidget(), window->portButton());
  const QWidget* expected[] = {window->writeButton(), window->readButton(), window->modelList(), window->portButton(),
                               window->writeButton()};
  for (const QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << "after Tab, expected " << next->objectName().toStdString();
  }
  // Clicking a band field leaves the focus where it was.
  QTest::mouseClick(window->lowerLimitField(0), Qt::LeftButton);
  EXPECT_EQ(QApplication::focusWidget(), window->writeButton());
}

TEST_F(MainWindowTest, ScreenReaderHearsAMeaningfulNameForEveryControl) {
  // The band captions' blanks mean nothing when spoken; every field carries its own name, and
  // the list is the edition's, whatever its caption ("Tyet:") shows.
  const std::vector<std::pair<QWidget*, QString>> expected{
      {window->modelLabel(), "Edition"},
      {window->bandLabel(0), "VHF band"},
      {window->lowerLimitField(0), "VHF lower limit (MHz)"},
      {window->upperLimitField(0), "VHF upper limit (MHz)"},
      {window->bandLabel(1), "UHF band"},
      {window->lowerLimitField(1), "UHF lower limit (MHz)"},
      {window->upperLimitField(1), "UHF upper limit (MHz)"},
      {window->writeButton(), "Write to the radio"},
      {window->readButton(), "Read from the radio"},
      {window->portButton(), "Port: choose the serial port"},
  };
  for (const auto& [widget, name] : expected) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(accessible, nullptr) << widget->objectName().toStdString();
    EXPECT_EQ(accessible->text(QAccessible::Name), name) << widget->objectName().toStdString();
  }
  // On Linux a screen reader names a list by its label and speaks its entry as the value;
  // elsewhere the accessible name is used.
  EXPECT_EQ(window->modelLabel()->buddy(), window->modelList());
  EXPECT_EQ(window->modelList()->accessibleName(), "Edition");
}

TEST_F(MainWindowTest, AccessKeysClickTheirButtons) {
  ShowActive();
  // An access key animates the button's press; the click follows once the animation ends.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.transfers.size() == 1; }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.transfers.size() == 2; }));
  EXPECT_EQ(launcher.transfers[0].request.direction, Direction::Write);
  EXPECT_EQ(launcher.transfers[1].request.direction, Direction::Read);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return launcher.portChoices.size() == 1; }));
  EXPECT_EQ(launcher.transfers.size(), 2u);
}

// ---- The band captions around the fields ----

// Where each part of a right-aligned caption falls, measured with the label's own font.
struct CaptionParts {
  qreal headStart, headEnd, middleStart, middleEnd, tailStart, tailEnd;
};

CaptionParts MeasureCaption(const QLabel& label) {
  const QFontMetricsF metrics(label.font(), &label);
  const QString text = label.text();
  const qreal right = label.x() + label.contentsRect().right() + 1;
  const qreal start = right - metrics.horizontalAdvance(text);
  auto at = [&](const QString& prefix) {
    EXPECT_TRUE(text.startsWith(prefix));
    return start + metrics.horizontalAdvance(prefix);
  };
  const QString head = text.left(9);
  const QString middle = QStringLiteral("(MHz) \u2014");
  const QString toMiddle = head + QString(14, ' ');
  const QString toTail = toMiddle + middle + QString(15, ' ');
  return {start, at(head), at(toMiddle), at(toMiddle + middle), at(toTail), at(text)};
}

TEST_F(MainWindowTest, BandCaptionPartsFallAroundTheFields) {
  for (int band = 0; band < kBandCount; ++band) {
    SCOPED_TRACE(band == 0 ? "VHF" : "UHF");
    const QLabel& label = *window->bandLabel(band);
    EXPECT_TRUE(label.alignment().testFlag(Qt::AlignRight));
    const QRect low = window->lowerLimitField(band)->geometry();
    const QRect high = window->upperLimitField(band)->geometry();
    const CaptionParts parts = MeasureCaption(label);
    EXPECT_GE(parts.headStart, label.x());
    EXPECT_LE(parts.headEnd, low.left());
    EXPECT_GE(parts.middleStart, low.right() + 1);
    EXPECT_LE(parts.middleEnd, high.left());
    EXPECT_GE(parts.tailStart, high.right() + 1);
    EXPECT_NEAR(parts.tailEnd, 409, 0.5);
  }
}

// The same, by looking at what the label paints: no ink where a field stands, and ink in each
// gap between them, so the check cannot pass on an empty label.
TEST_F(MainWindowTest, BandCaptionsPaintNothingUnderTheFields) {
  for (int band = 0; band < kBandCount; ++band) {
    SCOPED_TRACE(band == 0 ? "VHF" : "UHF");
    QLabel* label = window->bandLabel(band);
    const QImage image = label->grab().toImage();
    ASSERT_EQ(image.width(), label->width());  // one image pixel per logical pixel here
    const QRgb background = image.pixel(0, 0);
    auto inkColumns = [&](int fromX, int toX) {  // window coordinates, toX exclusive
      int columns = 0;
      for (int x = fromX; x < toX; ++x) {
        for (int y = 0; y < image.height(); ++y) {
          if (image.pixel(x - label->x(), y) != background) {
            ++columns;
            break;
          }
        }
      }
      return columns;
    };
    const QRect low = window->lowerLimitField(band)->geometry();
    const QRect high = window->upperLimitField(band)->geometry();
    EXPECT_EQ(inkColumns(low.left(), low.right() + 1), 0);
    EXPECT_EQ(inkColumns(high.left(), high.right() + 1), 0);
    EXPECT_GT(inkColumns(label->x(), low.left()), 0);
    EXPECT_GT(inkColumns(low.right() + 1, high.left()), 0);
    EXPECT_GT(inkColumns(high.right() + 1, label->x() + label->width()), 0);
  }
}

TEST_F(MainWindowTest, FieldsStackAboveTheCaptions) {
  for (int band = 0; band < kBandCount; ++band) {
    for (QLineEdit* field : {window->lowerLimitField(band), window->upperLimitField(band)}) {
      SCOPED_TRACE(field->objectName().toStdString());
      // The label's rectangle overlaps the field; the topmost child there must be the field.
      const QRect overlap = field->geometry().intersected(window->bandLabel(band)->geometry());
      ASSERT_FALSE(overlap.isEmpty());
      EXPECT_EQ(window->clientArea()->childAt(overlap.center()), field);
    }
  }
}

// ---- What a read shows ----

TEST_F(MainWindowTest, ReadLimitsSelectTheMatchingEdition) {
  struct Row {
    const char* name;
    std::vector<int> bytes;
    QStringList texts;
    int index;
  };
  const Row rows[] = {
      {"KB", kKbBytes, {"144", "148", "420", "450"}, 1},
      {"KC", kKcBytes, {"144", "146", "430", "440"}, 2},
      {"KB VHF with KC UHF", {0x14, 0x14, 0x48, 0x43, 0x44, 0x00}, {"144", "148", "430", "440"}, 0},
      {"all nibbles 0xF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {"1665", "1665", "1665", "1665"}, 0},
      {"all zero", {0, 0, 0, 0, 0, 0}, {"0", "0", "0", "0"}, 0},
      {"KA", kKaBytes, kKaTexts, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BandBlock block = BlockOf(0, 0, 0, 0);
    std::copy(row.bytes.begin(), row.bytes.end(), block.begin());
    ShowAsRead(block);
    EXPECT_EQ(FieldTexts(), row.texts);
    EXPECT_EQ(window->modelList()->currentIndex(), row.index);
    EXPECT_EQ(bandBlockOf(window->image()), block) << "showing the block must not change it";
  }
}

// The window sets the list while it shows a read; the list must not write its edition back
// over limits that match none. Starting from KB makes the selection change.
TEST_F(MainWindowTest, ShowingAReadChangesNothingButTheSelection) {
  window->modelList()->setCurrentIndex(1);
  ShowAsRead(BlockOf(144, 148, 430, 440));
  EXPECT_EQ(window->modelList()->currentIndex(), 0);
  EXPECT_EQ(FieldTexts(), (QStringList{"144", "148", "430", "440"}));
  EXPECT_EQ(LimitBytes(window->image()), (std::vector<int>{0x14, 0x14, 0x48, 0x43, 0x44, 0x00}));
}

// ---- Model selection ----

TEST_F(MainWindowTest, ChoosingAnEditionSetsFieldsAndLimitBytesOnly) {
  ShowAsRead(BlockOf(140, 160, 410, 460));  // a mark and bytes after it that must stay
  auto expectOnlyLimitBytesChanged = [&](const RadioImage& before) {
    for (std::size_t i = 0; i < kImageSize; ++i) {
      if (i >= kBandBlockStart && i < kBandBlockStart + 6u) continue;
      ASSERT_EQ(window->image()[i], before[i]) << "byte " << i;
    }
  };
  struct Row {
    int index;
    QStringList texts;
    std::vector<int> bytes;
  };
  const Row rows[] = {{1, {"144", "148", "420", "450"}, kKbBytes},
                      {2, {"144", "146", "430", "440"}, kKcBytes},
                      {0, kKaTexts, kKaBytes}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    const RadioImage before = window->image();
    window->modelList()->setCurrentIndex(row.index);
    EXPECT_EQ(FieldTexts(), row.texts);
    EXPECT_EQ(LimitBytes(window->image()), row.bytes);
    expectOnlyLimitBytesChanged(before);
  }
  EXPECT_TRUE(messenger.messages.empty());
  EXPECT_TRUE(launcher.transfers.empty());
}

// After a read shows a combination of its own under "KA", picking "KA" puts KA's limits back.
TEST_F(MainWindowTest, PickingTheShownEntryAgainAppliesIt) {
  ShowAsRead(BlockOf(144, 148, 430, 440));
  ASSERT_EQ(window->modelList()->currentIndex(), 0);
  emit window->modelList()->activated(0);
  EXPECT_EQ(FieldTexts(), kKaTexts);
  EXPECT_EQ(LimitBytes(window->image()), kKaBytes);
}

// ---- Read ----

TEST_F(MainWindowTest, ReadAsksForAReadOnThePortInUse) {
  window->readButton()->click();
  ASSERT_EQ(launcher.transfers.size(), 1u);
  EXPECT_EQ(launcher.transfers[0].request.direction, Direction::Read);
  EXPECT_EQ(launcher.transfers[0].port, 1);
  EXPECT_EQ(launcher.transfers[0].parent, window.get());
}

TEST_F(MainWindowTest, SuccessfulReadSaysReadOkBeforeShowingWhatWasRead) {
  const BandBlock read = BlockOf(144, 146, 430, 440);
  launcher.results.push_back(ResultOf(Outcome::Ok, read));
  QStringList fieldsWhileOpen;
  int indexWhileOpen = -2;
  messenger.onMessage = [&](const RecordingMessenger::Message&) {
    fieldsWhileOpen = FieldTexts();
    indexWhileOpen = window->modelList()->currentIndex();
  };

  window->readButton()->click();

  ASSERT_EQ(messenger.messages.size(), 1u);
  EXPECT_EQ(messenger.messages[0].kind, Kind::Inform);
  EXPECT_EQ(messenger.messages[0].text, "Read OK");
  EXPECT_EQ(messenger.messages[0].parent, window.get());
  EXPECT_EQ(fieldsWhileOpen, kKaTexts);
  EXPECT_EQ(indexWhileOpen, 0);
  EXPECT_EQ(FieldTexts(), (QStringList{"144", "146", "430", "440"}));
  EXPECT_EQ(window->modelList()->currentIndex(), 2);
  EXPECT_EQ(bandBlockOf(window->image()), read);  // the whole block, the mark and the rest included
}

TEST_F(MainWindowTest, EachReadIsItsOwnTransfer) {
  launcher.results = {ResultOf(Outcome::Ok, BlockOf(144, 148, 420, 450)),
                      ResultOf(Outcome::Ok, BlockOf(144, 146, 430, 440))};
  window->readButton()->click();
  window->readButton()->click();
  ASSERT_EQ(launcher.transfers.size(), 2u);
  EXPECT_EQ(launcher.transfers[1].request.direction, Direction::Read);
  EXPECT_EQ(messenger.Texts(), (QStringList{"Read OK", "Read OK"}));
  EXPECT_EQ(window->modelList()->currentText(), "KC");
}

// ---- What each end of a transfer leads to ----

struct EndRow {
  const char* name;
  Direction direction;
  std::optional<Outcome> outcome;  // nothing: the transfer could not start
  std::vector<int> differing;      // Unverified: the addresses that read back otherwise
  QStringList messages;
  JobStage stage = JobStage::Read;  // the job's last transfer: a write's read-back is Verify
};

void PrintTo(const EndRow& row, std::ostream* os) { *os << row.name; }

class TransferEnd : public MainWindowTest, public ::testing::WithParamInterface<EndRow> {};

// Every result carries a KB block and a reason, whatever its outcome, so a window that stores
// or reports what only an Ok read or a port failure means would show it.
TEST_P(TransferEnd, OnlyASuccessfulReadChangesTheImageAndEachEndHasItsMessage) {
  const EndRow& row = GetParam();
  const BandBlock kb = BlockOf(144, 148, 420, 450);
  if (row.outcome) {
    JobResult result = ResultOf(*row.outcome, kb, "no such device: /dev/ttyUSB0");
    result.differing = row.differing;
    result.stage = row.stage;
    launcher.results.push_back(result);
  }
  const RadioImage before = window->image();

  (row.direction == Direction::Read ? window->readButton() : window->writeButton())->click();

  ASSERT_EQ(launcher.transfers.size(), 1u);
  EXPECT_EQ(launcher.transfers[0].request.direction, row.direction);
  EXPECT_EQ(messenger.Texts(), row.messages);
  const bool readOk = row.direction == Direction::Read && row.outcome == Outcome::Ok;
  EXPECT_EQ(bandBlockOf(window->image()), readOk ? kb : bandBlockOf(before));
  EXPECT_EQ(FieldTexts(), readOk ? QStringList({"144", "148", "420", "450"}) : kKaTexts);
  for (const auto& message : messenger.messages) {
    // Every box a transfer leads to sits over the main window.
    EXPECT_EQ(message.parent, window.get()) << message.text.toStdString();
    const bool confirmation = message.text.endsWith(" OK");
    EXPECT_EQ(message.kind, confirmation ? Kind::Inform : Kind::Critical) << message.text.toStdString();
    if (message.text == "Please reselect COM port!") {
      EXPECT_EQ(message.detail, "On COM1: no such device: /dev/ttyUSB0");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TransferEnd,
    ::testing::Values(
        EndRow{"ReadOk", Direction::Read, Outcome::Ok, {}, {"Read OK"}},
        EndRow{"ReadCancelled", Direction::Read, Outcome::Cancelled, {}, {}},
        EndRow{"ReadClosed", Direction::Read, Outcome::Closed, {}, {}},
        EndRow{"ReadPortFailure", Direction::Read, Outcome::PortFailure, {}, {"Please reselect COM port!"}},
        EndRow{"ReadNeverStarted", Direction::Read, std::nullopt, {}, {}},
        EndRow{"WriteOk", Direction::Write, Outcome::Ok, {}, {"Write OK"}, JobStage::Verify},
        EndRow{"WriteCancelled", Direction::Write, Outcome::Cancelled, {}, {}},
        EndRow{"WriteClosed", Direction::Write, Outcome::Closed, {}, {}},
        EndRow{"WritePortFailure", Direction::Write, Outcome::PortFailure, {}, {"Please reselect COM port!"}},
        EndRow{"WriteNeverStarted", Direction::Write, std::nullopt, {}, {}},
        EndRow{"WriteReadBackOtherwise",
               Direction::Write,
               Outcome::Unverified,
               {0xF80, 0xF86},
               {"The write did not take: read back, 0xF80, 0xF86 differ from what was asked for."}},
        EndRow{"WriteNotReadBack",
               Direction::Write,
               Outcome::Unverified,
               {},
               {"The write could not be verified: the band block could not be read back."}}),
    ::testing::PrintToStringParamName());

// ---- Write ----

// The checks run in a fixed order: each row fails its own check and every row that fails
// several is reported by the first of them.
TEST_F(MainWindowTest, FailingBandLimitsAreRefusedWithTheFirstFailingCheckAndNothingIsSent) {
  struct Row {
    int vhfLow, vhfHigh, uhfLow, uhfHigh;
    const char* message;
  };
  const Row rows[] = {
      {174, 174, 400, 470, "VHF Band Lower Limit must less than Upper Limit"},
      {120, 110, 199, 100, "VHF Band Lower Limit must less than Upper Limit"},
      {136, 174, 450, 450, "UHF Band Lower Limit must less than Upper Limit"},
      {129, 300, 520, 199, "UHF Band Lower Limit must less than Upper Limit"},
      {129, 300, 199, 520, "VHF Band Lower Limit must not less than 130MHz"},
      {136, 300, 199, 520, "VHF Band Upper Limit must less than 300MHz"},
      {136, 174, 199, 520, "UHF Band Lower Limit must not less than 200MHz"},
      {136, 174, 400, 520, "UHF Band Upper Limit must less than 520MHz"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.vhfLow << "-" << row.vhfHigh << " " << row.uhfLow << "-" << row.uhfHigh);
    ShowAsRead(BlockOf(row.vhfLow, row.vhfHigh, row.uhfLow, row.uhfHigh));
    const RadioImage before = window->image();

    window->writeButton()->click();

    ASSERT_EQ(messenger.messages.size(), 1u);
    EXPECT_EQ(messenger.messages[0].kind, Kind::Critical);
    EXPECT_EQ(messenger.messages[0].text, row.message);
    EXPECT_EQ(messenger.messages[0].parent, window.get());
    EXPECT_EQ(window->image(), before);
    EXPECT_TRUE(launcher.transfers.empty());
    messenger.messages.clear();
  }
}

TEST_F(MainWindowTest, LimitsOnTheBoundsAreWrittenAsTheyStand) {
  const BandBlock bounds = BlockOf(130, 299, 200, 519);
  ShowAsRead(bounds);
  window->writeButton()->click();
  EXPECT_TRUE(messenger.messages.empty());
  ASSERT_EQ(launcher.transfers.size(), 1u);
  EXPECT_EQ(launcher.transfers[0].request.direction, Direction::Write);
  EXPECT_EQ(launcher.transfers[0].request.block, bounds);
  EXPECT_FALSE(launcher.transfers[0].request.withEditionMark);  // KA is shown: no mark goes
  EXPECT_EQ(launcher.transfers[0].port, 1);
  EXPECT_EQ(launcher.transfers[0].parent, window.get());
}

struct StampRow {
  const char* name;
  int index;
  std::vector<int> limitBytes;
  std::uint8_t mark;  // in the request and in the image afterwards
  bool withMark;
};

void PrintTo(const StampRow& row, std::ostream* os) { *os << row.name; }

class WriteStamp : public MainWindowTest, public ::testing::WithParamInterface<StampRow> {};

TEST_P(WriteStamp, WriteCarriesTheEditionAndItsMarkAndKeepsTheRestOfTheBlock) {
  const StampRow& row = GetParam();
  const BandBlock read = BlockOf(140, 160, 410, 460);  // mark 0x5A
  ShowAsRead(read);
  ChooseModel(row.index);
  JobResult readBack = ResultOf(Outcome::Ok);
  readBack.stage = JobStage::Verify;
  launcher.results.push_back(readBack);

  window->writeButton()->click();

  ASSERT_EQ(launcher.transfers.size(), 1u);
  const TransferRequest& request = launcher.transfers[0].request;
  BandBlock expected = read;
  std::copy(row.limitBytes.begin(), row.limitBytes.end(), expected.begin());
  expected[kEditionMarkOffset] = row.mark;
  EXPECT_EQ(request.block, expected);
  EXPECT_EQ(request.withEditionMark, row.withMark);
  EXPECT_EQ(bandBlockOf(window->image()), expected);
  EXPECT_EQ(messenger.Texts(), QStringList{"Write OK"});
}

INSTANTIATE_TEST_SUITE_P(Editions, WriteStamp,
                         ::testing::Values(StampRow{"KbStampsT", 1, kKbBytes, 'T', true},
                                           StampRow{"KcStampsE", 2, kKcBytes, 'E', true},
                                           StampRow{"KaKeepsTheMarkAndSendsNone", 0, kKaBytes, 0x5A, false}),
                         ::testing::PrintToStringParamName());

// "Write OK" says the radio was read back holding the block. A write that went out and was not
// borne out is told in the command line's words, over the window: acknowledged only, or given up
// once it had gone out.
TEST_F(MainWindowTest, AWriteNotBorneOutIsNeverWriteOk) {
  struct Row {
    const char* name;
    Outcome outcome;
    WriteFate fate;
    Kind kind;
    QString text;
  };
  const Row rows[] = {
      {"AcknowledgedOnly", Outcome::Ok, WriteFate::Acknowledged, Kind::Warn,
       QStringLiteral("Write sent: unknown \u2192 KB, acknowledged, not read back. Read the radio to be sure it holds "
                      "the block.")},
      {"RefusedThenCancelled", Outcome::Cancelled, WriteFate::Refused, Kind::Critical,
       QStringLiteral("The radio refused the write, so its block should be unchanged (not read back: read it to be "
                      "sure).")},
      {"UnansweredThenClosed", Outcome::Closed, WriteFate::Unknown, Kind::Critical,
       QStringLiteral("Interrupted after the write went out: what the radio holds now is unknown; read it.")},
  };
  ChooseModel(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    JobResult result = ResultOf(row.outcome);
    result.stage = JobStage::Write;
    result.writeFate = row.fate;
    result.written = Bytes{0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 'T'};
    launcher.results.push_back(result);
    window->writeButton()->click();
    ASSERT_EQ(messenger.messages.size(), 1u);
    EXPECT_EQ(messenger.messages[0].kind, row.kind);
    EXPECT_EQ(messenger.messages[0].text, row.text);
    EXPECT_EQ(messenger.messages[0].parent, window.get());
    messenger.messages.clear();
  }
}

// ---- History and About, on the context menu ----

// Opens the window's context menu as the right button or the Menu key would, and clicks the
// entry with this text.
void ChooseFromContextMenu(MainWindow& window, const QString& entry) {
  bool clicked = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (clicked || menu == nullptr || !menu->isVisible()) return;
    for (QAction* action : menu->actions()) {
      if (action->text() != entry) continue;
      clicked = true;
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
      return;
    }
    ADD_FAILURE() << "no entry " << entry.toStdString() << " on the context menu";
    clicked = true;
    menu->close();
  });
  user.start(5);
  const QPoint at(20, 20);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, window.mapToGlobal(at));
  QApplication::sendEvent(&window, &event);
  EXPECT_TRUE(clicked) << "the context menu did not open";
}

TEST_F(MainWindowTest, HistoryLoadShowsTheBlockAsAReadWouldAndWriteSendsIt) {
  ShowActive();
  const BandBlock loaded = BlockOf(144, 146, 430, 440);
  launcher.historyChoice = LoadedBlock{loaded, QStringLiteral("COM1")};

  ChooseFromContextMenu(*window, QStringLiteral("History\u2026"));

  EXPECT_EQ(launcher.historyParents, std::vector<QWidget*>{window.get()});
  EXPECT_EQ(bandBlockOf(window->image()), loaded);
  EXPECT_EQ(FieldTexts(), (QStringList{"144", "146", "430", "440"}));
  EXPECT_EQ(window->modelList()->currentText(), "KC");
  EXPECT_TRUE(messenger.messages.empty()) << "loading is no read: nothing to confirm";
  EXPECT_TRUE(launcher.transfers.empty());

  // Put back as it was kept, its own mark byte included, not stamped with KC's.
  window->writeButton()->click();
  ASSERT_EQ(launcher.transfers.size(), 1u);
  EXPECT_EQ(launcher.transfers[0].request.block, loaded);
  EXPECT_TRUE(launcher.transfers[0].request.withEditionMark);
}

TEST_F(MainWindowTest, HistoryClosedWithoutLoadingChangesNothing) {
  ShowActive();
  const RadioImage before = window->image();
  ChooseFromContextMenu(*window, QStringLiteral("History\u2026"));
  EXPECT_EQ(launcher.historyParents.size(), 1u);
  EXPECT_EQ(window->image(), before);
  EXPECT_EQ(FieldTexts(), kKaTexts);
}

// A loaded block put back as it was kept passes the same checks, refused with the same words,
// before any question about its port.
TEST_F(MainWindowTest, ALoadedBlockWithFailingLimitsIsRefusedBeforeAnythingIsAsked) {
  ShowActive();
  launcher.historyChoice = LoadedBlock{BlockOf(136, 174, 400, 520), QStringLiteral("COM3")};
  ChooseFromContextMenu(*window, QStringLiteral("History\u2026"));

  window->writeButton()->click();

  ASSERT_EQ(messenger.messages.size(), 1u);
  EXPECT_EQ(messenger.messages[0].kind, Kind::Critical);
  EXPECT_EQ(messenger.messages[0].text, "UHF Band Upper Limit must less than 520MHz");
  EXPECT_TRUE(launcher.transfers.empty());
}

// A write that read back otherwise: the message as ever, and what the radio holds now beneath it.
TEST_F(MainWindowTest, AWriteThatDidNotTakeSaysWhatTheRadioHoldsNow) {
  ShowActive();
  JobResult result = ResultOf(Outcome::Unverified, BlockOf(136, 174, 400, 470));
  result.transfer.outcome = Outcome::Ok;  // the read-back itself went well
  result.stage = JobStage::Verify;
  result.differing = {0xF80, 0xF81, 0xF82};
  launcher.results.push_back(result);
  window->modelList()->setCurrentIndex(1);
  emit window->modelList()->activated(1);

  window->writeButton()->click();

  ASSERT_EQ(messenger.messages.size(), 1u);
  EXPECT_EQ(messenger.messages[0].text,
            "The write did not take: read back, 0xF80, 0xF81, 0xF82 differ from what was asked for.");
  EXPECT_EQ(messenger.messages[0].detail, "On COM1: the radio holds KA now.");
}

// Whatever failed, the box says on which port: the one in use, not the one at start-up.
TEST_F(MainWindowTest, EveryFailureBoxNamesThePortInUse) {
  launcher.chosenPort = 7;
  window->portButton()->click();
  JobResult notReadBack = ResultOf(Outcome::Unverified);
  notReadBack.stage = JobStage::Verify;
  JobResult readBackOtherwise = notReadBack;
  readBackOtherwise.transfer.outcome = Outcome::Ok;
  readBackOtherwise.transfer.block = BlockOf(136, 174, 400, 470);
  readBackOtherwise.differing = {0xF80};
  const struct {
    QPushButton* button;
    JobResult result;
    const char* detail;
  } rows[] = {
      {window->readButton(), ResultOf(Outcome::PortFailure, {}, "busy: /dev/ttyUSB6 is held by another program"),
       "On COM7: busy: /dev/ttyUSB6 is held by another program"},
      {window->writeButton(), ResultOf(Outcome::PortFailure, {}, "no such device: /dev/ttyUSB6"),
       "On COM7: no such device: /dev/ttyUSB6"},
      {window->writeButton(), notReadBack, "On COM7."},
      {window->writeButton(), readBackOtherwise, "On COM7: the radio holds KA now."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.detail);
    messenger.messages.clear();
    launcher.results.push_back(row.result);
    row.button->click();
    ASSERT_EQ(messenger.messages.size(), 1u);
    EXPECT_EQ(messenger.messages[0].kind, Kind::Critical);
    EXPECT_EQ(messenger.messages[0].detail, row.detail);
  }
}

TEST_F(MainWindowTest, LoadBlockShowsTheFilesBlockAsAReadWould) {
  ShowActive();
  const BandBlock loaded = BlockOf(144, 148, 420, 450);
  launcher.fileChoice = LoadedBlock{loaded, QString()};

  ChooseFromContextMenu(*window, QStringLiteral("Load block\u2026"));

  EXPECT_EQ(launcher.loadParents, std::vector<QWidget*>{window.get()});
  EXPECT_EQ(bandBlockOf(window->image()), loaded);
  EXPECT_EQ(FieldTexts(), (QStringList{"144", "148", "420", "450"}));
  EXPECT_EQ(window->modelList()->currentText(), "KB");
  EXPECT_TRUE(launcher.transfers.empty()) << "loading sends nothing";

  // A file refused (or none chosen) changes nothing.
  launcher.fileChoice.reset();
  ChooseFromContextMenu(*window, QStringLiteral("Load block\u2026"));
  EXPECT_EQ(bandBlockOf(window->image()), loaded);
}

TEST_F(MainWindowTest, SaveBlockNamesWhereItWasReadOnlyWhileItIsTheBlockRead) {
  ShowActive();
  const BandBlock read = BlockOf(140, 170, 410, 460);
  ShowAsRead(read);

  ChooseFromContextMenu(*window, QStringLiteral("Save block\u2026"));
  ASSERT_EQ(launcher.saved.size(), 1u);
  EXPECT_EQ(launcher.saved[0].block, read);
  EXPECT_EQ(launcher.saved[0].port, "COM1");
  EXPECT_TRUE(launcher.saved[0].time.isValid());

  // Another edition chosen: the block shown was read nowhere.
  window->modelList()->setCurrentIndex(2);
  emit window->modelList()->activated(2);
  ChooseFromContextMenu(*window, QStringLiteral("Save block\u2026"));
  ASSERT_EQ(launcher.saved.size(), 2u);
  EXPECT_EQ(launcher.saved[1].block, bandBlockOf(window->image()));
  EXPECT_NE(launcher.saved[1].block, read);
  EXPECT_TRUE(launcher.saved[1].port.isEmpty());
  EXPECT_FALSE(launcher.saved[1].time.isValid());
}

TEST_F(MainWindowTest, AboutIsShownOverTheWindow) {
  ShowActive();
  ChooseFromContextMenu(*window, QStringLiteral("About\u2026"));
  EXPECT_EQ(launcher.aboutParents, std::vector<QWidget*>{window.get()});
  EXPECT_TRUE(launcher.historyParents.empty());
}

// ---- The status line and the menu bar ----

QString Status(const MainWindow& window) { return window.statusLine()->accessibleName(); }

// The device and adapter are asked for once the window is up, and again after each port choice.
TEST_F(MainWindowTest, StatusLineNamesThePortWithWhatIsKnownOfItsDeviceAndAdapter) {
  launcher.identities[1] = {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART")};
  launcher.identities[33] = {QStringLiteral("/dev/ttyUSB3"), QString()};
  launcher.identities[8] = {QStringLiteral("COM8"), QStringLiteral("USB Serial Port")};  // Windows' own naming
  launcher.identities[9] = {QStringLiteral("\\\\.\\COM9"), QString()};
  EXPECT_EQ(Status(*window), "COM1. start-up defaults, not read from a radio.");
  ShowActive();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !launcher.identified.empty(); }));
  EXPECT_EQ(Status(*window), QStringLiteral("COM1 \u00b7 /dev/ttyUSB0 \u00b7 FT232R USB UART. start-up defaults, not "
                                            "read from a radio."));
  struct Row {
    int port;
    QString line;
  };
  const Row rows[] = {{33, QStringLiteral("COM33 \u00b7 /dev/ttyUSB3")},
                      {34, QStringLiteral("COM34")},
                      {8, QStringLiteral("COM8 \u00b7 USB Serial Port")},
                      {9, QStringLiteral("COM9")}};
  for (const Row& row : rows) {
    launcher.chosenPort = row.port;
    window->portButton()->click();
    EXPECT_EQ(launcher.identified.back(), row.port);
    EXPECT_EQ(Status(*window), row.line + QStringLiteral(". start-up defaults, not read from a radio."));
  }
}

// The settings may send the port elsewhere between two transfers (a [Ports] line changed, a
// link retargeted): while a transfer runs, the status line names the device it goes to.
TEST_F(MainWindowTest, StatusLineNamesTheDeviceEachTransferGoesTo) {
  launcher.identities[1] = {QStringLiteral("/dev/ttyUSB0"), QString()};
  ShowActive();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !launcher.identified.empty(); }));
  launcher.identities[1] = {QStringLiteral("/dev/ttyUSB5"), QString()};
  window->readButton()->click();
  ChooseModel(1);
  launcher.identities[1] = {QStringLiteral("/dev/ttyUSB6"), QString()};
  window->writeButton()->click();
  ASSERT_EQ(launcher.transfers.size(), 2u);
  EXPECT_EQ(launcher.transfers[0].portShown, QStringLiteral("COM1 \u00b7 /dev/ttyUSB5"));
  EXPECT_EQ(launcher.transfers[1].portShown, QStringLiteral("COM1 \u00b7 /dev/ttyUSB6"));
}

TEST_F(MainWindowTest, StatusLineNamesTheHistoryEntryShown) {
  ShowActive();
  const QDateTime kept(QDate(2026, 12, 30), QTime(12, 0));  // local: the day is the technician's
  launcher.historyChoice = LoadedBlock{BlockOf(144, 146, 430, 440), QStringLiteral("COM33"), 41, kept.toUTC(), {}};
  ChooseFromContextMenu(*window, QStringLiteral("History\u2026"));
  EXPECT_EQ(Status(*window), "COM1. history entry 41, kept 2026-12-30 on COM33.");
}

struct WriteEnd {
  const char* name;
  JobResult result;
  QString left;  // after "written at hh:mm:ss, "; empty: the status line stays as it was
};

JobResult WriteEndOf(Outcome outcome, JobStage stage, WriteFate fate) {
  JobResult result = ResultOf(outcome);
  result.stage = stage;
  result.writeFate = fate;
  return result;
}

// What the status line says each end of a write left, as far as the result tells it.
TEST_F(MainWindowTest, StatusLineSaysWhatEachWriteEndLeft) {
  JobResult disagreeing = WriteEndOf(Outcome::Unverified, JobStage::VerifyAgain, WriteFate::Acknowledged);
  disagreeing.transfer.outcome = Outcome::Ok;
  disagreeing.readBacksDisagree = true;
  const WriteEnd ends[] = {
      {"read back", WriteEndOf(Outcome::Ok, JobStage::Verify, WriteFate::Acknowledged),
       "read back: the radio holds it"},
      {"acknowledged only", WriteEndOf(Outcome::Ok, JobStage::Write, WriteFate::Acknowledged),
       "acknowledged, not read back"},
      {"read-backs disagree", disagreeing, "not confirmed: what the radio holds is unknown"},
      {"refused", WriteEndOf(Outcome::Cancelled, JobStage::Write, WriteFate::Refused),
       "refused by the radio, not written"},
      {"closed in doubt", WriteEndOf(Outcome::Closed, JobStage::Write, WriteFate::Unknown),
       "not confirmed: what the radio holds is unknown"},
      {"never sent", WriteEndOf(Outcome::PortFailure, JobStage::Write, WriteFate::NotSent), {}},
  };
  for (const WriteEnd& end : ends) {
    SCOPED_TRACE(end.name);
    ChooseModel(1);
    launcher.results.push_back(end.result);
    window->writeButton()->click();
    if (end.left.isEmpty()) {
      EXPECT_EQ(Status(*window), "COM1. edition KB chosen, not yet written.");
      continue;
    }
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^COM1\\. written at \\d\\d:\\d\\d:\\d\\d, (.*)\\.$")).match(Status(*window));
    ASSERT_TRUE(match.hasMatch()) << Status(*window).toStdString();
    EXPECT_EQ(match.captured(1), end.left);
  }
}

// File and Help by Alt+F and Alt+H; no menu title takes the buttons' R, W or P, and the menus
// reach their commands by their own access keys.
TEST_F(MainWindowTest, MenuBarHasFileAndHelpWithAccessKeysOfTheirOwn) {
  QStringList titles;
  for (QAction* action : window->menuBar()->actions()) titles << action->text();
  EXPECT_EQ(titles, (QStringList{"&File", "&Help"}));
  QStringList help;
  for (QAction* action : window->menuBar()->actions()[1]->menu()->actions()) help << action->text();
  EXPECT_EQ(help, (QStringList{"&Manual", QStringLiteral("&About\u2026")}));

  ShowActive();
  for (const Qt::Key item : {Qt::Key_M, Qt::Key_A}) {
    QTest::keyClick(window.get(), Qt::Key_H, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
    QTest::keyClick(QApplication::activePopupWidget(), item);
  }
  EXPECT_EQ(launcher.manualParents, std::vector<QWidget*>{window.get()});
  EXPECT_EQ(launcher.aboutParents, std::vector<QWidget*>{window.get()});
  EXPECT_TRUE(launcher.transfers.empty());
  EXPECT_TRUE(launcher.portChoices.empty());
}

// ---- Port ----

TEST_F(MainWindowTest, PortChoiceSetsThePortTheNextTransfersUse) {
  const RadioImage before = window->image();
  launcher.chosenPort = 7;
  window->portButton()->click();
  ASSERT_EQ(launcher.portChoices.size(), 1u);
  EXPECT_EQ(launcher.portChoices[0].current, 1);
  EXPECT_EQ(launcher.portChoices[0].parent, window.get());
  EXPECT_EQ(window->port(), 7);
  EXPECT_TRUE(launcher.transfers.empty());
  EXPECT_TRUE(messenger.messages.empty());
  EXPECT_EQ(window->image(), before);

  window->readButton()->click();
  window->writeButton()->click();
  ASSERT_EQ(launcher.transfers.size(), 2u);
  EXPECT_EQ(launcher.transfers[0].port, 7);
  EXPECT_EQ(launcher.transfers[1].port, 7);

  launcher.chosenPort.reset();  // the dialog cancelled: the port in use comes back
  window->portButton()->click();
  EXPECT_EQ(launcher.portChoices[1].current, 7);
  EXPECT_EQ(window->port(), 7);
}

}  // namespace
}  // namespace pemaro

namespace pemaro {
namespace {

// ---- Where a real message box opens ----

// The box a failure leads to leaves the band fields in view, wherever the window stands, and
// stays within the screen.
TEST(MainWindowBoxes, AFailureBoxLeavesTheBandFieldsInView) {
  QtMessenger messenger;
  FakeLauncher launcher;
  MainWindow window(messenger, launcher);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QRect room = window.screen()->availableGeometry();
  const QPoint places[] = {
      window.pos(),                                                       // centred, as it starts
      {window.x(), room.bottom() - window.frameGeometry().height() - 1},  // at the foot of the screen
      {room.left(), room.top()},                                          // in the corner
  };
  for (const QPoint& place : places) {
    SCOPED_TRACE(::testing::Message() << place.x() << "," << place.y());
    window.move(place);
    QRect fields;
    for (int band = 0; band < kBandCount; ++band) {
      for (const QLineEdit* field : {window.lowerLimitField(band), window.upperLimitField(band)})
        fields |= QRect(field->mapToGlobal(QPoint(0, 0)), field->size());
    }
    std::optional<QRect> box;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (shown == nullptr || !shown->isVisible()) return;
      poll.stop();
      box = shown->frameGeometry();
      shown->button(QMessageBox::Ok)->click();
    });
    poll.start(5);
    launcher.results.push_back(ResultOf(Outcome::PortFailure, {}, "no such device: /dev/ttyUSB9"));
    window.readButton()->click();
    ASSERT_TRUE(box.has_value()) << "no box was shown";
    EXPECT_FALSE(box->intersects(fields)) << "box " << box->x() << "," << box->y() << " " << box->width() << "x"
                                          << box->height() << " over the fields at " << fields.x() << "," << fields.y();
    EXPECT_TRUE(room.contains(*box)) << "box " << box->x() << "," << box->y() << " " << box->width() << "x"
                                     << box->height();
  }
}

}  // namespace
}  // namespace pemaro
