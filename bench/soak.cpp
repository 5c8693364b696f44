// Read-and-write cycles against the simulated radio in one process, through the main window as
// the program runs it: the real gateway, the program's icon on every dialog, real message boxes
// (each answered as soon as it is up, as a technician presses Enter), and every click delivered
// by the application's event loop, one cycle after the other, so that whatever the program puts
// off until the loop comes round (deleteLater, queued calls) is done as it would be. Every
// transfer must succeed and leave the written block in the radio.
//
// Resident memory is printed at intervals. It is called flat when it grew by less than
// kFlatBytesPerCycle per cycle from the 25 % mark to the end: the first quarter is warm-up
// (allocator arenas, caches that fill once). Threads and open descriptors at the end must be no
// more than at that mark. The line is not paced (replies come at once), which keeps 2,000 cycles
// short; the code paths are the same.
//
// Qt's painting spreads large fills over its global thread pool, which starts threads as paints
// happen to overlap, up to its bound, and ends them after 30 s idle; each carries an event
// descriptor and a malloc arena. So that this bounded pool does not read as growth, it is filled
// to its bound before the warm-up and its threads are kept.
//
//   pemaro-soak [cycles]   default 2000, at least 200; exits 1 on a failed transfer or growth
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "bench_support.h"
#include "main_window.h"
#include "program_icon.h"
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

// The program's own message boxes, with what each said noted for the cycle's verdict.
class NotingMessenger final : public pemaro::Messenger {
 public:
  QStringList texts;

  void inform(QWidget* parent, const QString& text) override {
    texts << text;
    boxes_.inform(parent, text);
  }
  void critical(QWidget* parent, const QString& text, const QString& detail) override {
    texts << text;
    boxes_.critical(parent, text, detail);
  }
  void warn(QWidget* parent, const QString& text) override {
    texts << text;
    boxes_.warn(parent, text);
  }
  bool askRetry(QWidget* parent, const QString& text, const QString& detail) override {
    texts << text;
    boxes_.askRetry(parent, text, detail);
    return false;  // its box was answered with its default, Cancel
  }
  bool confirm(QWidget* parent, const QString& text) override {
    texts << text;
    return boxes_.confirm(parent, text);
  }

 private:
  pemaro::QtMessenger boxes_;
};

// Answers every message box with its default button once it is shown.
class BoxAnswerer final : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* box = qobject_cast<QMessageBox*>(watched)) {
        QMetaObject::invokeMethod(
            box,
            [box] {
              QAbstractButton* answer = box->defaultButton() ? box->defaultButton() : box->escapeButton();
              if (answer) answer->click();
            },
            Qt::QueuedConnection);
      }
    }
    return false;
  }
};

constexpr int kLeastCycles = 200;
constexpr long kFlatBytesPerCycle = 256;  // a leak of a string or a small object a cycle shows

}  // namespace

int main(int argc, char* argv[]) {
  using namespace pemaro;
  using namespace pemaro::bench;
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (cycles < kLeastCycles) {
    std::fprintf(stderr, "usage: pemaro-soak [cycles]   (at least %d)\n", kLeastCycles);
    return 2;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  BoxAnswerer answerer;
  app.installEventFilter(&answerer);

  sim::SimConfig config;
  config.pacing = false;
  test_support::WindowRig<NotingMessenger> rig;
  if (!rig.StartRadio(config)) {
    std::fprintf(stderr, "cannot write a private settings file\n");
    return 1;
  }
  rig.window.show();
  QApplication::setWindowIcon(programIcon());  // as the program sets it, for the dialogs
  sim::PtyRadio& radio = *rig.radio;
  NotingMessenger& messenger = rig.messenger;
  MainWindow& window = rig.window;

  FillPaintPool();
  const int mark = cycles / 4;
  const int interval = std::max(1, cycles / 20);
  std::map<int, std::string> fdsAtMark;
  long rssAtMark = 0;
  std::map<std::string, long> threadsAtMark;
  int failed = 0;
  const Clock::time_point started = Clock::now();
  std::printf("resident memory (kB) by cycle:\n");

  // One cycle per turn of the event loop, as the program gets its clicks.
  std::function<void(int)> cycle = [&](int n) {
    const int edition = 1 + n % 2;  // KB and KC in turn, so every write changes the radio
    messenger.texts.clear();
    radio.ClearReceived();  // the simulated radio records every packet: its record is not the tool's growth
    window.readButton()->click();
    window.modelList()->setCurrentIndex(edition);
    window.writeButton()->click();
    const RadioImage memory = radio.Memory();
    const bool stored = memory[kEditionMarkAddress] == kEditions[static_cast<std::size_t>(edition)].mark.value_or(0);
    if (messenger.texts != QStringList{QStringLiteral("Read OK"), QStringLiteral("Write OK")} || !stored) {
      std::fprintf(stderr, "cycle %d failed: %s%s\n", n, qPrintable(messenger.texts.join(QStringLiteral(" | "))),
                   stored ? "" : " (the radio does not hold the written edition)");
      failed = n;
      QApplication::quit();
      return;
    }
    if (n == mark) {
      fdsAtMark = OpenFds();
      rssAtMark = StatusKb("VmRSS");
      threadsAtMark = Threads();
    }
    if (n % interval == 0 || n == mark) {
      std::printf("  %5d  %ld%s\n", n, StatusKb("VmRSS"), n == mark ? "  (25 % mark)" : "");
      std::fflush(stdout);
    }
    if (n == cycles) {
      QApplication::quit();
      return;
    }
    QTimer::singleShot(0, &window, [&cycle, n] { cycle(n + 1); });
  };
  QTimer::singleShot(0, &window, [&cycle] { cycle(1); });
  QApplication::exec();
  if (failed) return 1;

  const std::map<int, std::string> fds = OpenFds();
  const long rss = StatusKb("VmRSS");
  const std::map<std::string, long> threads = Threads();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("%d read-and-write cycles in %.1f s, all succeeded\n", cycles, seconds);
  std::printf("open descriptors: %zu at cycle %d, %zu at the end\n", fdsAtMark.size(), mark, fds.size());
  for (const auto& [fd, target] : fds) {
    const auto before = fdsAtMark.find(fd);
    if (before == fdsAtMark.end() || before->second != target) std::printf("  new: %d -> %s\n", fd, target.c_str());
  }
  auto list = [](const std::map<std::string, long>& byName) {
    std::string text;
    for (const auto& [name, count] : byName) text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + name;
    return text;
  };
  std::printf("threads:          %s at cycle %d; %s at the end\n", list(threadsAtMark).c_str(), mark,
              list(threads).c_str());
  bool threadsKept = true;
  for (const auto& [name, count] : threads) {
    const auto before = threadsAtMark.find(name);
    if (count > (before == threadsAtMark.end() ? 0 : before->second)) threadsKept = false;
  }
  const double perCycle = static_cast<double>(rss - rssAtMark) * 1024 / (cycles - mark);
  const bool flat = perCycle < kFlatBytesPerCycle;
  std::printf("resident memory:  %ld kB at cycle %d, %ld kB at the end: %+.0f bytes a cycle, %s (under %ld)\n",
              rssAtMark, mark, rss, perCycle, flat ? "flat" : "GROWING", kFlatBytesPerCycle);
  const bool ok = threadsKept && fds.size() <= fdsAtMark.size() && flat;
  std::printf("%s\n", ok ? "PASS" : "FAIL: grew after the warm-up");
  return ok ? 0 : 1;
}
