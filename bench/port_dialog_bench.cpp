// How long the port dialog takes to probe ports 1 to 99 and open, with this machine's default
// naming (no settings overrides): a fresh prober and dialog per run, as the Port button makes.
//
//   pemaro-port-dialog-bench [runs]   prints one table row
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "port_dialog.h"
#include "port_prober.h"

int main(int argc, char* argv[]) {
  using namespace pemaro;
  using namespace pemaro::bench;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  if (runs < 1) return 2;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::vector<double> millis;
  for (int run = 0; run < runs; ++run) {
    const Clock::time_point start = Clock::now();
    SerialPortProber prober{PortNaming()};
    PortDialog dialog(prober, 1);  // probes here
    dialog.show();
    QApplication::processEvents();
    millis.push_back(Millis(Clock::now() - start));
    dialog.close();
  }
  const auto [lo, hi] = std::minmax_element(millis.begin(), millis.end());
  std::printf(
      "| Port dialog: probe COM1 to COM99 and open (default naming) | %.1f ms (%d runs, %.1f to %.1f) | | | |\n",
      Median(millis), runs, *lo, *hi);
  return 0;
}
