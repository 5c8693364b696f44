/*
 * Runs a real FormMain against a plain SharedState, a messenger that records what it is told and a
 * launcher whose dialogs are counters. The state is the meeting point: the window decodes TuneData
 * into its four fields and its list, and a choice in the list packs limits back into the same six
 * bytes. A test plays the transfer by giving the launcher a hook, which changes the image and the
 * flags while ShowTransfer is running; when it returns, the window reads TransferOk and reacts.
 * Checks therefore compare three things: what is shown, what the image holds, and which messages
 * and dialogs came up.
 */
#include "form_main.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>

#include "radio_image.h"
#include "recording_messenger.h"
#include "shared_state.h"

namespace pemaro {
namespace {

using test_support::RecordingMessenger;
using Kind = RecordingMessenger::Kind;

// ShowTransfer returns as soon as the hook has run, so one click on Read or Write goes through the
// whole sequence of preparing, dialog and outcome before click() returns.
class FakeDialogs final : public DialogLauncher {
 public:
  int transfers = 0;
  int portChoices = 0;
  // Left empty, it stands for a dialog that opened and changed nothing, so TransferOk and
  // IsReading keep what the window put there.
  std::function<void()> onTransfer;  // runs while the "dialog" is open

  void ShowTransfer(QWidget*) override {
    ++transfers;
    // Calling an empty std::function throws std::bad_function_call, and many tests set no hook.
    if (onTransfer) onTransfer();
  }
  void ShowPortChoice(QWidget*) override { ++portChoices; }
};

// Packs whole-MHz limits as the radio stores them: hundreds and tens in one byte per limit,
// the units of both in a third.
void StoreLimits(TuneImage& image, int band, int low, int high) {
  // For band 0 with 136 and 174 the three bytes become 0x13, 0x17 and 0x64: 13 tens, 17 tens, then
  // the units 6 and 4. These are the first three of kKaBytes.
  const auto base = BandGroupBase(band);
  // Division and remainder run from left to right: 136 / 10 is 13, and 13 % 10 is 3. The hundreds
  // have four bits, so a limit of 1600 or more would lose its top in the cast.
  image[base] = static_cast<std::uint8_t>((low / 100) << 4 | (low / 10 % 10));
  image[base + 1] = static_cast<std::uint8_t>((high / 100) << 4 | (high / 10 % 10));
  image[base + 2] = static_cast<std::uint8_t>((low % 10) << 4 | (high % 10));
}

// Returns the six band bytes, three for each band, as int, so that a failed comparison prints
// numbers and not characters.
std::vector<int> BandBytes(const TuneImage& image) {
  // The braces hold two iterators, not two values, so this picks the vector's range constructor.
  return {image.begin() + kBandBlockStart, image.begin() + kBandBlockStart + 6};
}

// The same order as FieldTexts: VHF low, VHF high, UHF low, UHF high.
const QStringList kKaTexts{"136", "174", "400", "470"};
const std::vector<int> kKaBytes{0x13, 0x17, 0x64, 0x40, 0x47, 0x00};
// Decodes to 144 to 148 (0x14, 0x14, units 4 and 8) and 420 to 450 (0x42, 0x45, units 0 and 0).
const std::vector<int> kKbBytes{0x14, 0x14, 0x48, 0x42, 0x45, 0x00};
// Differs from KB in the upper VHF limit, 146, and in both UHF limits, 430 and 440, so a mix of
// the two matches neither.
const std::vector<int> kKcBytes{0x14, 0x14, 0x46, 0x43, 0x44, 0x00};

class FormMainTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so a test starts with a window that has just
  // filled its own new state with KA.
  void SetUp() override { form = std::make_unique<FormMain>(state, messenger, dialogs); }

  QStringList FieldTexts() const {
    return {form->TextFreqLow(0)->text(), form->TextFreqHigh(0)->text(),
            form->TextFreqLow(1)->text(), form->TextFreqHigh(1)->text()};
  }

  // Puts limits into the image as a read would, and shows them.
  void ShowAsRead(int vhfLow, int vhfHigh, int uhfLow, int uhfHigh) {
    StoreLimits(state.TuneData, 0, vhfLow, vhfHigh);
    StoreLimits(state.TuneData, 1, uhfLow, uhfHigh);
    // The decoder takes no arguments and works from the image, so the limits must be stored before
    // this call.
    form->AnalyseBandData();
  }

