/*
 * Checks the message boxes that QtMessenger puts up, and the answer each call hands back. Such a
 * call stays in the box's own event loop until a button closes it, so the test cannot act after
 * making the call: a timer started beforehand finds the box from inside that loop, notes its
 * contents and presses a button. The table-driven test then compares the notes and the returned
 * answer with its row. A separate test sends a Return key instead of clicking, to check which
 * button Enter takes.
 */
#include "message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <ostream>

namespace pemaro {
namespace {

// A snapshot taken while the box is open, so that it can be compared after the call has returned.
// It is filled from a braced list by position: a field added or moved here must be added or moved
// there too.
struct SeenBox {
  QString title, text, informative;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton escape = QMessageBox::NoButton;
  QWidget* parent = nullptr;
  bool modal = false;
};

// Waits (in the box's own event loop) for the next message box, notes what it shows and
// presses one of its buttons.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(QMessageBox::StandardButton press) : press_(press) {
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // No modal widget yet, or one not yet shown: this tick does nothing and the next one looks
      // again.
      if (box == nullptr || !box->isVisible()) return;
      // One answerer serves one box. A second box in the same call would find no one to press its
      // button, and the call would not return.
      poll_.stop();
      seen = {box->windowTitle(),     box->text(),
              box->informativeText(), box->icon(),
              box->standardButtons(), box->standardButton(box->escapeButton()),
              box->parentWidget(),    box->isModal()};
      answered = true;
      // Last, because the click ends the box's loop. The button must be one the box has: button()
      // gives null for any other.
      box->button(press_)->click();
    });
    // Ticks arrive only while an event loop runs, so nothing happens until the call under test
    // opens its box.
    poll_.start(5);
  }

  SeenBox seen;
  // Stays false when the call returned without a visible box; `seen` then holds only its defaults.
  bool answered = false;

 private:
  QMessageBox::StandardButton press_;
  QTimer poll_;
};

// One kind of box: how it is asked for, the button pressed, what it shows and what the caller
// is told. The text and the title are the user's, exactly.
struct BoxCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  // Shows the box; the caller's answer, or nothing for a box that answers nothing.
  std::function<std::optional<bool>(Messenger&, QWidget*)> show;
  QMessageBox::StandardButton press;
  const char* text;
  const char* informative;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton escape;  // what Escape and the frame's close do
  std::optional<bool> answer;
};

// GoogleTest finds this by argument type and prints the row's name in place of its raw bytes.
void PrintTo(const BoxCase& row, std::ostream* os) { *os << row.name; }

class QtMessengerBoxes : public testing::TestWithParam<BoxCase> {};

TEST_P(QtMessengerBoxes, ShowWhatTheCallerAsksAndAnswerWhatWasPressed) {
  const BoxCase& row = GetParam();
  QWidget window;
  QtMessenger messenger;
  BoxAnswerer answerer(row.press);
  const std::optional<bool> answer = row.show(messenger, &window);
  // Stops here, since the comparisons below would only test the defaults of `seen`.
  ASSERT_TRUE(answerer.answered) << "no box was shown";
  const SeenBox& seen = answerer.seen;
  EXPECT_EQ(seen.title, "PemaroSetBand");
  EXPECT_EQ(seen.text, row.text);
  EXPECT_EQ(seen.informative, row.informative);
  EXPECT_EQ(seen.icon, row.icon);
  EXPECT_EQ(seen.buttons, row.buttons);
  EXPECT_EQ(seen.escape, row.escape);
  EXPECT_EQ(seen.parent, &window);
  EXPECT_TRUE(seen.modal);
  // An empty optional differs from false, so a box without an answer cannot pass for a refusal.
  EXPECT_EQ(answer, row.answer);
}

using Box = QMessageBox;
const auto kOk = Box::StandardButtons(Box::Ok);

