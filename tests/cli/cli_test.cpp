// pemarosetband-cli run as a separate program, as a script would run it, against simulated radios
// on pseudo-terminals. Whether a transfer worked is judged by what the radio received and stored.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "planted_files.h"
#include "private_settings.h"
#include "pty_radio.h"

namespace pemaro {
namespace {

using namespace std::chrono_literals;
using Packet = std::vector<std::uint8_t>;
using test_support::PrivateSettings;

const Packet kHandshake{0x02, 'E', 'S', 'T', 'R', 'A', 'L'};  // "KESTRAL" without its first letter
const Packet kIdentify{'M', 0x02};
const Packet kAcknowledge{0x06};
const Packet kReadRequest{'R', 0x0F, 0x80, 0x10};
const Packet kEnd{'E'};
const std::vector<Packet> kReadExchange{kHandshake, kIdentify, kAcknowledge, kReadRequest, kEnd};

// Generous: a silent radio costs eleven one-second reply time-outs.
constexpr int kRunBoundMs = 45'000;
constexpr auto kRadioBound = 10s;

// ---- Running the program.

struct CliRun {
  int exitCode = -1;  // -1 when it crashed or had to be killed
  QString out;
  QString err;
  QStringList OutLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// A settings file and a history of the test's own, so a technician's are neither read nor written.
class Sandbox {
 public:
  bool Ok() const { return settings_.Ok() && state_.isValid(); }
  bool WriteSettings(const QString& text) { return settings_.Write(text); }
  QProcessEnvironment Environment() const {
    // The settings file sits at <dir>/PemaroSetBand/PemaroSetBand.conf.
    const QString configHome = QFileInfo(QFileInfo(settings_.Path()).absolutePath()).absolutePath();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    environment.insert(QStringLiteral("XDG_STATE_HOME"), state_.path());
    // A UTF-8 locale, whatever the one the tests run in: the words are checked as a technician's
    // terminal shows them.
    environment.remove(QStringLiteral("LC_ALL"));
    environment.remove(QStringLiteral("LC_CTYPE"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return environment;
  }
  QString HistoryPath() const { return state_.path() + QStringLiteral("/PemaroSetBand/history.jsonl"); }

 private:
  PrivateSettings settings_;
  QTemporaryDir state_;
};

// The signals the program takes as a request to stop, as a terminal or a session sends them.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Each stop signal with its default action in the program, whatever this test process was
// started with; `ignored` is ignored there instead, as nohup leaves it.
void StopSignalsInChild(int ignored = 0) {
  // SIGPIPE too: the test process ignores it (Qt does), and a child would inherit that, where a
  // shell starts the program with its default.
  for (const int signal : kStopSignals) {
    struct sigaction action {};
    action.sa_handler = signal == ignored ? SIG_IGN : SIG_DFL;
    ::sigaction(signal, &action, nullptr);
  }
  struct sigaction pipe {};
  pipe.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &pipe, nullptr);
}

void Start(QProcess& process, const QStringList& arguments, const Sandbox& sandbox, int ignoredSignal = 0) {
  process.setProcessEnvironment(sandbox.Environment());
  process.setChildProcessModifier([ignoredSignal] { StopSignalsInChild(ignoredSignal); });
  process.start(QStringLiteral(PEMARO_CLI_PATH), arguments);
  ASSERT_TRUE(process.waitForStarted()) << process.errorString().toStdString();
}

CliRun Finish(QProcess& process) {
  CliRun run;
  if (!process.waitForFinished(kRunBoundMs)) {
    ADD_FAILURE() << "pemarosetband-cli did not end; killed";
    process.kill();
    process.waitForFinished();
  } else if (process.exitStatus() == QProcess::NormalExit) {
    run.exitCode = process.exitCode();
  } else {
    ADD_FAILURE() << "pemarosetband-cli crashed";
  }
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromLocal8Bit(process.readAllStandardError());
  return run;
}

QJsonObject JsonOf(const QString& line) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << "not JSON: " << line.toStdString();
  EXPECT_TRUE(document.isObject()) << line.toStdString();
  return document.object();
}

// ---- What the radio got.

QString Device(const sim::PtyRadio& radio) { return QString::fromStdString(radio.DevicePath()); }

QString HexOf(const std::uint8_t* data, std::size_t size) {
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).toHex());
}

struct RadioRecord {
  std::vector<Packet> packets;
  Packet bytes;  // everything received, framed or not
};

// Bytes that no packet starts with, in an order the program never sends: the radio drops them
// unframed.
const Packet kMarker{0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7};

// Everything the program sent the radio, complete: once the program has ended, a marker of our
// own goes down the same line behind its bytes, and the record is taken when that has arrived.
// Opening the device also shows the program left the port free.
RadioRecord RecordAfterExit(sim::PtyRadio& radio) {
  RadioRecord record;
  const int fd = ::open(radio.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "the radio's port does not open after the program ended: " << radio.DevicePath();
    record.packets = radio.Received();
    record.bytes = radio.ReceivedBytes();
    return record;
  }
  termios mode{};
  if (::tcgetattr(fd, &mode) == 0) {
    ::cfmakeraw(&mode);
    ::tcsetattr(fd, TCSANOW, &mode);
  }
  EXPECT_EQ(::write(fd, kMarker.data(), kMarker.size()), static_cast<ssize_t>(kMarker.size()));
  const auto arrived = [&] {
    const Packet bytes = radio.ReceivedBytes();
    return bytes.size() >= kMarker.size() &&
           std::equal(kMarker.begin(), kMarker.end(), bytes.end() - static_cast<std::ptrdiff_t>(kMarker.size()));
  };
  const auto until = std::chrono::steady_clock::now() + kRadioBound;
  while (!arrived() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ::close(fd);
  EXPECT_TRUE(arrived()) << "the radio did not take our marker";
  record.packets = radio.Received();
  record.bytes = radio.ReceivedBytes();
  if (record.bytes.size() >= kMarker.size()) record.bytes.resize(record.bytes.size() - kMarker.size());
  return record;
}

BandBlock Filled(std::uint8_t value) {
  BandBlock block;
  block.fill(value);
  return block;
}

QString BlockHexOf(const sim::PtyRadio& radio) {
  const RadioImage memory = radio.Memory();
  return HexOf(memory.data() + kBandBlockStart, kBandBlockLength);
}

// Test names show each row's name.
struct RowName {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

class Cli : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sandbox_.Ok()); }

  void WriteSettings(const QString& text) { ASSERT_TRUE(sandbox_.WriteSettings(text)); }
  CliRun Run(const QStringList& arguments) {
    QProcess process;
    Start(process, arguments, sandbox_);
    return Finish(process);
  }

  Sandbox sandbox_;
};

// ---- read

struct ReadCase {
  const char* name;
  BandBlock block;
  const char* edition;
  int vhfLow, vhfHigh, uhfLow, uhfHigh;
};
void PrintTo(const ReadCase& row, std::ostream* os) { *os << row.name; }

class CliRead : public Cli, public testing::WithParamInterface<ReadCase> {};

TEST_P(CliRead, PrintsTheRadiosLimitsAsTextAndJson) {
  const ReadCase& row = GetParam();
  sim::SimConfig config;
  config.bandBlock = row.block;
  sim::PtyRadio radio(config);
  WriteSettings(QStringLiteral("[Ports]\nCOM1=%1\n").arg(Device(radio)));

  const CliRun text = Run({"read", "--port", "COM1"});
  EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
  EXPECT_EQ(text.OutLines(), QStringList{QStringLiteral("COM1 %1 %2 VHF %3-%4 MHz UHF %5-%6 MHz")
                                             .arg(Device(radio), QLatin1String(row.edition))
                                             .arg(row.vhfLow)
                                             .arg(row.vhfHigh)
                                             .arg(row.uhfLow)
                                             .arg(row.uhfHigh)});
  EXPECT_EQ(RecordAfterExit(radio).packets, kReadExchange);
  radio.ClearReceived();

  const CliRun json = Run({"read", "--json", "--port", "COM1"});
  EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
  ASSERT_EQ(json.OutLines().size(), 1) << json.out.toStdString();
  const QJsonObject object = JsonOf(json.OutLines().first());
  EXPECT_EQ(object.value("port").toString(), "COM1");
  EXPECT_EQ(object.value("device").toString(), Device(radio));
  EXPECT_EQ(object.value("ok"), QJsonValue(true));
  // An edition only for a block that is one, byte for byte; null otherwise, never a guess.
  EXPECT_EQ(object.value("edition"),
            std::string(row.edition) == "none" ? QJsonValue() : QJsonValue(QLatin1String(row.edition)));
  EXPECT_EQ(object.value("vhf").toObject(), (QJsonObject{{"low", row.vhfLow}, {"high", row.vhfHigh}}));
  EXPECT_EQ(object.value("uhf").toObject(), (QJsonObject{{"low", row.uhfLow}, {"high", row.uhfHigh}}));
  EXPECT_EQ(object.value("block").toString(), BlockHexOf(radio));
  EXPECT_FALSE(object.contains("error"));
  EXPECT_EQ(RecordAfterExit(radio).packets, kReadExchange);
}

// A non-standard radio with bytes after the limits, so the block shows all sixteen.
BandBlock NonStandardBlock() {
  return {0x14, 0x16, 0x00, 0x41, 0x46, 0x00, 'Z', 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFF};
}

INSTANTIATE_TEST_SUITE_P(Radios, CliRead,
                         testing::Values(ReadCase{"KaRadio", sim::BandBlockFor(kEditions[0]), "KA", 136, 174, 400, 470},
                                         ReadCase{"KbRadio", sim::BandBlockFor(kEditions[1]), "KB", 144, 148, 420, 450},
                                         ReadCase{"KcRadio", sim::BandBlockFor(kEditions[2]), "KC", 144, 146, 430, 440},
                                         ReadCase{"NonStandardRadioIsNoEdition", NonStandardBlock(), "none", 140, 160,
                                                  410, 460}),
                         RowName());

// ---- Folders whose names are no UTF-8: the settings and the history are found there, or the
// program says it cannot use the folder and stops.

// The program with `home` as HOME, the XDG folders unset unless given, and LANG as given (unset
// when null). QProcessEnvironment holds text only, so the bytes are put in the child itself.
CliRun RunIn(const QStringList& arguments, const QByteArray& home, const char* lang, const QByteArray& stateHome = {}) {
  QProcess process;
  process.setChildProcessModifier([home, lang, stateHome] {
    StopSignalsInChild();
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("LC_ALL");
    ::setenv("HOME", home.constData(), 1);
    if (!stateHome.isEmpty()) ::setenv("XDG_STATE_HOME", stateHome.constData(), 1);
    if (lang) {
      ::setenv("LANG", lang, 1);
    } else {
      ::unsetenv("LANG");
    }
  });
  process.start(QStringLiteral(PEMARO_CLI_PATH), arguments);
  EXPECT_TRUE(process.waitForStarted()) << process.errorString().toStdString();
  return Finish(process);
}

bool PutFile(const QByteArray& path, const QByteArray& contents) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, contents.constData(), static_cast<std::size_t>(contents.size())) == contents.size();
  return ::close(fd) == 0 && written;
}

QByteArray FileBytes(const QByteArray& path) {
  QByteArray bytes;
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
  ::close(fd);
  return bytes;
}

// The names in a folder, by their bytes (QDir leaves out a name that is no UTF-8).
std::vector<QByteArray> Entries(const QByteArray& folder) {
  std::vector<QByteArray> names;
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// What QTemporaryDir cannot remove: a tree under a name that is no UTF-8.
void RemoveTree(const QByteArray& path) {
  ::nftw(
      path.constData(), [](const char* name, const struct stat*, int, FTW*) { return ::remove(name); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

const char* const kLocales[] = {"C.UTF-8", nullptr};

TEST_F(Cli, SettingsAndHistoryInAHomeWhoseNameIsNoUtf8AreTheOnesUsed) {
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[1]);
  sim::PtyRadio radio(config);
  QTemporaryDir dir;
  const QByteArray home = QFile::encodeName(dir.path()) +
                          "/t\xe9"
                          "ch";
  const auto removeHome = qScopeGuard([home] { RemoveTree(home); });
  for (const char* part : {"", "/.config", "/.config/PemaroSetBand"})
    ASSERT_EQ(::mkdir((home + part).constData(), 0700), 0) << std::strerror(errno);
  ASSERT_TRUE(PutFile(home + "/.config/PemaroSetBand/PemaroSetBand.conf",
                      "[Ports]\nCOM33=" + QByteArray::fromStdString(radio.DevicePath()) + "\n"));
  const QByteArray history = home + "/.local/state/PemaroSetBand/history.jsonl";
  const BandBlock kc = sim::BandBlockFor(kEditions[2]);

  for (const char* lang : kLocales) {
    SCOPED_TRACE(lang ? lang : "LANG unset");
    radio.SetBandBlock(sim::BandBlockFor(kEditions[1]));
    const qsizetype kept = FileBytes(history).count('\n');

    const CliRun run = RunIn({"write", "--edition", "KC", "--port", "COM33", "--no-backup"}, home, lang);

    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(BlockHexOf(radio), HexOf(kc.data(), kc.size())) << "the write did not reach the radio of the settings";
    EXPECT_GT(FileBytes(history).count('\n'), kept) << "the write is not kept in the home's own history";
    const CliRun help = RunIn({"--help"}, home, lang);
    EXPECT_TRUE(help.out.contains(QStringLiteral("/t\\xe9ch/.local/state/PemaroSetBand/history.jsonl")))
        << help.out.toStdString();
  }
  // Nothing went to a folder of a similar name.
  EXPECT_EQ(Entries(QFile::encodeName(dir.path())), std::vector<QByteArray>{"t\xe9"
                                                                            "ch"});
}

TEST_F(Cli, AStateFolderWhoseNameIsNoUtf8AndCannotBeOpenedStopsTheProgram) {
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[1]);
  sim::PtyRadio radio(config);
  QTemporaryDir dir;
  const QByteArray home = QFile::encodeName(dir.path()) + "/home";
  for (const char* part : {"", "/.config", "/.config/PemaroSetBand"})
    ASSERT_EQ(::mkdir((home + part).constData(), 0700), 0) << std::strerror(errno);
  ASSERT_TRUE(PutFile(home + "/.config/PemaroSetBand/PemaroSetBand.conf",
                      "[Ports]\nCOM33=" + QByteArray::fromStdString(radio.DevicePath()) + "\n"));
  const QByteArray missing = QFile::encodeName(dir.path()) + "/st\xe9";

  for (const char* lang : kLocales) {
    SCOPED_TRACE(lang ? lang : "LANG unset");
    const CliRun run = RunIn({"write", "--edition", "KC", "--port", "COM33"}, home, lang, missing);

    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("XDG_STATE_HOME=%1/st\\xe9: ").arg(dir.path())))
        << run.err.toStdString();
    EXPECT_TRUE(radio.Received().empty()) << "a packet reached the radio";
  }
  EXPECT_EQ(Entries(QFile::encodeName(dir.path())), std::vector<QByteArray>{"home"});
}

TEST_F(Cli, ReadUsesTheServiceModeWordOfTheSettings) {
  sim::SimConfig config;
  config.serviceModeWord = "BRAVOXY";
  config.bandBlock = sim::BandBlockFor(kEditions[1]);
  sim::PtyRadio radio(config);
  WriteSettings(QStringLiteral("ServiceModeWord=BRAVOXY\n[Ports]\nCOM1=%1\n").arg(Device(radio)));

  const CliRun run = Run({"read", "--port", "COM1"});

  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(RecordAfterExit(radio).packets,
            (std::vector<Packet>{{0x02, 'R', 'A', 'V', 'O', 'X', 'Y'}, kIdentify, kAcknowledge, kReadRequest, kEnd}));
}

// The history's entries for one device, in file order.
std::vector<QJsonObject> EntriesFor(const QString& historyPath, const QString& device) {
  std::vector<QJsonObject> entries;
  QFile file(historyPath);
  if (!file.open(QIODevice::ReadOnly)) return entries;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QJsonObject entry = QJsonDocument::fromJson(line).object();
    if (entry.value("device").toString() == device) entries.push_back(entry);
  }
  return entries;
}

// ---- write

struct WriteCase {
  const char* name;
  const char* edition;
  std::uint8_t formatCode;
  Packet data;  // what the write packet carries after its 4-byte header
  // The edition the radio is left at, as the line and the history name it; null for none.
  const char* leftAt;
  Packet start = {};  // the radio's first bytes before the write; 0xEE beyond them
};
void PrintTo(const WriteCase& row, std::ostream* os) { *os << row.name; }

Packet WritePacketOf(const Packet& data) {
  Packet packet{'W', 0x0F, 0x80, static_cast<std::uint8_t>(data.size())};
  packet.insert(packet.end(), data.begin(), data.end());
  return packet;
}

std::vector<Packet> WriteExchange(const Packet& data) {
  return {kHandshake, kIdentify, kAcknowledge, WritePacketOf(data), kEnd};
}