  // Focus and access keys need an active window, so tests that press keys call this first. A
  // failed wait returns from this helper but not from the test that called it.
  void ShowActive() {
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }

  SharedState state;
  RecordingMessenger messenger;
  FakeDialogs dialogs;
  // Declared last and so destroyed first: the window is given the three objects above and must not
  // outlive them.
  std::unique_ptr<FormMain> form;
};

// ---- Start-up ----

TEST(FormMainStartUp, FillsTheImageWithKaAndShowsIt) {
  // Builds its own objects without the fixture, because the state has to be altered before the
  // window's constructor runs.
  SharedState state;
  // Any value other than 1 would do; it shows that the constructor sets the port itself.
  state.ComPortNumber = 7;
  state.TuneData[kModelMarkOffset] = 0x5A;
  RecordingMessenger messenger;
  FakeDialogs dialogs;
  FormMain form(state, messenger, dialogs);

  EXPECT_EQ(state.ComPortNumber, 1);
  EXPECT_EQ(BandBytes(state.TuneData), kKaBytes);
  // The start-up fill covers the band bytes but must leave the mark as it found it.
  EXPECT_EQ(state.TuneData[kModelMarkOffset], 0x5A);
  EXPECT_EQ((QStringList{form.TextFreqLow(0)->text(), form.TextFreqHigh(0)->text(),
                         form.TextFreqLow(1)->text(), form.TextFreqHigh(1)->text()}),
            kKaTexts);
  EXPECT_EQ(form.ComboModel()->currentIndex(), 0);
  EXPECT_EQ(form.ComboModel()->currentText(), "KA");
  EXPECT_TRUE(messenger.messages.empty());
  // Neither counter can go below zero, so a zero sum means that neither dialog was opened.
  EXPECT_EQ(dialogs.transfers + dialogs.portChoices, 0);
}

TEST_F(FormMainTest, WindowIsAFixedPanelWithCaptionIconAndCloseBoxOnly) {
  EXPECT_EQ(form->windowTitle(), "PemaroSetBand");
  EXPECT_FALSE(form->windowIcon().isNull());
  EXPECT_EQ(form->size(), QSize(487, 224));
  // Equal minimum and maximum sizes are what stop the user from resizing the window.
  EXPECT_EQ(form->minimumSize(), QSize(487, 224));
  EXPECT_EQ(form->maximumSize(), QSize(487, 224));
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::Window));
  // With this hint Qt drops its default title bar buttons and keeps the ones named, so the close
  // button has to be asked for explicitly.
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST_F(FormMainTest, CentredOnTheScreenWhenFirstShown) {
  ShowActive();
  const QRect screen = form->screen()->availableGeometry();
  // Measured on the frame, title bar included. Halving an odd width or height rounds, hence the
  // one pixel of tolerance below.
  const QPoint offset = form->frameGeometry().center() - screen.center();
  EXPECT_LE(std::abs(offset.x()), 1);
  EXPECT_LE(std::abs(offset.y()), 1);
}

TEST_F(FormMainTest, ControlsHaveTheirCaptionsAndKinds) {
  EXPECT_EQ(form->LabelModel()->text(), "Tyet:");
  // The runs of 14 and 15 blanks leave room for the two fields that lie on top of the label.
  // MeasureCaption uses the same counts, so a change here must be made there too.
  const QString gaps = QString(14, ' ') + QStringLiteral("(MHz) \u2014") + QString(15, ' ') + "(MHz)";
  EXPECT_EQ(form->LabelBand(0)->text(), "VHF BAND:" + gaps);
  EXPECT_EQ(form->LabelBand(1)->text(), "UHF BAND:" + gaps);
  // The ampersand marks the access key, which AccessKeysClickTheirButtons presses together with
  // Alt.
  EXPECT_EQ(form->CommandWrite()->text(), "&Write");
  EXPECT_EQ(form->CommandRead()->text(), "&Read");
  EXPECT_EQ(form->CommandComPort()->text(), "&Port");

  QComboBox* combo = form->ComboModel();
  EXPECT_FALSE(combo->isEditable());
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ((QStringList{combo->itemText(0), combo->itemText(1), combo->itemText(2)}),
            (QStringList{"KA", "KB", "KC"}));

  for (int band = 0; band < kBandCount; ++band) {
    for (QLineEdit* field : {form->TextFreqLow(band), form->TextFreqHigh(band)}) {
      SCOPED_TRACE(field->objectName().toStdString());
      EXPECT_FALSE(field->isEnabled());
      EXPECT_TRUE(field->isReadOnly());
      EXPECT_EQ(field->focusPolicy(), Qt::NoFocus);
    }
  }
}

