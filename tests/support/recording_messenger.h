// A Messenger for tests: records every message box the code under test would show, answers the
// retry question from a script, and can run test code while a box is "open".
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

#include "message_box.h"

namespace pemaro::test_support {

class RecordingMessenger final : public Messenger {
 public:
  enum class Kind { Inform, Critical, Warn, AskRetry, Confirm };

  struct Message {
    Kind kind;
    QString text;
    QString detail;
    QWidget* parent;
  };

  std::vector<Message> messages;
  // Answers to askRetry in order (true is Retry); Cancel once the script has run out.
  std::deque<bool> retryAnswers;
  // Answers to confirm in order (true is Yes); No once the script has run out.
  std::deque<bool> confirmAnswers;
  // Runs inside each call, after it is recorded and before it returns, like code that runs
  // while a modal box is open.
  std::function<void(const Message&)> onMessage;

  void inform(QWidget* parent, const QString& text) override { Record({Kind::Inform, text, {}, parent}); }

  void critical(QWidget* parent, const QString& text, const QString& detail = {}) override {
    Record({Kind::Critical, text, detail, parent});
  }

  void warn(QWidget* parent, const QString& text) override { Record({Kind::Warn, text, {}, parent}); }

  bool askRetry(QWidget* parent, const QString& text, const QString& detail = {}) override {
    Record({Kind::AskRetry, text, detail, parent});
    return NextOf(retryAnswers);
  }

  bool confirm(QWidget* parent, const QString& text) override {
    Record({Kind::Confirm, text, {}, parent});
    return NextOf(confirmAnswers);
  }

  // The texts in the order shown, for compact expectations.
  QStringList Texts() const {
    QStringList texts;
    for (const Message& message : messages) texts << message.text;
    return texts;
  }

 private:
  // The next scripted answer; false (Cancel, No) once the script has run out.
  static bool NextOf(std::deque<bool>& answers) {
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }

  void Record(const Message& message) {
    messages.push_back(message);
    if (onMessage) onMessage(message);
  }
};

}  // namespace pemaro::test_support
