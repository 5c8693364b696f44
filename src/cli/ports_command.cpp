#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>

#include "adapter_info.h"
#include "cli_app.h"
#include "com_port_names.h"
#include "commands.h"
#include "console.h"
#include "find_words.h"
#include "port_devices.h"
#include "port_prober.h"
#include "port_watcher.h"
#include "radio_finder.h"

namespace pemaro::cli {

namespace {

// "1a86:7523"; empty when the system gives no USB identifiers.
QString usbIds(std::optional<quint16> vendorId, std::optional<quint16> productId) {
  if (!vendorId || !productId) return {};
  return QStringLiteral("%1:%2").arg(*vendorId, 4, 16, QLatin1Char('0')).arg(*productId, 4, 16, QLatin1Char('0'));
}

// "CH340 serial converter (USB 1a86:7523)"; empty when nothing is known of the adapter.
QString adapterText(const QString& description, const QString& usb) {
  if (usb.isEmpty()) return description;
  return description + (description.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("(USB ") + usb +
         QLatin1Char(')');
}

}  // namespace

QJsonObject portJson(int port, const ProbeResult& probe) {
  const QString usb = usbIds(probe.vendorId, probe.productId);
  QJsonObject json{{QStringLiteral("port"), portName(port)},
                   {QStringLiteral("device"), fromStd(probe.device)},
                   {QStringLiteral("description"), fromStd(probe.description)},
                   {QStringLiteral("usb"), usb.isEmpty() ? QJsonValue() : QJsonValue(usb)},
                   {QStringLiteral("driver"), probe.driver.empty() ? QJsonValue() : QJsonValue(fromStd(probe.driver))},
                   {QStringLiteral("opens"), probe.opened}};
  if (!probe.opened) json.insert(QStringLiteral("reason"), fromStd(probe.reason));
  if (!probe.driverProblem.empty()) json.insert(QStringLiteral("driver_problem"), fromStd(probe.driverProblem));
  return json;
}

namespace {

void listPorts(const Options& options, const ToolSettings& settings, const PortNaming& naming) {
  SerialPortProber prober(naming, settings.portErrors);  // a port with a wrong line shows its error
  // Tab-separated like the rows, so `column -t` and cut keep the header over its column.
  if (!options.json)
    outColumns({QStringLiteral("PORT"), QStringLiteral("DEVICE"), QStringLiteral("ADAPTER"), QStringLiteral("STATE")});
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
    if (naming.deviceFor(n).empty() && !settings.portErrors.contains(n)) continue;
    const ProbeResult probe = prober.probe(n);
    // Numbers whose default device does not exist are the normal case and not worth a line;
    // a number the settings name always is.
    if (!probe.present && !settings.portDevices.contains(n)) continue;
    const QString usb = usbIds(probe.vendorId, probe.productId);
    const QString state = probe.opened ? QStringLiteral("opens") : fromStd(probe.reason);
    if (options.json) {
      outJson(portJson(n, probe));
    } else {
      QString adapter = adapterText(fromStd(probe.description), usb);
      if (!probe.driverProblem.empty())
        adapter += (adapter.isEmpty() ? QString() : QStringLiteral(", ")) + fromStd(probe.driverProblem);
      outColumns({portName(n), fromStd(probe.device), adapter.isEmpty() ? QStringLiteral("-") : adapter, state});
    }
  }
}

// One port's change, as a line: "COM34 appeared: /dev/ttyUSB1, CH340 serial converter (USB
// 1a86:7523)" or "COM34 vanished: /dev/ttyUSB1". The adapter is what the system lists for the
// device; nothing is opened to find it.
void reportChange(const Options& options, int port, const std::string& device, bool appeared) {
  const QString path = fromStd(device);
  std::optional<AdapterInfo> adapter;
  if (appeared) adapter = adapterInfoFor(path);
  const QString description = adapter ? adapter->description : QString();
  const QString usb = adapter ? usbIds(adapter->vendorId, adapter->productId) : QString();
  if (options.json) {
    QJsonObject json{{QStringLiteral("event"), appeared ? QStringLiteral("appeared") : QStringLiteral("vanished")},
                     {QStringLiteral("port"), portName(port)},
                     {QStringLiteral("device"), path}};
    if (appeared) {
      json.insert(QStringLiteral("description"), description);
      json.insert(QStringLiteral("usb"), usb.isEmpty() ? QJsonValue() : QJsonValue(usb));
    }
    outJson(json);
    return;
  }
  const QString known = adapterText(description, usb);
  out(QStringLiteral("%1 %2: %3%4")
          .arg(portName(port), appeared ? QStringLiteral("appeared") : QStringLiteral("vanished"), path,
               known.isEmpty() ? QString() : QStringLiteral(", ") + known));
}

QList<int> sorted(const QSet<int>& numbers) {
  QList<int> list(numbers.begin(), numbers.end());
  std::sort(list.begin(), list.end());
  return list;
}

// Follows the ports until a request to stop (130), or until standard output has no reader left
// (6): a script piping the lines to grep sees each at once.
int watchPorts(const Options& options, const ToolSettings& settings, const PortNaming& naming) {
  QEventLoop loop;
  InterruptWatch interrupt;
  interrupt.setHandler([&loop] { loop.quit(); });
  // Watching before the list is printed: a port that comes or goes meanwhile is not missed.
  PortWatcher watcher(naming);
  bool readerGone = false;
  const auto noReader = [&] {
    readerGone = readerGone || !outputLost().isEmpty() || standardOutputGone();
    return readerGone;
  };
  listPorts(options, settings, naming);
  QObject::connect(&watcher, &PortWatcher::portsChanged, [&](const QSet<int>& appeared, const QSet<int>& vanished) {
    for (const int n : sorted(vanished)) reportChange(options, n, naming.deviceFor(n), false);
    for (const int n : sorted(appeared)) reportChange(options, n, naming.deviceFor(n), true);
    if (noReader()) loop.quit();
  });
  // Between changes nothing is written, so whether the reader went away is asked now and then.
  QTimer readerCheck;
  constexpr int kReaderCheckMilliseconds = 500;
  QObject::connect(&readerCheck, &QTimer::timeout, [&] {
    if (noReader()) loop.quit();
  });
  readerCheck.start(kReaderCheckMilliseconds);
  if (!noReader()) loop.exec();
  if (interrupt.interrupted()) return kInterrupted;
  // A failed write is told by run(); a reader that left before the next line is told here.
  if (outputLost().isEmpty())
    err(QStringLiteral("%1 ports: standard output has no reader any more; the watch ends")
            .arg(QLatin1String(kProgram)));
  return kOutputLost;
}

void reportFinding(const Options& options, const PortFinding& finding) {
  if (!options.json) {
    out(QStringLiteral("%1: %2").arg(portName(finding.port.number), findingWords(finding)));
    return;
  }
  const bool asked = finding.skip == FindSkip::None;
  const std::optional<std::uint8_t> format = asked ? finding.probe.formatCode : std::nullopt;
  const QString usb = finding.adapter ? usbIds(finding.adapter->vendorId, finding.adapter->productId) : QString();
  outJson(
      QJsonObject{{QStringLiteral("port"), portName(finding.port.number)},
                  {QStringLiteral("device"), fromStd(finding.port.device)},
                  {QStringLiteral("usb"), usb.isEmpty() ? QJsonValue() : QJsonValue(usb)},
                  {QStringLiteral("asked"), asked},
                  {QStringLiteral("finding"),
                   asked ? QString::fromLatin1(probeFindingName(finding.probe.finding).data(),
                                               static_cast<qsizetype>(probeFindingName(finding.probe.finding).size()))
                         : QStringLiteral("skipped")},
                  {QStringLiteral("format_code"), format ? QJsonValue(*format) : QJsonValue()},
                  {QStringLiteral("both_bands"), format ? QJsonValue(takesBothBands(*format)) : QJsonValue()},
                  {QStringLiteral("words"), findingWords(finding)}});
}

// Asks each port that may be asked, one at a time, and says what each showed. Keeps nothing in
// the history: no band block moves and no radio changes, so there is nothing to undo.
int findRadios(const Options& options, const ToolSettings& settings) {
  std::vector<int> named;
  for (const Target& target : options.targets) named.push_back(target.number);
  const std::vector<FindCandidate> candidates = findCandidates(settings, named);
  RadioFinder finder(settings.serviceModeWord, systemAdapterLookup());
  // Said before anything is sent: on standard error with --json, which holds one object per port.
  const QString plan = findPlanWords(finder.plan(candidates));
  if (options.json) {
    err(plan);
  } else {
    out(plan);
  }
  QEventLoop loop;
  InterruptWatch interrupt;
  interrupt.setHandler([&finder] { finder.stop(); });
  bool found = false;
  QObject::connect(&finder, &RadioFinder::portFound, [&](const PortFinding& finding) {
    found = found || (finding.skip == FindSkip::None && finding.probe.finding == ProbeFinding::RadioAnswers);
    reportFinding(options, finding);
  });
  QObject::connect(&finder, &RadioFinder::finished, &loop, &QEventLoop::quit);
  finder.start(candidates);
  loop.exec();
  if (interrupt.interrupted()) return kInterrupted;
  return found ? kOk : kNoRadio;
}

}  // namespace

int runPortsCommand(const Options& options, const ToolSettings& settings) {
  const PortNaming naming(settings.portDevices);
  if (options.find) return findRadios(options, settings);
  if (options.watch) return watchPorts(options, settings, naming);
  listPorts(options, settings, naming);
  return kOk;
}

}  // namespace pemaro::cli