TEST_F(FormMainTest, EveryControlStandsAtItsTwipsGeometry) {
  struct Row {
    QWidget* control;
    int left, top, width, height;  // twips
  };
  // Each number is a multiple of 15, so the division below loses nothing: the first row becomes
  // 80, 32, 65, 17 in pixels.
  const Row rows[] = {
      {form->LabelModel(), 1200, 480, 975, 255},     {form->ComboModel(), 2520, 480, 2055, 300},
      {form->LabelBand(0), 480, 1080, 5655, 255},    {form->TextFreqLow(0), 2400, 960, 1215, 375},
      {form->TextFreqHigh(0), 4440, 960, 1215, 375}, {form->LabelBand(1), 600, 1560, 5535, 255},
      {form->TextFreqLow(1), 2400, 1440, 1215, 375}, {form->TextFreqHigh(1), 4440, 1440, 1215, 375},
      {form->CommandWrite(), 840, 2280, 1215, 375},  {form->CommandRead(), 2760, 2280, 1215, 375},
      {form->CommandComPort(), 4920, 2280, 1215, 375},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.control->objectName().toStdString());
    // geometry() is relative to the parent, so the positions mean something only if the form
    // itself is the parent.
    EXPECT_EQ(row.control->parentWidget(), form.get());
    EXPECT_EQ(row.control->geometry(),
              QRect(row.left / 15, row.top / 15, row.width / 15, row.height / 15));
  }
}

TEST_F(FormMainTest, FocusStartsOnPortAndTabFollowsTheTabIndexes) {
  ShowActive();
  EXPECT_EQ(QApplication::focusWidget(), form->CommandComPort());
  // Four stops and then the first again, which shows that the order wraps around. The band fields
  // are missing because they take no focus.
  const QWidget* expected[] = {form->CommandWrite(), form->CommandRead(), form->ComboModel(),
                               form->CommandComPort(), form->CommandWrite()};
  for (const QWidget* next : expected) {
    // The key goes to whichever widget has the focus now, so one wrong step makes the later ones
    // fail as well.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << "after Tab, expected " << next->objectName().toStdString();
  }
  // Clicking a band field leaves the focus where it was.
  QTest::mouseClick(form->TextFreqLow(0), Qt::LeftButton);
  // Write is where the last Tab above left the focus.
  EXPECT_EQ(QApplication::focusWidget(), form->CommandWrite());
}

TEST_F(FormMainTest, ScreenReaderHearsAMeaningfulNameForEveryControl) {
  // The band captions' blanks mean nothing when spoken; every field carries its own name.
  const std::vector<std::pair<QWidget*, QString>> expected{
      {form->LabelBand(0), "VHF band"},
      {form->TextFreqLow(0), "VHF lower limit, MHz"},
      {form->TextFreqHigh(0), "VHF upper limit, MHz"},
      {form->LabelBand(1), "UHF band"},
      {form->TextFreqLow(1), "UHF lower limit, MHz"},
      {form->TextFreqHigh(1), "UHF upper limit, MHz"},
      {form->CommandWrite(), "Write"},
      {form->CommandRead(), "Read"},
      {form->CommandComPort(), "Port"},
  };
  for (const auto& [widget, name] : expected) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    // Fatal, because the next line uses the pointer.
    ASSERT_NE(accessible, nullptr) << widget->objectName().toStdString();
    EXPECT_EQ(accessible->text(QAccessible::Name), name) << widget->objectName().toStdString();
  }
  // On Linux a screen reader names a list by its label and speaks its entry as the value;
  // elsewhere the accessible name is used.
  EXPECT_EQ(form->LabelModel()->buddy(), form->ComboModel());
  EXPECT_EQ(form->ComboModel()->accessibleName(), "Model");
}

