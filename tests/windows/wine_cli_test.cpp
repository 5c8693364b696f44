// The Windows build, run under Wine against simulated radios on pseudo-terminals that the Wine
// prefix maps as COM ports: the command line, and the window on a virtual X server. Whether a
// transfer worked is judged by what the simulated radio received and stored, as for the Linux
// build.
//
// The Windows programs, the Wine prefix and the X display come from ./dev windows-test
// (PEMARO_WINDOWS_BIN, WINEPREFIX, PEMARO_WINE_DISPLAY). The prefix maps no serial device of this
// machine; its COM7 and COM8 are the links $WINEPREFIX/com7-radio and com8-radio, which each test
// points at its own simulated radios.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hex_text.h"
#include "pty_radio.h"

namespace pemaro {
namespace {

using namespace std::chrono_literals;

constexpr int kRunBoundMs = 120'000;  // Wine starts slowly; a silent radio costs eleven seconds more
constexpr auto kStepBound = 60s;      // one step of a run: Wine draws a window slowly the first time
constexpr int kPort = 7;
constexpr int kOtherPort = 8;
constexpr char kTitle[] = "PemaroSetBand";                // the main window and its message boxes
constexpr char kReadingTitle[] = "Read data from radio";  // the dialog of a read under way

QString Env(const char* name) { return qEnvironmentVariable(name); }

struct CliRun {
  int exitCode = -1;  // also when the program did not end in time, or ended by a signal
  QString out;
  QString err;
};

std::string Shown(const CliRun& run) { return (run.out + run.err).toStdString(); }

// Polls `done` until it holds or the bound has passed; whether it holds.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > bound.count()) return false;
    QThread::msleep(50);
  }
  return true;
}

QJsonObject JsonOf(const QString& line) { return QJsonDocument::fromJson(line.toUtf8()).object(); }

class WineCli : public testing::Test {
 protected:
  void SetUp() override {
    bin_ = Env("PEMARO_WINDOWS_BIN");
    prefix_ = Env("WINEPREFIX");
    if (bin_.isEmpty() || prefix_.isEmpty()) GTEST_SKIP() << "run through ./dev windows-test";
    ASSERT_TRUE(QFileInfo::exists(bin_ + QStringLiteral("/pemarosetband-cli.exe")));
    // Settings and a history of this test's own: both application-data folders start empty.
    QDir(StateFolder()).removeRecursively();
    QDir(ConfigFolder()).removeRecursively();
  }
  void TearDown() override {
    bool left = false;
    for (const auto& process : running_) left = left || process->state() != QProcess::NotRunning;
    if (left) {
      // Whatever Wine still runs in this prefix goes, the program's windows and helpers with it.
      QProcess server;
      server.start(QStringLiteral("wineserver"), {QStringLiteral("-k")});
      server.waitForFinished(10'000);
      for (const auto& process : running_) {
        process->kill();
        process->waitForFinished(5'000);
      }
      ADD_FAILURE() << "a Wine program was still running at the end of the test: every Wine process of "
                       "the prefix was ended (wineserver -k)";
    }
    for (const auto& [port, radio] : radios_) QFile::remove(ComLink(port));
  }

  // A radio on COM<port> of the prefix.
  sim::PtyRadio& StartRadio(sim::SimConfig config, int port = kPort) {
    auto& radio = radios_[port];
    radio = std::make_unique<sim::PtyRadio>(std::move(config));
    QFile::remove(ComLink(port));
    EXPECT_TRUE(QFile::link(QString::fromStdString(radio->DevicePath()), ComLink(port)));
    return *radio;
  }

  // A program of the Windows build under Wine: on the X display when one is given, else with none.
  // A process still running at the end of the test is ended there, with every other Wine process.
  QProcess& StartWine(const QString& program, const QStringList& args, const QString& display = {}) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    environment.remove(QStringLiteral("DISPLAY"));
    if (!display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), display);
    process->setProcessEnvironment(environment);
    process->start(QStringLiteral("wine"), QStringList{bin_ + QLatin1Char('/') + program} + args);
    running_.push_back(std::move(process));
    return *running_.back();
  }

  static CliRun Finish(QProcess& process, int boundMs = kRunBoundMs) {
    CliRun run;
    if (!process.waitForFinished(boundMs)) return run;
    if (process.exitStatus() == QProcess::NormalExit) run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
  }

  CliRun Cli(const QStringList& args) { return Finish(StartWine(QStringLiteral("pemarosetband-cli.exe"), args)); }

