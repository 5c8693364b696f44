// The Windows build of pemarosetband-cli, run under Wine against the simulated radio on a
// pseudo-terminal that the Wine prefix maps as a COM port. Whether a transfer worked is judged by
// what the simulated radio received and stored, as for the Linux build.
//
// The Windows programs and the Wine prefix come from ./dev windows-test (PEMARO_WINDOWS_BIN,
// WINEPREFIX). The prefix maps no serial device of this machine; its COM7 is the link
// $WINEPREFIX/com7-radio, which each test points at its own simulated radio.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <string>

#include "hex_text.h"
#include "pty_radio.h"

namespace pemaro {
namespace {

constexpr int kRunBoundMs = 120'000;  // Wine starts slowly; a silent radio costs eleven seconds more
constexpr int kPort = 7;

QString Env(const char* name) { return qEnvironmentVariable(name); }

struct CliRun {
  int exitCode = -1;
  QString out;
  QString err;
};

class WineCli : public testing::Test {
 protected:
  void SetUp() override {
    bin_ = Env("PEMARO_WINDOWS_BIN");
    prefix_ = Env("WINEPREFIX");
    if (bin_.isEmpty() || prefix_.isEmpty()) GTEST_SKIP() << "run through ./dev windows-test";
    ASSERT_TRUE(QFileInfo::exists(bin_ + QStringLiteral("/pemarosetband-cli.exe")));
    // A history of this test's own: the prefix's local application-data folder starts empty.
    QDir(StateFolder()).removeRecursively();
  }
  void TearDown() override {
    if (!prefix_.isEmpty()) QFile::remove(ComLink());
  }

  // The radio on COM7 of the prefix.
  void StartRadio(sim::SimConfig config) {
    radio_ = std::make_unique<sim::PtyRadio>(std::move(config));
    QFile::remove(ComLink());
    ASSERT_TRUE(QFile::link(QString::fromStdString(radio_->DevicePath()), ComLink()));
  }

  CliRun Cli(const QStringList& args) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    environment.remove(QStringLiteral("DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("wine"), QStringList{bin_ + QStringLiteral("/pemarosetband-cli.exe")} + args);
    CliRun run;
    if (!process.waitForFinished(kRunBoundMs)) {
      process.kill();
      process.waitForFinished();
      return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
  }

  QString ComLink() const { return prefix_ + QStringLiteral("/com%1-radio").arg(kPort); }
  // %LOCALAPPDATA%\PemaroSetBand, wherever the prefix keeps its user.
  QString StateFolder() const {
    QDirIterator users(prefix_ + QStringLiteral("/drive_c/users"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (users.hasNext()) {
      const QString local = users.next() + QStringLiteral("/AppData/Local");
      if (QFileInfo(local).isDir()) return local + QStringLiteral("/PemaroSetBand");
    }
    return prefix_ + QStringLiteral("/drive_c/users/none/AppData/Local/PemaroSetBand");
  }
  QStringList HistoryLines() const {
    QFile file(StateFolder() + QStringLiteral("/history.jsonl"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  QString bin_;
  QString prefix_;
  std::unique_ptr<sim::PtyRadio> radio_;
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
  StartRadio(config);
  const CliRun done = Cli(
      {QStringLiteral("read"), QStringLiteral("--port"), QStringLiteral("COM%1").arg(kPort), QStringLiteral("--json")});
  ASSERT_EQ(done.exitCode, 0) << done.err.toStdString();
  const QJsonObject result = QJsonDocument::fromJson(done.out.split(QLatin1Char('\n')).first().toUtf8()).object();
  EXPECT_EQ(result.value(QStringLiteral("block")).toString(), HexText(BandBlockOf(radio_->Memory())))
      << done.out.toStdString();
  const QStringList history = HistoryLines();
  ASSERT_EQ(history.size(), 1) << "no history in " << StateFolder().toStdString();
  EXPECT_TRUE(history.first().contains(HexText(BandBlockOf(radio_->Memory()))));
}

TEST_F(WineCli, WritesKcAndTheRadioHoldsIt) {
  StartRadio({});  // KA
  const CliRun wrote = Cli({QStringLiteral("write"), QStringLiteral("--edition"), QStringLiteral("KC"),
                            QStringLiteral("--port"), QStringLiteral("COM%1").arg(kPort)});
  EXPECT_EQ(wrote.exitCode, 0) << wrote.out.toStdString() << wrote.err.toStdString();
  EXPECT_EQ(BandBlockOf(radio_->Memory()), sim::BandBlockFor(kEditions[2]));
}

// Radios that do not take the write, one refusing it, one acknowledging it and storing nothing:
// no success the radio does not bear out (the second is found out by the read-back).
class WineCliNoTake : public WineCli, public testing::WithParamInterface<bool> {};

TEST_P(WineCliNoTake, IsNoSuccess) {
  sim::SimConfig config;
  if (GetParam()) {
    config.forgetWrites = true;
  } else {
    config.wrongBlockReply = true;
  }
  StartRadio(config);
  const BandBlock before = BandBlockOf(radio_->Memory());
  const CliRun wrote = Cli({QStringLiteral("write"), QStringLiteral("--edition"), QStringLiteral("KC"),
                            QStringLiteral("--port"), QStringLiteral("COM%1").arg(kPort)});
  EXPECT_NE(wrote.exitCode, 0) << wrote.out.toStdString();
  EXPECT_NE(wrote.exitCode, -1) << "the program did not end";
  EXPECT_EQ(BandBlockOf(radio_->Memory()), before);
}

INSTANTIATE_TEST_SUITE_P(Radios, WineCliNoTake, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& row) {
                           return std::string(row.param ? "AcknowledgesAndForgets" : "Refuses");
                         });

}  // namespace
}  // namespace pemaro