TEST_F(FormMainTest, AccessKeysClickTheirButtons) {
  ShowActive();
  // Records the direction at the moment the dialog opens; afterwards the hook has cleared the flag
  // and it could no longer be told.
  std::vector<bool> readingAtTransfer;
  dialogs.onTransfer = [&] {
    readingAtTransfer.push_back(state.IsReading);
    state.IsReading = false;  // as the dialog's unload does
  };
  // An access key animates the button's press; the click follows once the animation ends.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::AltModifier);
  // Waiting here also keeps the next key from being sent before this click has been handled.
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs.transfers == 1; }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs.transfers == 2; }));
  EXPECT_EQ(readingAtTransfer, (std::vector<bool>{false, true}));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs.portChoices == 1; }));
  // The port key must not have started a third transfer.
  EXPECT_EQ(dialogs.transfers, 2);
}

// ---- The band captions around the fields ----

// Where each part of a right-aligned caption falls, measured with the label's own font.
struct CaptionParts {
  // All six are x positions in the form's coordinates, so they compare directly with the fields'
  // geometry.
  qreal headStart, headEnd, middleStart, middleEnd, tailStart, tailEnd;
};

// The text is right-aligned, so its start is found backwards: the right edge less the width of the
// whole text. Every other position is that start plus the width of the text before it.
CaptionParts MeasureCaption(const QLabel& label) {
  const QFontMetricsF metrics(label.font(), &label);
  const QString text = label.text();
  // QRect::right() is the last column inside the rectangle; adding 1 gives the edge just past it.
  const qreal right = label.x() + label.contentsRect().right() + 1;
  const qreal start = right - metrics.horizontalAdvance(text);
  auto at = [&](const QString& prefix) {
    // Guards the measuring: if the caption's wording or blanks change, the pieces put together
    // here no longer match it and the test fails instead of measuring the wrong text.
    EXPECT_TRUE(text.startsWith(prefix));
    return start + metrics.horizontalAdvance(prefix);
  };
  // Nine characters is the length of "VHF BAND:" and of "UHF BAND:".
  const QString head = text.left(9);
  const QString middle = QStringLiteral("(MHz) \u2014");
  const QString toMiddle = head + QString(14, ' ');
  const QString toTail = toMiddle + middle + QString(15, ' ');
  return {start, at(head), at(toMiddle), at(toMiddle + middle), at(toTail), at(text)};
}

TEST_F(FormMainTest, BandCaptionPartsFallAroundTheFields) {
  for (int band = 0; band < kBandCount; ++band) {
    SCOPED_TRACE(band == 0 ? "VHF" : "UHF");
    const QLabel& label = *form->LabelBand(band);
    EXPECT_TRUE(label.alignment().testFlag(Qt::AlignRight));
    const QRect low = form->TextFreqLow(band)->geometry();
    const QRect high = form->TextFreqHigh(band)->geometry();
    const CaptionParts parts = MeasureCaption(label);
    // A text wider than its label would start to the left of it and be cut off.
    EXPECT_GE(parts.headStart, label.x());
    EXPECT_LE(parts.headEnd, low.left());
    EXPECT_GE(parts.middleStart, low.right() + 1);
    EXPECT_LE(parts.middleEnd, high.left());
    EXPECT_GE(parts.tailStart, high.right() + 1);
    // Both labels end at the same x although they start apart: 480 / 15 + 5655 / 15 = 32 + 377 and
    // 600 / 15 + 5535 / 15 = 40 + 369, both 409.
    EXPECT_NEAR(parts.tailEnd, 409, 0.5);
  }
}