std::vector<Packet> Concatenated(std::vector<Packet> first, const std::vector<Packet>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The 0xEE block, its start as given, with the data written over its start.
BandBlock FilledFrom(const Packet& start) {
  BandBlock block = Filled(0xEE);
  std::copy(start.begin(), start.end(), block.begin());
  return block;
}
QString BlockHexAfterWriting(const Packet& data, const Packet& start = {}) {
  BandBlock block = FilledFrom(start);
  std::copy(data.begin(), data.end(), block.begin());
  return HexOf(block.data(), block.size());
}

class CliWrite : public Cli, public testing::WithParamInterface<WriteCase> {};

// A write reads the radio's block first, twice, the two reads agreeing (kept once in the history,
// as the write's "before"), and reads it back afterwards: success means the radio holds what was
// asked for.
TEST_P(CliWrite, ReadsTheBlockThenStoresThePacketTheRadioAsksFor) {
  const WriteCase& row = GetParam();
  sim::SimConfig config;
  config.formatCode = row.formatCode;
  config.bandBlock = FilledFrom(row.start);  // 0xEE shows which bytes the write touched
  sim::PtyRadio radio(config);
  WriteSettings(QStringLiteral("[Ports]\nCOM1=%1\n").arg(Device(radio)));

  const CliRun run = Run({"write", "--json", "--edition", row.edition, "--port", "COM1"});

  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  const RadioRecord record = RecordAfterExit(radio);
  ASSERT_EQ(
      record.packets,
      Concatenated(Concatenated(Concatenated(kReadExchange, kReadExchange), WriteExchange(row.data)), kReadExchange));
  EXPECT_EQ(BlockHexOf(radio), BlockHexAfterWriting(row.data, row.start));

  ASSERT_EQ(run.OutLines().size(), 1) << run.out.toStdString();
  const QJsonObject object = JsonOf(run.OutLines().first());
  EXPECT_EQ(object.value("port").toString(), "COM1");
  EXPECT_EQ(object.value("device").toString(), Device(radio));
  EXPECT_EQ(object.value("ok"), QJsonValue(true));
  const QJsonValue leftAt = row.leftAt ? QJsonValue(QString::fromLatin1(row.leftAt)) : QJsonValue();
  EXPECT_EQ(object.value("edition"), leftAt);
  const Packet& received = record.packets[13];
  EXPECT_EQ(object.value("sent").toString(), HexOf(received.data() + 4, received.size() - 4));
  const BandBlock start = FilledFrom(row.start);
  EXPECT_EQ(object.value("before").toString(), HexOf(start.data(), start.size()));
  EXPECT_FALSE(object.contains("error"));
  const std::vector<QJsonObject> kept = EntriesFor(sandbox_.HistoryPath(), Device(radio));
  ASSERT_EQ(kept.size(), 3);  // the backup, the write, the read-back
  EXPECT_EQ(kept[1].value("edition"), leftAt);
}

INSTANTIATE_TEST_SUITE_P(
    Editions, CliWrite,
    testing::Values(
        WriteCase{"KbSevenBytesEndingInT", "KB", 3, {0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 'T'}, "KB"},
        WriteCase{"KcSevenBytesEndingInE", "KC", 3, {0x14, 0x14, 0x46, 0x43, 0x44, 0x00, 'E'}, "KC"},
        WriteCase{"KaSixBytes", "KA", 3, {0x13, 0x17, 0x64, 0x40, 0x47, 0x00}, "KA"},
        // A radio that takes the VHF limits only keeps its own UHF limits: no edition...
        WriteCase{"KbFormatZeroThreeBytes", "KB", 0, {0x14, 0x14, 0x48}, nullptr},
        WriteCase{"KcFormatZeroThreeBytes", "KC", 0, {0x14, 0x14, 0x46}, nullptr},
        WriteCase{"KaFormatZeroThreeBytes", "KA", 0, {0x13, 0x17, 0x64}, nullptr},
        // ... unless they already are the edition's.
        WriteCase{"KcFormatZeroOverKcUhf", "KC", 0, {0x14, 0x14, 0x46}, "KC", {0x13, 0x17, 0x64, 0x43, 0x44, 0x00}},
        WriteCase{"KcTypedInLowerCase", "kc", 3, {0x14, 0x14, 0x46, 0x43, 0x44, 0x00, 'E'}, "KC"}),
    RowName());

// --no-backup skips the first read; --verify reads the block back after the write.
struct VerifyCase {
  const char* name;
  bool loseAByteOfTheReadBack;
  int exitCode;
};
void PrintTo(const VerifyCase& row, std::ostream* os) { *os << row.name; }

class CliVerify : public Cli, public testing::WithParamInterface<VerifyCase> {};

TEST_P(CliVerify, WritesWithoutBackupThenReadsBack) {
  const VerifyCase& row = GetParam();
  sim::SimConfig config;
  config.bandBlock = Filled(0xEE);
  if (row.loseAByteOfTheReadBack) config.dropByteInReplyTo = 'R';
  sim::PtyRadio radio(config);
  const Packet kb{0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 'T'};

  const CliRun run = Run({"write", "--json", "--no-backup", "--verify", "--edition", "KB", "--device", Device(radio)});

  EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
  // A read-back given up on still ends the radio's service mode.
  const std::vector<Packet> readBack =
      row.loseAByteOfTheReadBack ? std::vector<Packet>{kHandshake, kIdentify, kAcknowledge, kReadRequest, kEnd}
                                 : kReadExchange;
  EXPECT_EQ(RecordAfterExit(radio).packets, Concatenated(WriteExchange(kb), readBack));
  EXPECT_EQ(BlockHexOf(radio), BlockHexAfterWriting(kb));  // the write itself took either way
  ASSERT_EQ(run.OutLines().size(), 1) << run.out.toStdString();
  const QJsonObject object = JsonOf(run.OutLines().first());
  EXPECT_EQ(object.value("ok"), QJsonValue(row.exitCode == 0));
  EXPECT_EQ(object.value("sent").toString(), "14144842450054");
  EXPECT_TRUE(object.value("before").isNull()) << "a run that read nothing first does not know it";
  EXPECT_TRUE(object.value("beforeSource").isNull());
  EXPECT_EQ(object.contains("error"), row.exitCode != 0);
}

INSTANTIATE_TEST_SUITE_P(ReadBack, CliVerify,
                         testing::Values(VerifyCase{"ReadsBackWhatWasSent", false, 0},
                                         // The write was acknowledged, its block never seen: unknown.
                                         VerifyCase{"UnreadableReadBackIsUnknown", true, 5}),
                         RowName());

// A read-back that differs from the block asked for is read once more: a line that garbled one
// reply is not a radio that did not take the write, and two read-backs that disagree show
// nothing the radio holds.
struct ReadBackCase {
  const char* name;
  std::vector<std::uint8_t> readDataXor;  // what the line does to each read-back's first data byte
  bool forgetWrites;
  int exitCode;
  const char* says;    // on standard output when the exit code is 0, else on standard error
  const char* result;  // the write's entry
  int readEntries;
};
void PrintTo(const ReadBackCase& row, std::ostream* os) { *os << row.name; }

class CliReadBackAgain : public Cli, public testing::WithParamInterface<ReadBackCase> {};

TEST_P(CliReadBackAgain, SaysDidNotTakeOnlyWhenTwoReadBacksAgree) {
  const ReadBackCase& row = GetParam();
  sim::SimConfig config;
  config.bandBlock = Filled(0xEE);
  config.readDataXor = row.readDataXor;
  config.forgetWrites = row.forgetWrites;
  sim::PtyRadio radio(config);
  const Packet kb{0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 'T'};

  const CliRun run = Run({"write", "--no-backup", "--edition", "KB", "--device", Device(radio)});

  EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
  EXPECT_TRUE((row.exitCode == 0 ? run.out : run.err).contains(row.says))
      << row.says << " in\n"
      << run.out.toStdString() << run.err.toStdString();
  EXPECT_EQ(RecordAfterExit(radio).packets,
            Concatenated(Concatenated(WriteExchange(kb), kReadExchange), kReadExchange));
  EXPECT_EQ(BlockHexOf(radio), row.forgetWrites ? QString(32, QLatin1Char('e')) : BlockHexAfterWriting(kb));
  const std::vector<QJsonObject> kept = EntriesFor(sandbox_.HistoryPath(), Device(radio));
  const auto writes =
      std::count_if(kept.begin(), kept.end(), [](const QJsonObject& e) { return e.value("kind") == "write"; });
  const auto reads =
      std::count_if(kept.begin(), kept.end(), [](const QJsonObject& e) { return e.value("kind") == "read"; });
  ASSERT_EQ(writes, 1) << "the write is kept once";
  const auto write =
      std::find_if(kept.begin(), kept.end(), [](const QJsonObject& e) { return e.value("kind") == "write"; });
  EXPECT_EQ(write->value("result").toString(), row.result);
  EXPECT_EQ(reads, row.readEntries);
  for (const QJsonObject& entry : kept) {
    if (entry.value("kind") == "read" && !row.forgetWrites) {
      EXPECT_EQ(entry.value("block").toString(), BlockHexAfterWriting(kb)) << "a block the radio never held";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    ReadBack, CliReadBackAgain,
    testing::Values(ReadBackCase{"GarbledOnceThenRightIsVerified", {0x01}, false, 0, "verified", "ok", 1},
                    ReadBackCase{"TwoThatDisagreeLeaveTheWriteUnknown",
                                 {0x01, 0x02},
                                 false,
                                 5,
                                 "two read-backs found two different blocks",
                                 "unverified",
                                 0},
                    ReadBackCase{"TwoThatAgreeOnTheOldBlockSayItDidNotTake",
                                 {},
                                 true,
                                 1,
                                 "the write did not take: read back, the radio holds",
                                 "unverified",
                                 1}),
    RowName());

// The protocol has no checksum: a backup read the line changed would become the write's
// "before", and a restore would later write it. So the write waits for a second read, and when
// the two differ nothing is sent and neither block is kept, whichever of them was changed.
struct BackupGarbleCase {
  const char* name;
  std::vector<std::uint8_t> readDataXor;  // what the line does to each read's first data byte
};
void PrintTo(const BackupGarbleCase& row, std::ostream* os) { *os << row.name; }

class CliBackupsDisagree : public Cli, public testing::WithParamInterface<BackupGarbleCase> {};

TEST_P(CliBackupsDisagree, SendNothingAndKeepNothing) {
  sim::SimConfig config;
  config.bandBlock = Filled(0xEE);
  config.readDataXor = GetParam().readDataXor;
  sim::PtyRadio radio(config);

  const CliRun run = Run({"write", "--json", "--edition", "KB", "--device", Device(radio)});

  EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("the two reads before the write found two different blocks")) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("so nothing was written")) << run.err.toStdString();
  EXPECT_EQ(RecordAfterExit(radio).packets, Concatenated(kReadExchange, kReadExchange)) << "no third read, no write";
  EXPECT_EQ(BlockHexOf(radio), QString(32, QLatin1Char('e')));
  EXPECT_TRUE(EntriesFor(sandbox_.HistoryPath(), Device(radio)).empty());
  ASSERT_EQ(run.OutLines().size(), 1) << run.out.toStdString();
  const QJsonObject object = JsonOf(run.OutLines().first());
  EXPECT_EQ(object.value("ok"), QJsonValue(false));
  EXPECT_FALSE(object.contains("sent"));
  EXPECT_TRUE(object.value("before").isNull()) << "neither read is known to be the radio's block";
}

INSTANTIATE_TEST_SUITE_P(Backup, CliBackupsDisagree,
                         testing::Values(BackupGarbleCase{"FirstReadChanged", {0x01}},
                                         BackupGarbleCase{"SecondReadChanged", {0x00, 0x80}}),
                         RowName());

// ---- What a write changed, as the radio bears it out, on the line and in the history.

struct ChangeCase {
  const char* name;
  BandBlock radioHolds;
  std::uint8_t formatCode;
  bool forgetsWrites;
  int exitCode;
  const char* said;     // on standard output (success) or standard error (failure)
  const char* history;  // the write's change in the history list
};
void PrintTo(const ChangeCase& row, std::ostream* os) { *os << row.name; }

class CliChange : public Cli, public testing::WithParamInterface<ChangeCase> {};

TEST_P(CliChange, SaysWhatTheRadioHeldAndHoldsNow) {
  const ChangeCase& row = GetParam();
  sim::SimConfig config;
  config.bandBlock = row.radioHolds;
  config.formatCode = row.formatCode;
  config.forgetWrites = row.forgetsWrites;
  sim::PtyRadio radio(config);
  WriteSettings(QStringLiteral("[Ports]\nCOM1=%1\n").arg(Device(radio)));

  const CliRun run = Run({"write", "--edition", "KC", "--port", "COM1"});

  EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
  const QString said = QString::fromUtf8(row.said).replace("RADIO", Device(radio));
  EXPECT_TRUE((row.exitCode == 0 ? run.out : run.err).contains(said)) << said.toStdString() << " in\n"
                                                                      << run.out.toStdString() << run.err.toStdString();
  // The words must be what the radio bears out: its block now.
  const QString held = HexOf(row.radioHolds.data(), row.radioHolds.size());
  const QString holds = BlockHexOf(radio);
  if (row.forgetsWrites) {
    EXPECT_EQ(holds, held);
  } else if (row.formatCode == 3) {
    EXPECT_EQ(holds, "14144643440045" + held.mid(14));
  } else {
    EXPECT_EQ(holds, "141446" + held.mid(6));
  }

  // The history says the same, at the technician's local time: here five hours east of UTC.
  QProcess list;
  QProcessEnvironment environment = sandbox_.Environment();
  environment.insert(QStringLiteral("TZ"), QStringLiteral("XYZ-5"));
  list.setProcessEnvironment(environment);
  list.start(QStringLiteral(PEMARO_CLI_PATH), {"history"});
  ASSERT_TRUE(list.waitForFinished(kRunBoundMs));
  const QStringList lines = QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  const auto write = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.contains("\twrite\t"); });
  ASSERT_NE(write, lines.end()) << lines.join('\n').toStdString();
  const QStringList fields = write->split('\t');
  ASSERT_EQ(fields.size(), 7) << write->toStdString();
  EXPECT_EQ(fields[5], QString::fromUtf8(row.history));
  const std::vector<QJsonObject> kept = EntriesFor(sandbox_.HistoryPath(), Device(radio));
  const auto entry =
      std::find_if(kept.begin(), kept.end(), [](const QJsonObject& e) { return e.value("kind") == "write"; });
  ASSERT_NE(entry, kept.end());
  const QDateTime utc = QDateTime::fromString(entry->value("time").toString(), Qt::ISODateWithMs);
  EXPECT_EQ(fields[1], utc.addSecs(5 * 3600).toString("yyyy-MM-dd HH:mm:ss") + " XYZ");
}

INSTANTIATE_TEST_SUITE_P(
    Writes, CliChange,
    testing::Values(ChangeCase{"EditionToEdition", sim::BandBlockFor(kEditions[1]), 3, false, 0,
                               "COM1 RADIO: KB \u2192 KC, verified", "KB \u2192 KC"},
                    ChangeCase{"AVhfOnlyRadioIsNoEditionAfterwards", sim::BandBlockFor(kEditions[1]), 0, false, 0,
                               "KB \u2192 VHF 144-146 MHz, UHF 420-450 MHz, verified",
                               "KB \u2192 VHF 144-146 MHz, UHF 420-450 MHz"},
                    ChangeCase{"LimitsOfTheirOwnInMegahertz", Filled(0x11), 3, false, 0,
                               "VHF 111-111 MHz, UHF 111-111 MHz \u2192 KC, verified",
                               "VHF 111-111 MHz, UHF 111-111 MHz \u2192 KC"},
                    ChangeCase{"AWriteThatDidNotTakeSaysWhatTheRadioStillHolds", sim::BandBlockFor(kEditions[0]), 3,
                               true, 1, "the write did not take: read back, the radio holds KA", "KA \u2192 KC"},
                    // An edition is named by its limits: a write that changes the mark alone says so.
                    ChangeCase{"OnlyTheMarkChanges", sim::BandBlockFor(kEditions[2], false), 3, false, 0,
                               "COM1 RADIO: KC (mark 0x00) \u2192 KC (mark E), verified",
                               "KC (mark 0x00) \u2192 KC (mark E)"}),
    RowName());

// ---- The command line refused: status 2 and not a byte to the radio.

struct UsageCase {
  const char* name;
  // "RADIO" stands for the radio's device, "LINK" for a link to it, "NODE" for a second node of it
  QStringList arguments;
  QString settings;              // the same; empty for no settings file
  const char* secret = nullptr;  // a bad service-mode word the message must not repeat
  QStringList mentions = {};     // what the message must say, with RADIO and LINK as above
};
void PrintTo(const UsageCase& row, std::ostream* os) { *os << row.name; }

class CliUsage : public Cli, public testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsage, ExitsTwoAndSendsNothing) {
  const UsageCase& row = GetParam();
  sim::PtyRadio radio;
  QTemporaryDir links;
  const QString link = links.path() + QStringLiteral("/radio-by-id");
  ASSERT_TRUE(QFile::link(Device(radio), link));
  const QString node = links.path() + QStringLiteral("/radio-node");
  if (row.arguments.contains("NODE")) {
    struct stat device {};
    ASSERT_EQ(::stat(QFile::encodeName(Device(radio)).constData(), &device), 0);
    if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0600, device.st_rdev) != 0)
      GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
  }
  const auto named = [&](QString text) {
    return text.replace("RADIO", Device(radio)).replace("LINK", link).replace("NODE", node);
  };
  if (!row.settings.isEmpty()) WriteSettings(named(row.settings));
  QStringList arguments = row.arguments;
  arguments.replaceInStrings(QRegularExpression("^RADIO$"), Device(radio));
  arguments.replaceInStrings(QRegularExpression("^LINK$"), link);
  arguments.replaceInStrings(QRegularExpression("^NODE$"), node);

  const CliRun run = Run(arguments);

  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
  EXPECT_FALSE(run.err.trimmed().isEmpty());
  if (row.secret) {
    EXPECT_FALSE(run.err.contains(row.secret, Qt::CaseInsensitive)) << run.err.toStdString();
  }
  for (const QString& mention : row.mentions)
    EXPECT_TRUE(run.err.contains(named(mention))) << named(mention).toStdString() << " in " << run.err.toStdString();
  EXPECT_EQ(RecordAfterExit(radio).bytes, Packet{});
}

const QString kRadioAsCom1 = QStringLiteral("[Ports]\nCOM1=RADIO\n");

INSTANTIATE_TEST_SUITE_P(
    Errors, CliUsage,
    testing::Values(
        UsageCase{"NoArguments", {}, {}}, UsageCase{"UnknownCommand", {"frobnicate", "--device", "RADIO"}, {}},
        UsageCase{"UnknownOption", {"read", "--bogus", "--device", "RADIO"}, {}},
        UsageCase{"StrayArgument", {"read", "COM1", "--device", "RADIO"}, {}},
        UsageCase{"WriteWithoutEdition", {"write", "--device", "RADIO"}, {}},
        UsageCase{"UnknownEdition", {"write", "--edition", "KD", "--device", "RADIO"}, {}},
        UsageCase{"PortZero", {"read", "--port", "COM0", "--device", "RADIO"}, {}},
        UsageCase{"PortHundred", {"read", "--port", "COM100", "--port", "COM1"}, kRadioAsCom1},
        UsageCase{"NoPortAtAll", {"read", "--json"}, kRadioAsCom1},
        UsageCase{"NegativeRetries", {"read", "--retries", "-1", "--device", "RADIO"}, {}},
        UsageCase{"RetriesNotANumber", {"read", "--retries", "two", "--device", "RADIO"}, {}},
        UsageCase{"RestoreWithoutEntry", {"restore", "--device", "RADIO"}, {}},
        UsageCase{"SameDeviceTwice", {"read", "--device", "RADIO", "--device", "RADIO"}, {}},
        UsageCase{"EditionTwice",
                  {"write", "--edition", "KB", "--edition", "KC", "--device", "RADIO"},
                  {},
                  nullptr,
                  {"give --edition once"}},
        UsageCase{"DeviceAndALinkToIt",
                  {"write", "--edition", "KB", "--device", "RADIO", "--device", "LINK"},
                  {},
                  nullptr,
                  {"RADIO and LINK name the same device (RADIO)"}},
        UsageCase{"DeviceAndASecondNodeOfIt",
                  {"read", "--device", "RADIO", "--device", "NODE"},
                  {},
                  nullptr,
                  {"RADIO and NODE name the same device (RADIO)"}},
        UsageCase{"PortNamedByLinkAndItsDevice",
                  {"read", "--port", "COM1", "--device", "RADIO"},
                  QStringLiteral("[Ports]\nCOM1=LINK\n"),
                  nullptr,
                  {"COM1 and RADIO name the same device (RADIO)"}},
        UsageCase{"MistypedCommand", {"raed", "--device", "RADIO"}, {}, nullptr, {"did you mean read?"}},
        UsageCase{"MistypedOption",
                  {"read", "--prot", "COM1", "--device", "RADIO"},
                  {},
                  nullptr,
                  {"unknown option --prot; did you mean --port?"}},
        UsageCase{"OptionOfAnotherCommand",
                  {"read", "--edition", "KB", "--device", "RADIO"},
                  {},
                  nullptr,
                  {"--edition is not an option of read (write takes it)"}},
        UsageCase{"DevicePathGivenAsPort",
                  {"read", "--port", "RADIO"},
                  {},
                  nullptr,
                  {"a device path goes with --device: --device RADIO"}},
        UsageCase{
            "SwitchGivenAValue", {"read", "--json=yes", "--device", "RADIO"}, {}, nullptr, {"--json takes no value"}},
        UsageCase{"OptionWithoutItsValue", {"read", "--device", "RADIO", "--retries"}, {}, nullptr, {"--retries N"}},
        // The next option is no value: the device would be a file named "--no-verify".
        UsageCase{"OptionForAValue",
                  {"write", "--edition", "KB", "--device", "--no-verify", "--port", "COM1"},
                  kRadioAsCom1,
                  nullptr,
                  {"--device needs a value: --device PATH, not the option --no-verify"}},
        UsageCase{"OptionForAFile",
                  {"restore", "--file", "--json", "--device", "RADIO"},
                  {},
                  nullptr,
                  {"--file needs a value: --file FILE"}},
        UsageCase{
            "HistoryOfTwoPorts", {"history", "--port", "COM1", "--port", "COM2"}, {}, nullptr, {"give --port once"}},
        UsageCase{"LowerCaseServiceModeWord",
                  {"read", "--port", "COM1"},
                  QStringLiteral("ServiceModeWord=kestral\n") + kRadioAsCom1,
                  "kestral"}),
    RowName());

