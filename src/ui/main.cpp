// PemaroSetBand: reads and writes the band limits of a dual-band handheld radio.
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "app_gateway.h"
#include "main_window.h"
#include "message_box.h"
#include "program_icon.h"

namespace {

bool hasFlag(int argc, char* argv[], const char* name, const char* shortName) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0 || std::strcmp(argv[i], shortName) == 0) return true;
  }
  return false;
}

constexpr char kUsage[] = "Usage: pemarosetband [--help] [--version]\n";

// The toolkit's own options ("-style fusion", "--platform=xcb") are the user's to give; anything
// else is a mistake worth saying rather than a window opened as if nothing was asked.
const char* firstUnknownArgument(int argc, char* argv[]) {
  static const char* const kWithValue[] = {
      "platform",    "platformpluginpath", "platformtheme", "plugin",     "qwindowgeometry",
      "qwindowicon", "qwindowtitle",       "style",         "stylesheet", "session",
      "display",     "geometry",           "title",         "name",       "qmljsdebugger"};
  static const char* const kSwitches[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '-' || argument[1] == '\0') return argument;
    const char* name = argument + (argument[1] == '-' ? 2 : 1);
    const char* equals = std::strchr(name, '=');
    const std::size_t length = equals ? static_cast<std::size_t>(equals - name) : std::strlen(name);
    const auto is = [&](const char* known) {
      return std::strlen(known) == length && std::strncmp(name, known, length) == 0;
    };
    if (std::any_of(std::begin(kSwitches), std::end(kSwitches), is) && !equals) continue;
    if (std::any_of(std::begin(kWithValue), std::end(kWithValue), is)) {
      if (!equals) ++i;  // its value
      continue;
    }
    return argument;
  }
  return nullptr;
}

// Without a display the toolkit aborts with a message about platform plugins; say what is wrong.
bool displayMissing() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  const auto unset = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
  };
  return unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY");
#else
  return false;
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
  // Answered before the toolkit starts, so they work without a display.
  if (hasFlag(argc, argv, "--help", "-h")) {
    std::printf(
        "%s"
        "Reads and writes the band limits of a dual-band (VHF/UHF) handheld radio over its\n"
        "programming cable: Port chooses the serial port, Read reads the radio, an edition\n"
        "(KA, KB, KC) and Write write it back. For scripts use pemarosetband-cli.\n",
        kUsage);
    return 0;
  }
  if (hasFlag(argc, argv, "--version", "-v")) {
    std::printf("pemarosetband %s\n", PEMARO_VERSION);
    return 0;
  }
  if (const char* unknown = firstUnknownArgument(argc, argv)) {
    std::fprintf(stderr, "pemarosetband: unknown argument \"%s\"\n%s", unknown, kUsage);
    return 2;
  }
  if (displayMissing()) {
    std::fprintf(stderr,
                 "pemarosetband: no display (DISPLAY and WAYLAND_DISPLAY are unset); start it from a desktop "
                 "session, or use pemarosetband-cli\n");
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(pemaro::kProgramTitle));
  QApplication::setApplicationVersion(QStringLiteral(PEMARO_VERSION));

  pemaro::QtMessenger messenger;
  pemaro::AppGateway gateway(messenger);
  // The wire trace goes to a file of its own, bounded, for a technician to send on; one that
  // cannot be kept is said over the window, with the settings' problems.
  gateway.startTrace();
  pemaro::MainWindow window(messenger, gateway);
  window.show();
  // For the dialogs; set after the window is shown, which would otherwise carry it to the display
  // before its first appearance (see MainWindow::setVisible).
  QApplication::setWindowIcon(pemaro::programIcon());
  // Once, at start, over the window.
  QMetaObject::invokeMethod(
      &window, [&] { gateway.showSettingsProblems(&window); }, Qt::QueuedConnection);
  return QApplication::exec();
}
