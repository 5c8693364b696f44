// How long the port dialog's probing of ports 1 to 99 takes on this machine, with the
// system's default naming and the settings' overrides; prints what each port gave.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "port_prober.h"
#include "settings.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  pemaro::SerialPortProber prober(pemaro::PortNaming(pemaro::loadToolSettings().portDevices));
  constexpr int kRounds = 5;
  qint64 best = -1;
  qint64 total = 0;
  for (int round = 0; round < kRounds; ++round) {
    QElapsedTimer clock;
    clock.start();
    for (int n = pemaro::kFirstPortNumber; n <= pemaro::kLastPortNumber; ++n) {
      const pemaro::ProbeResult r = prober.probe(n);
      if (round == 0 && (r.opened || r.present)) {
        std::printf("COM%d %s: %s", n, r.device.c_str(), r.opened ? "opens" : r.reason.c_str());
        if (!r.description.empty()) std::printf(" (%s)", r.description.c_str());
        if (r.vendorId && r.productId) std::printf(" [%04x:%04x]", *r.vendorId, *r.productId);
        std::printf("\n");
      }
    }
    const qint64 ns = clock.nsecsElapsed();
    best = best < 0 ? ns : std::min(best, ns);
    total += ns;
  }
  std::printf("probing ports 1 to 99: best %.2f ms, mean %.2f ms over %d rounds\n", static_cast<double>(best) / 1e6,
              static_cast<double>(total) / kRounds / 1e6, kRounds);
  return 0;
}