  QString ComLink(int port) const { return prefix_ + QStringLiteral("/com%1-radio").arg(port); }
  // %USERPROFILE%\AppData, wherever the prefix keeps its user.
  QString AppData() const {
    QDirIterator users(prefix_ + QStringLiteral("/drive_c/users"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (users.hasNext()) {
      const QString appData = users.next() + QStringLiteral("/AppData");
      if (QFileInfo(appData + QStringLiteral("/Local")).isDir()) return appData;
    }
    return prefix_ + QStringLiteral("/drive_c/users/none/AppData");
  }
  QString StateFolder() const { return AppData() + QStringLiteral("/Local/PemaroSetBand"); }
  QString ConfigFolder() const { return AppData() + QStringLiteral("/Roaming/PemaroSetBand"); }
  QStringList HistoryLines() const {
    QFile file(StateFolder() + QStringLiteral("/history.jsonl"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  QString bin_;
  QString prefix_;
  std::map<int, std::unique_ptr<sim::PtyRadio>> radios_;
  std::vector<std::unique_ptr<QProcess>> running_;
};

TEST_F(WineCli, HelpAndPortsAnswer) {
  StartRadio({});
  const CliRun help = Cli({QStringLiteral("--help")});
  EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
  EXPECT_TRUE(help.out.contains(QStringLiteral("pemarosetband-cli"))) << help.out.toStdString();

  const CliRun ports = Cli({QStringLiteral("ports")});
  EXPECT_EQ(ports.exitCode, 0) << ports.err.toStdString();
  EXPECT_TRUE(ports.out.contains(QStringLiteral("COM%1").arg(kPort))) << ports.out.toStdString();
}

TEST_F(WineCli, ReadsTheRadiosBlockAndKeepsItInTheLocalApplicationData) {
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[1]);
  sim::PtyRadio& radio = StartRadio(config);
  const CliRun done = Cli(
      {QStringLiteral("read"), QStringLiteral("--port"), QStringLiteral("COM%1").arg(kPort), QStringLiteral("--json")});
  ASSERT_EQ(done.exitCode, 0) << done.err.toStdString();
  const QJsonObject result = JsonOf(done.out.split(QLatin1Char('\n')).first());
  EXPECT_EQ(result.value(QStringLiteral("block")).toString(), hexText(bandBlockOf(radio.Memory())))
      << done.out.toStdString();
  const QStringList history = HistoryLines();
  ASSERT_EQ(history.size(), 1) << "no history in " << StateFolder().toStdString();
  EXPECT_TRUE(history.first().contains(hexText(bandBlockOf(radio.Memory()))));
}

TEST_F(WineCli, WritesKcAndTheRadioHoldsIt) {
  sim::SimConfig config;  // KA
  config.serviceModeWord = "QWERTYU";
  sim::PtyRadio& radio = StartRadio(config);
  ASSERT_TRUE(QDir().mkpath(ConfigFolder()));
  QFile settings(ConfigFolder() + QStringLiteral("/PemaroSetBand.conf"));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write("ServiceModeWord=QWERTYU\r\n");
  settings.close();
  const CliRun wrote = Cli({QStringLiteral("write"), QStringLiteral("--edition"), QStringLiteral("KC"),
                            QStringLiteral("--port"), QStringLiteral("COM%1").arg(kPort), QStringLiteral("--trace")});
  EXPECT_EQ(wrote.exitCode, 0) << Shown(wrote);
  EXPECT_EQ(bandBlockOf(radio.Memory()), sim::BandBlockFor(kEditions[2]));
  // The trace reaches standard error on a pipe too, and never shows the word.
  EXPECT_TRUE(wrote.err.contains(QStringLiteral("handshake > 02 ** ** ** ** ** **"))) << Shown(wrote);
  EXPECT_TRUE(wrote.err.contains(QStringLiteral("write > 57 0f 80 07"))) << Shown(wrote);
  EXPECT_FALSE(wrote.err.contains(QStringLiteral("57 45 52 54 59 55"))) << "the word in clear: " << Shown(wrote);
}

// Ctrl+C in the middle of a transfer, as Wine hands it to the program: a SIGINT to its process
// becomes the CTRL_C_EVENT that the console handler receives. By then COM7's read has ended;
// COM8 still knocks at a radio that never answers.
TEST_F(WineCli, CtrlCClosesThePortsAndKeepsWhatHadEnded) {
  sim::SimConfig answering;
  answering.bandBlock = sim::BandBlockFor(kEditions[1]);
  sim::PtyRadio& ended = StartRadio(answering, kPort);
  sim::SimConfig silent;
  silent.silent = true;
  sim::PtyRadio& knocked = StartRadio(silent, kOtherPort);
  QProcess& cli = StartWine(
      QStringLiteral("pemarosetband-cli.exe"),
      {QStringLiteral("read"), QStringLiteral("--port"), QStringLiteral("COM%1").arg(kPort), QStringLiteral("--port"),
       QStringLiteral("COM%1").arg(kOtherPort), QStringLiteral("--retries"), QStringLiteral("20")});
  ASSERT_TRUE(WaitUntil([&] { return !HistoryLines().isEmpty(); }, kStepBound)) << "COM7's read was never kept";
  const std::size_t knocks = knocked.Received().size();
  ASSERT_TRUE(knocked.WaitForPackets(knocks + 1, kStepBound)) << "COM8's transfer is not running";

  ASSERT_EQ(::kill(static_cast<pid_t>(cli.processId()), SIGINT), 0);
  const CliRun run = Finish(cli);
  EXPECT_EQ(run.exitCode, 130) << "(-1: ended by the signal, or not at all)\n" << Shown(run);
  // COM8 was closed: its radio saw the line end, and the port opens again.
  EXPECT_TRUE(knocked.WaitFor([](const sim::PtyRadio::LineEvents& line) { return line.sessionsEnded > 0; }, 10s));
  const CliRun ports = Cli({QStringLiteral("ports")});
  EXPECT_TRUE(ports.out.contains(QRegularExpression(QStringLiteral("^COM%1\\t.*\\topens\\r?$").arg(kOtherPort),
                                                    QRegularExpression::MultilineOption)))
      << ports.out.toStdString();
  // On disk: the entry of the port that had ended, nothing for the one that had not.
  const QStringList history = HistoryLines();
  ASSERT_EQ(history.size(), 1) << history.join(QLatin1Char('\n')).toStdString();
  const QJsonObject entry = JsonOf(history.first());
  EXPECT_EQ(entry.value(QStringLiteral("port")).toString(), QStringLiteral("COM%1").arg(kPort));
  EXPECT_EQ(entry.value(QStringLiteral("block")).toString(), hexText(bandBlockOf(ended.Memory())));
}

// Radios and lines that misbehave, met by `write --edition KC` (read back by default). Exit 0 only
// when the radio holds exactly the KC block; any other end leaves the radio's block as it was, or
// says that what the radio holds is unknown (5).
struct FaultyRadio {
  const char* name;
  std::function<void(sim::SimConfig&)> fault;
  int exitCode;  // as the radio bears it out
};

void PrintTo(const FaultyRadio& row, std::ostream* os) { *os << row.name; }

class WineCliFaultyRadio : public WineCli, public testing::WithParamInterface<FaultyRadio> {};

TEST_P(WineCliFaultyRadio, SucceedsOnlyWhereTheRadioBearsItOut) {
  sim::SimConfig config;  // KA
  GetParam().fault(config);
  sim::PtyRadio& radio = StartRadio(config);
  const BandBlock before = bandBlockOf(radio.Memory());
  const CliRun wrote = Cli({QStringLiteral("write"), QStringLiteral("--edition"), QStringLiteral("KC"),
                            QStringLiteral("--port"), QStringLiteral("COM%1").arg(kPort)});
  const BandBlock after = bandBlockOf(radio.Memory());
  ASSERT_NE(wrote.exitCode, -1) << "the program did not end";
  if (wrote.exitCode == 0) {
    EXPECT_EQ(after, sim::BandBlockFor(kEditions[2])) << "success, and the radio does not hold KC";
  } else if (after != before) {
    EXPECT_EQ(wrote.exitCode, 5) << "the radio's block changed, and the program did not say it is unknown\n"
                                 << Shown(wrote);
  }
  EXPECT_EQ(wrote.exitCode, GetParam().exitCode) << Shown(wrote);
}

INSTANTIATE_TEST_SUITE_P(
    Radios, WineCliFaultyRadio,
    testing::Values(FaultyRadio{"Refuses", [](sim::SimConfig& c) { c.wrongBlockReply = true; }, 1},
                    FaultyRadio{"AcknowledgesAndForgets", [](sim::SimConfig& c) { c.forgetWrites = true; }, 1},
                    FaultyRadio{"StrayBytesBeforeEveryReply", [](sim::SimConfig& c) { c.noiseBytes = 2; }, 1},
                    FaultyRadio{"LosesTheWritesAcknowledgeOnce", [](sim::SimConfig& c) { c.dropByteInReplyTo = 'W'; },
                                0}),
    testing::PrintToStringParamName());

// The window on a virtual X server, driven by the keyboard as a technician would: Alt+R reads the
// radio, Enter takes the message box away, Alt+F4 closes the window.
class WineWindow : public WineCli {
 protected:
  void SetUp() override {
    WineCli::SetUp();
    if (IsSkipped()) return;
    display_ = Env("PEMARO_WINE_DISPLAY");
    ASSERT_FALSE(display_.isEmpty()) << "no X display for the window: ./dev windows-test gives one";
    // A Wine session draws on the display its first program had: after the command line's runs,
    // which have none, the window would stay invisible. It gets a session of its own.
    QProcess server;
    server.start(QStringLiteral("wineserver"), {QStringLiteral("-w")});
    ASSERT_TRUE(server.waitForFinished(30'000)) << "the Wine session of the earlier runs did not end";
  }

  // xdotool on the test's display, bounded; its output lines.
  QStringList Xdo(const QStringList& args) {
    QProcess xdo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    xdo.setProcessEnvironment(environment);
    xdo.start(QStringLiteral("xdotool"), args);
    if (!xdo.waitForFinished(15'000)) {
      xdo.kill();
      xdo.waitForFinished();
      ADD_FAILURE() << "xdotool " << args.join(QLatin1Char(' ')).toStdString() << " did not end";
      return {};
    }
    return QString::fromUtf8(xdo.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  // The visible windows with this title, every visible window for an empty one.
  QStringList Windows(const char* title = nullptr) {
    return Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                title == nullptr ? QString() : QStringLiteral("^%1$").arg(QLatin1String(title))});
  }
  void Press(const QString& window, const QString& keys) {
    Xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    Xdo({QStringLiteral("key"), keys});
  }

  QString display_;
};

bool AskedForTheBandBlock(const std::vector<std::vector<std::uint8_t>>& packets) {
  const std::vector<std::uint8_t> request{'R', 0x0F, 0x80, 0x10};
  return std::find(packets.begin(), packets.end(), request) != packets.end();
}

TEST_F(WineWindow, ReadsTheRadioAndKeepsTheEntry) {
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[1]);
  sim::PtyRadio& radio = StartRadio(config);
  // The window starts on the port in use last time, remembered in the local application data,
  // as long as the system still has it: the radio's COM7.
  ASSERT_TRUE(QDir().mkpath(StateFolder()));
  QFile state(StateFolder() + QStringLiteral("/state.ini"));
  ASSERT_TRUE(state.open(QIODevice::WriteOnly));
  state.write(QStringLiteral("[General]\r\nPort=%1\r\n").arg(kPort).toUtf8());
  state.close();

  QProcess& window = StartWine(QStringLiteral("pemarosetband.exe"), {}, display_);
  QString main;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const QStringList shown = Windows(kTitle);
        if (shown.size() == 1) main = shown.first();
        return !main.isEmpty();
      },
      kStepBound))
      << "the window did not appear";
  Press(main, QStringLiteral("alt+r"));
  ASSERT_TRUE(WaitUntil([&] { return AskedForTheBandBlock(radio.Received()); }, kStepBound))
      << "Alt+R did not reach the radio";
  // The message box comes once the transfer has ended and its dialog has gone. That dialog, too,
  // bears the program's title until the transfer names it: a window seen with its name is never
  // taken for the box.
  QSet<QString> dialogs;
  QString box;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const QStringList reading = Windows(kReadingTitle);
        dialogs.unite(QSet<QString>(reading.begin(), reading.end()));
        if (!reading.isEmpty() || HistoryLines().isEmpty()) return false;
        for (const QString& shown : Windows(kTitle)) {
          if (shown != main && !dialogs.contains(shown)) box = shown;
        }
        return !box.isEmpty();
      },
      kStepBound))
      << "no message box after the read";
  Press(box, QStringLiteral("Return"));
  ASSERT_TRUE(WaitUntil([&] { return !Windows().contains(box); }, kStepBound))
      << "Enter did not take the message box away";

