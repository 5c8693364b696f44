/*
 * Checks how a settings file becomes a ToolSettings value, and which device deviceForPort then
 * gives for a numbered port. Most cases write a small file into a temporary directory, load it by
 * path and compare the fields. Complaints are kept apart: error for the file or its word, warnings
 * for single lines, and portErrors, which ties a warning to the port it stops. A word or switch
 * that cannot be used keeps its default, while a bad line that can be tied to a port stops that
 * port. The last cases change process-wide environment variables to check where the file is looked
 * for, and restore them afterwards.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <optional>
#include <ostream>

#include "port_devices.h"
#include "settings.h"

namespace pemaro {
namespace {

// GoogleTest builds a new fixture object for each test, so each one starts with an empty directory
// of its own, which QTemporaryDir deletes with its contents when the fixture goes.
class SettingsFile : public ::testing::Test {
 protected:
  // Each test writes its own file name: QSettings caches files by path within a process.
  QString Write(const char* name, const QByteArray& text) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    QFile file(path);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns QString.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The QFile destructor flushes and closes the file on return, so the text is on disk before
    // the caller hands the path to the loader.
    file.write(text);
    return path;
  }
  QTemporaryDir dir_;
};

// A missing file is a normal start: the result must be usable as it is, with the defaults in place
// and the path filled in, and with nothing to complain about.
TEST_F(SettingsFile, MissingFileGivesDefaultsAndNoError) {
  const QString path = dir_.filePath(QStringLiteral("absent.conf"));
  const ToolSettings s = loadToolSettings(path);
  EXPECT_EQ(s.serviceModeWord, "KESTRAL");
  EXPECT_TRUE(s.portDevices.empty());
  // The window backs up and reads back unless told not to.
  EXPECT_TRUE(s.verifyAfterWrite);
  EXPECT_TRUE(s.backupBeforeWrite);
  EXPECT_TRUE(s.error.isEmpty());
  EXPECT_TRUE(s.warnings.isEmpty());
  EXPECT_EQ(s.path, path);
  EXPECT_FALSE(QFile::exists(path));  // reading never creates the file
}

// The text packs in the accepted variations: a comment line, keys above any section, a boolean in
// capitals, and blanks around the equals sign and at the line's end, which must not end up in the
// device path. COM1 and COM99 are the two ends of the accepted port range.
TEST_F(SettingsFile, GoodFileIsReadAndLeftUntouched) {
  const QByteArray text =
      "; the technician's notes\n"
      "ServiceModeWord=QWERTYU\n"
      "VerifyAfterWrite=false\n"
      "BackupBeforeWrite=FALSE\n"
      "[Ports]\n"
      "COM1=/dev/serial/by-id/usb-cable-if00-port0\n"
      "COM99=/dev/ttyUSB7\n"
      "COM12 = /dev/ttyS11 \n";
  const QString path = Write("good.conf", text);
  const ToolSettings s = loadToolSettings(path);
  EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
  EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
  EXPECT_TRUE(s.portErrors.empty());
  EXPECT_EQ(s.serviceModeWord, "QWERTYU");
  EXPECT_FALSE(s.verifyAfterWrite);
  EXPECT_FALSE(s.backupBeforeWrite);
  // Comparing the whole map also catches a port too many, which looking up single ports would
  // miss.
  const std::map<int, std::string> expected{
      {1, "/dev/serial/by-id/usb-cable-if00-port0"}, {12, "/dev/ttyS11"}, {99, "/dev/ttyUSB7"}};
  EXPECT_EQ(s.portDevices, expected);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Compared byte for byte: a reader that wrote the settings back would lose the comment line or
  // change the spacing, even with the same values.
  EXPECT_EQ(file.readAll(), text);
}

// QSettings reads an unquoted comma as a list separator, so this value arrives as two pieces,
// "/dev/serial/by-path/pci-0" and "usb-0". They have to be joined again with the comma, or the
// path is cut short.
TEST_F(SettingsFile, CommaInDevicePathIsKept) {
  const ToolSettings s = loadToolSettings(Write("comma.conf", "[Ports]\nCOM3=/dev/serial/by-path/pci-0,usb-0\n"));
  EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
  EXPECT_EQ(s.portDevices.at(3), "/dev/serial/by-path/pci-0,usb-0");
}

// The name serves twice, as the file name in the temporary directory and as the test's suffix, so
// it must be unique within the suite and made of letters, digits or underscores.
struct BadWordRow {
  const char* name;
  const char* line;
  const char* word;  // must not appear in the message
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type. PrintToStringParamName builds the test names from its output; without it the row would
// print as raw bytes, which is no valid test name.
void PrintTo(const BadWordRow& row, std::ostream* os) { *os << row.name; }

class BadServiceModeWord : public SettingsFile, public ::testing::WithParamInterface<BadWordRow> {};

// A word that no handshake can be made from stops every transfer.
TEST_P(BadServiceModeWord, IsAnErrorNamingFileLineAndKeyButNotTheWord) {
  const QString path =
      Write(GetParam().name, QByteArray("[General]\n") + GetParam().line + "\n[Ports]\nCOM2=/dev/ttyUSB1\n");
  const ToolSettings s = loadToolSettings(path);
  ASSERT_FALSE(s.error.isEmpty());
  EXPECT_TRUE(s.error.contains(path + QStringLiteral(":2"))) << s.error.toStdString();
  EXPECT_TRUE(s.error.contains(QStringLiteral("ServiceModeWord"))) << s.error.toStdString();
  // Every string contains the empty string, so the check below would fail for the row without a
  // word whatever the message said.
  if (*GetParam().word != '\0') {
    EXPECT_FALSE(s.error.contains(QString::fromUtf8(GetParam().word))) << s.error.toStdString();
  }
  EXPECT_EQ(s.serviceModeWord, "KESTRAL");
  EXPECT_EQ(s.portDevices.at(2), "/dev/ttyUSB1");  // the rest of the file still counts
}

// Seven capital ASCII letters are what passes elsewhere here (KESTRAL, QWERTYU), and the rows
// break that in one way or another. In NonAscii, \xc3\x84 is one letter in UTF-8, so the word has
// seven characters but eight bytes; the literal is split because the hex escape would otherwise
// swallow the B, C, D, E and F behind it. In List, the comma makes QSettings deliver two values,
// and the message is searched for the first.
INSTANTIATE_TEST_SUITE_P(Words, BadServiceModeWord,
                         ::testing::Values(BadWordRow{"LowerCase", "ServiceModeWord=kestral", "kestral"},
                                           BadWordRow{"SixLetters", "ServiceModeWord=SECRET", "SECRET"},
                                           BadWordRow{"EightLetters", "ServiceModeWord=SECRETXY", "SECRETXY"},
                                           BadWordRow{"Digit", "ServiceModeWord=SECR3TX", "SECR3TX"},
                                           BadWordRow{"NonAscii",
                                                      "ServiceModeWord=\xc3\x84"
                                                      "BCDEFG",
                                                      "\xc3\x84"
                                                      "BCDEFG"},
                                           BadWordRow{"Empty", "ServiceModeWord=", ""},
                                           BadWordRow{"List", "ServiceModeWord=ABC,DEFG", "ABC"}),
                         ::testing::PrintToStringParamName());

// A setting given twice is not taken at its last line: the first may be the one meant.
TEST_F(SettingsFile, AServiceModeWordGivenTwiceIsAnError) {
  const QString path = Write("twice", "ServiceModeWord=KESTRAL\nServiceModeWord=QWERTYU\n");
  const ToolSettings s = loadToolSettings(path);
  // The whole message is compared: it is placed at the second line, 2, but names both, so that the
  // technician can find either.
  EXPECT_EQ(s.error.toStdString(), (path + QStringLiteral(":2: ServiceModeWord is given twice (lines 1 and 2): which "
                                                          "one is meant cannot be told; remove one"))
                                       .toStdString());
}

// The key is the text looked for in the warning, section included. An empty stopped means that the
// line points to no port in range, so there is none to stop.
struct PortKeyRow {
  const char* name;
  const char* line;
  const char* key;
  std::optional<int> stopped;  // the port a transfer may no longer use
};

void PrintTo(const PortKeyRow& row, std::ostream* os) { *os << row.name; }

class BadPortLine : public SettingsFile, public ::testing::WithParamInterface<PortKeyRow> {};

// A bad port line is said (file, line and key) and stops at most its own port, never the tool.
TEST_P(BadPortLine, IsAWarningNamingFileLineAndKeyAndKeepsTheGoodOnes) {
  const PortKeyRow& row = GetParam();
  const QString path = Write(row.name, QByteArray("[Ports]\nCOM5=/dev/ttyUSB4\n") + row.line + "\n");
  const ToolSettings s = loadToolSettings(path);
  EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
  ASSERT_EQ(s.warnings.size(), 1) << s.warnings.join('\n').toStdString();
  EXPECT_TRUE(s.warnings[0].startsWith(path + QStringLiteral(":3: "))) << s.warnings[0].toStdString();
  EXPECT_TRUE(s.warnings[0].contains(QString::fromLatin1(row.key))) << s.warnings[0].toStdString();
  // The map is the same for every row, GivenTwice included: COM5 keeps its entry there although
  // the port is stopped. An entry in portDevices alone therefore does not mean that the port may
  // be used; portErrors has to be asked as well.
  const std::map<int, std::string> expected{{5, "/dev/ttyUSB4"}};
  EXPECT_EQ(s.portDevices, expected);
  if (row.stopped) {
    ASSERT_EQ(s.portErrors.size(), 1u);
    EXPECT_EQ(s.portErrors.count(*row.stopped), 1u);
    // The port's error is the same text as the warning, so a stopped transfer gives the reason
    // that was already reported on loading.
    EXPECT_EQ(s.portErrors.begin()->second, s.warnings[0]);
  } else {
    EXPECT_TRUE(s.portErrors.empty());
  }
}

// A port is stopped when a number from 1 to 99 can be made out, however badly the key is written:
// COM07 stops 7, COM3x stops 3 and a bare 38 stops 38. COM0 and COM100 are out of range and COM
// has no number, so they only warn. In WideSpace, \xe3\x80\x80 is the UTF-8 form of the
// ideographic space U+3000, which looks like a blank but belongs to the key. In BlankPath the
// quotes keep the two blanks from being trimmed, and a path of blanks still counts as empty.
INSTANTIATE_TEST_SUITE_P(Keys, BadPortLine,
                         ::testing::Values(PortKeyRow{"GivenTwice", "COM5=/dev/ttyUSB4", "Ports/COM5 is given twice",
                                                      5},
                                           PortKeyRow{"Zero", "COM0=/dev/ttyS0", "Ports/COM0", {}},
                                           PortKeyRow{"Hundred", "COM100=/dev/ttyS0", "Ports/COM100", {}},
                                           PortKeyRow{"LeadingZero", "COM07=/dev/ttyS0", "Ports/COM07", 7},
                                           PortKeyRow{"NoNumber", "COM=/dev/ttyS0", "Ports/COM", {}},
                                           PortKeyRow{"Trailing", "COM3x=/dev/ttyS0", "Ports/COM3x", 3},
                                           PortKeyRow{"Lowercase", "com3=/dev/ttyS0", "Ports/com3", 3},
                                           PortKeyRow{"MixedCase", "Com3=/dev/ttyS0", "Ports/Com3", 3},
                                           PortKeyRow{"Nested", "COM3/x=/dev/ttyS0", "Ports/COM3/x", 3},
                                           PortKeyRow{"NumberOnly", "38=/dev/ttyS0", "Ports/38", 38},
                                           PortKeyRow{"WideSpace", "COM38\xe3\x80\x80=/dev/ttyS0", "Ports/COM38", 38},
                                           PortKeyRow{"EmptyPath", "COM4=", "Ports/COM4", 4},
                                           PortKeyRow{"BlankPath", "COM4=\"  \"", "Ports/COM4", 4}),
                         ::testing::PrintToStringParamName());

struct IgnoredRow {
  const char* name;
  const char* text;
  int line;          // where the ignored line is
  const char* says;  // what the warning tells the technician
};

void PrintTo(const IgnoredRow& row, std::ostream* os) { *os << row.name; }

class IgnoredLine : public SettingsFile, public ::testing::WithParamInterface<IgnoredRow> {};

// Nothing in the file is ignored without a word, and nothing ignored takes effect.
TEST_P(IgnoredLine, IsAWarningWithFileAndLineAndChangesNothing) {
  const IgnoredRow& row = GetParam();
  const QString path = Write(row.name, row.text);
  const ToolSettings s = loadToolSettings(path);
  // The defaults come from loading a file that does not exist, so this check does not have to be
  // changed when a default is.
  const ToolSettings defaults = loadToolSettings(dir_.filePath(QStringLiteral("absent.conf")));
  EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
  ASSERT_EQ(s.warnings.size(), 1) << s.warnings.join('\n').toStdString();
  // The arg call binds to the literal alone and not to the joined string, so a percent sign in the
  // path could not be taken for the placeholder.
  EXPECT_TRUE(s.warnings[0].startsWith(path + QStringLiteral(":%1: ").arg(row.line))) << s.warnings[0].toStdString();
  EXPECT_TRUE(s.warnings[0].contains(QString::fromLatin1(row.says))) << s.warnings[0].toStdString();
  EXPECT_EQ(s.serviceModeWord, defaults.serviceModeWord);
  EXPECT_EQ(s.portDevices, defaults.portDevices);
  EXPECT_EQ(s.verifyAfterWrite, defaults.verifyAfterWrite);
  EXPECT_EQ(s.backupBeforeWrite, defaults.backupBeforeWrite);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IgnoredLine,
    ::testing::Values(
        IgnoredRow{"UnknownKey", "Colour=red\n", 1, "unknown key Colour"},
        IgnoredRow{"MiscasedKey", "verifyafterwrite=false\n", 1, "the key is VerifyAfterWrite"},
        IgnoredRow{"TopKeyUnderPorts", "[Ports]\nBackupBeforeWrite=false\n", 2, "belongs at the top of the file"},
        IgnoredRow{"MiscasedPortsSection", "[ports]\n", 1, "the section is [Ports], not [ports]"},
        IgnoredRow{"UnknownSection", "[Radio]\nChannel=5\n", 1, "unknown section [Radio]"},
        IgnoredRow{"NoSetting", "\n\nplease use the cable\n", 3, "not a setting"},
        IgnoredRow{"NotABoolean", "VerifyAfterWrite=no\n", 1, "must be true or false; it keeps its default, true"},
        // Read by the INI reader as false, by the eye as "fal\".
        IgnoredRow{"BooleanRunOn", "VerifyAfterWrite=fal\\\nse\n", 1,
                   "runs on into the next line (a backslash at its end), so what it says cannot be told; it keeps "
                   "its default, true"}),
    ::testing::PrintToStringParamName());

// A row with a device expects no error, so its line and says are not looked at.
struct PortKeyCaseRow {
  const char* name;
  const char* text;    // COM38 is the port looked at; COM2=/dev/radio-b is added after it
  const char* device;  // what a transfer on COM38 opens; nullptr: it stops with an error
  int line;            // the error's line
  const char* says;    // and what it tells the technician
};

void PrintTo(const PortKeyCaseRow& row, std::ostream* os) { *os << row.name; }

class PortKeyCase : public SettingsFile, public ::testing::WithParamInterface<PortKeyCaseRow> {};

// A line meant for COM38 that the tool cannot read as written stops COM38: it must never open its
// default device (/dev/ttyUSB5 on Linux), which may be another radio. Other ports carry on.
TEST_P(PortKeyCase, DecidesWhatATransferOnThePortOpens) {
  const PortKeyCaseRow& row = GetParam();
  // The row's text must end in a line break, since a section header is put behind it. Where the
  // row has a [Ports] section already, the file then has two, and the keys of both must count.
  const QString path = Write(row.name, QByteArray(row.text) + "[Ports]\nCOM2=/dev/radio-b\n");
  const ToolSettings s = loadToolSettings(path);
  EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();

  const PortDevice com38 = deviceForPort(s, 38);
  if (row.device) {
    EXPECT_TRUE(com38.error.isEmpty()) << com38.error.toStdString();
    EXPECT_EQ(com38.device, row.device);
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
  } else {
    // The device must be empty as well as the error set, so that a caller who looks at the device
    // alone has nothing to open.
    EXPECT_EQ(com38.device, "") << "never the default device " << PortNaming::defaultDeviceFor(38);
    EXPECT_TRUE(com38.error.startsWith(path + QStringLiteral(":%1: ").arg(row.line))) << com38.error.toStdString();
    EXPECT_TRUE(com38.error.contains(QString::fromLatin1(row.says))) << com38.error.toStdString();
    EXPECT_TRUE(com38.error.contains(QStringLiteral("transfers on COM38 stop"))) << com38.error.toStdString();
    // Counted and not just looked for: the same complaint must not be listed twice. Other warnings
    // are allowed beside it, such as one for a miscased section.
    EXPECT_EQ(s.warnings.count(com38.error), 1) << "said at start too: " << s.warnings.join('\n').toStdString();
  }
  EXPECT_EQ(deviceForPort(s, 2).device, "/dev/radio-b");
  EXPECT_TRUE(deviceForPort(s, 2).error.isEmpty());
  // COM3 is not in the file at all, and such a port does get its default device. That is what sets
  // it apart from COM38, which is named but not readable as written.
  EXPECT_EQ(deviceForPort(s, 3).device, PortNaming::defaultDeviceFor(3));
  EXPECT_EQ(s.portErrors.size(), row.device ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PortKeyCase,
    ::testing::Values(
        PortKeyCaseRow{"UpperCaseIsRead", "[Ports]\nCOM38=/dev/radio-a\n", "/dev/radio-a", 0, ""},
        PortKeyCaseRow{"LowerCaseStops", "[Ports]\ncom38=/dev/radio-a\n", nullptr, 2,
                       "Ports/com38 is not used: the key is COM38 (keys are case-sensitive)"},
        PortKeyCaseRow{"MixedCaseStops", "[Ports]\nCom38=/dev/radio-a\n", nullptr, 2,
                       "Ports/Com38 is not used: the key is COM38 (keys are case-sensitive)"},
        // Which of the two was meant cannot be known: neither is used.
        PortKeyCaseRow{"LowerCaseBesideTheRightOneStops", "[Ports]\nCOM38=/dev/radio-a\ncom38=/dev/radio-c\n", nullptr,
                       3, "Ports/com38 is not used: the key is COM38"},
        PortKeyCaseRow{"AtTheTopStops", "COM38=/dev/radio-a\n", nullptr, 1,
                       "port lines belong under [Ports], as COM38=<device>"},
        PortKeyCaseRow{"UnderMiscasedSectionStops", "[PORTS]\ncom38=/dev/radio-a\n", nullptr, 2,
                       "com38 under [PORTS] is not used: port lines belong under [Ports], as COM38=<device>"}),
    ::testing::PrintToStringParamName());

// The file means what QSettings reads from it: %XX escapes and a backslash between group and key
// are read, so such a line is used, never called ignored.
TEST_F(SettingsFile, AnEscapedKeyIsReadAsQSettingsReadsIt) {
  // %41 is the escape for the letter A, so the key reads VerifyAfterWrite.
  const ToolSettings used = loadToolSettings(Write("escaped", "Verify%41fterWrite=false\n"));
  EXPECT_FALSE(used.verifyAfterWrite);
  EXPECT_TRUE(used.warnings.isEmpty()) << used.warnings.join('\n').toStdString();

  // %64 is the letter d, so both lines set ServiceModeWord. Duplicates have to be found by the
  // decoded key, not by the text of the line.
  const QString path = Write("escapedtwice", "ServiceModeWord=QWERTYU\nServiceModeWor%64=ASDFGHJ\n");
  EXPECT_EQ(loadToolSettings(path).error.toStdString(),
            (path + QStringLiteral(":2: ServiceModeWord is given twice (lines 1 and 2): which one is meant cannot be "
                                   "told; remove one"))
                .toStdString());
}

// A line that reads as COM38 on its own but that QSettings takes into the line before it (a
// backslash at that line's end, an open quote) is not read: COM38 stops, it does not fall back.
TEST_F(SettingsFile, APortLineTakenIntoTheLineBeforeItStopsItsPort) {
  for (const char* before : {"COM5=/dev/ttyUSB4\\", "COM5=\"/dev/ttyUSB4"}) {
    SCOPED_TRACE(before);
    // "COM5=" is five characters long, so index 5 is the first of the value: a quote in one case,
    // a slash in the other. The two cases need different file names because both run in one
    // process.
    const QString path =
        Write(before[5] == '"' ? "quote" : "backslash", QByteArray("[Ports]\n") + before + "\nCOM38=/dev/radio-a\n");
    const ToolSettings s = loadToolSettings(path);
    const PortDevice com38 = deviceForPort(s, 38);
    EXPECT_EQ(com38.device, "") << "never the default device " << PortNaming::defaultDeviceFor(38);
    EXPECT_EQ(com38.error.toStdString(),
              (path + QStringLiteral(":3: Ports/COM38 is not read as a setting: the line before it runs on into it "
                                     "(a backslash at its end or an open quote); transfers on COM38 stop until that "
                                     "is corrected"))
                  .toStdString());
    EXPECT_TRUE(s.warnings.contains(com38.error)) << s.warnings.join('\n').toStdString();
  }
}

// A file that is no settings file is not used, and one that would block the reader is not opened.
TEST_F(SettingsFile, WhatIsNoSettingsFileIsAnErrorAndNotUsed) {
  // Opening a FIFO for reading waits until something opens it for writing, and nothing here does.
  // A loader that opened it without checking its type first would hang the test instead of failing
  // it.
  const QString fifo = dir_.filePath(QStringLiteral("fifo.conf"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = dir_.filePath(QStringLiteral("folder.conf"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // A link is followed; one that leads nowhere is refused, not taken for a missing file.
  const QString linkToFifo = dir_.filePath(QStringLiteral("link-to-fifo.conf"));
  ASSERT_TRUE(QFile::link(fifo, linkToFifo));
  const QString linkToNothing = dir_.filePath(QStringLiteral("link-to-nothing.conf"));
  ASSERT_TRUE(QFile::link(dir_.filePath(QStringLiteral("nothing")), linkToNothing));
  struct Row {
    const char* name;
    QString path;
    const char* says;
  };
  // The binary and the large file both start with a valid word, so getting KESTRAL back shows that
  // nothing was taken from them before they were refused. The length 27 is 24 bytes for the first
  // line with its line break plus three more; it must be given, since a plain literal would end at
  // the zero byte. The large file has 24 + 71680 = 71704 bytes.
  const Row rows[] = {
      {"fifo", fifo, "not a regular file"},
      {"folder", folder, "not a regular file"},
      {"link to a FIFO", linkToFifo, "not a regular file"},
      {"link to nothing", linkToNothing, "not a regular file"},
      {"binary", Write("binary.conf", QByteArray("ServiceModeWord=QWERTYU\n\0\x01\xff", 27)), "not text"},
      {"too large", Write("large.conf", "ServiceModeWord=QWERTYU\n" + QByteArray(70 * 1024, ';')), "too large"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolSettings s = loadToolSettings(row.path);
    // The path is followed by a colon and a blank with no line number, since the complaint is
    // about the file as a whole.
    EXPECT_TRUE(s.error.startsWith(row.path + QStringLiteral(": "))) << s.error.toStdString();
    EXPECT_TRUE(s.error.contains(QString::fromLatin1(row.says))) << s.error.toStdString();
    EXPECT_EQ(s.serviceModeWord, "KESTRAL");
  }
}

// XDG_CONFIG_HOME and HOME for one test, restored afterwards.
class ConfigLocation : public SettingsFile {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      // Unset and set to nothing are different states, and the optional keeps them apart for
      // TearDown. The names are string literals, so the stored pointers stay valid.
      saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    // Only the path is made up, not the directory, so no settings file can be found under this
    // HOME.
    home_ = dir_.filePath(QStringLiteral("home"));
    qputenv("HOME", QFile::encodeName(home_));
  }
  // Runs even when a fatal assertion has ended the test early. The environment belongs to the
  // whole process, so a value left behind would reach the tests that run later.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        qputenv(name, *value);
      else
        qunsetenv(name);
    }
  }
  QString home_;
  std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

// The XDG base directory rules treat an empty value like an unset one and tell programs to ignore
// a relative path. The three calls also show that the path is worked out anew each time and not
// remembered.
TEST_F(ConfigLocation, UnsetEmptyOrRelativeXdgMeansDotConfig) {
  const QString expected = home_ + QStringLiteral("/.config/PemaroSetBand/PemaroSetBand.conf");
  qunsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(toolSettingsPath(), expected);
  qputenv("XDG_CONFIG_HOME", "");
  EXPECT_EQ(toolSettingsPath(), expected);
  qputenv("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(toolSettingsPath(), expected);
}

TEST_F(ConfigLocation, XdgConfigHomeIsReadWhenSet) {
  const QString xdg = dir_.filePath(QStringLiteral("xdg"));
  ASSERT_TRUE(QDir().mkpath(xdg + QStringLiteral("/PemaroSetBand")));
  {
    // The inner block closes the file at its end, so the text is written out before it is loaded.
    QFile file(xdg + QStringLiteral("/PemaroSetBand/PemaroSetBand.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ServiceModeWord=ABCDEFG\n[Ports]\nCOM97=/dev/ttyUSB9\n");
  }
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg));
  const ToolSettings s = loadToolSettings();
  EXPECT_EQ(s.path, xdg + QStringLiteral("/PemaroSetBand/PemaroSetBand.conf"));
  EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
  EXPECT_EQ(s.serviceModeWord, "ABCDEFG");
  EXPECT_EQ(s.portDevices.at(97), "/dev/ttyUSB9");

  // The same file under HOME is not looked at while XDG_CONFIG_HOME points elsewhere, and back.
  qunsetenv("XDG_CONFIG_HOME");
  // HOME has no settings file, so the defaults must come back; ABCDEFG here would mean that
  // something of the first load had been kept.
  const ToolSettings fallback = loadToolSettings();
  EXPECT_EQ(fallback.path, home_ + QStringLiteral("/.config/PemaroSetBand/PemaroSetBand.conf"));
  EXPECT_EQ(fallback.serviceModeWord, "KESTRAL");
  EXPECT_TRUE(fallback.error.isEmpty());
}

}  // namespace
}  // namespace pemaro
