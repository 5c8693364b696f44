#include "port_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <utility>

#include "com_port_names.h"
#include "find_words.h"
#include "message_box.h"
#include "port_watcher.h"

namespace pemaro {

namespace {

QString hex4(std::uint16_t id) { return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')); }

QString detailsOf(const ProbeResult& probe) {
  QStringList parts{QStringLiteral("Device: ") + QString::fromStdString(probe.device)};
  if (!probe.description.empty()) parts << QString::fromStdString(probe.description);
  if (probe.vendorId && probe.productId) {
    parts << QStringLiteral("USB ") + hex4(*probe.vendorId) + QLatin1Char(':') + hex4(*probe.productId);
  }
  if (!probe.driver.empty()) parts << QStringLiteral("driver ") + QString::fromStdString(probe.driver);
  if (!probe.driverProblem.empty()) parts << QString::fromStdString(probe.driverProblem);
  return parts.join(QStringLiteral(", "));
}

// Why a device did not open and, where the system reports one, what is wrong with its adapter's
// driver: that is the cure ("no such device: COM5; Prolific USB-to-Serial Comm Port: its driver
// failed to start (code 10)").
QString refusedText(const ProbeResult& probe) {
  QString text = QString::fromStdString(probe.reason);
  if (probe.driverProblem.empty()) return text;
  QString adapter = QString::fromStdString(probe.description);
  adapter += (adapter.isEmpty() ? QString() : QStringLiteral(": ")) + QString::fromStdString(probe.driverProblem);
  return text.isEmpty() ? adapter : text + QStringLiteral("; ") + adapter;
}

// "COM33 — /dev/ttyUSB0 — FT232R USB UART": which cable an entry is, at a glance. The device
// is left out where it is the port's own name (Windows), the adapter where it is not known.
QString entryText(int number, const ProbeResult& probe, bool plugged, const std::map<int, QString>& found) {
  const QString dash = QStringLiteral(" \u2014 ");
  QString text = portName(number);
  const QString device = QString::fromStdString(probe.device);
  if (!device.isEmpty() && device.compare(text, Qt::CaseInsensitive) != 0 &&
      device.compare(QStringLiteral("\\\\.\\") + text, Qt::CaseInsensitive) != 0) {
    text += dash + device;
  }
  if (!probe.description.empty()) text += dash + QString::fromStdString(probe.description);
  if (plugged) text += QStringLiteral(" (new)");
  if (const auto shown = found.find(number); shown != found.end()) text += dash + shown->second;
  return text;
}

}  // namespace

PortDialog::PortDialog(PortProber& prober, int currentPort, QWidget* parent, PortWatcher* watcher)
    : QDialog(parent),
      prober_(prober),
      port_(currentPort),
      follows_(watcher != nullptr),
      portLabel_(new QLabel(this)),
      portList_(new QComboBox(this)),
      deviceLabel_(new QLabel(this)),
      refusedLabel_(new QLabel(this)),
      okButton_(new QPushButton(this)),
      cancelButton_(new QPushButton(this)),
      findButton_(new QPushButton(this)) {
  setModal(true);
  portLabel_->setObjectName(QStringLiteral("portLabel"));
  portList_->setObjectName(QStringLiteral("portList"));
  deviceLabel_->setObjectName(QStringLiteral("deviceLabel"));
  refusedLabel_->setObjectName(QStringLiteral("refusedLabel"));
  okButton_->setObjectName(QStringLiteral("okButton"));
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));
  findButton_->setObjectName(QStringLiteral("findButton"));

  portList_->setEditable(false);
  portLabel_->setBuddy(portList_);
  deviceLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  refusedLabel_->setWordWrap(true);
  // Wide enough that a reason reads as a line or two, not as a narrow column.
  refusedLabel_->setMinimumWidth(refusedLabel_->fontMetrics().averageCharWidth() * 60);
  refusedLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  okButton_->setDefault(true);  // Enter takes OK, when it is enabled

  // What a screen reader speaks for each control; the two information labels speak their text.
  portList_->setAccessibleName(QStringLiteral("Comm Port"));
  okButton_->setAccessibleName(QStringLiteral("OK"));
  cancelButton_->setAccessibleName(QStringLiteral("Cancel"));
  okButton_->setAccessibleDescription(QStringLiteral("Use the chosen port for Read and Write"));
  cancelButton_->setAccessibleDescription(QStringLiteral("Keep the port in use"));
  findButton_->setAccessibleName(QStringLiteral("Find radio"));
  findButton_->setAccessibleDescription(
      QStringLiteral("Send the handshake to the listed ports to find the one a radio answers on; nothing is written"));
  findButton_->setAutoDefault(false);  // Enter stays with OK
  findButton_->hide();

