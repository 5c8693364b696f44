// The transfer runner against a simulated radio on a pseudo-terminal: the protocol machine on
// its own thread, with a real serial link and reply timer. A transfer's success is judged by
// what the radio received and holds.
#include "transfer_runner.h"
#include "port_devices.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "pty_radio.h"
#include "serial_link.h"
#include "user_texts.h"

namespace pemaro {
namespace {

using Packet = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr int kEnds = 15000;  // ms; every transfer here ends long before this

sim::SimConfig RadioOf(int editionIndex) {
  sim::SimConfig config;
  // The index is not checked, so it must be a valid position in kEditions. The other settings keep
  // the simulator's defaults, with which the radio answers properly.
  config.bandBlock = sim::BandBlockFor(kEditions[static_cast<std::size_t>(editionIndex)]);
  return config;
}

// Everything one runner reports, the thread each report came in on, and answers to its questions.
class Watcher {
 public:
  // The lambdas are connected without a context object, so they run directly in whichever thread
  // emits the signal. That is what lets Note see the emitting thread; with a context object Qt
  // would queue the call to that object's thread and the check would prove nothing. It also means
  // that nothing disconnects them when the Watcher goes, so the runner must not report after that.
  explicit Watcher(TransferRunner& runner) {
    QObject::connect(&runner, &TransferRunner::underWay, [this](Direction direction) {
      Note();
      captions << captionText(direction);
    });
    QObject::connect(&runner, &TransferRunner::progressed, [this](double fraction) {
      Note();
      progress.push_back(fraction);
      labels << progressText(fraction);
    });
    QObject::connect(&runner, &TransferRunner::questionAsked,
                     [this, &runner](Question question, const TransferFailure&) {
                       Note();
                       questions << questionText(question);
                       // Cancel is the fallback so that a question no test planned for ends the
                       // transfer instead of leaving it waiting until the time runs out.
                       const Answer answer = answers.empty() ? Answer::Cancel : answers.front();
                       if (!answers.empty()) answers.pop_front();
                       // The answer is given while the signal is still being delivered, so the
                       // runner has to accept it from inside its own question. The answer is taken
                       // off the queue first, so a further question would get the next one.
                       runner.answer(answer);
                     });
    QObject::connect(&runner, &TransferRunner::finished, [this](const TransferResult& result) {
      Note();
      results.push_back(result);
    });
  }

  // Runs the event loop until the transfer has finished; its result.
  std::optional<TransferResult> Result() {
    // Returns at once if a result is already there. After a second start the tests therefore wait
    // for the number of results to reach 2 instead of calling this again, which would give back
    // the first.
    if (!QTest::qWaitFor([this] { return !results.empty(); }, kEnds)) return std::nullopt;
    return results.back();
  }

  QStringList captions;
  std::vector<double> progress;
  QStringList labels;
  QStringList questions;
  std::vector<TransferResult> results;
  std::deque<Answer> answers;  // to the questions, in order; Cancel once they run out
  bool allOnCreatorsThread = true;

