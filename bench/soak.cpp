// Read-and-write cycles against the simulated radio in one process, through the main window's
// buttons as a technician would press them. Every transfer must succeed and leave the written
// block in the radio; threads, open file descriptors and resident memory, sampled after the
// warm-up (cycle 50) and at the end, must not grow beyond the tolerances below. The line is not
// paced (replies come at once), which keeps 500 cycles short; the code paths are the same.
//
// Qt's painting spreads large fills over its global thread pool, which starts threads as paints
// happen to overlap, up to its bound, and ends them after 30 s idle; each carries an event
// descriptor and a malloc arena. So that this bounded pool does not read as growth, it is filled
// to its bound before the warm-up and its threads are kept.
//
//   pemaro-soak [cycles]   default 500; exits 1 on a failed transfer or growth
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "main_window.h"
#include "pty_radio.h"
#include "radio_image.h"
#include "sim_radio.h"
#include "window_rig.h"

namespace {

void FillPaintPool() {
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setExpiryTimeout(-1);
  const int bound = pool->maxThreadCount();
  QSemaphore started;
  QSemaphore release;
  for (int i = 0; i < bound; ++i) {
    pool->start([&] {
      started.release();
      release.acquire();
    });
  }
  started.acquire(bound);  // every task runs at once: the pool is at its bound
  release.release(bound);
  // Not waitForDone(): it ends the pool's threads.
  while (pool->activeThreadCount() > 0) QThread::msleep(1);
}

constexpr int kWarmUp = 50;
constexpr long kFdGrowth = 0;        // descriptors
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
  test_support::WindowRig<StampingMessenger> rig;
  if (!rig.StartRadio(config)) {
    std::fprintf(stderr, "cannot write a private settings file\n");
    return 1;
  }
  rig.window.show();
  sim::PtyRadio& radio = *rig.radio;
  StampingMessenger& messenger = rig.messenger;
  MainWindow& window = rig.window;

  FillPaintPool();
  std::map<int, std::string> fdsAtWarmUp;
  long rssAtWarmUp = 0;
  std::map<std::string, long> threadsAtWarmUp;
  const Clock::time_point started = Clock::now();
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    const int edition = 1 + cycle % 2;  // KB and KC in turn, so every write changes the radio
    messenger.texts.clear();
    radio.ClearReceived();  // the simulated radio records every packet: its record is not the tool's growth
    window.readButton()->click();
    window.modelList()->setCurrentIndex(edition);
    window.writeButton()->click();
    const RadioImage memory = radio.Memory();
    const bool stored = memory[kEditionMarkAddress] == kEditions[static_cast<std::size_t>(edition)].mark.value_or(0);
    if (messenger.texts != QStringList{QStringLiteral("Read OK"), QStringLiteral("Write OK")} || !stored) {
      std::fprintf(stderr, "cycle %d failed: %s%s\n", cycle, qPrintable(messenger.texts.join(QStringLiteral(" | "))),
                   stored ? "" : " (the radio does not hold the written edition)");
      return 1;
    }
    QApplication::processEvents();
    if (cycle == kWarmUp) {
      fdsAtWarmUp = OpenFds();
      rssAtWarmUp = StatusKb("VmRSS");
      threadsAtWarmUp = Threads();
    }
  }
  const std::map<int, std::string> fds = OpenFds();
  const long rss = StatusKb("VmRSS");
  const std::map<std::string, long> threads = Threads();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("%d read-and-write cycles in %.1f s, all succeeded\n", cycles, seconds);
  std::printf("open descriptors: %zu at cycle %d, %zu at the end (tolerance +%ld)\n", fdsAtWarmUp.size(), kWarmUp,
              fds.size(), kFdGrowth);
  for (const auto& [fd, target] : fds) {
    const auto before = fdsAtWarmUp.find(fd);
    if (before == fdsAtWarmUp.end() || before->second != target) std::printf("  new: %d -> %s\n", fd, target.c_str());
  }
  auto list = [](const std::map<std::string, long>& byName) {
    std::string text;
    for (const auto& [name, count] : byName) text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + name;
    return text;
  };
  std::printf("threads:          %s at cycle %d; %s at the end\n", list(threadsAtWarmUp).c_str(), kWarmUp,
              list(threads).c_str());
  bool threadsKept = true;
  for (const auto& [name, count] : threads) {
    const auto before = threadsAtWarmUp.find(name);
    if (count > (before == threadsAtWarmUp.end() ? 0 : before->second)) threadsKept = false;
  }
  std::printf("resident memory:  %ld kB at cycle %d, %ld kB at the end (tolerance +%ld kB)\n", rssAtWarmUp, kWarmUp,
              rss, kRssGrowthKb);
  const bool ok = threadsKept && static_cast<long>(fds.size()) - static_cast<long>(fdsAtWarmUp.size()) <= kFdGrowth &&
                  rss - rssAtWarmUp <= kRssGrowthKb;
  std::printf("%s\n", ok ? "PASS" : "FAIL: grew beyond the tolerance");
  return ok ? 0 : 1;
}