  auto* grid = new QGridLayout;
  grid->addWidget(portLabel_, 0, 0);
  grid->addWidget(portList_, 0, 1);
  grid->addWidget(deviceLabel_, 1, 1);
  grid->addWidget(refusedLabel_, 2, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(findButton_);
  buttons->addStretch(1);
  buttons->addWidget(okButton_);
  buttons->addWidget(cancelButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
  setTabOrder(portList_, findButton_);
  setTabOrder(findButton_, okButton_);
  setTabOrder(okButton_, cancelButton_);

  connect(portList_, &QComboBox::currentIndexChanged, this, &PortDialog::onPortSelected);
  connect(okButton_, &QPushButton::clicked, this, &PortDialog::onOkClicked);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
  connect(findButton_, &QPushButton::clicked, this, &PortDialog::onFindClicked);
  if (watcher != nullptr) connect(watcher, &PortWatcher::portsChanged, this, &PortDialog::onPortsChanged);

  listPorts({});
}

void PortDialog::onPortsChanged(const QSet<int>& appeared, const QSet<int>& vanished) {
  plugged_.unite(appeared);
  plugged_.subtract(vanished);
  if (isFinding()) {
    // Probing every port now would open the one the finder is asking, and list it as busy: the
    // list follows once the find is over.
    appearedDuringFind_.unite(appeared);
    appearedDuringFind_.subtract(vanished);
    relistAfterFind_ = true;
    return;
  }
  listPorts(appeared);
}

void PortDialog::listPorts(const QSet<int>& appeared) {
  setWindowTitle(QStringLiteral("Set COM"));
  portLabel_->setText(QStringLiteral("Comm Port"));
  okButton_->setText(QStringLiteral("&OK"));
  cancelButton_->setText(QStringLiteral("&Cancel"));
  if (!isFinding()) findButton_->setText(QStringLiteral("&Find radio"));

  // What the technician had selected before the list changed under them, kept if still listed.
  const QVariant before = portList_->currentData();
  const bool wasEmpty = listed_.empty();

  QString inUse;           // why the port in use did not open; empty when it opened
  QStringList refused;     // the other devices that exist but would not open, each with its reason
  bool anyDevice = false;  // a device exists behind some number that did not open
  int inUseIndex = -1;     // list index of the port in use; -1 while not found
  int keptIndex = -1;      // list index of the entry selected before
  int pluggedIndex = -1;   // list index of the first port whose device just appeared
  {
    const QSignalBlocker quiet(portList_);
    portList_->clear();
    listed_.clear();
    for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
      ProbeResult probe = prober_.probe(n);
      if (!probe.opened) {
        anyDevice = anyDevice || probe.present;
        if (n == port_) {
          // Always named, absent or not: the technician must see why the port in use is not listed.
          const QString reason = probe.reason.empty() && probe.driverProblem.empty()
                                     ? QString::fromStdString(noDeviceReason(n))
                                     : refusedText(probe);
          inUse = QStringLiteral("COM%1, the port in use: %2").arg(n).arg(reason);
        } else if (probe.present) {
          refused << QStringLiteral("COM%1: %2").arg(n).arg(refusedText(probe));
        }
        continue;
      }
      const int index = portList_->count();
      portList_->addItem(entryText(n, probe, plugged_.contains(n), found_), n);  // the number, never parsed back
      listed_.push_back(std::move(probe));
      if (n == port_) inUseIndex = index;
      if (before.isValid() && before.toInt() == n) keptIndex = index;
      if (pluggedIndex < 0 && appeared.contains(n)) pluggedIndex = index;
    }
  }
  if (!inUse.isEmpty()) refused.prepend(inUse);

  if (listed_.empty()) {
    // Nothing to choose: say why, keep the port in use, and leave only Cancel to press.
    portList_->setEnabled(false);
    okButton_->setEnabled(false);
    findButton_->setEnabled(isFinding());  // nothing listed to ask; a find under way can still be stopped
    deviceLabel_->hide();
    const QString none = follows_
                             ? QStringLiteral(
                                   "No serial device found: connect the cable; its port is listed here "
                                   "once it appears.")
                             : QStringLiteral("No serial device found: connect the cable and open this dialog again.");
    refusedLabel_->setText(
        anyDevice ? QStringLiteral("No port could be opened:\n") + refused.join(QLatin1Char('\n'))
                  : none + (refused.isEmpty() ? QString() : QLatin1Char('\n') + refused.join(QLatin1Char('\n'))));
    refusedLabel_->show();
    cancelButton_->setFocus();
    return;
  }

  portList_->setEnabled(true);
  okButton_->setEnabled(true);
  findButton_->setEnabled(true);
  deviceLabel_->show();
  refusedLabel_->setText(QStringLiteral("Not listed, because they did not open:\n") + refused.join(QLatin1Char('\n')));
  refusedLabel_->setVisible(!refused.isEmpty());
  // A cable just plugged in is what the technician is looking for; otherwise their own pick
  // stands; otherwise the port in use, or failing that the first entry, which OK then takes.
  int selected = 0;
  if (pluggedIndex >= 0) {
    selected = pluggedIndex;
  } else if (keptIndex >= 0) {
    selected = keptIndex;
  } else if (inUseIndex >= 0) {
    selected = inUseIndex;
  }
  {
    const QSignalBlocker quiet(portList_);
    portList_->setCurrentIndex(selected);
  }
  onPortSelected(selected);
  if (wasEmpty) portList_->setFocus();
}

void PortDialog::onPortSelected(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= listed_.size()) return;
  const QString details = detailsOf(listed_[static_cast<std::size_t>(index)]);
  deviceLabel_->setText(details);
  portList_->setAccessibleDescription(details);
}