// The same, by looking at what the label paints: no ink where a field stands, and ink in each
// gap between them, so the check cannot pass on an empty label.
TEST_F(FormMainTest, BandCaptionsPaintNothingUnderTheFields) {
  for (int band = 0; band < kBandCount; ++band) {
    SCOPED_TRACE(band == 0 ? "VHF" : "UHF");
    QLabel* label = form->LabelBand(band);
    // The fields are children of the form, not of the label, so they are not in this picture and
    // cannot hide ink that lies beneath them.
    const QImage image = label->grab().toImage();
    ASSERT_EQ(image.width(), label->width());  // one image pixel per logical pixel here
    // The corner pixel serves as the reference for no ink; any pixel of another colour counts,
    // smoothed edges of letters included.
    const QRgb background = image.pixel(0, 0);
    // Counts the columns with at least one inked pixel. Both bounds must lie within the label,
    // since they are turned into image columns by subtracting its x.
    auto inkColumns = [&](int fromX, int toX) {  // form coordinates, toX exclusive
      int columns = 0;
      for (int x = fromX; x < toX; ++x) {
        for (int y = 0; y < image.height(); ++y) {
          if (image.pixel(x - label->x(), y) != background) {
            ++columns;
            // One inked pixel settles the column, so it is counted once.
            break;
          }
        }
      }
      return columns;
    };
    const QRect low = form->TextFreqLow(band)->geometry();
    const QRect high = form->TextFreqHigh(band)->geometry();
    EXPECT_EQ(inkColumns(low.left(), low.right() + 1), 0);
    EXPECT_EQ(inkColumns(high.left(), high.right() + 1), 0);
    EXPECT_GT(inkColumns(label->x(), low.left()), 0);
    EXPECT_GT(inkColumns(low.right() + 1, high.left()), 0);
    EXPECT_GT(inkColumns(high.right() + 1, label->x() + label->width()), 0);
  }
}

TEST_F(FormMainTest, FieldsStackAboveTheCaptions) {
  for (int band = 0; band < kBandCount; ++band) {
    for (QLineEdit* field : {form->TextFreqLow(band), form->TextFreqHigh(band)}) {
      SCOPED_TRACE(field->objectName().toStdString());
      // The label's rectangle overlaps the field; the topmost child there must be the field.
      const QRect overlap = field->geometry().intersected(form->LabelBand(band)->geometry());
      // Without a shared area the centre below would be a meaningless point.
      ASSERT_FALSE(overlap.isEmpty());
      EXPECT_EQ(form->childAt(overlap.center()), field);
    }
  }
}

// ---- Decoding into the window ----

TEST_F(FormMainTest, DecodedLimitsSelectTheMatchingEdition) {
  struct Row {
    const char* name;
    std::vector<int> bytes;
    QStringList texts;
    int index;
  };
  // The order matters, as one window serves all rows: the mixed row comes after KC and must bring
  // the list back from 2 to 0. No range check applies when decoding: a nibble of 0xF counts as 15,
  // so 15 * 100 + 15 * 10 + 15 gives 1665.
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
    std::copy(row.bytes.begin(), row.bytes.end(), state.TuneData.begin() + kBandBlockStart);
    // Taken after the row's bytes went in, so the last check of the loop shows that decoding does
    // not write to the image.
    const TuneImage before = state.TuneData;
    form->AnalyseBandData();
    EXPECT_EQ(FieldTexts(), row.texts);
    EXPECT_EQ(form->ComboModel()->currentIndex(), row.index);
    EXPECT_EQ(state.TuneData, before);
  }
}

// The decoder sets the list while it runs; the list must not write its edition back over
// limits that match none. Starting from KB makes the decoder change the selection.
TEST_F(FormMainTest, DecoderSettingTheListChangesNothingButTheSelection) {
  form->ComboModel()->setCurrentIndex(1);
  ShowAsRead(144, 148, 430, 440);
  // Index 0 stands both for KA and for limits that match no edition, so the list alone cannot tell
  // them apart; the fields and bytes below do.
  EXPECT_EQ(form->ComboModel()->currentIndex(), 0);
  EXPECT_EQ(FieldTexts(), (QStringList{"144", "148", "430", "440"}));
  EXPECT_EQ(BandBytes(state.TuneData), (std::vector<int>{0x14, 0x14, 0x48, 0x43, 0x44, 0x00}));
}

// ---- Model selection ----