 private:
  // Once false it stays false, so one report from the wrong thread is enough to fail a test that
  // looks at the flag at the end.
  void Note() { allOnCreatorsThread = allOnCreatorsThread && QThread::currentThread() == creator_; }
  QThread* creator_ = QThread::currentThread();
};

TransferRequest WriteOf(const BandBlock& block, bool withMark) {
  TransferRequest request;
  request.direction = Direction::Write;
  request.block = block;
  request.withEditionMark = withMark;
  return request;
}

TEST(TransferRunner, ReadOfAKbRadioFinishesOkWithTheRadiosBlock) {
  sim::PtyRadio radio(RadioOf(1));
  TransferRunner runner;
  Watcher watcher(runner);

  // The target is a port number with its device; the device is the path of the simulator's
  // pseudo-terminal.
  runner.start({Direction::Read}, {1, radio.DevicePath()});
  const std::optional<TransferResult> result = watcher.Result();

  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, Outcome::Ok);
  EXPECT_EQ(result->block, bandBlockOf(radio.Memory()));
  EXPECT_EQ(result->block[kEditionMarkOffset], 'T');
  EXPECT_TRUE(result->written.empty());
  EXPECT_EQ(watcher.captions, QStringList{"Read data from radio"});
  EXPECT_EQ(watcher.progress, (std::vector<double>{0.0, 1.0}));
  // At 0.0 the label has no number before the percent sign, so the first text is "Complete:%" and
  // not "Complete:0%".
  EXPECT_EQ(watcher.labels, (QStringList{"Complete:%", "Complete:100%"}));
  EXPECT_TRUE(watcher.questions.isEmpty());
  EXPECT_TRUE(watcher.allOnCreatorsThread);
  EXPECT_FALSE(runner.isRunning());
  // The runner can finish before the simulator has taken in the last packet, so the test waits for
  // all five before it compares them.
  radio.WaitForPackets(5, 2s);
  // The handshake is 0x02 followed by the service mode word without its first letter: KESTRAL goes
  // out as E, S, T, R, A, L.
  const std::vector<Packet> expected{
      {0x02, 'E', 'S', 'T', 'R', 'A', 'L'}, {'M', 0x02}, {0x06}, {'R', 0x0F, 0x80, 0x10}, {'E'}};
  EXPECT_EQ(radio.Received(), expected);
}

TEST(TransferRunner, WriteFinishesOkAndTheRadioHoldsTheBytes) {
  sim::PtyRadio radio(RadioOf(0));
  const RadioImage before = radio.Memory();
  BandBlock block{0x14, 0x14, 0x46, 0x43, 0x44, 0x00, 'E'};
  // The filler makes an overlong write visible: if more than seven bytes went out, 0xA0 would turn
  // up in the radio's memory or in written.
  for (std::size_t i = 7; i < block.size(); ++i) block[i] = 0xA0;  // not sent: the radio takes 7
  TransferRunner runner;
  Watcher watcher(runner);

  runner.start(WriteOf(block, true), {1, radio.DevicePath()});
  const std::optional<TransferResult> result = watcher.Result();

  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, Outcome::Ok);
  EXPECT_EQ(watcher.captions, QStringList{"Write data into radio"});
  RadioImage expected = before;
  // The expected image is the old one with seven bytes laid over it. Comparing the full memory
  // also catches a write to the wrong place, which comparing the block alone would miss.
  std::copy_n(block.begin(), 7, expected.begin() + kBandBlockStart);
  EXPECT_EQ(radio.Memory(), expected);
  EXPECT_EQ(result->written, Packet(block.begin(), block.begin() + 7));
  EXPECT_TRUE(watcher.allOnCreatorsThread);
}

// The name becomes the test's suffix through PrintTo, so it must be unique and free of blanks and
// punctuation.
struct OpenFailureRow {
  const char* name;
  PortTarget target;
  std::string reason;
};

void PrintTo(const OpenFailureRow& row, std::ostream* os) { *os << row.name; }

class RunnerOpenFailure : public ::testing::TestWithParam<OpenFailureRow> {};

TEST_P(RunnerOpenFailure, FinishesPortFailureWithTheReason) {
  const OpenFailureRow& row = GetParam();
  TransferRunner runner;
  Watcher watcher(runner);

  // A port that cannot be opened is reported through finished like any other end, so a client
  // needs only one path for results.
  runner.start({Direction::Read}, row.target);
  const std::optional<TransferResult> result = watcher.Result();

  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, Outcome::PortFailure);
  EXPECT_EQ(result->reason, row.reason);
  EXPECT_TRUE(watcher.captions.isEmpty()) << "nothing was opened, so nothing is under way";
  EXPECT_EQ(watcher.results.size(), 1u);
}

// The first row fails on opening a path that does not exist. The second has a port number but an
// empty device, and its reason must name the number, since there is no path to name.
INSTANTIATE_TEST_SUITE_P(Targets, RunnerOpenFailure,
                         ::testing::Values(OpenFailureRow{"AbsentDevice",
                                                          {1, "/dev/pemaro-no-such-port"},
                                                          "no such device: /dev/pemaro-no-such-port"},
                                           OpenFailureRow{"NumberWithoutDevice", {42, ""}, noDeviceReason(42)}),
                         ::testing::PrintToStringParamName());

// The question reaches the runner's client, and the answer goes back to the transfer.
TEST(TransferRunner, WrongBlockReplyAsksAndEachAnswerIsCarriedOut) {
  sim::SimConfig config = RadioOf(1);
  config.wrongBlockReply = true;
  sim::PtyRadio radio(config);
  TransferRunner runner;
  Watcher watcher(runner);
  // The first question gets Retry and the second Cancel, so the transfer has to come back to the
  // question after a full new attempt.
  watcher.answers = {Answer::Retry, Answer::Cancel};

  runner.start({Direction::Read}, {1, radio.DevicePath()});
  const std::optional<TransferResult> result = watcher.Result();

  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, Outcome::Cancelled);
  // A cancelled read hands out a block of zeros, not the bytes of the wrong reply.
  EXPECT_EQ(result->block, BandBlock{});
  EXPECT_EQ(watcher.questions, (QStringList{"Check connection!Retry or cancel?", "Check connection!Retry or cancel?"}));
  // Two attempts of four packets, then the end packet behind the Cancel.
  radio.WaitForPackets(9, std::chrono::seconds(2));
  const std::vector<Packet> received = radio.Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), Packet{'R', 0x0F, 0x80, 0x10}), 2) << "Retry read again";
  EXPECT_EQ(std::count(received.begin(), received.end(), Packet{'E'}), 1) << "only the Cancel ends the session";
  // Calling back on an empty vector is undefined, so the test has to stop here if nothing was
  // received.
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), Packet{'E'}) << "the radio is left in its service mode";
}

