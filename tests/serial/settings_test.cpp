#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

#include "settings.h"

namespace pemaro {
namespace {

class SettingsFile : public ::testing::Test {
 protected:
  // Each test writes its own file name: QSettings caches files by path within a process.
  QString Write(const char* name, const QByteArray& text) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
  }
  QTemporaryDir dir_;
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndNoError) {
  const QString path = dir_.filePath(QStringLiteral("absent.conf"));
  const ToolSettings s = LoadToolSettings(path);
  EXPECT_EQ(s.serviceModeWord, "KESTRAL");
  EXPECT_TRUE(s.portDevices.empty());
  EXPECT_TRUE(s.error.isEmpty());
  EXPECT_EQ(s.path, path);
  EXPECT_FALSE(QFile::exists(path));  // reading never creates the file
}

TEST_F(SettingsFile, GoodFileIsReadAndLeftUntouched) {
  const QByteArray text =
      "ServiceModeWord=QWERTYU\n"
      "[Ports]\n"
      "COM1=/dev/serial/by-id/usb-cable-if00-port0\n"
      "COM99=/dev/ttyUSB7\n"
      "COM12 = /dev/ttyS11 \n";
  const QString path = Write("good.conf", text);
  const ToolSettings s = LoadToolSettings(path);
  EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
  EXPECT_EQ(s.serviceModeWord, "QWERTYU");
  const std::map<int, std::string> expected{
      {1, "/dev/serial/by-id/usb-cable-if00-port0"}, {12, "/dev/ttyS11"}, {99, "/dev/ttyUSB7"}};
  EXPECT_EQ(s.portDevices, expected);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), text);
}

TEST_F(SettingsFile, CommaInDevicePathIsKept) {
  const ToolSettings s = LoadToolSettings(Write("comma.conf", "[Ports]\nCOM3=/dev/serial/by-path/pci-0,usb-0\n"));
  EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
  EXPECT_EQ(s.portDevices.at(3), "/dev/serial/by-path/pci-0,usb-0");
}

struct BadWordRow {
  const char* name;
  const char* line;
  const char* word;  // must not appear in the message
};

class BadServiceModeWord : public SettingsFile, public ::testing::WithParamInterface<BadWordRow> {};

TEST_P(BadServiceModeWord, NamesFileAndKeyButNotTheWord) {
  const QString path = Write("word.conf", QByteArray(GetParam().line) + "\n[Ports]\nCOM2=/dev/ttyUSB1\n");
  const ToolSettings s = LoadToolSettings(path);
  ASSERT_FALSE(s.error.isEmpty());
  EXPECT_TRUE(s.error.contains(path)) << s.error.toStdString();
  EXPECT_TRUE(s.error.contains(QStringLiteral("ServiceModeWord"))) << s.error.toStdString();
  if (*GetParam().word != '\0') {
    EXPECT_FALSE(s.error.contains(QString::fromUtf8(GetParam().word))) << s.error.toStdString();
  }
  EXPECT_EQ(s.serviceModeWord, "KESTRAL");
  EXPECT_EQ(s.portDevices.at(2), "/dev/ttyUSB1");  // the rest of the file still counts
}

INSTANTIATE_TEST_SUITE_P(
    Words, BadServiceModeWord,
    ::testing::Values(BadWordRow{"LowerCase", "ServiceModeWord=kestral", "kestral"},
                      BadWordRow{"SixLetters", "ServiceModeWord=SECRET", "SECRET"},
                      BadWordRow{"EightLetters", "ServiceModeWord=SECRETXY", "SECRETXY"},
                      BadWordRow{"Digit", "ServiceModeWord=SECR3TX", "SECR3TX"},
                      BadWordRow{"NonAscii", "ServiceModeWord=\xc3\x84" "BCDEFG", "\xc3\x84" "BCDEFG"},
                      BadWordRow{"Empty", "ServiceModeWord=", ""},
                      BadWordRow{"List", "ServiceModeWord=ABC,DEFG", "ABC"}),
    [](const auto& row) { return std::string(row.param.name); });