// The name generator at the end labels each row, as in
// Table/QtMessengerBoxes.ShowWhatTheCallerAsksAndAnswerWhatWasPressed/ConfirmAnsweredNo.
INSTANTIATE_TEST_SUITE_P(
    Table, QtMessengerBoxes,
    testing::Values(
        BoxCase{"InformIsAnOkBoxWithoutIcon",
                [](Messenger& m, QWidget* w) {
                  m.inform(w, "Read OK");
                  return std::optional<bool>();
                },
                Box::Ok, "Read OK", "", Box::NoIcon, kOk, Box::Ok, std::nullopt},
        BoxCase{"CriticalShowsItsDetailAsASecondParagraph",
                [](Messenger& m, QWidget* w) {
                  m.critical(w, "Please reselect COM port!", "/dev/ttyUSB0 is busy");
                  return std::optional<bool>();
                },
                Box::Ok, "Please reselect COM port!", "/dev/ttyUSB0 is busy", Box::Critical, kOk, Box::Ok,
                std::nullopt},
        BoxCase{"CriticalWithoutDetail",
                [](Messenger& m, QWidget* w) {
                  m.critical(w, "VHF Band Lower Limit must less than Upper Limit");
                  return std::optional<bool>();
                },
                Box::Ok, "VHF Band Lower Limit must less than Upper Limit", "", Box::Critical, kOk, Box::Ok,
                std::nullopt},
        BoxCase{"WarnIsAnOkBoxWithTheWarningIcon",
                [](Messenger& m, QWidget* w) {
                  m.warn(w, "The settings file has lines the tool did not use");
                  return std::optional<bool>();
                },
                Box::Ok, "The settings file has lines the tool did not use", "", Box::Warning, kOk, Box::Ok,
                std::nullopt},
        BoxCase{"AskRetryAnsweredRetry",
                [](Messenger& m, QWidget* w) {
                  return std::optional<bool>(m.askRetry(w, "Check connection!Retry or cancel?"));
                },
                Box::Retry, "Check connection!Retry or cancel?", "", Box::Critical, Box::Retry | Box::Cancel,
                Box::Cancel, true},
        BoxCase{"AskRetryAnsweredCancel",
                [](Messenger& m, QWidget* w) {
                  return std::optional<bool>(m.askRetry(w, "Check connection!Retry or cancel?"));
                },
                Box::Cancel, "Check connection!Retry or cancel?", "", Box::Critical, Box::Retry | Box::Cancel,
                Box::Cancel, false},
        BoxCase{"ConfirmAnsweredYes",
                [](Messenger& m, QWidget* w) { return std::optional<bool>(m.confirm(w, "Load it anyway?")); }, Box::Yes,
                "Load it anyway?", "", Box::Warning, Box::Yes | Box::No, Box::No, true},
        BoxCase{"ConfirmAnsweredNo",
                [](Messenger& m, QWidget* w) { return std::optional<bool>(m.confirm(w, "Load it anyway?")); }, Box::No,
                "Load it anyway?", "", Box::Warning, Box::Yes | Box::No, Box::No, false}),
    [](const testing::TestParamInfo<BoxCase>& row) { return std::string(row.param.name); });

// "Load it anyway?" guards against writing another radio's block: a technician who presses Enter
// without reading gets No, as with Escape.
TEST(QtMessengerConfirm, EnterTakesNo) {
  QWidget window;
  QtMessenger messenger;
  QMessageBox::StandardButton enter = QMessageBox::NoButton;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    poll.stop();
    // Noted before the key is sent, while the box is still open.
    enter = box->standardButton(box->defaultButton());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Sent to the box itself rather than to a button, so the dialog's own handling of Return picks
    // the default button.
    QApplication::sendEvent(box, &press);
  });
  poll.start(5);
  EXPECT_FALSE(messenger.confirm(&window, "Load it anyway?"));
  // The false above could also come from another way of closing; this shows that No was the
  // default. Without a box, `enter` would still be NoButton and fail here.
  EXPECT_EQ(enter, QMessageBox::No);
}

}  // namespace
}  // namespace pemaro