TEST(TransferRunner, OneTransferAtATimeAndTheNextAfterIt) {
  sim::PtyRadio radio(RadioOf(2));
  const RadioImage before = radio.Memory();
  TransferRunner runner;
  Watcher watcher(runner);

  runner.start({Direction::Read}, {1, radio.DevicePath()});
  // Running must be true as soon as start returns, before any event has been handled, because the
  // second start below relies on it.
  EXPECT_TRUE(runner.isRunning());
  // The block is all zeros, so if this write did run, the comparison of the radio's memory below
  // would show it.
  runner.start(WriteOf(bandBlockOf(RadioImage{}), false), {1, radio.DevicePath()});  // ignored: a read is running
  const std::optional<TransferResult> first = watcher.Result();

  ASSERT_TRUE(first);
  EXPECT_EQ(first->outcome, Outcome::Ok);
  EXPECT_EQ(first->block, bandBlockOf(before));
  EXPECT_EQ(watcher.captions, QStringList{"Read data from radio"});
  EXPECT_EQ(radio.Memory(), before) << "the write must not have run";

  runner.start({Direction::Read}, {1, radio.DevicePath()});
  // The first result is still in the list, so waiting for any result would return at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.results.size() == 2; }, kEnds));
  EXPECT_EQ(watcher.results[1].outcome, Outcome::Ok);
  EXPECT_EQ(watcher.results[1].block, bandBlockOf(before));
  // Two reads of five packets each. The counts below would be too low if they were taken while the
  // second read's packets were still coming in.
  radio.WaitForPackets(10, 2s);
  const std::vector<Packet> received = radio.Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), Packet{'R', 0x0F, 0x80, 0x10}), 2);
  EXPECT_EQ(std::count_if(received.begin(), received.end(), [](const Packet& p) { return p.front() == 'W'; }), 0);
}

// The port is free for another program as soon as a closed transfer has finished, and when the
// runner goes away with a transfer under way.
TEST(TransferRunner, CloseMidTransferFinishesClosedAndFreesThePort) {
  sim::SimConfig config = RadioOf(1);
  // A radio that does not answer keeps the transfer waiting for a reply, so it is certain to be
  // under way when it is closed.
  config.silent = true;
  sim::PtyRadio radio(config);
  TransferRunner runner;
  Watcher watcher(runner);

  runner.start({Direction::Read}, {1, radio.DevicePath()});
  // A packet at the radio proves that the port is open. Closing earlier might end the transfer
  // before it had a port to give back.
  ASSERT_TRUE(radio.WaitForPackets(1, 5s)) << "the handshake went out";
  runner.close();
  const std::optional<TransferResult> result = watcher.Result();

  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, Outcome::Closed);
  EXPECT_TRUE(watcher.questions.isEmpty());
  // An open port is locked against a second opening, as the held port test shows with Busy, so a
  // successful open here means that the runner has let go.
  SerialLink again;
  const PortOpenResult reopened = again.open(QString::fromStdString(radio.DevicePath()));
  EXPECT_TRUE(reopened.ok) << reopened.reason;
}

TEST(TransferRunner, DestroyedMidTransferFreesThePort) {
  sim::SimConfig config = RadioOf(1);
  config.silent = true;
  sim::PtyRadio radio(config);
  // Held by pointer so that the runner can be destroyed in the middle of the test, before the port
  // is tried again.
  auto runner = std::make_unique<TransferRunner>();

  runner->start({Direction::Read}, {1, radio.DevicePath()});
  ASSERT_TRUE(radio.WaitForPackets(1, 5s)) << "the handshake went out";
  // No event loop runs between this and the open below, so the destructor itself must have stopped
  // the transfer and closed the port by the time it returns.
  runner.reset();

  SerialLink again;
  const PortOpenResult reopened = again.open(QString::fromStdString(radio.DevicePath()));
  EXPECT_TRUE(reopened.ok) << reopened.reason;
}