struct HelpCase {
  const char* name;
  QStringList arguments;
  QStringList mentions;
};
void PrintTo(const HelpCase& row, std::ostream* os) { *os << row.name; }

class CliHelp : public Cli, public testing::WithParamInterface<HelpCase> {};

TEST_P(CliHelp, AnswersOnStandardOutput) {
  const HelpCase& row = GetParam();

  const CliRun run = Run(row.arguments);

  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
  for (const QString& word : row.mentions)
    EXPECT_TRUE(run.out.contains(word)) << word.toStdString() << " in\n" << run.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CliHelp,
    testing::Values(HelpCase{"ProgramHelp", {"--help"}, {"Usage: pemarosetband-cli COMMAND", "ports", "read", "write"}},
                    HelpCase{"ReadHelp",
                             {"read", "--help"},
                             {"pemarosetband-cli read", "--port", "--device", "--retries", "--json"}},
                    HelpCase{"WriteHelp", {"write", "--help"}, {"pemarosetband-cli write", "--edition", "--port"}},
                    HelpCase{"RestoreHelpNamesItsEntry",
                             {"restore", "--help"},
                             {"pemarosetband-cli restore (ID | --file FILE)", "--other-port"}},
                    HelpCase{"HelpNamesVersion", {"--help"}, {"--version"}},
                    HelpCase{"Version", {"--version"}, {QStringLiteral("pemarosetband-cli " PEMARO_VERSION "\n")}}),
    RowName());

// What the program prints of the environment it runs in stays printable, and its arrow fits the
// locale: a HOME holding an ESC must not reach the terminal as a control sequence.
struct ConsoleCase {
  const char* name;
  bool escInHome;    // HOME (and so the settings and history paths) holds ESC [31m
  const char* lang;  // LANG; LC_ALL and LC_CTYPE unset
  QStringList arguments;
  bool onStandardOutput;
  QStringList says;
  QStringList never;
};
void PrintTo(const ConsoleCase& row, std::ostream* os) { *os << row.name; }

class CliConsole : public Cli, public testing::WithParamInterface<ConsoleCase> {};

TEST_P(CliConsole, PrintsOnlyWhatTheTerminalCanShow) {
  const ConsoleCase& row = GetParam();
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcessEnvironment environment = sandbox_.Environment();
  if (row.escInHome) {
    const QString odd = home.path() + QStringLiteral("/\x1b[31mred");
    ASSERT_TRUE(QDir().mkpath(odd + QStringLiteral("/.config/PemaroSetBand")));
    QFile settings(odd + QStringLiteral("/.config/PemaroSetBand/PemaroSetBand.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("ServiceModeWord=bad\n");
    settings.close();
    environment.insert(QStringLiteral("HOME"), odd);
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("XDG_STATE_HOME"));
  }
  environment.insert(QStringLiteral("LANG"), QString::fromLatin1(row.lang));
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[0]);
  sim::PtyRadio radio(config);
  QStringList arguments = row.arguments;
  arguments.replaceInStrings(QRegularExpression("^RADIO$"), Device(radio));

  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(PEMARO_CLI_PATH), arguments);
  ASSERT_TRUE(process.waitForStarted());
  const CliRun run = Finish(process);

  const QString& shown = row.onStandardOutput ? run.out : run.err;
  for (const QString& word : row.says)
    EXPECT_TRUE(shown.contains(word)) << word.toStdString() << " in\n" << shown.toStdString();
  for (const QString& word : row.never)
    EXPECT_FALSE(shown.contains(word)) << word.toStdString() << " in\n" << shown.toStdString();
  EXPECT_FALSE(run.out.contains(QLatin1Char('\x1b')) || run.err.contains(QLatin1Char('\x1b')))
      << run.out.toStdString() << run.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Environment, CliConsole,
    testing::Values(ConsoleCase{"HelpNamesAnOddHomeEscaped",
                                true,
                                "C.UTF-8",
                                {"--help"},
                                true,
                                {"\\x1b[31mred/.local/state/PemaroSetBand/history.jsonl"},
                                {}},
                    ConsoleCase{"ASettingsErrorNamesAnOddHomeEscaped",
                                true,
                                "C.UTF-8",
                                {"read", "--device", "RADIO"},
                                false,
                                {"\\x1b[31mred/.config/PemaroSetBand/PemaroSetBand.conf:1: ServiceModeWord"},
                                {}},
                    ConsoleCase{"TheArrowIsAsciiUnderTheCLocale",
                                false,
                                "C",
                                {"write", "--edition", "KB", "--device", "RADIO"},
                                true,
                                {"KA -> KB, verified"},
                                {"\u2192"}},
                    ConsoleCase{"TheArrowIsUnicodeUnderUtf8",
                                false,
                                "C.UTF-8",
                                {"write", "--edition", "KB", "--device", "RADIO"},
                                true,
                                {"KA \u2192 KB, verified"},
                                {"->"}}),
    RowName());

// ---- A port that cannot be opened: status 3 and the reason.

struct AbsentCase {
  const char* name;
  QStringList arguments;
  QString settings;
  const char* reason;
};
void PrintTo(const AbsentCase& row, std::ostream* os) { *os << row.name; }

class CliAbsentDevice : public Cli, public testing::WithParamInterface<AbsentCase> {};

TEST_P(CliAbsentDevice, ExitsThreeWithTheReason) {
  const AbsentCase& row = GetParam();
  if (!row.settings.isEmpty()) WriteSettings(row.settings);

  const CliRun run = Run(row.arguments);

  EXPECT_EQ(run.exitCode, 3);
  EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
  EXPECT_TRUE(run.err.contains(row.reason)) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains(".;")) << run.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ports, CliAbsentDevice,
                         testing::Values(AbsentCase{"ReadFromMissingDevicePath",
                                                    {"read", "--device", "/nonexistent/ttyPemaro"},
                                                    {},
                                                    "no such device: /nonexistent/ttyPemaro"},
                                         AbsentCase{"WriteToComMappedToMissingPath",
                                                    {"write", "--edition", "KB", "--port", "COM5"},
                                                    QStringLiteral("[Ports]\nCOM5=/nonexistent/ttyPemaro5\n"),
                                                    "no such device: /nonexistent/ttyPemaro5"},
                                         AbsentCase{"WriteToComWithoutADeviceName",
                                                    {"write", "--edition", "KB", "--port", "COM97"},
                                                    {},
                                                    "COM97 has no device on this system; name one with the setting "
                                                    "Ports/COM97; nothing was written"}),
                         RowName());

// ---- A port whose settings line is wrong: status 2 for it alone, never its default device.

struct PortKeyCase {
  const char* name;
  const char* key;    // the key of the line that names radio A for COM38
  const char* error;  // what COM38 is stopped with; nullptr: it reads radio A
};
void PrintTo(const PortKeyCase& row, std::ostream* os) { *os << row.name; }

class CliPortKey : public Cli, public testing::WithParamInterface<PortKeyCase> {};

TEST_P(CliPortKey, DecidesWhatCom38OpensAndLeavesTheOtherPortAlone) {
  const PortKeyCase& row = GetParam();
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[1]);
  sim::PtyRadio radioA(config), radioB(config);
  WriteSettings(
      QStringLiteral("[Ports]\n%1=%2\nCOM2=%3\n").arg(QLatin1String(row.key), Device(radioA), Device(radioB)));

  const CliRun run = Run({"read", "--json", "--port", "COM38", "--port", "COM2"});

  ASSERT_EQ(run.OutLines().size(), 2) << run.out.toStdString() << run.err.toStdString();
  // Each port is reported as it ends, in whichever order they end.
  std::map<QString, QJsonObject> byPort;
  for (const QString& line : run.OutLines()) byPort[JsonOf(line).value("port").toString()] = JsonOf(line);
  ASSERT_EQ(byPort.size(), 2u) << run.out.toStdString();
  const QJsonObject com38 = byPort["COM38"];
  const QJsonObject com2 = byPort["COM2"];
  EXPECT_EQ(com38.value("port").toString(), "COM38");
  EXPECT_EQ(com2.value("ok"), QJsonValue(true));
  EXPECT_EQ(RecordAfterExit(radioB).packets, kReadExchange);
  if (row.error) {
    EXPECT_EQ(run.exitCode, 2);
    const QString error = QStringLiteral("PemaroSetBand.conf:2: ") + QLatin1String(row.error);
    EXPECT_EQ(com38.value("ok"), QJsonValue(false));
    EXPECT_EQ(com38.value("device").toString(), "") << "never the default device";
    EXPECT_TRUE(com38.value("error").toString().endsWith(error)) << com38.value("error").toString().toStdString();
    EXPECT_TRUE(run.err.contains(error)) << run.err.toStdString();
    EXPECT_EQ(RecordAfterExit(radioA).bytes, Packet{});
  } else {
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(com38.value("ok"), QJsonValue(true));
    EXPECT_EQ(com38.value("device").toString(), Device(radioA));
    EXPECT_EQ(RecordAfterExit(radioA).packets, kReadExchange);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CliPortKey,
    testing::Values(
        PortKeyCase{"LowerCase", "com38",
                    "Ports/com38 is not used: the key is COM38 (keys are case-sensitive); transfers on COM38 "
                    "stop until the line is corrected"},
        PortKeyCase{"MixedCase", "Com38",
                    "Ports/Com38 is not used: the key is COM38 (keys are case-sensitive); transfers on COM38 "
                    "stop until the line is corrected"},
        PortKeyCase{"RightCase", "COM38", nullptr}),
    RowName());

// ---- A line meant for a port but not written as its key: the port stops, whatever QSettings
// makes of the line, and the write reaches no radio.

struct OddKeyCase {
  const char* name;
  const char* line;   // names radio A for COM38, one way or another; RADIO stands for its device
  const char* error;  // what the write on COM38 stops with; nullptr: it writes radio A
};
void PrintTo(const OddKeyCase& row, std::ostream* os) { *os << row.name; }

class CliOddPortKey : public Cli, public testing::WithParamInterface<OddKeyCase> {};

// Radio B stands for the device COM38 opens when no line is taken for it (its default device,
// which may be another radio): first COM38 has no line of its own, then its own line names B.
TEST_P(CliOddPortKey, StopsThePortAndWritesNoRadio) {
  const OddKeyCase& row = GetParam();
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[0]);
  sim::PtyRadio radioA(config), radioB(config);
  const QString line = QString::fromUtf8(row.line).replace(QLatin1String("RADIO"), Device(radioA));
  const QString held = BlockHexOf(radioA);

  for (const bool besideItsOwnLine : {false, true}) {
    SCOPED_TRACE(besideItsOwnLine ? "beside COM38=<radio B>" : "alone");
    if (!row.error && besideItsOwnLine) continue;  // the right key beside its own line is given twice
    radioA.ClearReceived();
    radioB.ClearReceived();
    const QString own = besideItsOwnLine ? QStringLiteral("[Ports]\nCOM38=%1\n").arg(Device(radioB)) : QString();
    WriteSettings(line + QLatin1Char('\n') + own);

    const CliRun run = Run({"write", "--json", "--edition", "KC", "--port", "COM38"});

    if (row.error) {
      EXPECT_EQ(run.exitCode, 2) << run.out.toStdString() << run.err.toStdString();
      const QString error = QStringLiteral("PemaroSetBand.conf:%1: ").arg(QString::fromUtf8(row.line).count('\n') + 1) +
                            QString::fromUtf8(row.error);
      EXPECT_TRUE(run.err.contains(error)) << error.toStdString() << " in\n" << run.err.toStdString();
      ASSERT_EQ(run.OutLines().size(), 1) << run.out.toStdString();
      const QJsonObject com38 = JsonOf(run.OutLines()[0]);
      EXPECT_EQ(com38.value("ok"), QJsonValue(false));
      EXPECT_EQ(com38.value("device").toString(), "") << "never the default device";
      EXPECT_TRUE(com38.value("error").toString().endsWith(error)) << com38.value("error").toString().toStdString();
      EXPECT_FALSE(run.err.contains("ignored")) << "a line QSettings reads is never called ignored";
      EXPECT_EQ(RecordAfterExit(radioA).bytes, Packet{});
      EXPECT_EQ(BlockHexOf(radioA), held);
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
      EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
      EXPECT_NE(BlockHexOf(radioA), held) << "the write reached radio A";
    }
    EXPECT_EQ(RecordAfterExit(radioB).bytes, Packet{});
    EXPECT_EQ(BlockHexOf(radioB), held);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CliOddPortKey,
    testing::Values(
        OddKeyCase{"TheKeyItself", "[Ports]\nCOM38=RADIO", nullptr},
        OddKeyCase{"StrayZero", "[Ports]\nCOM038=RADIO",
                   "Ports/COM038 is not used: the key is COM38, written exactly so; transfers on COM38 stop until "
                   "the line is corrected"},
        OddKeyCase{"Space", "[Ports]\nCOM 38=RADIO",
                   "Ports/COM 38 is not used: the key is COM38, written exactly so; transfers on COM38 stop until "
                   "the line is corrected"},
        OddKeyCase{"FullwidthLetter",
                   "[Ports]\n\xef\xbc\xa3"
                   "OM38=RADIO",
                   "Ports/\xef\xbc\xa3"
                   "OM38 is not used: the key is COM38, written exactly so; transfers on COM38 stop until the line "
                   "is corrected"},
        OddKeyCase{"Sign", "[Ports]\nCOM+38=RADIO",
                   "Ports/COM+38 is not used: the key is COM38, written exactly so; transfers on COM38 stop until "
                   "the line is corrected"},
        OddKeyCase{"TrailingLetter", "[Ports]\nCOM38x=RADIO",
                   "Ports/COM38x is not used: the key is COM38, written exactly so; transfers on COM38 stop until "
                   "the line is corrected"},
        OddKeyCase{"PercentEscapes", "[Ports]\nCOM%33%38=RADIO",
                   "Ports/COM%33%38 (read as Ports/COM38) is not used: the key is COM38, written exactly so; "
                   "transfers on COM38 stop until the line is corrected"},
        OddKeyCase{"GroupWrittenIntoTheKey", "Ports\\COM38=RADIO",
                   "Ports\\COM38 (read as Ports/COM38) is not used: port lines belong under [Ports], as "
                   "COM38=<device>; transfers on COM38 stop until the line is moved there"},
        OddKeyCase{"EscapedSection", "[Port%73]\nCOM38=RADIO",
                   "COM38 under [Port%73] (read as Ports/COM38) is not used: port lines belong under [Ports], as "
                   "COM38=<device>; transfers on COM38 stop until the line is corrected"}),
    RowName());

TEST_F(Cli, AMissingDeviceDoesNotStopTheOtherPortAndSetsTheStatus) {
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[1]);
  sim::PtyRadio radio(config);

  const CliRun run = Run({"read", "--json", "--device", "/nonexistent/ttyPemaro", "--device", Device(radio)});

  EXPECT_EQ(run.exitCode, 3);
  ASSERT_EQ(run.OutLines().size(), 2) << run.out.toStdString();
  std::map<QString, QJsonObject> byDevice;
  for (const QString& line : run.OutLines()) byDevice[JsonOf(line).value("device").toString()] = JsonOf(line);
  ASSERT_TRUE(byDevice.contains("/nonexistent/ttyPemaro")) << run.out.toStdString();
  const QJsonObject missing = byDevice["/nonexistent/ttyPemaro"];
  EXPECT_TRUE(missing.value("port").isNull());
  EXPECT_EQ(missing.value("device").toString(), "/nonexistent/ttyPemaro");
  EXPECT_EQ(missing.value("ok"), QJsonValue(false));
  EXPECT_TRUE(missing.value("error").toString().contains("no such device")) << run.out.toStdString();
  EXPECT_FALSE(missing.contains("block"));
  const QJsonObject good = byDevice[Device(radio)];
  EXPECT_TRUE(good.value("port").isNull());
  EXPECT_EQ(good.value("ok"), QJsonValue(true));
  EXPECT_EQ(good.value("edition").toString(), "KB");
  EXPECT_EQ(RecordAfterExit(radio).packets, kReadExchange);
}

// ---- Failures in words: what failed, in which transfer, and what the radio holds now.

enum class Fault {
  RefusesTheHandshake,
  RefusesBlocks,
  HangsUpBeforeTheWrite,
  HangsUpAfterTheWrite,
  NoTerminal,
  NoiseBeforeEveryReply,
  GarblesToOnes,   // every byte the radio sends arrives 0xFF
  GarblesToZeros,  // ... 0x00
  GarblesShifted,  // ... shifted one bit, as at a wrong line speed
};

struct FailureCase {
  const char* name;
  Fault fault;
  QStringList arguments;  // "RADIO" stands for the radio's device
  int exitCode;
  QStringList words;       // what standard error must say
  const char* blockAfter;  // the radio's band block afterwards, as hex; nullptr: not asked
};
void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.name; }