TEST_F(FormMainTest, ChoosingAnEditionSetsFieldsAndBandBytesOnly) {
  // This mark, the byte after it and the flag get recognisable values that a choice in the list
  // must leave alone.
  state.TuneData[kModelMarkOffset] = 0x5A;
  state.TuneData[0xF87] = 0x33;
  state.WriteModelMark = true;
  // Compares the whole image except the six band bytes. The fatal check ends this lambda at the
  // first difference, not the test.
  auto expectOnlyBandBytesChanged = [&](const TuneImage& before) {
    for (std::size_t i = 0; i < kImageSize; ++i) {
      if (i >= kBandBlockStart && i < kBandBlockStart + 6u) continue;
      ASSERT_EQ(state.TuneData[i], before[i]) << "byte " << i;
    }
  };

  TuneImage before = state.TuneData;
  form->ComboModel()->setCurrentIndex(1);
  EXPECT_EQ(FieldTexts(), (QStringList{"144", "148", "420", "450"}));
  EXPECT_EQ(BandBytes(state.TuneData), kKbBytes);
  expectOnlyBandBytesChanged(before);

  form->ComboModel()->setCurrentIndex(2);
  EXPECT_EQ(FieldTexts(), (QStringList{"144", "146", "430", "440"}));
  EXPECT_EQ(BandBytes(state.TuneData), kKcBytes);

  // A new snapshot, so the way back to KA is judged from the image as KC left it.
  before = state.TuneData;
  form->ComboModel()->setCurrentIndex(0);
  EXPECT_EQ(FieldTexts(), kKaTexts);
  EXPECT_EQ(BandBytes(state.TuneData), kKaBytes);
  expectOnlyBandBytesChanged(before);
  EXPECT_TRUE(state.WriteModelMark);
  EXPECT_TRUE(messenger.messages.empty());
  EXPECT_EQ(dialogs.transfers, 0);
}

// After a read shows a combination of its own under "KA", picking "KA" puts KA's limits back.
TEST_F(FormMainTest, PickingTheShownEntryAgainAppliesIt) {
  ShowAsRead(144, 148, 430, 440);
  ASSERT_EQ(form->ComboModel()->currentIndex(), 0);
  // The signal is emitted by hand because setCurrentIndex(0) does nothing when 0 is already
  // current, whereas a user's pick sends activated even for the same entry.
  emit form->ComboModel()->activated(0);
  EXPECT_EQ(FieldTexts(), kKaTexts);
  EXPECT_EQ(BandBytes(state.TuneData), kKaBytes);
}

// ---- Read ----

TEST_F(FormMainTest, SuccessfulReadSaysReadOkBeforeShowingWhatWasRead) {
  dialogs.onTransfer = [&] {
    EXPECT_TRUE(state.IsReading);
    std::copy(kKcBytes.begin(), kKcBytes.end(), state.TuneData.begin() + kBandBlockStart);
    state.TransferOk = true;
    state.IsReading = false;
  };
  QStringList fieldsWhileOpen;
  // currentIndex() is never below -1, so -2 would show that the message never came.
  int indexWhileOpen = -2;
  // Copies what the window shows while the message is up. Finding the KA values there, although
  // the image already holds KC, fixes the order: message first, decoding afterwards.
  messenger.onMessage = [&](const RecordingMessenger::Message&) {
    fieldsWhileOpen = FieldTexts();
    indexWhileOpen = form->ComboModel()->currentIndex();
  };

  form->CommandRead()->click();

  ASSERT_EQ(messenger.messages.size(), 1u);
  EXPECT_EQ(messenger.messages[0].kind, Kind::Inform);
  EXPECT_EQ(messenger.messages[0].text, "Read OK");
  EXPECT_EQ(messenger.messages[0].parent, form.get());
  EXPECT_EQ(fieldsWhileOpen, kKaTexts);
  EXPECT_EQ(indexWhileOpen, 0);
  EXPECT_EQ(FieldTexts(), (QStringList{"144", "146", "430", "440"}));
  EXPECT_EQ(form->ComboModel()->currentIndex(), 2);
  EXPECT_EQ(BandBytes(state.TuneData), kKcBytes);
}

// A failed read may have stored bytes already; the window keeps showing what it showed.
TEST_F(FormMainTest, FailedReadShowsNothingAndDoesNotDecodeAgain) {
  // The hook leaves KB in the image and reports failure, so a window that decoded anyway would
  // show 144 and index 1.
  dialogs.onTransfer = [&] {
    std::copy(kKbBytes.begin(), kKbBytes.end(), state.TuneData.begin() + kBandBlockStart);
    state.TransferOk = false;
    state.IsReading = false;
  };
  form->CommandRead()->click();
  EXPECT_EQ(dialogs.transfers, 1);
  EXPECT_TRUE(messenger.messages.empty());
  EXPECT_EQ(FieldTexts(), kKaTexts);
  EXPECT_EQ(form->ComboModel()->currentIndex(), 0);
}