  const QString shot = Env("PEMARO_WINDOW_SHOT");
  if (!shot.isEmpty()) {
    QProcess grab;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    grab.setProcessEnvironment(environment);
    grab.start(QStringLiteral(PEMARO_WINDOW_SHOT_TOOL), {main, shot});
    EXPECT_TRUE(grab.waitForFinished(30'000) && grab.exitCode() == 0) << grab.readAllStandardError().toStdString();
  }

  Press(main, QStringLiteral("alt+F4"));
  const CliRun closed = Finish(window, static_cast<int>(std::chrono::milliseconds(kStepBound).count()));
  EXPECT_EQ(closed.exitCode, 0) << "the window did not close cleanly\n" << Shown(closed);

  // The radio was read and left as it was; the entry is in the local application data.
  EXPECT_EQ(bandBlockOf(radio.Memory()), config.bandBlock);
  const QStringList history = HistoryLines();
  ASSERT_EQ(history.size(), 1) << "no entry in " << StateFolder().toStdString();
  const QJsonObject entry = JsonOf(history.first());
  EXPECT_EQ(entry.value(QStringLiteral("kind")).toString(), QStringLiteral("read"));
  EXPECT_EQ(entry.value(QStringLiteral("port")).toString(), QStringLiteral("COM%1").arg(kPort));
  EXPECT_EQ(entry.value(QStringLiteral("device")).toString(), QStringLiteral("COM%1").arg(kPort));
  EXPECT_EQ(entry.value(QStringLiteral("block")).toString(), hexText(config.bandBlock));
}

}  // namespace
}  // namespace pemaro
