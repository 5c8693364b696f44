#include "find_words.h"

#include <QStringList>

#include "com_port_names.h"
#include "port_devices.h"
#include "printable_text.h"
#include "settings.h"
#include "user_folders.h"

namespace pemaro {

QString findPortName(const PortFinding& finding) {
  QString port = portName(finding.port.number);
  if (finding.port.device.empty()) return port;
  return QStringLiteral("%1 (%2)").arg(port, QString::fromStdString(finding.port.device));
}

namespace {

QString radioWords(const RadioProbeResult& probe) {
  if (!probe.formatCode) return QStringLiteral("radio answers (it did not say which bands it takes)");
  if (takesBothBands(*probe.formatCode)) return QStringLiteral("radio answers (takes both bands)");
  return QStringLiteral("radio answers (takes the VHF limits only)");
}

}  // namespace

QString findingWords(const PortFinding& finding) {
  switch (finding.skip) {
    case FindSkip::NotUsbSerial:
      // Both clients read it: the window has no --port, and [Ports] names a port for both.
      return QStringLiteral("skipped: not a USB-serial adapter, and not named in [Ports]; nothing sent");
    case FindSkip::NoDevice:
      if (finding.port.device.empty())
        return QStringLiteral("skipped: %1").arg(QString::fromStdString(noDeviceReason(finding.port.number)));
      return QStringLiteral("skipped: no such device; nothing sent");
    case FindSkip::SettingsError: return QStringLiteral("skipped: %1").arg(finding.port.error);
    case FindSkip::None: break;
  }
  const RadioProbeResult& probe = finding.probe;
  switch (probe.finding) {
    case ProbeFinding::RadioAnswers: return radioWords(probe);
    case ProbeFinding::EchoOnly: return QStringLiteral("cable, no radio answers");
    case ProbeFinding::NoEcho: return QStringLiteral("no cable");
    case ProbeFinding::EchoGarbled: return QStringLiteral("echo garbled");
    case ProbeFinding::Refused:
      return QStringLiteral(
                 "a radio refused the handshake: the service-mode word may be wrong; check ServiceModeWord in %1")
          .arg(printableText(shownPath(toolSettingsPath())));
    case ProbeFinding::NotOpened: return QStringLiteral("does not open: %1").arg(QString::fromStdString(probe.reason));
    case ProbeFinding::Stopped: return QStringLiteral("stopped before it could tell");
  }
  return {};
}

QString findPlanWords(const std::vector<PortFinding>& plan) {
  QStringList asked;
  for (const PortFinding& finding : plan) {
    if (finding.skip == FindSkip::None) asked << findPortName(finding);
  }
  if (asked.isEmpty())
    return QStringLiteral("No port to send the handshake to (a USB-serial adapter, or a port named); nothing is sent");
  return QStringLiteral("Sending the handshake to %1; nothing is written").arg(asked.join(QStringLiteral(", ")));
}

}  // namespace pemaro