class CliFailureWords : public Cli, public testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailureWords, SayWhatFailedAndWhatTheRadioHolds) {
  const FailureCase& row = GetParam();
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[0]);
  config.hangUpGraceMs = 0;
  switch (row.fault) {
    case Fault::RefusesTheHandshake: config.wrongHandshake = true; break;
    case Fault::RefusesBlocks: config.wrongBlockReply = true; break;
    case Fault::HangsUpBeforeTheWrite: config.hangUpAfter = 10 + 2; break;  // the backup reads, handshake, identify
    case Fault::HangsUpAfterTheWrite: config.hangUpAfter = 10 + 4; break;   // ... acknowledge, the write packet
    case Fault::NoiseBeforeEveryReply:  // the byte alone, the radio's answer a moment behind it
      config.noiseBytes = 1;
      config.splitBytes = 1;
      config.splitGapMs = 5;
      break;
    case Fault::GarblesToOnes: config.garble = sim::Garble::AllOnes; break;
    case Fault::GarblesToZeros: config.garble = sim::Garble::AllZeros; break;
    case Fault::GarblesShifted: config.garble = sim::Garble::Shifted; break;
    case Fault::NoTerminal: break;
  }
  sim::PtyRadio radio(config);
  const QString device = row.fault == Fault::NoTerminal ? QStringLiteral("/dev/null") : Device(radio);
  QStringList arguments = row.arguments;
  arguments.replaceInStrings(QRegularExpression("^RADIO$"), device);

  const CliRun run = Run(arguments);

  EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
  for (const QString& word : row.words)
    EXPECT_TRUE(run.err.contains(word)) << word.toStdString() << " in\n" << run.err.toStdString();
  // The window's words, and the system's raw ones, are not the command line's.
  for (const char* foreign : {"Please reselect COM port!", "reading the radio:", "Inappropriate ioctl"}) {
    EXPECT_FALSE(run.err.contains(foreign)) << run.err.toStdString();
  }
  // Only a radio that said no is said to have refused; a garbled line is no wrong word.
  if (row.fault != Fault::RefusesTheHandshake) {
    EXPECT_FALSE(run.err.contains("refused the handshake")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("service-mode word")) << run.err.toStdString();
  }
  if (row.blockAfter) {
    EXPECT_EQ(BlockHexOf(radio), row.blockAfter);
  }
}

const char* const kKaBlock = "13176440470000000000000000000000";

INSTANTIATE_TEST_SUITE_P(
    Faults, CliFailureWords,
    testing::Values(FailureCase{"ARefusedHandshakeNamesTheServiceModeWordAndTheSettingsFile",
                                Fault::RefusesTheHandshake,
                                {"read", "--device", "RADIO"},
                                1,
                                {"the radio refused the handshake", "ServiceModeWord", "PemaroSetBand.conf"},
                                kKaBlock},
                    FailureCase{"AFailedBackupReadSaysNothingWasWritten",
                                Fault::RefusesTheHandshake,
                                {"write", "--edition", "KB", "--device", "RADIO"},
                                1,
                                {"the read before the write failed, so nothing was written", "refused the handshake"},
                                kKaBlock},
                    FailureCase{"AWrongReplyNamesItsExchange",
                                Fault::RefusesBlocks,
                                {"read", "--device", "RADIO"},
                                1,
                                {"the radio's reply to the read request was not its answer"},
                                kKaBlock},
                    FailureCase{"ARefusedWriteLeavesTheBlock",
                                Fault::RefusesBlocks,
                                {"write", "--edition", "KB", "--no-backup", "--no-verify", "--device", "RADIO"},
                                1,
                                {"the radio refused the write, so its block should be unchanged (not read back"},
                                kKaBlock},
                    FailureCase{"ACableLostBeforeTheWriteWentOut",
                                Fault::HangsUpBeforeTheWrite,
                                {"write", "--edition", "KB", "--device", "RADIO"},
                                1,  // its backup read reached the radio
                                {"the cable was lost before the write went out, so nothing was written"},
                                kKaBlock},
                    FailureCase{"ACableLostAfterTheWriteWentOut",
                                Fault::HangsUpAfterTheWrite,
                                {"write", "--edition", "KB", "--device", "RADIO"},
                                5,
                                {"the cable was lost after the write went out", "unknown; read it"},
                                nullptr},
                    FailureCase{"AByteInFrontOfEveryAnswerIsAWrongReplyNotARefusal",
                                Fault::NoiseBeforeEveryReply,
                                {"read", "--device", "RADIO", "--retries", "0"},
                                1,
                                {"the radio's reply to the handshake was not its answer"},
                                kKaBlock},
                    FailureCase{"AnswersOfOnlyOnesAreAGarbledLine",
                                Fault::GarblesToOnes,
                                {"read", "--device", "RADIO", "--retries", "0"},
                                1,
                                {"the line garbles what the radio sends", "the handshake", "check the cable"},
                                kKaBlock},
                    FailureCase{"AnswersOfOnlyZerosAreAGarbledLine",
                                Fault::GarblesToZeros,
                                {"write", "--edition", "KB", "--device", "RADIO", "--retries", "0"},
                                1,
                                {"the read before the write failed, so nothing was written",
                                 "the line garbles what the radio sends"},
                                kKaBlock},
                    FailureCase{"AnswersAtAWrongLineSpeedAreAGarbledLine",
                                Fault::GarblesShifted,
                                {"read", "--device", "RADIO", "--retries", "0"},
                                1,
                                {"the line garbles what the radio sends"},
                                kKaBlock},
                    FailureCase{"ADeviceThatIsNoTerminal",
                                Fault::NoTerminal,
                                {"read", "--device", "RADIO"},
                                3,
                                {"cannot open /dev/null: not a serial device"},
                                nullptr}),
    RowName());

// ---- A transfer that fails or is stopped once the radio took its handshake.

struct ServiceModeEndCase {
  const char* name;
  std::function<void(sim::SimConfig&)> fault;
  QStringList arguments;       // "RADIO" stands for the radio's device
  std::size_t interruptAfter;  // Ctrl+C once the radio has framed this many packets; 0: never
  int exitCode;
  bool ends;  // the radio may be in its service mode: the end packet goes last
};
void PrintTo(const ServiceModeEndCase& row, std::ostream* os) { *os << row.name; }

class CliServiceModeEnd : public Cli, public testing::WithParamInterface<ServiceModeEndCase> {};

// Judged by the radio: what it framed last, and whether it is still in its service mode. A line
// that only ever echoed gets no end packet: nothing there took a handshake.
TEST_P(CliServiceModeEnd, LeavesNoRadioInItsServiceMode) {
  const ServiceModeEndCase& row = GetParam();
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[0]);
  row.fault(config);
  sim::PtyRadio radio(config);
  QStringList arguments = row.arguments;
  arguments.replaceInStrings(QRegularExpression("^RADIO$"), Device(radio));

  QProcess process;
  Start(process, arguments, sandbox_);
  if (row.interruptAfter > 0) {
    ASSERT_TRUE(radio.WaitForPackets(row.interruptAfter, kRadioBound));
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
  }
  const CliRun run = Finish(process);

  EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
  const std::vector<Packet> packets = RecordAfterExit(radio).packets;
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.front(), kHandshake);
  if (row.ends) {
    EXPECT_EQ(packets.back(), Packet{'E'}) << "the radio's last packet";
    EXPECT_EQ(std::count(packets.begin(), packets.end(), Packet{'E'}), 1);
  } else {
    EXPECT_EQ(packets, std::vector<Packet>(packets.size(), kHandshake)) << "an echo-only line gets handshakes only";
  }
  EXPECT_EQ(BlockHexOf(radio), kKaBlock) << "nothing was written";
  EXPECT_FALSE(radio.SwapRadio(std::nullopt).InServiceMode()) << "the radio was left in its service mode";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CliServiceModeEnd,
    testing::Values(ServiceModeEndCase{"ARefusedReadRequest",
                                       [](sim::SimConfig& c) { c.wrongBlockReply = true; },
                                       {"read", "--device", "RADIO", "--retries", "1"},
                                       0,
                                       1,
                                       true},
                    ServiceModeEndCase{"ARefusedWrite",
                                       [](sim::SimConfig& c) { c.wrongBlockReply = true; },
                                       {"write", "--edition", "KB", "--no-backup", "--no-verify", "--device", "RADIO"},
                                       0,
                                       1,
                                       true},
                    // Noise in front of every answer: the handshakes are all taken, none answered cleanly.
                    ServiceModeEndCase{"NoiseInFrontOfEveryAnswer",
                                       [](sim::SimConfig& c) { c.noiseBytes = 5; },
                                       {"read", "--device", "RADIO", "--retries", "0"},
                                       0,
                                       1,
                                       true},
                    // Later than the reply timer: each acknowledge lands in the next handshake's exchange.
                    ServiceModeEndCase{"ARadioTooLate",
                                       [](sim::SimConfig& c) { c.replyDelayMs = 1100; },
                                       {"read", "--device", "RADIO", "--retries", "0"},
                                       0,
                                       1,
                                       true},
                    // Ctrl+C while the identify's answer is awaited: the answer is let in, then the end packet.
                    ServiceModeEndCase{"CtrlCWhileAnAnswerIsAwaited",
                                       [](sim::SimConfig& c) { c.replyDelayMs = 300; },
                                       {"read", "--device", "RADIO"},
                                       2,
                                       130,
                                       true},
                    ServiceModeEndCase{"CtrlCAfterALateAcknowledge",
                                       [](sim::SimConfig& c) { c.replyDelayMs = 1100; },
                                       {"write", "--edition", "KB", "--device", "RADIO"},
                                       3,
                                       130,
                                       true},
                    ServiceModeEndCase{"AnEchoOnlyLine",
                                       [](sim::SimConfig& c) { c.silent = true; },
                                       {"read", "--device", "RADIO", "--retries", "0"},
                                       0,
                                       1,
                                       false},
                    ServiceModeEndCase{"NoEchoAtAll",
                                       [](sim::SimConfig& c) {
                                         c.silent = true;
                                         c.echo = false;
                                       },
                                       {"read", "--device", "RADIO", "--retries", "0"},
                                       0,
                                       1,
                                       false}),
    RowName());

// A byte from nowhere in front of one handshake answer costs a silent restart, not the radio's
// word: the radio's own acknowledge behind it must not spoil the attempts that follow.
TEST_F(Cli, OneStrayByteInFrontOfTheHandshakeAnswerIsAbsorbed) {
  for (const char* edition : {"", "KB"}) {
    SCOPED_TRACE(*edition ? "write" : "read");
    sim::SimConfig config;
    config.bandBlock = sim::BandBlockFor(kEditions[0]);
    config.noiseBytes = 1;
    config.noisyReplies = 1;
    config.splitBytes = 1;  // the stray on its own, the radio's acknowledge a moment later
    config.splitGapMs = 5;
    sim::PtyRadio radio(config);
    const CliRun run = *edition ? Run({"write", "--edition", edition, "--device", Device(radio), "--retries", "0"})
                                : Run({"read", "--device", Device(radio), "--retries", "0"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("refused")) << run.err.toStdString();
    const BandBlock expected = sim::BandBlockFor(kEditions[*edition ? 1 : 0]);
    EXPECT_EQ(BlockHexOf(radio), HexOf(expected.data(), expected.size()));
  }
}

// The default write's exchanges (two reads before it, the write, its read-back) go out on the
// port opened once: the radio's line is let go once, after the read-back, and the port is free
// when the program has ended.
TEST_F(Cli, TheDefaultWriteKeepsItsPortOpenFromTheBackupToTheReadBack) {
  sim::PtyRadio radio;  // KA
  const CliRun run = Run({"write", "--edition", "KB", "--device", Device(radio)});

  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  ASSERT_TRUE(radio.WaitFor([](const sim::PtyRadio::LineEvents& e) { return e.sessionsEnded >= 1; }, kRadioBound));
  EXPECT_EQ(radio.Events().sessionsEnded, 1u) << "the port was closed and opened again between the exchanges";
  const BandBlock kb = sim::BandBlockFor(kEditions[1]);
  EXPECT_EQ(BlockHexOf(radio), HexOf(kb.data(), kb.size()));
  const auto packets = RecordAfterExit(radio).packets;
  ASSERT_EQ(packets.size(), 20u);
  EXPECT_EQ(std::vector<Packet>(packets.begin(), packets.begin() + 5), kReadExchange);
  EXPECT_EQ(std::vector<Packet>(packets.begin() + 5, packets.begin() + 10), kReadExchange);
  EXPECT_EQ(packets[13].front(), 'W');
  EXPECT_EQ(std::vector<Packet>(packets.end() - 5, packets.end()), kReadExchange);
}

// A write whose acknowledge never comes is read back all the same: the radio's block, not the
// missing answer, says whether it took.
TEST_F(Cli, AnUnansweredWriteIsSettledByItsReadBack) {
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[0]);
  config.unansweredWrites = true;  // stored, never acknowledged
  sim::PtyRadio radio(config);

  const CliRun run = Run({"write", "--json", "--edition", "KB", "--device", Device(radio), "--retries", "0"});

  const BandBlock kb = sim::BandBlockFor(kEditions[1]);
  ASSERT_EQ(BlockHexOf(radio), HexOf(kb.data(), kb.size()));
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  ASSERT_EQ(run.OutLines().size(), 1);
  const QJsonObject report = JsonOf(run.OutLines()[0]);
  EXPECT_EQ(report.value("ok"), QJsonValue(true));
  EXPECT_EQ(report.value("change").toString(), "KA \u2192 KB");
  EXPECT_EQ(report.value("verified"), QJsonValue(true));
  EXPECT_FALSE(run.err.contains("giving up")) << "the job did not: " << run.err.toStdString();
  // The last packet the radio saw is the read-back's end.
  const auto packets = RecordAfterExit(radio).packets;
  ASSERT_GE(packets.size(), 5u);
  EXPECT_EQ(std::vector<Packet>(packets.end() - 5, packets.end()), kReadExchange);
}

// A byte where a slow radio's acknowledge belongs looks like a refusal; the read-back shows the
// radio took the write, and that is what is reported.
TEST_F(Cli, ARefusalThatWasAStrayInFrontOfASlowAcknowledgeIsSettledByTheReadBack) {
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[0]);
  config.noiseBytes = 1;  // 0xF0 before the write's acknowledge, which follows 5 ms later
  config.noiseInReplyTo = 'W';
  config.noisyReplies = 1;
  config.splitBytes = 1;
  config.splitGapMs = 5;
  sim::PtyRadio radio(config);

  const CliRun run = Run({"write", "--json", "--edition", "KB", "--device", Device(radio), "--retries", "0"});

  const BandBlock kb = sim::BandBlockFor(kEditions[1]);
  ASSERT_EQ(BlockHexOf(radio), HexOf(kb.data(), kb.size()));
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_FALSE(run.out.contains("unchanged")) << run.out.toStdString();
  // The write's transfer was given up, the job was not: nothing on standard error says so.
  EXPECT_FALSE(run.err.contains("giving up")) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains("\"verified\":true")) << run.out.toStdString();
  QFile history(sandbox_.HistoryPath());
  ASSERT_TRUE(history.open(QIODevice::ReadOnly));
  EXPECT_FALSE(history.readAll().contains("\"refused\"")) << "a write the radio holds, kept as refused";
}

// A write the radio refused changed nothing anyone can name: its JSON line claims no change.
TEST_F(Cli, ARefusedWriteClaimsNoChange) {
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[0]);
  config.wrongBlockReply = true;
  sim::PtyRadio radio(config);

  const CliRun run =
      Run({"write", "--json", "--edition", "KB", "--no-backup", "--no-verify", "--device", Device(radio)});

  EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
  ASSERT_EQ(run.OutLines().size(), 1);
  const QJsonObject report = JsonOf(run.OutLines()[0]);
  EXPECT_EQ(report.value("sent").toString(), "14144842450054");
  EXPECT_TRUE(report.value("change").isNull()) << run.out.toStdString();
  EXPECT_EQ(report.value("verified"), QJsonValue(false));
  EXPECT_EQ(BlockHexOf(radio), kKaBlock);
}

// Without a read-back, only the radio's refusal byte alone behind the write packet's echo is a
// refusal. Any other byte in the answer's place (its acknowledge shifted a bit, a line held at one
// level) leaves the write's fate unknown: the radio may well have stored the block.
struct WriteAnswerCase {
  const char* name;
  std::optional<std::uint8_t> storedAndAnsweredWith;  // unset: the radio refuses (0x15), storing nothing
  int exitCode;
  const char* result;  // the write's entry
  bool radioTookIt;
  std::vector<const char*> says;
};

void PrintTo(const WriteAnswerCase& row, std::ostream* os) { *os << row.name; }

class CliWriteAnswer : public Cli, public testing::WithParamInterface<WriteAnswerCase> {};

TEST_P(CliWriteAnswer, OnlyTheRefusalByteIsARefusal) {
  const WriteAnswerCase& row = GetParam();
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[0]);
  config.writeAnswer = row.storedAndAnsweredWith;
  config.wrongBlockReply = !row.storedAndAnsweredWith;
  sim::PtyRadio radio(config);

  const CliRun run = Run({"write", "--edition", "KB", "--no-backup", "--no-verify", "--device", Device(radio)});

  const BandBlock kb = sim::BandBlockFor(kEditions[1]);
  EXPECT_EQ(BlockHexOf(radio), row.radioTookIt ? HexOf(kb.data(), kb.size()) : QString(kKaBlock));
  EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
  for (const char* word : row.says) EXPECT_TRUE(run.err.contains(word)) << word << " in\n" << run.err.toStdString();
  if (row.radioTookIt) {
    EXPECT_FALSE(run.err.contains("refused the write")) << run.err.toStdString();
  } else {
    // The radio's answer was heard: no word of a reply that was not its answer, nor of giving up.
    EXPECT_FALSE(run.err.contains("not its answer")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("giving up")) << run.err.toStdString();
    EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << "one verdict:\n" << run.err.toStdString();
  }
  const std::vector<QJsonObject> kept = EntriesFor(sandbox_.HistoryPath(), Device(radio));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].value("kind").toString(), "write");
  EXPECT_EQ(kept[0].value("result").toString(), row.result);
}

INSTANTIATE_TEST_SUITE_P(
    NoVerify, CliWriteAnswer,
    testing::Values(
        WriteAnswerCase{"TheRefusalByte",
                        std::nullopt,
                        1,
                        "refused",
                        false,
                        {"the radio refused the write, so its block should be unchanged"}},
        WriteAnswerCase{"TheAcknowledgeShiftedABit",
                        0x0C,
                        5,
                        "unverified",
                        true,
                        {"the line garbles what the radio sends", "the write packet", "unknown; read it"}},
        WriteAnswerCase{"OnesForTheAcknowledge", 0xFF, 5, "unverified", true, {"garbles", "unknown; read it"}},
        WriteAnswerCase{"ZerosForTheAcknowledge", 0x00, 5, "unverified", true, {"garbles", "unknown; read it"}}),
    RowName());

// Results that could not be written (a full disk behind standard output) are no success; a
// failure's own status stands. The transfers themselves are done and kept all the same.
TEST_F(Cli, StandardOutputThatCannotBeWrittenIsNoSuccess) {
  struct Row {
    const char* name;
    bool refusing;
    int status;
  };
  // The refusing radio refuses the read-back too: what it holds is unknown, and that status stands.
  for (const Row& row : {Row{"taken", false, 6}, Row{"refused", true, 5}}) {
    SCOPED_TRACE(row.name);
    sim::SimConfig config;
    config.bandBlock = sim::BandBlockFor(kEditions[0]);
    config.wrongBlockReply = row.refusing;
    sim::PtyRadio radio(config);
    QProcess process;
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    Start(process, {"write", "--json", "--edition", "KB", "--no-backup", "--device", Device(radio)}, sandbox_);
    const CliRun run = Finish(process);

    EXPECT_EQ(run.exitCode, row.status) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("standard output could not be written (No space left on device)"))
        << run.err.toStdString();
    const BandBlock held = sim::BandBlockFor(kEditions[row.refusing ? 0 : 1]);
    EXPECT_EQ(BlockHexOf(radio), HexOf(held.data(), held.size()));
    QFile history(sandbox_.HistoryPath());
    ASSERT_TRUE(history.open(QIODevice::ReadOnly));
    EXPECT_TRUE(history.readAll().contains(row.refusing ? "\"unverified\"" : "\"ok\"")) << "the write is kept";
  }
}