struct PortKeyRow {
  const char* name;
  const char* line;
  const char* key;
};

class BadPortKey : public SettingsFile, public ::testing::WithParamInterface<PortKeyRow> {};

TEST_P(BadPortKey, NamesFileAndKeyAndKeepsTheGoodOnes) {
  const QString path = Write("ports.conf", QByteArray("[Ports]\nCOM5=/dev/ttyUSB4\n") + GetParam().line + "\n");
  const ToolSettings s = LoadToolSettings(path);
  EXPECT_TRUE(s.error.contains(path)) << s.error.toStdString();
  EXPECT_TRUE(s.error.contains(QString::fromLatin1(GetParam().key))) << s.error.toStdString();
  const std::map<int, std::string> expected{{5, "/dev/ttyUSB4"}};
  EXPECT_EQ(s.portDevices, expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, BadPortKey,
                         ::testing::Values(PortKeyRow{"Zero", "COM0=/dev/ttyS0", "Ports/COM0"},
                                           PortKeyRow{"Hundred", "COM100=/dev/ttyS0", "Ports/COM100"},
                                           PortKeyRow{"LeadingZero", "COM07=/dev/ttyS0", "Ports/COM07"},
                                           PortKeyRow{"NoNumber", "COM=/dev/ttyS0", "Ports/COM"},
                                           PortKeyRow{"Trailing", "COM3x=/dev/ttyS0", "Ports/COM3x"},
                                           PortKeyRow{"Lowercase", "com3=/dev/ttyS0", "Ports/com3"},
                                           PortKeyRow{"Nested", "COM3/x=/dev/ttyS0", "Ports/COM3"},
                                           PortKeyRow{"EmptyPath", "COM4=", "Ports/COM4"},
                                           PortKeyRow{"BlankPath", "COM4=\"  \"", "Ports/COM4"}),
                         [](const auto& row) { return std::string(row.param.name); });

// XDG_CONFIG_HOME and HOME for one test, restored afterwards.
class ConfigLocation : public SettingsFile {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    home_ = dir_.filePath(QStringLiteral("home"));
    qputenv("HOME", QFile::encodeName(home_));
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) qputenv(name, *value);
      else qunsetenv(name);
    }
  }
  QString home_;
  std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

TEST_F(ConfigLocation, UnsetEmptyOrRelativeXdgMeansDotConfig) {
  const QString expected = home_ + QStringLiteral("/.config/PemaroSetBand/PemaroSetBand.conf");
  qunsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ToolSettingsPath(), expected);
  qputenv("XDG_CONFIG_HOME", "");
  EXPECT_EQ(ToolSettingsPath(), expected);
  qputenv("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(ToolSettingsPath(), expected);
}

TEST_F(ConfigLocation, XdgConfigHomeIsReadWhenSet) {
  const QString xdg = dir_.filePath(QStringLiteral("xdg"));
  ASSERT_TRUE(QDir().mkpath(xdg + QStringLiteral("/PemaroSetBand")));
  {
    QFile file(xdg + QStringLiteral("/PemaroSetBand/PemaroSetBand.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ServiceModeWord=ABCDEFG\n[Ports]\nCOM97=/dev/ttyUSB9\n");
  }
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg));
  const ToolSettings s = LoadToolSettings();
  EXPECT_EQ(s.path, xdg + QStringLiteral("/PemaroSetBand/PemaroSetBand.conf"));
  EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
  EXPECT_EQ(s.serviceModeWord, "ABCDEFG");
  EXPECT_EQ(s.portDevices.at(97), "/dev/ttyUSB9");

  // The same file under HOME is not looked at while XDG_CONFIG_HOME points elsewhere, and back.
  qunsetenv("XDG_CONFIG_HOME");
  const ToolSettings fallback = LoadToolSettings();
  EXPECT_EQ(fallback.path, home_ + QStringLiteral("/.config/PemaroSetBand/PemaroSetBand.conf"));
  EXPECT_EQ(fallback.serviceModeWord, "KESTRAL");
  EXPECT_TRUE(fallback.error.isEmpty());
}

}  // namespace
}  // namespace pemaro
