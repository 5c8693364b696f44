#include "message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace pemaro {
namespace {

struct SeenBox {
  QString title, text, informative;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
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
      if (box == nullptr || !box->isVisible()) return;
      poll_.stop();
      seen = {box->windowTitle(),     box->text(),         box->informativeText(), box->icon(),
              box->standardButtons(), box->parentWidget(), box->isModal()};
      answered = true;
      box->button(press_)->click();
    });
    poll_.start(5);
  }

  SeenBox seen;
  bool answered = false;

 private:
  QMessageBox::StandardButton press_;
  QTimer poll_;
};

class QtMessengerTest : public ::testing::Test {
 protected:
  QWidget window;
  QtMessenger messenger;
};

TEST_F(QtMessengerTest, InformIsAnOkBoxWithoutIcon) {
  BoxAnswerer answerer(QMessageBox::Ok);
  messenger.Inform(&window, "Read OK");
  ASSERT_TRUE(answerer.answered);
  EXPECT_EQ(answerer.seen.title, "PemaroSetBand");
  EXPECT_EQ(answerer.seen.text, "Read OK");
  EXPECT_EQ(answerer.seen.icon, QMessageBox::NoIcon);
  EXPECT_EQ(answerer.seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(answerer.seen.parent, &window);
  EXPECT_TRUE(answerer.seen.modal);
}

TEST_F(QtMessengerTest, CriticalShowsItsDetailAsASecondParagraph) {
  BoxAnswerer answerer(QMessageBox::Ok);
  messenger.Critical(&window, "Please reselect COM port!", "/dev/ttyUSB0 is busy");
  ASSERT_TRUE(answerer.answered);
  EXPECT_EQ(answerer.seen.title, "PemaroSetBand");
  EXPECT_EQ(answerer.seen.text, "Please reselect COM port!");
  EXPECT_EQ(answerer.seen.informative, "/dev/ttyUSB0 is busy");
  EXPECT_EQ(answerer.seen.icon, QMessageBox::Critical);
  EXPECT_EQ(answerer.seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

TEST_F(QtMessengerTest, WarnIsAnOkBoxWithTheWarningIcon) {
  BoxAnswerer answerer(QMessageBox::Ok);
  messenger.Warn(&window, "The settings file has lines the tool did not use");
  ASSERT_TRUE(answerer.answered);
  EXPECT_EQ(answerer.seen.title, "PemaroSetBand");
  EXPECT_EQ(answerer.seen.text, "The settings file has lines the tool did not use");
  EXPECT_EQ(answerer.seen.icon, QMessageBox::Warning);
  EXPECT_EQ(answerer.seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(answerer.seen.parent, &window);
}

TEST_F(QtMessengerTest, AskRetryIsTrueOnlyForRetry) {
  for (const auto press : {QMessageBox::Retry, QMessageBox::Cancel}) {
    BoxAnswerer answerer(press);
    const bool retry = messenger.AskRetry(&window, "Check connection!Retry or cancel?");
    ASSERT_TRUE(answerer.answered);
    EXPECT_EQ(retry, press == QMessageBox::Retry);
    EXPECT_EQ(answerer.seen.title, "PemaroSetBand");
    EXPECT_EQ(answerer.seen.text, "Check connection!Retry or cancel?");
    EXPECT_EQ(answerer.seen.icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.seen.buttons, QMessageBox::Retry | QMessageBox::Cancel);
  }
}

}  // namespace
}  // namespace pemaro
