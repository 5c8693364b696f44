// The parts of a transfer's setup and teardown that the tool has and the bare client has not,
// each timed on its own against the same simulated radio's line: where the tool's transfer time
// above the bare client's goes. The first time in this process and the median of later ones.
// The history entries are written to a directory of this run's own.
//
//   pemaro-transfer-parts [runs]   prints one table row per part (microseconds)
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench_support.h"
#include "history.h"
#include "port_prober.h"
#include "private_settings.h"
#include "pty_radio.h"
#include "serial_link.h"
#include "settings.h"
#include "transfer_runner.h"
#include "wire_trace.h"

namespace pemaro::bench {
namespace {

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Times `part` once, then `runs` more times; prints the first and the median of the rest.
void Row(const char* what, int runs, const std::function<void()>& part) {
  std::vector<double> later;
  Clock::time_point start = Clock::now();
  part();
  const double first = Micros(Clock::now() - start);
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    part();
    later.push_back(Micros(Clock::now() - start));
  }
  std::printf("| %s | %.0f | %.0f |\n", what, first, Median(later));
}

}  // namespace
}  // namespace pemaro::bench

int main(int argc, char* argv[]) {
  using namespace pemaro;
  using namespace pemaro::bench;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  if (runs < 1) return 2;
  QCoreApplication app(argc, argv);

  test_support::PrivateSettings settings;
  sim::PtyRadio radio(PacedRadio());
  const LineHolder plugged(radio.DevicePath());
  if (!plugged.Ok() || !settings.PointCom1At(radio.DevicePath())) {
    std::fprintf(stderr, "cannot open the radio's line or write a private settings file\n");
    return 1;
  }
  const std::string device = radio.DevicePath();
  const QString qdevice = QString::fromStdString(device);

  std::printf("| Part of a transfer, alone (us) | first in the process | median after |\n|---|---|---|\n");
  Row("Settings file read (loadToolSettings)", runs, [] { (void)loadToolSettings(); });
  Row("Transfer runner made and destroyed (its thread started and joined)", runs, [] { TransferRunner runner; });
  {
    SerialLink link;
    Row("Port opened and closed by the tool's serial link (QSerialPort)", runs, [&] {
      if (!link.open(qdevice).ok) std::fprintf(stderr, "cannot open %s\n", device.c_str());
      link.close();
    });
  }
  Row("Adapter described for the history (describeAdapter)", runs, [&] { (void)describeAdapter(device); });
  {
    // A read's entry, as a transfer keeps it, to a history that holds `entries` already.
    QTemporaryDir dir;
    const BandBlock block = bandBlockOf(radio.Memory());
    for (const int entries : {0, 2000, 100000}) {
      const QString path = dir.path() + QStringLiteral("/history-%1.jsonl").arg(entries);
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly)) return 1;
      for (int id = 1; id <= entries; ++id) {
        file.write(
            QStringLiteral("{\"adapter\":\"\",\"block\":\"14144842450054000000000000000000\",\"device\":\"%1\","
                           "\"id\":%2,\"kind\":\"read\",\"port\":\"COM1\",\"time\":\"2026-01-01T00:00:00.000Z\"}\n")
                .arg(qdevice)
                .arg(id)
                .toUtf8());
      }
      file.close();
      History history(path);
      const std::string name = "History entry kept (History::append), " + std::to_string(entries) + " entries before";
      Row(name.c_str(), runs, [&] {
        HistoryEntry entry;
        entry.kind = EntryKind::Read;
        entry.port = QStringLiteral("COM1");
        entry.device = qdevice;
        entry.block = block;
        if (const QString problem = history.append(entry); !problem.isEmpty()) {
          std::fprintf(stderr, "%s\n", qPrintable(problem));
        }
      });
    }
  }
  Row("Port opened and closed raw (open, termios, flush, close), as the bare client does", runs, [&] {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios mode{};
    ::tcgetattr(fd, &mode);
    ::cfmakeraw(&mode);
    ::cfsetspeed(&mode, B9600);
    ::tcsetattr(fd, TCSANOW, &mode);
    ::tcflush(fd, TCIOFLUSH);
    ::tcdrain(fd);
    ::close(fd);
  });
  // QSerialPort takes a lock file in /var/lock (when it may write there) for every open.
  for (const char* dir : {"/var/lock", "/dev/shm"}) {
    if (::access(dir, W_OK) != 0) continue;
    const std::string name = std::string("Lock file taken and dropped in ") + dir + " (QLockFile)";
    const QString path = QString::fromLatin1(dir) + QStringLiteral("/LCK..pemaro-bench-%1").arg(::getpid());
    Row(name.c_str(), runs, [&] {
      QLockFile lock(path);
      lock.tryLock(0);
      lock.unlock();
    });
  }
  {
    // A queued call to another thread and a queued call back, as the runner's start and its
    // reports travel.
    QThread thread;
    QObject worker;
    worker.moveToThread(&thread);
    thread.start(QThread::HighPriority);
    QObject here;
    Row("Hand-over to a thread and back (two queued calls, an event loop waiting)", runs, [&] {
      QEventLoop loop;
      QMetaObject::invokeMethod(
          &worker,
          [&] {
            QMetaObject::invokeMethod(
                &here, [&] { loop.quit(); }, Qt::QueuedConnection);
          },
          Qt::QueuedConnection);
      loop.exec();
    });
    thread.quit();
    thread.wait();
  }
  {
    // The close tick: the transfer ends on a 1 ms precise timer armed before the port closes.
    Row("A 1 ms precise timer, from arming to its tick", runs, [&] {
      QEventLoop loop;
      QTimer::singleShot(1, Qt::PreciseTimer, &loop, &QEventLoop::quit);
      loop.exec();
    });
  }
  return 0;
}