// ---- Block files: a block travels from one machine to another.

TEST_F(Cli, ABlockExportedOnOneMachineRestoresExactlyOnAnother) {
  // Limits of their own (VHF of KB, UHF of KC) and a mark of their own: no edition.
  BandBlock shared = Filled(0x5A);
  const Packet limitsAndMark{0x14, 0x14, 0x48, 0x43, 0x44, 0x00, 'Q'};
  std::copy(limitsAndMark.begin(), limitsAndMark.end(), shared.begin());
  sim::SimConfig sourceConfig, targetConfig;
  sourceConfig.bandBlock = shared;
  targetConfig.bandBlock = sim::BandBlockFor(kEditions[0]);
  sim::PtyRadio source(sourceConfig), target(targetConfig);
  QTemporaryDir files;
  const QString path = files.path() + QStringLiteral("/limits-that-worked.json");

  ASSERT_EQ(Run({"read", "--device", Device(source)}).exitCode, 0);
  const CliRun exported = Run({"export", "1", path});
  ASSERT_EQ(exported.exitCode, 0) << exported.err.toStdString();
  EXPECT_TRUE(exported.out.contains("VHF 144-148 MHz, UHF 430-440 MHz")) << exported.out.toStdString();
  const CliRun toStdout = Run({"export", "1"});
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(toStdout.out.toUtf8(), file.readAll());
  // "-" is standard output, not a file of that name.
  const CliRun toDash = Run({"export", "1", "-"});
  EXPECT_EQ(toDash.exitCode, 0) << toDash.err.toStdString();
  EXPECT_EQ(toDash.out, toStdout.out);
  // An empty name (an unset variable) is no name, and not standard output either.
  const CliRun toNothing = Run({"export", "1", ""});
  EXPECT_EQ(toNothing.exitCode, 2);
  EXPECT_TRUE(toNothing.out.isEmpty());
  // A second export never replaces the first.
  EXPECT_EQ(Run({"export", "1", path}).exitCode, 2);

  // Another machine: its own settings and history, and another radio.
  Sandbox other;
  ASSERT_TRUE(other.Ok());
  const auto runThere = [&](const QStringList& arguments) {
    QProcess process;
    Start(process, arguments, other);
    return Finish(process);
  };
  const QString damaged = files.path() + QStringLiteral("/damaged.json");
  QFile damage(damaged);
  ASSERT_TRUE(damage.open(QIODevice::WriteOnly));
  damage.write(QByteArray(toStdout.out.toUtf8()).replace("\"uhf\": {", "\"uhf\": {\"x\": 1, "));
  damage.close();
  const CliRun refused = runThere({"restore", "--file", damaged, "--device", Device(target)});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_TRUE(refused.err.contains("damaged.json") && refused.err.contains("nothing was sent"))
      << refused.err.toStdString();
  EXPECT_EQ(target.Received().size(), 0u) << "a damaged file sent something";

  const CliRun restored = runThere({"restore", "--file", path, "--device", Device(target)});
  ASSERT_EQ(restored.exitCode, 0) << restored.err.toStdString();
  EXPECT_TRUE(restored.out.contains("KA \u2192 VHF 144-148 MHz, UHF 430-440 MHz, verified"))
      << restored.out.toStdString();
  // The limits and the mark exactly; the rest of the block is the target radio's own.
  const QString held = HexOf(targetConfig.bandBlock.data(), targetConfig.bandBlock.size());
  EXPECT_EQ(BlockHexOf(target), HexOf(limitsAndMark.data(), limitsAndMark.size()) + held.mid(14));
}

// A file that names its port belongs to the radio there, as its entry did: another port may be
// another radio, so only --other-port writes it there.
TEST_F(Cli, ABlockFileGoesToAnotherPortOnlyWhenTold) {
  sim::SimConfig sourceConfig, targetConfig;
  sourceConfig.bandBlock = sim::BandBlockFor(kEditions[1]);
  targetConfig.bandBlock = sim::BandBlockFor(kEditions[2]);
  sim::PtyRadio source(sourceConfig), target(targetConfig);
  WriteSettings(QStringLiteral("[Ports]\nCOM1=%1\nCOM2=%2\n").arg(Device(source), Device(target)));
  QTemporaryDir files;
  const QString path = files.path() + QStringLiteral("/com1.json");
  ASSERT_EQ(Run({"read", "--port", "COM1"}).exitCode, 0);
  ASSERT_EQ(Run({"export", "1", path}).exitCode, 0);
  target.ClearReceived();

  const CliRun refused = Run({"restore", "--file", path, "--port", "COM2"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_TRUE(refused.err.contains("was kept on COM1, and COM2 is another port")) << refused.err.toStdString();
  EXPECT_TRUE(target.Received().empty()) << "a packet reached the other radio";

  const CliRun told = Run({"restore", "--file", path, "--port", "COM2", "--other-port"});
  EXPECT_EQ(told.exitCode, 0) << told.err.toStdString();
  EXPECT_EQ(BlockHexOf(target), BlockHexOf(source));
}

// A file name that is no UTF-8 names that file: QProcess would pass it on as text, so a shell
// gives it to the program as the bytes it is.
CliRun RunWithName(const char* script, const QByteArray& name, const Sandbox& sandbox) {
  QProcess process;
  const QProcessEnvironment environment = sandbox.Environment();
  const QByteArray config = QFile::encodeName(environment.value(QStringLiteral("XDG_CONFIG_HOME")));
  const QByteArray state = QFile::encodeName(environment.value(QStringLiteral("XDG_STATE_HOME")));
  process.setChildProcessModifier([name, config, state] {
    StopSignalsInChild();
    ::setenv("XDG_CONFIG_HOME", config.constData(), 1);
    ::setenv("XDG_STATE_HOME", state.constData(), 1);
    ::setenv("NAME", name.constData(), 1);
    ::setenv("CLI", PEMARO_CLI_PATH, 1);
  });
  process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QLatin1String(script)});
  EXPECT_TRUE(process.waitForStarted()) << process.errorString().toStdString();
  return Finish(process);
}

TEST_F(Cli, ABlockFileWhoseNameIsNoUtf8IsWrittenAndReadByThatName) {
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[1]);
  sim::PtyRadio radio(config);
  WriteSettings(QStringLiteral("[Ports]\nCOM1=%1\n").arg(Device(radio)));
  ASSERT_EQ(Run({"read", "--port", "COM1"}).exitCode, 0);
  const QString kb = BlockHexOf(radio);
  QTemporaryDir dir;
  const QByteArray folder = QFile::encodeName(dir.path());
  const auto removeFiles = qScopeGuard([folder] {
    for (const QByteArray& name : Entries(folder)) ::unlink((folder + '/' + name).constData());
  });

  const CliRun exported = RunWithName(R"(exec "$CLI" export 1 "$NAME")", folder + "/exp\xff.json", sandbox_);
  ASSERT_EQ(exported.exitCode, 0) << exported.err.toStdString();
  EXPECT_TRUE(exported.out.contains(QStringLiteral("/exp\\xff.json"))) << exported.out.toStdString();
  EXPECT_EQ(Entries(folder), std::vector<QByteArray>{"exp\xff.json"});
  const QByteArray json = FileBytes(folder + "/exp\xff.json");
  EXPECT_TRUE(json.contains("\"edition\": \"KB\"")) << json.toStdString();
  // Never over a file that is there, under this name either.
  EXPECT_EQ(RunWithName(R"(exec "$CLI" export 1 "$NAME")", folder + "/exp\xff.json", sandbox_).exitCode, 2);
  EXPECT_EQ(FileBytes(folder + "/exp\xff.json"), json);

  ASSERT_TRUE(PutFile(folder + "/\xff.json", json));
  radio.SetBandBlock(sim::BandBlockFor(kEditions[0]));
  const CliRun restored =
      RunWithName(R"(exec "$CLI" restore --file "$NAME" --port COM1 --no-backup)", folder + "/\xff.json", sandbox_);
  EXPECT_EQ(restored.exitCode, 0) << restored.err.toStdString();
  EXPECT_EQ(BlockHexOf(radio), kb) << "the file's block did not reach the radio";

  const CliRun missing =
      RunWithName(R"(exec "$CLI" restore --file "$NAME" --port COM1)", folder + "/\xfe.json", sandbox_);
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_TRUE(missing.err.contains(QStringLiteral("/\\xfe.json: no such file"))) << missing.err.toStdString();
}

// A refused file's error is whole on standard error: a NUL in what it quotes cuts nothing off,
// and an escape sequence reaches no terminal.
TEST_F(Cli, ARefusedBlockFileIsQuotedWholeAndPrintable) {
  QTemporaryDir files;
  const QString path = files.path() + QStringLiteral("/odd.json");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"format": "pemarosetband-block", "version": 1, "a\u0000\u001b[2Jtail": 1})");
  file.close();

  const CliRun run = Run({"restore", "--file", path, "--port", "COM1"});

  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.err.contains(R"(odd.json: unknown key "a\x00\x1b[2Jtail"; nothing was sent)"))
      << run.err.toStdString();
  EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1);
  for (const QChar c : run.err.chopped(1)) EXPECT_GE(c.unicode(), 0x20) << run.err.toStdString();
}

// ---- --trace: every byte on the wire, the service-mode word never.

TEST_F(Cli, TraceShowsEveryByteOnTheWireButTheServiceModeWord) {
  sim::SimConfig config;
  config.serviceModeWord = "QWERTYU";
  config.bandBlock = sim::BandBlockFor(kEditions[1]);
  sim::PtyRadio radio(config);
  WriteSettings(QStringLiteral("ServiceModeWord=QWERTYU\n[Ports]\nCOM1=%1\n").arg(Device(radio)));

  const CliRun run = Run({"write", "--edition", "KC", "--port", "COM1", "--trace"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

  static const QRegularExpression wire(
      QStringLiteral("^pemaro\\.wire: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d COM1 (\\w+) ([<>]) ([0-9a-f* ]+)$"));
  struct Exchange {
    QString phase;
    QStringList sent, received;
  };
  std::vector<Exchange> exchanges;
  for (const QString& line : run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QRegularExpressionMatch match = wire.match(line);
    if (!match.hasMatch()) continue;
    const QStringList bytes = match.captured(3).split(QLatin1Char(' '));
    if (match.captured(2) == ">") {
      exchanges.push_back({match.captured(1), bytes, {}});
    } else {
      ASSERT_FALSE(exchanges.empty()) << "bytes received before any were sent: " << line.toStdString();
      exchanges.back().received += bytes;
    }
  }
  // Two backup reads, write, read-back: five packets each.
  ASSERT_EQ(exchanges.size(), 20u) << run.err.toStdString();

  // Every byte the radio received is in the trace, in order; only the word's letters are masked.
  QStringList sent;
  for (const Exchange& exchange : exchanges) sent += exchange.sent;
  const RadioRecord record = RecordAfterExit(radio);
  ASSERT_EQ(sent.size(), static_cast<qsizetype>(record.bytes.size()));
  for (qsizetype i = 0; i < sent.size(); ++i) {
    const std::uint8_t byte = record.bytes[static_cast<std::size_t>(i)];
    if (sent[i] == "**") {
      EXPECT_TRUE(byte >= 'A' && byte <= 'Z') << "byte " << i;
    } else {
      EXPECT_EQ(sent[i], HexOf(&byte, 1)) << "byte " << i;
    }
  }
  EXPECT_EQ(sent.count("**"), 4 * 6) << "the word's six letters in each of four handshakes";

  // Every byte received: each packet's echo, then the radio's answer, whole.
  const std::map<QString, qsizetype> answerLength{{"handshake", 1}, {"identify", 7}, {"acknowledge", 1},
                                                  {"read", 20},     {"write", 1},    {"end", 0}};
  for (const Exchange& exchange : exchanges) {
    ASSERT_TRUE(answerLength.contains(exchange.phase)) << exchange.phase.toStdString();
    EXPECT_EQ(exchange.received.mid(0, exchange.sent.size()), exchange.sent) << exchange.phase.toStdString();
    EXPECT_EQ(exchange.received.size(), exchange.sent.size() + answerLength.at(exchange.phase))
        << exchange.phase.toStdString() << ": " << exchange.received.join(' ').toStdString();
  }
  EXPECT_EQ(exchanges[3].received.mid(4).join(' '), "57 0f 80 10 14 14 48 42 45 00 54 00 00 00 00 00 00 00 00 00");

  // The word appears nowhere: neither as text nor as the bytes of its letters.
  EXPECT_FALSE(run.err.contains("QWERTYU") || run.err.contains("WERTYU"));
  EXPECT_FALSE(run.err.contains("57 45 52 54 59 55"));
  EXPECT_TRUE(run.err.contains("pemaro.transfer: COM1 write starts")) << run.err.toStdString();
}

// ---- Radios that do not answer.

// Two names of one device (its node and a link to it) keep a second program off it as one name
// does, root included, whom the line's exclusive mode does not stop.
TEST_F(Cli, ASecondProgramOnAnotherNameOfTheDeviceIsToldItIsBusy) {
  sim::SimConfig config;
  config.silent = true;  // holds the first program in its handshake, a try a second
  sim::PtyRadio radio(config);
  QTemporaryDir links;
  const QString link = links.path() + QStringLiteral("/radio");
  ASSERT_TRUE(QFile::link(Device(radio), link));
  WriteSettings(QStringLiteral("[Ports]\nCOM33=%1\n").arg(Device(radio)));
  Sandbox second;
  ASSERT_TRUE(second.Ok());
  // A word of its own, so that a packet of the second program's shows in what the radio received.
  ASSERT_TRUE(second.WriteSettings(QStringLiteral("ServiceModeWord=OTHERWD\n[Ports]\nCOM34=%1\n").arg(link)));

  QProcess first;
  Start(first, {"write", "--edition", "KC", "--port", "COM33"}, sandbox_);
  ASSERT_TRUE(radio.WaitForPackets(1, kRadioBound));
  QProcess other;
  Start(other, {"write", "--edition", "KC", "--port", "COM34"}, second);
  const CliRun refused = Finish(other);
  const bool firstStillRunning = first.state() == QProcess::Running;
  const qint64 firstPid = first.processId();
  ::kill(static_cast<pid_t>(firstPid), SIGTERM);
  const CliRun held = Finish(first);

  EXPECT_EQ(refused.exitCode, 3) << refused.err.toStdString();
  EXPECT_TRUE(refused.err.contains(
      QStringLiteral("busy: %1 is held by another program (pemarosetband-cli, process %2)").arg(link).arg(firstPid)))
      << refused.err.toStdString();
  EXPECT_TRUE(firstStillRunning) << "the first program ended before the second was told: nothing was shown";
  EXPECT_EQ(held.exitCode, 130) << held.err.toStdString();
  const std::vector<Packet> packets = RecordAfterExit(radio).packets;
  EXPECT_FALSE(packets.empty());
  EXPECT_EQ(packets, std::vector<Packet>(packets.size(), kHandshake)) << "a packet of the second program's arrived";
}

// Anyone may add a name in the lock folder: a link (or a folder) planted where the device's own
// lock belongs must not switch the lock off. The port is not opened, nothing reaches the radio,
// and the reason names the lock.
TEST_F(Cli, ALinkPlantedWhereTheDevicesLockBelongsStopsThePort) {
  sim::PtyRadio radio;
  struct stat device {};
  ASSERT_EQ(::stat(radio.DevicePath().c_str(), &device), 0);
  const QString lock =
      QStringLiteral("/run/lock/pemarosetband-dev-%1-%2.lock").arg(major(device.st_rdev)).arg(minor(device.st_rdev));
  if (!QFileInfo(QStringLiteral("/run/lock")).isWritable()) GTEST_SKIP() << "no lock folder to plant in";
  QFile::remove(lock);
  QTemporaryDir elsewhere;
  ASSERT_TRUE(QFile::link(elsewhere.path() + QStringLiteral("/nowhere"), lock));
  const auto unplant = qScopeGuard([&] { QFile::remove(lock); });
  WriteSettings(QStringLiteral("[Ports]\nCOM33=%1\n").arg(Device(radio)));

  const CliRun run = Run({"write", "--edition", "KC", "--port", "COM33"});
  EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(lock)) << run.err.toStdString();
  EXPECT_TRUE(RecordAfterExit(radio).packets.empty()) << "the port was opened past a lock that was no lock";
  EXPECT_TRUE(QFileInfo(lock).isSymLink()) << "the planted link was followed or replaced";
}

TEST_F(Cli, SeveralPortsRunAtOnceAndASilentOneFailsAlone) {
  sim::SimConfig silentConfig;
  silentConfig.silent = true;
  silentConfig.bandBlock = Filled(0xEE);
  sim::SimConfig longConfig;
  longConfig.bandBlock = Filled(0xEE);
  sim::SimConfig shortConfig = longConfig;
  shortConfig.formatCode = 0;
  sim::PtyRadio silent(silentConfig), longRadio(longConfig), shortRadio(shortConfig);
  WriteSettings(QStringLiteral("[Ports]\nCOM1=%1\nCOM2=%2\nCOM3=%3\n")
                    .arg(Device(longRadio), Device(silent), Device(shortRadio)));

  QProcess process;
  Start(process, {"write", "--json", "--edition", "KC", "--port", "COM2", "--port", "COM1", "--port", "COM3"},
        sandbox_);
  // The silent port is named first; the others must not wait for its eleven time-outs, neither
  // on the wire nor on standard output. Each good radio is read twice (the backup), written and
  // read back: twenty packets.
  EXPECT_TRUE(longRadio.WaitForPackets(20, kRadioBound));
  EXPECT_TRUE(shortRadio.WaitForPackets(20, kRadioBound));
  QByteArray early;
  while (early.count('\n') < 2 && process.waitForReadyRead(kRunBoundMs)) early += process.readAllStandardOutput();
  EXPECT_LT(silent.Received().size(), 11u) << "the good ports were reported only after the silent one gave up";
  const QStringList earlyLines = QString::fromUtf8(early).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(earlyLines.size(), 2) << early.toStdString();
  for (const QString& line : earlyLines) EXPECT_NE(JsonOf(line).value("port").toString(), "COM2");
  CliRun run = Finish(process);
  run.out.prepend(QString::fromUtf8(early));

  EXPECT_EQ(run.exitCode, 1);
  const std::vector<Packet> backup = Concatenated(kReadExchange, kReadExchange);
  EXPECT_EQ(
      RecordAfterExit(longRadio).packets,
      Concatenated(Concatenated(backup, WriteExchange({0x14, 0x14, 0x46, 0x43, 0x44, 0x00, 'E'})), kReadExchange));
  EXPECT_EQ(RecordAfterExit(shortRadio).packets,
            Concatenated(Concatenated(backup, WriteExchange({0x14, 0x14, 0x46})), kReadExchange));
  EXPECT_EQ(BlockHexOf(longRadio), "14144643440045eeeeeeeeeeeeeeeeee");
  EXPECT_EQ(BlockHexOf(shortRadio), "141446eeeeeeeeeeeeeeeeeeeeeeeeee");
  // Eleven handshakes, then the question, answered Cancel.
  EXPECT_EQ(RecordAfterExit(silent).packets, std::vector<Packet>(11, kHandshake));
  EXPECT_EQ(BlockHexOf(silent), QString(32, QLatin1Char('e')));

  // In the order the ports ended: the silent one last.
  ASSERT_EQ(run.OutLines().size(), 3) << run.out.toStdString();
  std::map<QString, QJsonObject> byPort;
  for (const QString& line : run.OutLines()) byPort[JsonOf(line).value("port").toString()] = JsonOf(line);
  const QJsonObject com2 = byPort["COM2"], com1 = byPort["COM1"], com3 = byPort["COM3"];
  EXPECT_EQ(JsonOf(run.OutLines()[2]).value("port").toString(), "COM2");
  EXPECT_EQ(com2.value("ok"), QJsonValue(false));
  EXPECT_FALSE(com2.contains("sent"));
  EXPECT_TRUE(com2.value("error").toString().contains("the cable echoes the handshake but the radio does not answer"))
      << com2.value("error").toString().toStdString();
  EXPECT_EQ(com1.value("port").toString(), "COM1");
  EXPECT_EQ(com1.value("ok"), QJsonValue(true));
  EXPECT_EQ(com1.value("sent").toString(), "14144643440045");
  EXPECT_EQ(com1.value("verified"), QJsonValue(true));
  EXPECT_EQ(com2.value("verified"), QJsonValue(false));
  EXPECT_EQ(com2.value("change"), QJsonValue(QJsonValue::Undefined)) << "nothing went out: no change";
  EXPECT_EQ(com3.value("port").toString(), "COM3");
  EXPECT_EQ(com3.value("ok"), QJsonValue(true));
  EXPECT_EQ(com3.value("sent").toString(), "141446");
  // The question nobody is there to answer, in the command line's words, not the window's.
  EXPECT_TRUE(
      run.err.contains("COM2: the cable echoes the handshake but the radio does not answer: check that it is "
                       "switched on and that the plug is fully home; giving up"))
      << run.err.toStdString();
  EXPECT_FALSE(run.err.contains("Check connection!")) << run.err.toStdString();
  // Standard error is a pipe here: no live status, no terminal controls.
  EXPECT_FALSE(run.err.contains(QLatin1Char('\x1b'))) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains("try 2 of 11")) << run.err.toStdString();
}