void PortDialog::onOkClicked() {
  if (portList_->currentIndex() < 0) {
    accept();  // nothing listed: the port in use stays
    return;
  }
  bool ok = false;
  const int n = portList_->currentData().toInt(&ok);
  if (!ok || n < kFirstPortNumber || n > kLastPortNumber) return;
  port_ = n;
  accept();
}

void PortDialog::enableFinding(Messenger& messenger, ServiceModeWord serviceModeWord,
                               std::vector<FindCandidate> candidates, const AdapterLookup& adapters) {
  messenger_ = &messenger;
  candidates_ = std::move(candidates);
  finder_ = std::make_unique<RadioFinder>(serviceModeWord, adapters);
  connect(finder_.get(), &RadioFinder::portStarted, this, [this](const PortFinding& finding) {
    found_[finding.port.number] = QStringLiteral("asking\u2026");
    relabel(finding.port.number);
  });
  connect(finder_.get(), &RadioFinder::portFound, this, &PortDialog::onPortFound);
  connect(finder_.get(), &RadioFinder::finished, this, &PortDialog::onFindFinished);
  findButton_->setEnabled(!listed_.empty());
  findButton_->show();
}

void PortDialog::onFindClicked() {
  if (!finder_) return;
  if (finder_->isRunning()) {
    finder_->stop();  // the port under way is told "stopped"; finished follows
    return;
  }
  // Only what the technician sees listed is asked: a port that did not open is not tried.
  std::vector<FindCandidate> listed;
  for (const FindCandidate& candidate : candidates_) {
    if (portList_->findData(candidate.number) >= 0) listed.push_back(candidate);
  }
  const std::vector<PortFinding> plan = finder_->plan(listed);
  const bool anyAsked =
      std::any_of(plan.begin(), plan.end(), [](const PortFinding& finding) { return finding.skip == FindSkip::None; });
  if (!anyAsked) {
    messenger_->inform(this, findPlanWords(plan) + QLatin1Char('.'));
    return;
  }
  // Probing sends bytes, and bytes can do harm to a device that is no radio: asked first.
  if (!messenger_->confirm(this, findPlanWords(plan) + QStringLiteral(". Send it?"))) return;
  const std::map<int, QString> before = std::exchange(found_, {});
  for (const auto& [n, words] : before) relabel(n);
  answered_ = 0;
  findButton_->setText(QStringLiteral("Stop &finding"));
  findButton_->setAccessibleName(QStringLiteral("Stop finding"));
  finder_->start(listed);
}

void PortDialog::onPortFound(const PortFinding& finding) {
  const int n = finding.port.number;
  found_[n] = findingWords(finding);
  relabel(n);
  if (answered_ != 0 || finding.skip != FindSkip::None || finding.probe.finding != ProbeFinding::RadioAnswers) return;
  answered_ = n;
  if (const int index = portList_->findData(n); index >= 0) portList_->setCurrentIndex(index);
}

void PortDialog::onFindFinished() {
  findButton_->setText(QStringLiteral("&Find radio"));
  findButton_->setAccessibleName(QStringLiteral("Find radio"));
  if (relistAfterFind_) {
    relistAfterFind_ = false;
    listPorts(std::exchange(appearedDuringFind_, {}));
    // The radio found is what the technician looked for, before a cable plugged in meanwhile.
    if (const int index = answered_ != 0 ? portList_->findData(answered_) : -1; index >= 0)
      portList_->setCurrentIndex(index);
  }
  findButton_->setEnabled(!listed_.empty());
}

void PortDialog::relabel(int n) {
  const int index = portList_->findData(n);
  if (index < 0) return;
  portList_->setItemText(index, entryText(n, listed_[static_cast<std::size_t>(index)], plugged_.contains(n), found_));
}

void PortDialog::done(int result) {
  // However the dialog closes, a find under way ends first: a radio that answered gets its end
  // packet before the port is let go.
  if (isFinding()) finder_->stop();
  QDialog::done(result);
}

}  // namespace pemaro
