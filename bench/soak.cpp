// Read-and-write cycles against the simulated radio in one process, through the main window's
// buttons as a technician would press them. Every transfer must succeed and leave the written
// block in the radio; open file descriptors and resident memory, sampled after the warm-up
// (cycle 50) and at the end, must not grow beyond the tolerances below. The line is not paced
// (replies come at once), which keeps 500 cycles short; the code paths are the same.
//
//   pemaro-soak [cycles]   default 500; exits 1 on a failed transfer or growth
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>

#include "form_main.h"
#include "pty_radio.h"
#include "radio_image.h"
#include "sim_radio.h"
#include "window_rig.h"

namespace {

constexpr int kWarmUp = 50;
constexpr long kFdGrowth = 0;       // descriptors
constexpr long kRssGrowthKb = 1024;  // resident memory

}  // namespace

int main(int argc, char* argv[]) {
  using namespace pemaro;
  using namespace pemaro::bench;
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 500;
  if (cycles <= kWarmUp) {
    std::fprintf(stderr, "usage: pemaro-soak [cycles]   (more than %d)\n", kWarmUp);
    return 2;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  sim::SimConfig config;
  config.pacing = false;
  WindowRig rig(config);
  if (!rig.ready) {
    std::fprintf(stderr, "cannot write a private settings file\n");
    return 1;
  }
  sim::PtyRadio& radio = rig.radio;
  StampingMessenger& messenger = rig.messenger;
  FormMain& window = rig.window;

  long fdsAtWarmUp = 0;
  long rssAtWarmUp = 0;
  const Clock::time_point started = Clock::now();
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    const int edition = 1 + cycle % 2;  // KB and KC in turn, so every write changes the radio
    messenger.texts.clear();
    window.CommandRead()->click();
    window.ComboModel()->setCurrentIndex(edition);
    window.CommandWrite()->click();
    const TuneImage memory = radio.Memory();
    const bool stored = memory[kModelMarkOffset] == kEditions[static_cast<std::size_t>(edition)].mark.value_or(0);
    if (messenger.texts != QStringList{QStringLiteral("Read OK"), QStringLiteral("Write OK")} || !stored) {
      std::fprintf(stderr, "cycle %d failed: %s%s\n", cycle, qPrintable(messenger.texts.join(QStringLiteral(" | "))),
                   stored ? "" : " (the radio does not hold the written edition)");
      return 1;
    }
    QApplication::processEvents();
    if (cycle == kWarmUp) {
      fdsAtWarmUp = OpenFds();
      rssAtWarmUp = StatusKb("VmRSS");
    }
  }
  const long fds = OpenFds();
  const long rss = StatusKb("VmRSS");
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("%d read-and-write cycles in %.1f s, all succeeded\n", cycles, seconds);
  std::printf("open descriptors: %ld at cycle %d, %ld at the end (tolerance +%ld)\n", fdsAtWarmUp, kWarmUp, fds,
              kFdGrowth);
  std::printf("resident memory:  %ld kB at cycle %d, %ld kB at the end (tolerance +%ld kB)\n", rssAtWarmUp, kWarmUp,
              rss, kRssGrowthKb);
  const bool ok = fds - fdsAtWarmUp <= kFdGrowth && rss - rssAtWarmUp <= kRssGrowthKb;
  std::printf("%s\n", ok ? "PASS" : "FAIL: grew beyond the tolerance");
  return ok ? 0 : 1;
}