// What came back of the handshake's echo tells which end is wrong: nothing (no cable on this
// port), the echo alone (a cable whose radio does not answer), the echo changed (the adapter).
// Each port gets its own words and its own "line" in --json; each line received only handshakes.
TEST_F(Cli, AnUnansweredHandshakeSaysWhatTheEchoShowed) {
  sim::SimConfig echoOnly;
  echoOnly.silent = true;
  sim::SimConfig noCable = echoOnly;
  noCable.echo = false;
  sim::SimConfig garbling = echoOnly;
  garbling.garbleEcho = true;
  sim::PtyRadio cable(echoOnly), nothing(noCable), adapter(garbling);
  WriteSettings(
      QStringLiteral("[Ports]\nCOM1=%1\nCOM2=%2\nCOM3=%3\n").arg(Device(cable), Device(nothing), Device(adapter)));

  const CliRun run = Run({"read", "--json", "--port", "COM1", "--port", "COM2", "--port", "COM3"});

  EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
  for (sim::PtyRadio* radio : {&cable, &nothing, &adapter})
    EXPECT_EQ(RecordAfterExit(*radio).packets, std::vector<Packet>(11, kHandshake));
  std::map<QString, QJsonObject> byPort;
  for (const QString& line : run.OutLines()) byPort[JsonOf(line).value("port").toString()] = JsonOf(line);
  const struct {
    const char* port;
    const char* line;
    const char* words;
  } rows[] = {
      {"COM1", "echo-only",
       "the cable echoes the handshake but the radio does not answer: check that it is switched on and "
       "that the plug is fully home"},
      {"COM2", "no-echo",
       "nothing came back to the handshake: no programming cable answers on this port (another port, "
       "the cable not in this socket, a dead adapter)"},
      {"COM3", "echo-changed",
       "the echo of the handshake came back changed: the adapter or the line is faulty (line speed, the "
       "adapter's chip, a broken wire)"},
  };
  const QString devices[] = {Device(cable), Device(nothing), Device(adapter)};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].port);
    const QJsonObject json = byPort[QString::fromLatin1(rows[i].port)];
    EXPECT_EQ(json.value("ok"), QJsonValue(false));
    EXPECT_EQ(json.value("line").toString(), QString::fromLatin1(rows[i].line));
    const QString said =
        QStringLiteral("%1 (%2): %3").arg(QLatin1String(rows[i].port), devices[i], QLatin1String(rows[i].words));
    EXPECT_TRUE(run.err.contains(said)) << run.err.toStdString();
  }
}

// A write packet the radio stores and never answers, on a cable that echoes it: the write entry
// keeps what the line showed, a read-back that holds the block keeps nothing of it.
TEST_F(Cli, AWriteLeftUnansweredKeepsWhatTheLineShowedInItsEntry) {
  sim::SimConfig config;
  config.unansweredWrites = true;
  sim::PtyRadio unverified(config), verified(config);
  WriteSettings(QStringLiteral("[Ports]\nCOM1=%1\nCOM2=%2\n").arg(Device(unverified), Device(verified)));

  const CliRun notReadBack = Run({"write", "--edition", "KC", "--port", "COM1", "--no-verify"});
  const CliRun readBack = Run({"write", "--edition", "KC", "--port", "COM2"});

  EXPECT_EQ(notReadBack.exitCode, 5) << notReadBack.err.toStdString();
  EXPECT_EQ(readBack.exitCode, 0) << readBack.err.toStdString();
  const auto writeOf = [&](const sim::PtyRadio& radio) {
    for (const QJsonObject& entry : EntriesFor(sandbox_.HistoryPath(), Device(radio)))
      if (entry.value("kind") == QJsonValue("write")) return entry;
    return QJsonObject{};
  };
  EXPECT_EQ(BlockHexOf(verified).left(14), "14144643440045") << "the radio stores the write it never answers";
  EXPECT_EQ(writeOf(unverified).value("result"), QJsonValue("unverified"));
  EXPECT_EQ(writeOf(unverified).value("line"), QJsonValue("echo-only"));
  EXPECT_EQ(writeOf(verified).value("result"), QJsonValue("ok"));
  EXPECT_FALSE(writeOf(verified).contains("line"));
}

// A terminal on standard error: one live line per running port, its phase and attempt, gone
// when the port ends.
TEST_F(Cli, StatusOnATerminalMovesWithEachPortAndIsErasedWhenItEnds) {
  sim::SimConfig silentConfig;
  silentConfig.silent = true;
  sim::PtyRadio silent(silentConfig), good;
  WriteSettings(QStringLiteral("[Ports]\nCOM1=%1\nCOM2=%2\n").arg(Device(good), Device(silent)));
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const QString terminalPath = QString::fromLocal8Bit(::ptsname(terminal));
  ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);
  QByteArray shown;
  const auto drain = [&] {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(terminal, buffer, sizeof buffer)) > 0) shown.append(buffer, n);
  };
  const auto showsSoon = [&](const QByteArray& text) {
    const auto until = std::chrono::steady_clock::now() + kRadioBound;
    for (drain(); !shown.contains(text) && std::chrono::steady_clock::now() < until; drain())
      std::this_thread::sleep_for(5ms);
    return shown.contains(text);
  };

  QProcess process;
  process.setStandardErrorFile(terminalPath);
  Start(process, {"read", "--port", "COM2", "--port", "COM1"}, sandbox_);
  ASSERT_TRUE(silent.WaitForPackets(3, kRadioBound));
  EXPECT_TRUE(showsSoon("COM2 handshake, try 3 of 11")) << shown.toStdString();
  const CliRun run = Finish(process);
  drain();
  ::close(terminal);

  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.out.startsWith("COM1 ")) << run.out.toStdString();
  EXPECT_TRUE(shown.contains("COM1 reading")) << shown.toStdString();
  // Each status line stands alone: COM1's and COM2's on lines of their own.
  EXPECT_TRUE(shown.contains("\nCOM1 ") || shown.startsWith("COM1 ")) << shown.toStdString();
  // After the last erase only the failure's words stand, no status line.
  const qsizetype lastErase = shown.lastIndexOf("\x1b[J");
  ASSERT_GE(lastErase, 0) << shown.toStdString();
  const QByteArray after = shown.mid(lastErase);
  EXPECT_FALSE(after.contains("COM2 handshake") || after.contains("opening") || after.contains("try "))
      << after.toStdString();
  EXPECT_TRUE(after.contains("COM2 (")) << after.toStdString();
}

// A read reply the radio gets wrong asks the question at once; --retries answers Retry that often.
struct RetryCase {
  const char* name;
  bool loseAByteOfTheFirstBlock;  // else every block reply is refused
  int retries;
  int exitCode;
  int attempts;  // handshake, identify, acknowledge, read request
};
void PrintTo(const RetryCase& row, std::ostream* os) { *os << row.name; }

class CliRetries : public Cli, public testing::WithParamInterface<RetryCase> {};

TEST_P(CliRetries, AnswersRetryAsOftenAsAsked) {
  const RetryCase& row = GetParam();
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[2]);
  if (row.loseAByteOfTheFirstBlock) {
    config.dropByteInReplyTo = 'R';
  } else {
    config.wrongBlockReply = true;
  }
  sim::PtyRadio radio(config);

  const CliRun run = Run({"read", "--retries", QString::number(row.retries), "--device", Device(radio)});

  EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
  std::vector<Packet> expected;
  for (int i = 0; i < row.attempts; ++i)
    expected.insert(expected.end(), {kHandshake, kIdentify, kAcknowledge, kReadRequest});
  expected.push_back(kEnd);  // behind the success, and behind the Cancel that gives up
  EXPECT_EQ(RecordAfterExit(radio).packets, expected);
  if (row.exitCode == 0) {
    EXPECT_EQ(run.OutLines(),
              QStringList{QStringLiteral("- %1 KC VHF 144-146 MHz UHF 430-440 MHz").arg(Device(radio))});
  } else {
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, CliRetries,
                         testing::Values(RetryCase{"NoRetriesCancelsTheFirstQuestion", true, 0, 1, 1},
                                         RetryCase{"OneRetryRecoversALostByte", true, 1, 0, 2},
                                         RetryCase{"TwoRetriesThenCancelOnARefusingRadio", false, 2, 1, 3}),
                         RowName());

// ---- Ctrl+C (and a terminating signal) in the middle of a transfer.

struct SignalCase {
  const char* name;
  int signal;
};
void PrintTo(const SignalCase& row, std::ostream* os) { *os << row.name; }

class CliInterrupt : public Cli, public testing::WithParamInterface<SignalCase> {};

bool LockFileLeftFor(const std::string& device) {
  // QSerialPort's UUCP-style lock: LCK.. and the name under /dev with '/' as '_'.
  QString name = QString::fromStdString(device).mid(QStringLiteral("/dev/").size());
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  for (const char* dir :
       {"/var/lock", "/run/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp"}) {
    if (QFile::exists(QLatin1String(dir) + QStringLiteral("/LCK..") + name)) return true;
  }
  return false;
}

TEST_P(CliInterrupt, ExitsOneThirtyWithNothingReportedDoneAndThePortFree) {
  sim::SimConfig config;
  config.silent = true;
  sim::PtyRadio radio(config);
  QProcess process;
  Start(process, {"read", "--json", "--device", Device(radio)}, sandbox_);
  // The second handshake shows the transfer is under way and past its first time-out.
  ASSERT_TRUE(radio.WaitForPackets(2, kRadioBound));
  EXPECT_TRUE(LockFileLeftFor(radio.DevicePath()))
      << "no lock file seen while the port is open; the check below means nothing";

  ::kill(static_cast<pid_t>(process.processId()), GetParam().signal);
  const CliRun run = Finish(process);

  EXPECT_EQ(run.exitCode, 130) << run.err.toStdString();
  EXPECT_FALSE(LockFileLeftFor(radio.DevicePath())) << "the port was not closed";
  ASSERT_EQ(run.OutLines().size(), 1) << run.out.toStdString();
  const QJsonObject object = JsonOf(run.OutLines().first());
  EXPECT_EQ(object.value("ok"), QJsonValue(false));
  EXPECT_FALSE(object.contains("block"));
  EXPECT_FALSE(object.value("error").toString().isEmpty());
  // Stopped at once: fewer than the eleven handshakes a transfer left alone would send.
  const std::vector<Packet> packets = RecordAfterExit(radio).packets;
  EXPECT_LT(packets.size(), 11u);
  EXPECT_EQ(packets, std::vector<Packet>(packets.size(), kHandshake));
}

INSTANTIATE_TEST_SUITE_P(Signals, CliInterrupt,
                         testing::Values(SignalCase{"CtrlC", SIGINT}, SignalCase{"Terminate", SIGTERM},
                                         SignalCase{"HangUp", SIGHUP}, SignalCase{"Quit", SIGQUIT}),
                         RowName());

// Started under nohup: a hang-up is not a request to stop, and the transfer goes on.
TEST_F(Cli, AHangUpIgnoredAtStartStaysIgnored) {
  sim::SimConfig config;
  config.silent = true;
  sim::PtyRadio radio(config);
  QProcess process;
  Start(process, {"read", "--device", Device(radio)}, sandbox_, SIGHUP);
  ASSERT_TRUE(radio.WaitForPackets(2, kRadioBound));

  ::kill(static_cast<pid_t>(process.processId()), SIGHUP);
  const std::size_t atHangUp = radio.Received().size();
  // Handshakes come about a second apart: two more show it went on.
  EXPECT_TRUE(radio.WaitForPackets(atHangUp + 2, kRadioBound)) << "the hang-up stopped the transfer";
  EXPECT_EQ(process.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  const CliRun run = Finish(process);

  EXPECT_EQ(run.exitCode, 130) << run.err.toStdString();
  EXPECT_FALSE(LockFileLeftFor(radio.DevicePath())) << "the port was not closed";
}

// ---- Every entry is on disk as soon as its transfer ends, whatever ends the program later.

struct EndCase {
  const char* name;
  int signal;
  int exitCode;  // -1: killed, the program reports nothing
};
void PrintTo(const EndCase& row, std::ostream* os) { *os << row.name; }

class CliEndedMidRun : public Cli, public testing::WithParamInterface<EndCase> {};

TEST_P(CliEndedMidRun, KeepsTheEntriesOfTheRadioAlreadyWritten) {
  const EndCase& row = GetParam();
  sim::SimConfig fastConfig;
  fastConfig.bandBlock = Filled(0xEE);
  sim::SimConfig silentConfig = fastConfig;
  silentConfig.silent = true;
  sim::PtyRadio fast(fastConfig), silent(silentConfig);
  WriteSettings(QStringLiteral("[Ports]\nCOM1=%1\nCOM2=%2\n").arg(Device(fast), Device(silent)));
  QProcess process;
  Start(process, {"write", "--json", "--edition", "KC", "--retries", "9", "--port", "COM1", "--port", "COM2"},
        sandbox_);

  // The fast radio's backup read, its write and the read-back, while the silent port retries.
  const auto until = std::chrono::steady_clock::now() + kRadioBound;
  while (EntriesFor(sandbox_.HistoryPath(), Device(fast)).size() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(EntriesFor(sandbox_.HistoryPath(), Device(fast)).size(), 3u)
      << "the fast radio's entries are not on disk while the other port is still under way";
  ASSERT_EQ(process.state(), QProcess::Running) << "ended before the signal; it shows nothing";
  ::kill(static_cast<pid_t>(process.processId()), row.signal);

  if (row.exitCode < 0) {
    ASSERT_TRUE(process.waitForFinished(kRunBoundMs));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
  } else {
    const CliRun run = Finish(process);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
    EXPECT_FALSE(LockFileLeftFor(silent.DevicePath())) << "the silent port was not closed";
    ASSERT_EQ(run.OutLines().size(), 2) << run.out.toStdString();
    // Which comes first is a race with the signal: the fast port's line follows its last entry
    // on disk by a turn of the event loop.
    std::map<QString, QJsonObject> byPort;
    for (const QString& line : run.OutLines()) byPort[JsonOf(line).value("port").toString()] = JsonOf(line);
    EXPECT_EQ(byPort["COM1"].value("ok"), QJsonValue(true)) << run.out.toStdString();
    EXPECT_EQ(byPort["COM2"].value("ok"), QJsonValue(false)) << run.out.toStdString();
  }
  const Packet kc{0x14, 0x14, 0x46, 0x43, 0x44, 0x00, 'E'};
  EXPECT_EQ(RecordAfterExit(fast).packets,
            Concatenated(Concatenated(Concatenated(kReadExchange, kReadExchange), WriteExchange(kc)), kReadExchange));
  EXPECT_EQ(BlockHexOf(fast), BlockHexAfterWriting(kc));
  const std::vector<QJsonObject> kept = EntriesFor(sandbox_.HistoryPath(), Device(fast));
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].value("kind").toString(), "read");
  EXPECT_EQ(kept[0].value("block").toString(), QString(32, QLatin1Char('e')));
  EXPECT_EQ(kept[1].value("kind").toString(), "write");
  EXPECT_EQ(kept[1].value("before").toString(), QString(32, QLatin1Char('e')));
  EXPECT_EQ(kept[1].value("sent").toString(), HexOf(kc.data(), kc.size()));
  EXPECT_EQ(kept[1].value("result").toString(), "ok");
  EXPECT_EQ(kept[2].value("kind").toString(), "read");
  EXPECT_EQ(kept[2].value("block").toString(), BlockHexOf(fast));
  EXPECT_TRUE(EntriesFor(sandbox_.HistoryPath(), Device(silent)).empty());
  // Only handshakes reached the silent radio, and it stores nothing.
  const std::vector<Packet> toSilent = RecordAfterExit(silent).packets;
  EXPECT_EQ(toSilent, std::vector<Packet>(toSilent.size(), kHandshake));
}

INSTANTIATE_TEST_SUITE_P(Endings, CliEndedMidRun,
                         testing::Values(EndCase{"Killed", SIGKILL, -1}, EndCase{"HangUp", SIGHUP, 130}), RowName());

// Killed outright once the write packet went out, the write still leaves its entry: set aside just
// before the packet left, it is listed by the next run as a write whose fate is not known.
struct KilledWriteCase {
  const char* name;
  bool unansweredWrites;  // the radio stores the write and never answers it
  int replyDelayMs;
  QStringList options;
  std::size_t killAfter;  // packets the radio has framed when the program is killed
};
void PrintTo(const KilledWriteCase& row, std::ostream* os) { *os << row.name; }

class CliKilledWrite : public Cli, public testing::WithParamInterface<KilledWriteCase> {};

