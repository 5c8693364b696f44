// The retry question in the window on lines that fail in different ways: the question keeps its
// words, and the reason under it names what the line showed (no cable, a cable whose radio does
// not answer, a garbling adapter). Judged by what the simulated radio received and stored and what
// the history file holds.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <algorithm>
#include <ostream>
#include <vector>

#include "recording_messenger.h"
#include "window_rig.h"

namespace pemaro {
namespace {

using test_support::RecordingMessenger;
using Rig = test_support::WindowRig<RecordingMessenger>;
using Packet = std::vector<std::uint8_t>;
using Kind = RecordingMessenger::Kind;

const Packet kHandshake{0x02, 'E', 'S', 'T', 'R', 'A', 'L'};  // "KESTRAL" without its first letter
// KB's limits and its edition mark, as a write packet carries them.
const Packet kWriteKb{'W', 0x0F, 0x80, 0x07, 0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 'T'};

enum class Line { EchoOnly, NoCable, GarblingAdapter, WriteLeftUnanswered };

struct LineCaseRow {
  const char* name;
  Line line;
  QString reason;    // under the question, after "On COM1: "
  const char* kept;  // the write entry's "line"; null: no write went out, the history keeps nothing
};
void PrintTo(const LineCaseRow& row, std::ostream* os) { *os << row.name; }

sim::SimConfig ConfigFor(Line line) {
  sim::SimConfig config;  // a KA radio
  switch (line) {
    case Line::EchoOnly: config.silent = true; break;
    case Line::NoCable:
      config.silent = true;
      config.echo = false;
      break;
    case Line::GarblingAdapter:  // and no radio answering behind it
      config.silent = true;
      config.garbleEcho = true;
      break;
    case Line::WriteLeftUnanswered: config.unansweredWrites = true; break;
  }
  return config;
}

// Every line of the history file, as JSON; none when there is no file.
std::vector<QJsonObject> HistoryLines(const Rig& rig) {
  std::vector<QJsonObject> lines;
  QFile file(rig.settings.StateDirectory() + QStringLiteral("/history.jsonl"));
  if (!file.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (!line.isEmpty()) lines.push_back(QJsonDocument::fromJson(line).object());
  return lines;
}

class WindowRetryQuestion : public testing::TestWithParam<LineCaseRow> {};

TEST_P(WindowRetryQuestion, KeepsItsWordsAndNamesWhatTheLineShowed) {
  const LineCaseRow& row = GetParam();
  Rig rig(ConfigFor(row.line));
  ASSERT_TRUE(rig.settings.Write(QStringLiteral("BackupBeforeWrite=false\nVerifyAfterWrite=false\n[Ports]\nCOM1=") +
                                 QString::fromStdString(rig.radio->DevicePath()) + QStringLiteral("\n")));
  rig.window.modelList()->setCurrentIndex(1);  // KB
  emit rig.window.modelList()->activated(1);

  rig.window.writeButton()->click();  // the question is answered Cancel

  ASSERT_FALSE(rig.messenger.messages.empty());
  const RecordingMessenger::Message& question = rig.messenger.messages[0];
  EXPECT_EQ(question.kind, Kind::AskRetry);
  EXPECT_EQ(question.text.toStdString(), "Check connection!Retry or cancel?");
  EXPECT_EQ(question.detail.toStdString(), ("On COM1: " + row.reason).toStdString());
  const auto asked = std::count_if(rig.messenger.messages.begin(), rig.messenger.messages.end(),
                                   [](const auto& m) { return m.kind == Kind::AskRetry; });
  EXPECT_EQ(asked, 1) << "Cancel ends the transfer";

  const std::vector<Packet> received = rig.radio->Received();
  const std::vector<QJsonObject> history = HistoryLines(rig);
  if (row.kept == nullptr) {
    // Nothing got past the handshake, so nothing went out and there is nothing to undo.
    ASSERT_FALSE(received.empty());
    for (const Packet& packet : received) EXPECT_EQ(packet, kHandshake);
    EXPECT_TRUE(history.empty()) << history.size() << " entries";
    EXPECT_EQ(rig.messenger.messages.size(), 1u) << "cancelled before anything went out: no more to say";
  } else {
    EXPECT_NE(std::find(received.begin(), received.end(), kWriteKb), received.end());
    const RadioImage memory = rig.radio->Memory();
    EXPECT_TRUE(std::equal(kWriteKb.begin() + 4, kWriteKb.end(), memory.begin() + kBandBlockStart));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].value("kind").toString(), "write");
    EXPECT_EQ(history[0].value("sent").toString(), "14144842450054");
    EXPECT_EQ(history[0].value("line").toString(), QLatin1String(row.kept));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WindowRetryQuestion,
    testing::Values(
        LineCaseRow{"EchoOnlyCable", Line::EchoOnly,
                    QStringLiteral("the cable echoes the handshake but the radio does not answer: check that it is "
                                   "switched on and that the plug is fully home"),
                    nullptr},
        LineCaseRow{"NoCable", Line::NoCable,
                    QStringLiteral("nothing came back to the handshake: no programming cable answers on this port "
                                   "(another port, the cable not in this socket, a dead adapter)"),
                    nullptr},
        LineCaseRow{"GarblingAdapter", Line::GarblingAdapter,
                    QStringLiteral("the echo of the handshake came back changed: the adapter or the line is faulty "
                                   "(line speed, the adapter's chip, a broken wire)"),
                    nullptr},
        // The write packet went out and the radio stored it, but only the echo came back: its
        // entry keeps what the line showed.
        LineCaseRow{"WriteLeftUnanswered", Line::WriteLeftUnanswered,
                    QStringLiteral("the radio stopped answering after the write packet (the cable still echoes): "
                                   "check the plug at the radio and its battery"),
                    "echo-only"}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace pemaro