// A job's transfers to one radio may share one opening of its port: held after an Ok transfer,
// it carries the next to the same device (the radio's line never let go), stays locked to this
// program meanwhile, and is free once released.
TEST(TransferRunner, AHeldPortCarriesTheNextTransferAndIsFreeOnceReleased) {
  sim::PtyRadio radio(RadioOf(0));
  const QString device = QString::fromStdString(radio.DevicePath());
  const BandBlock kb = sim::BandBlockFor(kEditions[1]);
  TransferRunner runner;
  Watcher watcher(runner);

  // The last argument asks the runner to keep the port open after an Ok end. Holding is asked for
  // with each start, which is why the write below passes it again.
  runner.start({Direction::Read}, {1, radio.DevicePath()}, {}, true);
  const std::optional<TransferResult> read = watcher.Result();
  ASSERT_TRUE(read);
  ASSERT_EQ(read->outcome, Outcome::Ok);
  {
    SerialLink other;
    const PortOpenResult meanwhile = other.open(device);
    EXPECT_FALSE(meanwhile.ok) << "the held port was free for another";
    // The kind matters, not just the failure: Busy tells a locked port from one that is missing or
    // cannot be opened for another reason.
    EXPECT_EQ(meanwhile.kind, OpenFailureKind::Busy) << meanwhile.reason;
  }
  runner.start(WriteOf(kb, true), {1, radio.DevicePath()}, {}, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.results.size() == 2; }, kEnds));
  EXPECT_EQ(watcher.results[1].outcome, Outcome::Ok);
  EXPECT_EQ(bandBlockOf(radio.Memory())[kEditionMarkOffset], 'T');
  // The read sends five packets, so ten show that the write went out on the same opening. The line
  // events are looked at only afterwards, when both sessions have passed through the simulator.
  ASSERT_TRUE(radio.WaitForPackets(10, 2s));
  EXPECT_EQ(radio.Events().sessionsEnded, 0u) << "the port was closed between the transfers";

  bool released = false;
  // Releasing is not finished when the call returns; the callback says when it is. It refers to a
  // local variable, so the test must wait for it before it goes on.
  runner.releasePort([&] { released = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return released; }, kEnds));
  SerialLink again;
  const PortOpenResult reopened = again.open(device);
  EXPECT_TRUE(reopened.ok) << reopened.reason;
  // The second link is still open at this point, so the one session end counted is the runner's
  // release and not the closing of that link.
  EXPECT_TRUE(radio.WaitFor([](const sim::PtyRadio::LineEvents& e) { return e.sessionsEnded == 1; }, 5s));
}

// Only an Ok end holds the port: a transfer given up on closes it, released or not.
TEST(TransferRunner, AHeldTransferThatFailsFreesItsPort) {
  sim::SimConfig config = RadioOf(1);
  config.wrongBlockReply = true;
  sim::PtyRadio radio(config);
  TransferRunner runner;
  Watcher watcher(runner);  // answers Cancel

  // Holding is asked for here too, but the queue of answers is empty, so the question about the
  // wrong block is answered with Cancel and the transfer does not end Ok.
  runner.start({Direction::Read}, {1, radio.DevicePath()}, {}, true);
  const std::optional<TransferResult> result = watcher.Result();

  ASSERT_TRUE(result);
  EXPECT_NE(result->outcome, Outcome::Ok);
  SerialLink again;
  const PortOpenResult reopened = again.open(QString::fromStdString(radio.DevicePath()));
  EXPECT_TRUE(reopened.ok) << reopened.reason;
}

// The word set last forms the handshake of the transfers started after it.
TEST(TransferRunner, HandshakesWithTheWordSetLast) {
  sim::SimConfig config = RadioOf(1);
  // The simulator and the runner must be given the same word: the simulated radio answers only to
  // its own, and the read would not end Ok otherwise.
  config.serviceModeWord = "MARLINS";
  sim::PtyRadio radio(config);
  TransferRunner runner;
  // make returns either a word or something else in a variant, and std::get throws if it is not a
  // word, so a bad literal here would fail the test at once.
  runner.setServiceModeWord(std::get<ServiceModeWord>(ServiceModeWord::make("MARLINS")));
  Watcher watcher(runner);

  runner.start({Direction::Read}, {1, radio.DevicePath()});
  const std::optional<TransferResult> result = watcher.Result();

  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, Outcome::Ok);
  ASSERT_TRUE(radio.WaitForPackets(1, 2s));
  // The first letter, M, is left out of the packet as K is for the default word, so the new word
  // shows from its second letter on.
  EXPECT_EQ(radio.Received().front(), (Packet{0x02, 'A', 'R', 'L', 'I', 'N', 'S'}));
}

}  // namespace
}  // namespace pemaro