TEST_P(CliKilledWrite, IsListedUnverifiedByTheNextRun) {
  const KilledWriteCase& row = GetParam();
  sim::SimConfig config;
  config.bandBlock = Filled(0xEE);
  config.unansweredWrites = row.unansweredWrites;
  config.replyDelayMs = row.replyDelayMs;
  sim::PtyRadio radio(config);
  WriteSettings(QStringLiteral("[Ports]\nCOM1=%1\n").arg(Device(radio)));
  QProcess process;
  Start(process, QStringList{"write", "--json", "--edition", "KC", "--port", "COM1"} + row.options, sandbox_);

  const auto until = std::chrono::steady_clock::now() + 3 * kRadioBound;
  while (radio.Received().size() < row.killAfter && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(radio.Received().size(), row.killAfter) << "not killed at the moment meant";
  ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
  ASSERT_TRUE(process.waitForFinished(kRunBoundMs));
  const Packet kc{0x14, 0x14, 0x46, 0x43, 0x44, 0x00, 'E'};
  EXPECT_EQ(BlockHexOf(radio), BlockHexAfterWriting(kc));  // the radio took it

  const CliRun listed = Run({"history", "--json"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
  const std::vector<QJsonObject> kept = EntriesFor(sandbox_.HistoryPath(), Device(radio));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].value("kind").toString(), "read");
  EXPECT_EQ(kept[1].value("kind").toString(), "write");
  EXPECT_EQ(kept[1].value("id").toInt(), kept[0].value("id").toInt() + 1);
  EXPECT_EQ(kept[1].value("sent").toString(), HexOf(kc.data(), kc.size()));
  EXPECT_EQ(kept[1].value("before").toString(), QString(32, QLatin1Char('e')));
  EXPECT_EQ(kept[1].value("result").toString(), "unverified");
  ASSERT_EQ(listed.OutLines().size(), 2) << listed.out.toStdString();
  EXPECT_EQ(JsonOf(listed.OutLines().first()).value("result").toString(), "unverified");  // newest first

  // Kept once: a later run neither lists it again nor leaves anything set aside.
  EXPECT_EQ(Run({"history", "--json"}).OutLines().size(), 2);
  EXPECT_TRUE(QDir(QFileInfo(sandbox_.HistoryPath()).absolutePath() + QStringLiteral("/held"))
                  .entryList(QDir::Files | QDir::NoDotAndDotDot)
                  .isEmpty());
}

// The backup is two reads of 5 packets each, the write's exchange 5 (its end packet included).
INSTANTIATE_TEST_SUITE_P(
    Moments, CliKilledWrite,
    testing::Values(
        // The packet is stored and its answer awaited (about 11 s of silent restarts).
        KilledWriteCase{"WhileItsAnswerIsAwaited", true, 0, {}, 2 * kReadExchange.size() + 4},
        KilledWriteCase{"WhileItsAnswerIsAwaitedNotVerifying", true, 0, {"--no-verify"}, 2 * kReadExchange.size() + 4},
        // Time to stop it while the read-back's handshake waits for its answer.
        KilledWriteCase{"DuringItsReadBack", false, 300, {}, 2 * kReadExchange.size() + 6}),
    RowName());

// A reader that goes away (stderr into a closed pipe) must not kill a run mid-way: the retry
// question the silent port prints goes nowhere, the run goes on, and a signal still ends it as
// it should, with every entry of the radio already written kept.
TEST_F(Cli, AClosedStandardErrorDoesNotEndTheRun) {
  sim::SimConfig fastConfig;
  fastConfig.bandBlock = Filled(0xEE);
  sim::SimConfig silentConfig = fastConfig;
  silentConfig.silent = true;
  sim::PtyRadio fast(fastConfig), silent(silentConfig);
  WriteSettings(QStringLiteral("[Ports]\nCOM1=%1\nCOM2=%2\n").arg(Device(fast), Device(silent)));
  // Standard error into a pipe whose reader is gone once the program runs.
  QTemporaryDir dir;
  const QString fifo = dir.path() + QStringLiteral("/stderr");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  QProcess process;
  process.setStandardErrorFile(fifo);
  Start(process, {"write", "--json", "--edition", "KC", "--retries", "9", "--port", "COM1", "--port", "COM2"},
        sandbox_);
  ::close(reader);

  // Eleven handshakes, the question written into the closed pipe, Retry, the twelfth.
  const auto until = std::chrono::steady_clock::now() + 3 * kRadioBound;
  const auto handshakes = [&] { return silent.Received().size(); };
  bool ended = false;
  while (!ended && handshakes() < 12 && std::chrono::steady_clock::now() < until) ended = process.waitForFinished(20);
  ASSERT_FALSE(ended) << "the run ended when its question went into a closed pipe";
  ASSERT_GE(handshakes(), 12u);
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  const CliRun run = Finish(process);
  EXPECT_EQ(run.exitCode, 130);
  const std::vector<QJsonObject> kept = EntriesFor(sandbox_.HistoryPath(), Device(fast));
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].value("result").toString(), "ok");
}

// ---- What someone else planted in the state folder: refused with its path (status 2), nothing
// written or made through it, and a write refused for it sends the radio nothing.

using test_support::Plant;

struct PlantedCase {
  const char* name;
  const char* file;  // in the state folder; "" for the folder itself
  Plant plant;
  QStringList arguments;
  bool heldEntry = false;  // a gone program's held write is there too
};
void PrintTo(const PlantedCase& row, std::ostream* os) { *os << row.name; }

class CliPlantedState : public Cli, public testing::WithParamInterface<PlantedCase> {};

TEST_P(CliPlantedState, ExitsTwoNamingThePathAndTouchesNothing) {
  const PlantedCase& row = GetParam();
  sim::PtyRadio radio;
  WriteSettings(QStringLiteral("[Ports]\nCOM1=%1\n").arg(Device(radio)));
  const QString folder = QFileInfo(sandbox_.HistoryPath()).absolutePath();
  const QString planted = folder + QLatin1Char('/') + QLatin1String(row.file);
  if (row.heldEntry) {
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/held")));
    QFile held(folder + QStringLiteral("/held/write-1-x.json"));
    ASSERT_TRUE(held.open(QIODevice::WriteOnly));
    held.write(R"({"before":null,"device":"/dev/ttyUSB0","edition":"KC","id":1,"kind":"write","port":"COM1",)"
               R"("result":"unverified","sent":"14144643440045","time":"2026-01-01T00:00:00.000Z"})"
               "\n");
  }
  test_support::Outside outside;
  if (!test_support::PlantAt(planted, row.plant, outside))
    GTEST_SKIP() << "cannot be planted here (another user's file needs root)";

  const CliRun run = Run(row.arguments);

  EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(planted)) << run.err.toStdString();
  EXPECT_TRUE(outside.Untouched()) << "written or made through the link";
  if (row.plant == Plant::OthersFile) {
    EXPECT_EQ(test_support::Outside::BytesOf(planted), test_support::Outside::kBytes);
  }
  EXPECT_EQ(RecordAfterExit(radio).bytes, Packet{});
}

const QStringList kWrite{"write", "--edition", "KC", "--port", "COM1"};

INSTANTIATE_TEST_SUITE_P(
    StateFolder, CliPlantedState,
    testing::Values(PlantedCase{"HistoryLinkToFileWrite", "history.jsonl", Plant::LinkToFile, kWrite},
                    PlantedCase{"HistoryLinkToMissingWrite", "history.jsonl", Plant::LinkToMissing, kWrite},
                    PlantedCase{"HistoryOthersWrite", "history.jsonl", Plant::OthersFile, kWrite},
                    PlantedCase{"HistoryLinkToFileListed", "history.jsonl", Plant::LinkToFile, {"history"}},
                    PlantedCase{"HeldLinkToFolderWrite", "held", Plant::LinkToFolder, kWrite},
                    PlantedCase{
                        "HeldMarkerLinkListed", "held/write-1-x.json.at", Plant::LinkToFile, {"history"}, true}),
    RowName());

TEST_F(Cli, AStateFolderOthersMayWriteIsRefusedAndNothingIsSent) {
  sim::PtyRadio radio;
  WriteSettings(QStringLiteral("[Ports]\nCOM1=%1\n").arg(Device(radio)));
  const QString folder = QFileInfo(sandbox_.HistoryPath()).absolutePath();
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
  for (const QStringList& arguments : {kWrite, QStringList{"history"}}) {
    const CliRun run = Run(arguments);
    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(folder + QStringLiteral(" may be written by other users"))) << run.err.toStdString();
  }
  EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  EXPECT_EQ(RecordAfterExit(radio).bytes, Packet{});
}

// ---- ports

TEST_F(Cli, PortsTellsWhichSettingsPortOpensAndWhyNot) {
  sim::PtyRadio radio;
  WriteSettings(QStringLiteral("[Ports]\nCOM7=%1\nCOM8=/nonexistent/ttyPemaro8\n").arg(Device(radio)));

  const CliRun text = Run({"ports"});
  EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
  ASSERT_FALSE(text.OutLines().isEmpty());
  EXPECT_EQ(text.OutLines().first(), "PORT\tDEVICE\tADAPTER\tSTATE");
  QStringList com7, com8;
  for (const QString& line : text.OutLines()) {
    const QStringList fields = line.split(QLatin1Char('\t'));
    if (fields.first() == "COM7") com7 = fields;
    if (fields.first() == "COM8") com8 = fields;
  }
  ASSERT_EQ(com7.size(), 4) << text.out.toStdString();
  EXPECT_EQ(com7[1], Device(radio));
  EXPECT_EQ(com7[3], "opens");
  ASSERT_EQ(com8.size(), 4) << text.out.toStdString();
  EXPECT_EQ(com8[1], "/nonexistent/ttyPemaro8");
  EXPECT_TRUE(com8[3].contains("no such device")) << com8[3].toStdString();

  const CliRun json = Run({"ports", "--json"});
  EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
  QJsonObject json7, json8;
  for (const QString& line : json.OutLines()) {
    const QJsonObject object = JsonOf(line);
    if (object.value("port") == QJsonValue("COM7")) json7 = object;
    if (object.value("port") == QJsonValue("COM8")) json8 = object;
  }
  EXPECT_EQ(json7.value("device").toString(), Device(radio));
  EXPECT_EQ(json7.value("opens"), QJsonValue(true));
  EXPECT_FALSE(json7.contains("reason"));
  EXPECT_EQ(json8.value("device").toString(), "/nonexistent/ttyPemaro8");
  EXPECT_EQ(json8.value("opens"), QJsonValue(false));
  EXPECT_TRUE(json8.value("reason").toString().contains("no such device")) << json.out.toStdString();
  // Opened and closed again, twice, and not a byte sent.
  EXPECT_EQ(RecordAfterExit(radio).bytes, Packet{});
}

// ---- ports --find

// Whether this machine has a USB-serial adapter under its default names: a find without --port
// would send it the handshake, which no test may do to a device of the machine's own.
bool MachineHasUsbSerialDevices() {
  for (const char* prefix : {"/dev/ttyUSB", "/dev/ttyACM"}) {
    for (int i = 0; i < 32; ++i) {
      if (::access((std::string(prefix) + std::to_string(i)).c_str(), F_OK) == 0) return true;
    }
  }
  return false;
}

// A radio, a cable with no radio, no cable (the three named in [Ports]) and a line nobody named:
// each of the three is told apart by what came back, and only the radio hears more than the
// handshake, the end packet last; the fourth, and every device of the machine that is no
// USB-serial adapter, gets nothing.
TEST_F(Cli, FindTellsTheRadioTheCableAndNoCableApartAndSendsNothingElsewhere) {
  if (MachineHasUsbSerialDevices()) GTEST_SKIP() << "this machine has a USB-serial adapter a find would ask";
  sim::SimConfig echoOnly;
  echoOnly.silent = true;
  sim::SimConfig noCable = echoOnly;
  noCable.echo = false;
  sim::PtyRadio radio, cable(echoOnly), nothing(noCable), unnamed;
  const QString held = BlockHexOf(radio);
  WriteSettings(
      QStringLiteral("[Ports]\nCOM1=%1\nCOM2=%2\nCOM3=%3\n").arg(Device(radio), Device(cable), Device(nothing)));

  const CliRun run = Run({"ports", "--find"});

  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  const QStringList lines = run.OutLines();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(),
            QStringLiteral("Sending the handshake to COM1 (%1), COM2 (%2), COM3 (%3); nothing is written")
                .arg(Device(radio), Device(cable), Device(nothing)));
  EXPECT_TRUE(lines.contains("COM1: radio answers (takes both bands)")) << run.out.toStdString();
  EXPECT_TRUE(lines.contains("COM2: cable, no radio answers")) << run.out.toStdString();
  EXPECT_TRUE(lines.contains("COM3: no cable")) << run.out.toStdString();
  // Every other line is a device of this machine's, skipped.
  for (const QString& line : lines.mid(1)) {
    if (line.startsWith(QLatin1String("COM1:")) || line.startsWith(QLatin1String("COM2:")) ||
        line.startsWith(QLatin1String("COM3:")))
      continue;
    EXPECT_TRUE(line.contains(": skipped: not a USB-serial adapter")) << line.toStdString();
  }

  const RadioRecord heard = RecordAfterExit(radio);
  EXPECT_EQ(heard.packets, (std::vector<Packet>{kHandshake, kIdentify, kEnd}));
  EXPECT_EQ(BlockHexOf(radio), held);
  EXPECT_EQ(RecordAfterExit(cable).packets, std::vector<Packet>{kHandshake});
  EXPECT_EQ(RecordAfterExit(nothing).packets, std::vector<Packet>{kHandshake});
  EXPECT_EQ(RecordAfterExit(unnamed).bytes, Packet{});
  // Nothing moved a band block: the history keeps nothing of a find.
  EXPECT_FALSE(QFile::exists(sandbox_.HistoryPath()));
}

// A garbling adapter, and a find that names its ports: only those are asked, and with none
// answering the status says no radio was found.
TEST_F(Cli, FindOnNamedPortsSaysGarbledAndNoRadioFound) {
  sim::SimConfig garbling;
  garbling.silent = true;
  garbling.garbleEcho = true;
  sim::PtyRadio adapter(garbling), radio;
  WriteSettings(QStringLiteral("[Ports]\nCOM4=%1\nCOM5=%2\n").arg(Device(adapter), Device(radio)));

  const CliRun run = Run({"ports", "--find", "--json", "--port", "com4"});

  EXPECT_EQ(run.exitCode, 7) << run.err.toStdString();
  EXPECT_TRUE(
      run.err.contains(QStringLiteral("Sending the handshake to COM4 (%1); nothing is written").arg(Device(adapter))))
      << run.err.toStdString();
  ASSERT_EQ(run.OutLines().size(), 1) << run.out.toStdString();
  const QJsonObject json = JsonOf(run.OutLines().first());
  EXPECT_EQ(json.value("port").toString(), "COM4");
  EXPECT_EQ(json.value("asked"), QJsonValue(true));
  EXPECT_EQ(json.value("finding").toString(), "echo-garbled");
  EXPECT_EQ(json.value("words").toString(), "echo garbled");
  EXPECT_EQ(RecordAfterExit(adapter).packets, std::vector<Packet>{kHandshake});
  EXPECT_EQ(RecordAfterExit(radio).bytes, Packet{});
}

// ---- ports --watch

// Reads the running program's standard output, line by line, until one is `wanted` or the bound
// has passed; every line read is added to `lines`.
bool WaitForLine(QProcess& process, QStringList& lines, const std::function<bool(const QString&)>& wanted) {
  const auto until = std::chrono::steady_clock::now() + kRadioBound;
  for (;;) {
    while (process.canReadLine()) {
      const QString line = QString::fromUtf8(process.readLine()).chopped(1);
      lines << line;
      if (wanted(line)) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!process.waitForReadyRead(static_cast<int>(left.count())) && !process.canReadLine()) return false;
  }
}

struct WatchCase {
  const char* name;
  bool json;
};
void PrintTo(const WatchCase& row, std::ostream* os) { *os << row.name; }

class CliWatch : public Cli, public testing::WithParamInterface<WatchCase> {};

// A link in a folder of the test's own stands for an adapter plugged in and pulled out: its
// port's lines come as it appears and vanishes, and nothing is sent down the line it leads to.
TEST_P(CliWatch, TellsEachPortAppearingAndVanishingAndSendsNothing) {
  const bool json = GetParam().json;
  sim::PtyRadio radio;
  QTemporaryDir dir;
  const QString link = dir.path() + QStringLiteral("/ttyLINK");
  WriteSettings(QStringLiteral("[Ports]\nCOM34=%1\n").arg(link));
  QProcess process;
  QStringList arguments{"ports", "--watch"};
  if (json) arguments << "--json";
  Start(process, arguments, sandbox_);

  // What a line says of COM34: "listed" for its row in the first list, else its event.
  const auto said = [json](const QString& line) -> QString {
    if (!json) {
      if (line.startsWith(QLatin1String("COM34\t"))) return QStringLiteral("listed");
      return line;
    }
    const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
    if (object.value("port") != QJsonValue("COM34")) return {};
    if (!object.contains("event")) return QStringLiteral("listed");
    return QStringLiteral("%1 %2").arg(object.value("event").toString(), object.value("device").toString());
  };
  const QString appeared = json ? QStringLiteral("appeared ") + link : QStringLiteral("COM34 appeared: ") + link;
  const QString vanished = json ? QStringLiteral("vanished ") + link : QStringLiteral("COM34 vanished: ") + link;

  QStringList lines;
  ASSERT_TRUE(WaitForLine(process, lines, [&](const QString& line) { return said(line) == "listed"; }))
      << "no first list naming COM34: " << lines.join('\n').toStdString();
  ASSERT_TRUE(QFile::link(Device(radio), link));
  EXPECT_TRUE(WaitForLine(process, lines, [&](const QString& line) { return said(line) == appeared; }))
      << lines.join('\n').toStdString();
  ASSERT_TRUE(QFile::remove(link));
  EXPECT_TRUE(WaitForLine(process, lines, [&](const QString& line) { return said(line) == vanished; }))
      << lines.join('\n').toStdString();

  ::kill(static_cast<pid_t>(process.processId()), SIGINT);
  const CliRun run = Finish(process);
  EXPECT_EQ(run.exitCode, 130) << run.err.toStdString();
  lines << run.OutLines();
  // Every line of it as it would print it: JSON objects, or the list's columns and the events.
  for (const QString& line : lines) {
    if (json) {
      EXPECT_TRUE(JsonOf(line).contains("port")) << line.toStdString();
    } else {
      EXPECT_TRUE(line.count(QLatin1Char('\t')) == 3 || line.contains(QLatin1String(" appeared: ")) ||
                  line.contains(QLatin1String(" vanished: ")))
          << line.toStdString();
    }
  }
  // COM34 once in the list, then once as it appeared and once as it vanished.
  QStringList com34;
  for (const QString& line : lines) {
    if (!said(line).isEmpty() && (json || line.startsWith(QLatin1String("COM34")))) com34 << said(line);
  }
  EXPECT_EQ(com34, (QStringList{"listed", appeared, vanished})) << lines.join('\n').toStdString();
  // Neither opened for its events nor written to.
  EXPECT_EQ(RecordAfterExit(radio).bytes, Packet{});
}