// A dialog that never ran (it could not be created) leaves no stale success and no read flag
// that would turn the next Write into a read.
TEST_F(FormMainTest, TransferThatNeverRanIsNoSuccess) {
  state.TransferOk = true;  // left over from an earlier transfer
  // With no hook nothing touches the flags during the call, so the window itself must have dropped
  // the old success and must clear IsReading afterwards.
  form->CommandRead()->click();
  EXPECT_FALSE(state.IsReading);
  state.TransferOk = true;
  form->CommandWrite()->click();
  // Both clicks did reach the launcher, so the missing messages are not due to a refused write.
  EXPECT_EQ(dialogs.transfers, 2);
  EXPECT_TRUE(messenger.messages.empty());
  EXPECT_EQ(FieldTexts(), kKaTexts);
}

// The hook clears IsReading as a finished transfer does, so the second click must set it again to
// be a read.
TEST_F(FormMainTest, EachReadIsItsOwnTransfer) {
  std::vector<bool> readingAtTransfer;
  dialogs.onTransfer = [&] {
    readingAtTransfer.push_back(state.IsReading);
    state.TransferOk = true;
    state.IsReading = false;
  };
  form->CommandRead()->click();
  form->CommandRead()->click();
  EXPECT_EQ(readingAtTransfer, (std::vector<bool>{true, true}));
  EXPECT_EQ(messenger.Texts(), (QStringList{"Read OK", "Read OK"}));
}

// ---- Write ----

TEST_F(FormMainTest, FailingBandLimitsAreRefusedWithTheirMessage) {
  struct Row {
    int vhfLow, vhfHigh, uhfLow, uhfHigh;
    const char* message;
  };
  // The order check comes before the range checks: 120 to 110 also breaks the 130 minimum, yet
  // gets the first message. Equal limits fail too, as 174 to 174 shows, and the upper bounds 300
  // and 520 are themselves refused.
  const Row rows[] = {
      {174, 174, 400, 470, "VHF Band Lower Limit must less than Upper Limit"},
      {120, 110, 400, 470, "VHF Band Lower Limit must less than Upper Limit"},
      {136, 174, 450, 450, "UHF Band Lower Limit must less than Upper Limit"},
      {129, 174, 400, 470, "VHF Band Lower Limit must not less than 130MHz"},
      {136, 300, 400, 470, "VHF Band Upper Limit must less than 300MHz"},
      {136, 174, 199, 470, "UHF Band Lower Limit must not less than 200MHz"},
      {136, 174, 400, 520, "UHF Band Upper Limit must less than 520MHz"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    ShowAsRead(row.vhfLow, row.vhfHigh, row.uhfLow, row.uhfHigh);
    // A refused write must stop before it touches the mark or the flag, so both get known values
    // here.
    state.TuneData[kModelMarkOffset] = 0x5A;
    state.WriteModelMark = true;
    // One messenger serves all rows; without this the count below would include earlier messages.
    messenger.messages.clear();
    const TuneImage before = state.TuneData;

    form->CommandWrite()->click();

    ASSERT_EQ(messenger.messages.size(), 1u);
    EXPECT_EQ(messenger.messages[0].kind, Kind::Critical);
    EXPECT_EQ(messenger.messages[0].text, row.message);
    EXPECT_EQ(messenger.messages[0].parent, form.get());
    EXPECT_EQ(state.TuneData, before);
    EXPECT_TRUE(state.WriteModelMark);
    EXPECT_EQ(dialogs.transfers, 0);
  }
}

TEST_F(FormMainTest, LimitsOnTheBoundsPass) {
  // 130 is the lowest VHF limit allowed, while 299 and 519 are the last whole numbers below 300
  // and 520.
  ShowAsRead(130, 299, 400, 519);
  form->CommandWrite()->click();
  EXPECT_TRUE(messenger.messages.empty());
  EXPECT_EQ(dialogs.transfers, 1);
}

// The fields only ever hold decoded numbers, but a text that is not one must never be written.
TEST_F(FormMainTest, TextsThatAreNotWholeNumbersAreRefused) {
  // 70000 consists of digits alone and is still refused with the same message as the others.
  for (const QString& text : {QString(), QString("abc"), QString("1.5"), QString("70000")}) {
    SCOPED_TRACE(text.toStdString());
    // KB is an edition that gets a mark when written, so an untouched mark and flag show that the
    // texts were checked before any stamping.
    form->ComboModel()->setCurrentIndex(1);
    form->TextFreqHigh(1)->setText(text);
    state.TuneData[kModelMarkOffset] = 0x5A;
    state.WriteModelMark = false;
    messenger.messages.clear();

    form->CommandWrite()->click();

    ASSERT_EQ(messenger.messages.size(), 1u);
    EXPECT_EQ(messenger.messages[0].kind, Kind::Critical);
    EXPECT_TRUE(messenger.messages[0].text.contains("not a whole number"));
    // The message quotes the text as it stood; for the empty one that is a bare pair of quotation
    // marks.
    EXPECT_TRUE(messenger.messages[0].text.contains('"' + text + '"'));
    EXPECT_EQ(state.TuneData[kModelMarkOffset], 0x5A);
    EXPECT_FALSE(state.WriteModelMark);
    EXPECT_EQ(dialogs.transfers, 0);
  }
}

TEST_F(FormMainTest, WriteStampsTheEditionMarkBeforeTheDialogOpens) {
  struct Row {
    int index;
    std::uint8_t markAtTransfer;
    bool writeModelMark;
  };
  // KB and KC bring their own mark and ask for it to be written; KA leaves the byte as it was and
  // turns the flag off.
  const Row rows[] = {{1, 0x54, true}, {2, 0x45, true}, {0, 0x5A, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    form->ComboModel()->setCurrentIndex(row.index);
    state.TuneData[kModelMarkOffset] = 0x5A;
    // Starts as the opposite of what is expected, so the row passes only if the click sets the
    // flag.
    state.WriteModelMark = !row.writeModelMark;
    // Stays empty if the dialog is never opened, and an empty optional equals no mark. The two
    // values below likewise start out wrong.
    std::optional<std::uint8_t> markSeen;
    bool flagSeen = !row.writeModelMark;
    bool readingSeen = true;
    dialogs.onTransfer = [&] {
      markSeen = state.TuneData[kModelMarkOffset];
      flagSeen = state.WriteModelMark;
      readingSeen = state.IsReading;
    };
    form->CommandWrite()->click();
    EXPECT_EQ(markSeen, row.markAtTransfer);
    EXPECT_EQ(flagSeen, row.writeModelMark);
    EXPECT_FALSE(readingSeen);
    // Both stay for the transfer's own use until the next write decides them again.
    EXPECT_EQ(state.TuneData[kModelMarkOffset], row.markAtTransfer);
    EXPECT_EQ(state.WriteModelMark, row.writeModelMark);
  }
}

TEST_F(FormMainTest, WriteOkOnlyAfterASuccessfulTransfer) {
  // The failed pass comes first, then a success on the same window, so a failure must not block
  // the next message.
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok);
    messenger.messages.clear();
    dialogs.onTransfer = [&] { state.TransferOk = ok; };
    form->CommandWrite()->click();
    if (ok) {
      ASSERT_EQ(messenger.messages.size(), 1u);
      EXPECT_EQ(messenger.messages[0].kind, Kind::Inform);
      EXPECT_EQ(messenger.messages[0].text, "Write OK");
    } else {
      EXPECT_TRUE(messenger.messages.empty());
    }
  }
}

// ---- Port ----

TEST_F(FormMainTest, PortButtonOnlyOpensThePortChoice) {
  // The port choice has nothing to do with the band data, so neither the image nor the fields may
  // change.
  const TuneImage before = state.TuneData;
  form->CommandComPort()->click();
  EXPECT_EQ(dialogs.portChoices, 1);
  EXPECT_EQ(dialogs.transfers, 0);
  EXPECT_TRUE(messenger.messages.empty());
  EXPECT_EQ(state.TuneData, before);
  EXPECT_EQ(FieldTexts(), kKaTexts);
}

}  // namespace
}  // namespace pemaro