INSTANTIATE_TEST_SUITE_P(Formats, CliWatch, testing::Values(WatchCase{"Text", false}, WatchCase{"Json", true}),
                         RowName());

// A reader that takes the whole list and goes ends the watch with 6 at once, though no port has
// changed to write another line for. COM99, the last number, ends the list. A watch that does
// not end is stopped by timeout before the run's bound, so it is not left behind the shell.
TEST_F(Cli, WatchEndsWithSixWhenTheReaderGoes) {
  QTemporaryDir dir;
  WriteSettings(QStringLiteral("[Ports]\nCOM99=%1/ttyLINK\n").arg(dir.path()));
  QProcess process;
  QProcessEnvironment environment = sandbox_.Environment();
  environment.insert(QStringLiteral("CLI"), QStringLiteral(PEMARO_CLI_PATH));
  process.setProcessEnvironment(environment);
  process.setChildProcessModifier([] { StopSignalsInChild(); });
  process.start(
      QStringLiteral("/bin/sh"),
      {QStringLiteral("-c"),
       QStringLiteral(
           R"(exec 3>&1; { timeout 30 "$CLI" ports --watch; echo "status $?" >&3; } | sed -n '/^COM99/q' >/dev/null)")});
  ASSERT_TRUE(process.waitForStarted()) << process.errorString().toStdString();
  const CliRun run = Finish(process);
  EXPECT_EQ(run.out.trimmed(), "status 6") << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("standard output has no reader any more")) << run.err.toStdString();
}

// ---- Device paths the serial port cannot open by their name, or that would reach a terminal.

// A name that is no UTF-8 would be opened with a "?" in place of its byte: another device.
TEST_F(Cli, ADeviceWhoseNameIsNoUtf8IsRefusedAndNoRadioIsTouched) {
  sim::PtyRadio named, decoy;
  const QString held = BlockHexOf(named);
  QTemporaryDir dir;
  const QByteArray folder = QFile::encodeName(dir.path());
  const auto removeLinks = qScopeGuard([folder] {
    for (const QByteArray& name : Entries(folder)) ::unlink((folder + '/' + name).constData());
  });
  ASSERT_EQ(::symlink(named.DevicePath().c_str(), (folder + "/lnk\xff").constData()), 0);
  ASSERT_EQ(::symlink(decoy.DevicePath().c_str(), (folder + "/lnk?").constData()), 0);

  for (const char* script :
       {R"(exec "$CLI" write --edition KC --device "$NAME")", R"(exec "$CLI" read --device "$NAME")"}) {
    SCOPED_TRACE(script);
    const CliRun run = RunWithName(script, folder + "/lnk\xff", sandbox_);
    EXPECT_EQ(run.exitCode, 2) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(
        run.err.contains(QStringLiteral("--device %1/lnk\\xff: the device's name is not UTF-8").arg(dir.path())))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("point a link with a UTF-8 name at it")) << run.err.toStdString();
  }
  EXPECT_EQ(RecordAfterExit(named).bytes, Packet{});
  EXPECT_EQ(RecordAfterExit(decoy).bytes, Packet{});
  EXPECT_EQ(BlockHexOf(named), held);
  EXPECT_EQ(BlockHexOf(decoy), held);
  EXPECT_FALSE(QFileInfo::exists(sandbox_.HistoryPath())) << "nothing was read or written";
}

// Every control character in what a run prints (ESC, BEL and TAB here), standard error on a
// terminal included.
bool HoldsRawControl(const QByteArray& text, bool tabsAllowed = false) {
  return std::any_of(text.begin(), text.end(), [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && byte != '\n' && !(tabsAllowed && byte == '\t');
  });
}

TEST_F(Cli, ADeviceNamedWithControlCharactersIsPrintedEscapedAndStillUsed) {
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[1]);
  sim::PtyRadio radio(config);
  QTemporaryDir dir;
  const QString link = dir.path() + QStringLiteral("/tty\x1b]0;OWNED\x07\t\x1b[2J");
  const QString shown = dir.path() + QStringLiteral("/tty\\x1b]0;OWNED\\x07\\t\\x1b[2J");
  ASSERT_TRUE(QFile::link(Device(radio), link));
  // In quotes: unquoted, QSettings would end the line at its ';'.
  WriteSettings(QStringLiteral("[Ports]\nCOM33=\"%1\"\n").arg(link));

  const struct {
    QStringList arguments;
    bool transfers;
  } runs[] = {{{"read", "--device", link}, true},
              {{"write", "--edition", "KC", "--device", link}, true},
              {{"restore", "1", "--device", link}, true},
              {{"read", "--port", "COM33", "--trace"}, true},
              {{"ports"}, false}};
  for (const auto& [arguments, transfers] : runs) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    radio.ClearReceived();
    const CliRun run = Run(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const bool columns = arguments.front() == QLatin1String("ports");
    EXPECT_FALSE(HoldsRawControl(run.out.toUtf8(), columns)) << run.out.toStdString();
    EXPECT_FALSE(HoldsRawControl(run.err.toUtf8())) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(shown) || run.err.contains(shown)) << run.out.toStdString() << run.err.toStdString();
    if (columns) {
      for (const QString& line : run.OutLines()) EXPECT_EQ(line.count(QLatin1Char('\t')), 3) << line.toStdString();
    }
    if (transfers) {
      EXPECT_FALSE(RecordAfterExit(radio).packets.empty()) << "the transfer reached the radio";
    }
  }
  EXPECT_EQ(BlockHexOf(radio), HexOf(sim::BandBlockFor(kEditions[1]).data(), kBandBlockLength))
      << "the restore put the KB block back";

  // The status lines, where standard error is a terminal.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);
  QProcess process;
  process.setStandardErrorFile(QString::fromLocal8Bit(::ptsname(terminal)));
  Start(process, {"read", "--device", link}, sandbox_);
  const CliRun run = Finish(process);
  QByteArray shownThere;
  char buffer[4096];
  for (ssize_t n = 0; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) shownThere.append(buffer, n);
  ::close(terminal);
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_TRUE(shownThere.contains(shown.toUtf8())) << shownThere.toStdString();
  // The board's own cursor movements aside, no ESC or BEL of the device's name.
  EXPECT_FALSE(shownThere.contains("\x1b]0;") || shownThere.contains('\x07') || shownThere.contains('\t'))
      << shownThere.toStdString();
}

// ---- A port line whose device QSettings reads otherwise than it is written.

struct PortValueCase {
  const char* name;
  const char* written;  // the text after "COM33=<dir>/"
  const char* named;    // the device the line names, under <dir>
  const char* readAs;   // what QSettings makes of it, under <dir>
  const char* error;    // the end of COM33's error; nullptr: radio at `named` is written
};
void PrintTo(const PortValueCase& row, std::ostream* os) { *os << row.name; }

class CliPortValue : public Cli, public testing::WithParamInterface<PortValueCase> {};

TEST_P(CliPortValue, StopsThePortUnlessTheDeviceReadsAsWritten) {
  const PortValueCase& row = GetParam();
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[0]);
  sim::PtyRadio named(config), readAs(config);
  const QString held = BlockHexOf(named);
  QTemporaryDir dir;
  ASSERT_TRUE(QFile::link(Device(named), dir.path() + QLatin1Char('/') + QLatin1String(row.named)));
  ASSERT_TRUE(QFile::link(Device(readAs), dir.path() + QLatin1Char('/') + QLatin1String(row.readAs)));
  const QString written = row.written[0] == '"' ? QStringLiteral("\"%1/%2").arg(dir.path(), row.written + 1)
                                                : dir.path() + QLatin1Char('/') + QLatin1String(row.written);
  WriteSettings(QStringLiteral("[Ports]\nCOM33=%1\n").arg(written));

  const CliRun run = Run({"write", "--edition", "KC", "--port", "COM33"});

  if (row.error) {
    EXPECT_EQ(run.exitCode, 2) << run.out.toStdString() << run.err.toStdString();
    const QString error = QStringLiteral(
                              "PemaroSetBand.conf:2: Ports/COM33 is not used: the device reads as \"%1/%2\", "
                              "not as written (%3); transfers on COM33 stop until the line is corrected")
                              .arg(dir.path(), QLatin1String(row.readAs), QLatin1String(row.error));
    EXPECT_TRUE(run.err.contains(error)) << error.toStdString() << " in\n" << run.err.toStdString();
    EXPECT_EQ(RecordAfterExit(named).bytes, Packet{});
    EXPECT_EQ(BlockHexOf(named), held);
  } else {
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_NE(BlockHexOf(named), held) << "the write reached the radio the line names";
  }
  EXPECT_EQ(RecordAfterExit(readAs).bytes, Packet{});
  EXPECT_EQ(BlockHexOf(readAs), held);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CliPortValue,
    testing::Values(PortValueCase{"Semicolon", "r;x", "r;x", "r", "put it in double quotes"},
                    PortValueCase{"Backslash", "r\\x", "r\\x", "r",
                                  "a backslash, a double quote or a space at either end cannot be part of a device "
                                  "path here: point a link of another name at the device"},
                    PortValueCase{"QuotedSemicolon", "\"r;x\"", "r;x", "r", nullptr}),
    RowName());

// ---- write --each: radio after radio on one cable

std::size_t CountStarting(const std::vector<Packet>& packets, std::uint8_t first) {
  return static_cast<std::size_t>(
      std::count_if(packets.begin(), packets.end(), [first](const Packet& p) { return !p.empty() && p[0] == first; }));
}

// Waits until the radio on the line has received `count` packets starting with `first`.
bool WaitForStarting(const sim::PtyRadio& radio, std::uint8_t first, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + 3 * kRadioBound;
  while (CountStarting(radio.Received(), first) < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

QString BlockHexOf(const BandBlock& block) { return HexOf(block.data(), block.size()); }
QString BlockHexOf(const RadioImage& memory) { return HexOf(memory.data() + kBandBlockStart, kBandBlockLength); }

std::vector<QJsonObject> HistoryLines(const QString& path) {
  std::vector<QJsonObject> entries;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return entries;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (!line.isEmpty()) entries.push_back(QJsonDocument::fromJson(line).object());
  }
  return entries;
}

class CliEach : public Cli {
 protected:
  void StartLoop(QProcess& process, const QStringList& ports) {
    QStringList arguments{"write", "--edition", "KB", "--each"};
    for (const QString& port : ports) arguments << "--port" << port;
    Start(process, arguments, sandbox_);
  }
  static CliRun Interrupt(QProcess& process) {
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    return Finish(process);
  }
};

// A handshake goes out for each exchange of a unit: the poll that found the radio, the two reads
// before the write, the write, the read-back; then one per poll while the radio stays.
constexpr std::size_t kHandshakesOfAUnit = 5;

TEST_F(CliEach, WritesEachRadioSwappedOntoThePortOnceAndNumbersIt) {
  sim::SimConfig first;
  first.bandBlock = sim::BandBlockFor(kEditions[0]);  // KA
  sim::PtyRadio line(first);
  WriteSettings(QStringLiteral("[Ports]\nCOM33=%1\n").arg(Device(line)));
  QProcess process;
  StartLoop(process, {"COM33"});

  // The first radio is written, then polled while it stays: two polls answered, and no second write.
  ASSERT_TRUE(WaitForStarting(line, 0x02, kHandshakesOfAUnit + 2)) << "the first radio was not polled after its unit";
  // Off the cable: the bare line echoes the polls until the loop takes it for gone and waits again.
  sim::SimRadio firstRadio = line.SwapRadio(std::nullopt);
  ASSERT_TRUE(WaitForStarting(line, 0x02, 3)) << "the loop did not go on polling the bare cable";
  sim::SimConfig second;
  second.bandBlock = sim::BandBlockFor(kEditions[2]);  // KC
  const sim::SimRadio bareCable = line.SwapRadio(second);
  ASSERT_TRUE(WaitForStarting(line, 0x02, kHandshakesOfAUnit + 2)) << "the second radio was not polled after its unit";
  const CliRun run = Interrupt(process);
  const sim::SimRadio secondRadio = line.SwapRadio(std::nullopt);

  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  for (const sim::SimRadio* radio : std::vector<const sim::SimRadio*>{&firstRadio, &secondRadio}) {
    EXPECT_EQ(CountStarting(radio->Received(), 'W'), 1u) << "each radio takes exactly one write packet";
    EXPECT_EQ(BlockHexOf(radio->Memory()), BlockHexOf(sim::BandBlockFor(kEditions[1])));
  }
  EXPECT_EQ(CountStarting(bareCable.Received(), 'W'), 0u);

  const QStringList lines = run.OutLines();
  ASSERT_EQ(lines.size(), 4) << run.out.toStdString();
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral(R"(^COM33 #1: KA → KB, verified, \d+\.\d\d s$)")).match(lines[0]).hasMatch())
      << lines[0].toStdString();
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral(R"(^COM33 #2: KC → KB, verified, \d+\.\d\d s$)")).match(lines[1]).hasMatch())
      << lines[1].toStdString();
  EXPECT_EQ(lines[2], QStringLiteral("COM33: 2 written, 0 failed"));
  EXPECT_EQ(lines[3], QStringLiteral("in all: 2 written, 0 failed"));
  // The first radio's going is said, once; the second was still on the cable at Ctrl+C.
  EXPECT_EQ(run.err.count(QStringLiteral("COM33: radio off the cable; waiting for the next")), 1)
      << run.err.toStdString();

  // Each unit's backup, write and read-back are in the history under its number, all of one run.
  std::vector<std::pair<QString, int>> kept;
  QStringList runs;
  for (const QJsonObject& entry : HistoryLines(sandbox_.HistoryPath())) {
    kept.emplace_back(entry.value("kind").toString(), entry.value("unit").toInt());
    runs << entry.value("run").toString();
  }
  const std::vector<std::pair<QString, int>> expected{{"read", 1}, {"write", 1}, {"read", 1},
                                                      {"read", 2}, {"write", 2}, {"read", 2}};
  EXPECT_EQ(kept, expected);
  runs.removeDuplicates();
  ASSERT_EQ(runs.size(), 1);
  EXPECT_FALSE(runs.front().isEmpty());

  // The list shows each entry's unit.
  const CliRun listed = Run({"history"});
  EXPECT_EQ(listed.exitCode, 0);
  ASSERT_EQ(listed.OutLines().size(), 6) << listed.out.toStdString();
  EXPECT_TRUE(listed.OutLines()[1].endsWith(QStringLiteral("\tok\t#2"))) << listed.OutLines()[1].toStdString();
  EXPECT_TRUE(listed.OutLines()[4].endsWith(QStringLiteral("\tok\t#1"))) << listed.OutLines()[4].toStdString();
}

TEST_F(CliEach, AFailedUnitCountsInItsPortsSummaryAndTheExitStatus) {
  sim::PtyRadio good;
  sim::SimConfig forgetful;
  forgetful.forgetWrites = true;  // acknowledges the write and stores nothing: the read-back disagrees
  sim::PtyRadio bad(forgetful);
  WriteSettings(QStringLiteral("[Ports]\nCOM33=%1\nCOM34=%2\n").arg(Device(good), Device(bad)));
  QProcess process;
  StartLoop(process, {"COM33", "COM34"});
  ASSERT_TRUE(WaitForStarting(good, 0x02, kHandshakesOfAUnit + 1));
  ASSERT_TRUE(WaitForStarting(bad, 'W', 1));
  const std::size_t badHandshakes = CountStarting(bad.Received(), 0x02);
  ASSERT_TRUE(WaitForStarting(bad, 0x02, badHandshakes + 3)) << "the failed radio was not polled after its unit";
  const CliRun run = Interrupt(process);

  EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
  EXPECT_EQ(CountStarting(bad.Received(), 'W'), 1u) << "a radio left on the cable is not written again";
  const QStringList lines = run.OutLines();
  ASSERT_EQ(lines.size(), 5) << run.out.toStdString();
  const QString badLine = lines.filter(QStringLiteral("COM34 #")).value(0);
  EXPECT_FALSE(badLine.contains(QStringLiteral("verified"))) << badLine.toStdString();
  EXPECT_EQ(lines.filter(QStringLiteral("COM33 #")).size(), 1);
  EXPECT_EQ(lines[2], QStringLiteral("COM33: 1 written, 0 failed"));
  EXPECT_EQ(lines[3], QStringLiteral("COM34: 0 written, 1 failed"));
  EXPECT_EQ(lines[4], QStringLiteral("in all: 1 written, 1 failed"));
}

// Ctrl+C while a radio is being written: its unit goes on to its read-back and is counted, and
// the loop ends there.
TEST_F(CliEach, CtrlCDuringAUnitLetsItEndVerified) {
  sim::SimConfig slow;
  slow.replyDelayMs = 150;  // time for the signal to come between the write and its read-back
  sim::PtyRadio line(slow);
  QProcess process;
  Start(process, {"write", "--edition", "KB", "--each", "--device", Device(line)}, sandbox_);
  ASSERT_TRUE(WaitForStarting(line, 'W', 1));
  const CliRun run = Interrupt(process);
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(BlockHexOf(line.Memory()), BlockHexOf(sim::BandBlockFor(kEditions[1])));
  const QStringList lines = run.OutLines();
  ASSERT_EQ(lines.size(), 3) << run.out.toStdString();
  EXPECT_TRUE(lines[0].startsWith(Device(line) + QStringLiteral(" #1: KA → KB, verified, "))) << lines[0].toStdString();
  EXPECT_EQ(lines[2].toStdString(), "in all: 1 written, 0 failed");
  std::vector<std::string> results;
  for (const QJsonObject& entry : HistoryLines(sandbox_.HistoryPath())) {
    if (entry.value("kind") == QStringLiteral("write"))
      results.push_back(entry.value("result").toString().toStdString());
  }
  EXPECT_EQ(results, std::vector<std::string>{"ok"});
  // The read-back came after the signal: the end packet closes it, and no poll follows.
  const std::vector<Packet> received = line.Received();
  const auto write = std::find_if(received.begin(), received.end(), [](const Packet& p) { return p[0] == 'W'; });
  EXPECT_EQ(CountStarting({write, received.end()}, 0x02), 1u) << "one handshake after the write: the read-back's";
}

TEST_F(CliEach, InterruptedBeforeAnyRadioAnsweredHasItsOwnStatus) {
  sim::SimConfig bare;
  bare.silent = true;
  sim::PtyRadio line(bare);
  QProcess process;
  Start(process, {"write", "--edition", "KB", "--each", "--device", Device(line)}, sandbox_);
  ASSERT_TRUE(WaitForStarting(line, 0x02, 2));
  const CliRun run = Interrupt(process);
  EXPECT_EQ(run.exitCode, 7) << run.err.toStdString();
  EXPECT_EQ(run.OutLines(), (QStringList{Device(line) + QStringLiteral(": 0 written, 0 failed"),
                                         QStringLiteral("in all: 0 written, 0 failed")}));
  EXPECT_TRUE(HistoryLines(sandbox_.HistoryPath()).empty());
}

}  // namespace
}  // namespace pemaro

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
