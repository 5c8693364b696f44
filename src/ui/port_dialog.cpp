#include "port_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include "com_port_names.h"

namespace pemaro {

namespace {

QString hex4(std::uint16_t id) { return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')); }

QString detailsOf(const ProbeResult& probe) {
  QStringList parts{QStringLiteral("Device: ") + QString::fromStdString(probe.device)};
  if (!probe.description.empty()) parts << QString::fromStdString(probe.description);
  if (probe.vendorId && probe.productId) {
    parts << QStringLiteral("USB ") + hex4(*probe.vendorId) + QLatin1Char(':') + hex4(*probe.productId);
  }
  return parts.join(QStringLiteral(", "));
}

}  // namespace

PortDialog::PortDialog(PortProber& prober, int currentPort, QWidget* parent)
    : QDialog(parent),
      prober_(prober),
      port_(currentPort),
      portLabel_(new QLabel(this)),
      portList_(new QComboBox(this)),
      deviceLabel_(new QLabel(this)),
      refusedLabel_(new QLabel(this)),
      okButton_(new QPushButton(this)),
      cancelButton_(new QPushButton(this)) {
  setModal(true);
  portLabel_->setObjectName(QStringLiteral("portLabel"));
  portList_->setObjectName(QStringLiteral("portList"));
  deviceLabel_->setObjectName(QStringLiteral("deviceLabel"));
  refusedLabel_->setObjectName(QStringLiteral("refusedLabel"));
  okButton_->setObjectName(QStringLiteral("okButton"));
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));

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

  auto* grid = new QGridLayout;
  grid->addWidget(portLabel_, 0, 0);
  grid->addWidget(portList_, 0, 1);
  grid->addWidget(deviceLabel_, 1, 1);
  grid->addWidget(refusedLabel_, 2, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(okButton_);
  buttons->addWidget(cancelButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
  setTabOrder(portList_, okButton_);
  setTabOrder(okButton_, cancelButton_);

  connect(portList_, &QComboBox::currentIndexChanged, this, &PortDialog::onPortSelected);
  connect(okButton_, &QPushButton::clicked, this, &PortDialog::onOkClicked);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

  listPorts();
}

void PortDialog::listPorts() {
  setWindowTitle(QStringLiteral("Set COM"));
  portLabel_->setText(QStringLiteral("Comm Port"));
  okButton_->setText(QStringLiteral("&OK"));
  cancelButton_->setText(QStringLiteral("&Cancel"));

  QString inUse;           // why the port in use did not open; empty when it opened
  QStringList refused;     // the other devices that exist but would not open, each with its reason
  bool anyDevice = false;  // a device exists behind some number that did not open
  int count = 0;
  int currentPosition = 0;  // 1-based list position of the port in use; 0 while not found
  {
    const QSignalBlocker quiet(portList_);
    for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
      ProbeResult probe = prober_.probe(n);
      if (!probe.opened) {
        anyDevice = anyDevice || probe.present;
        if (n == port_) {
          // Always named, absent or not: the technician must see why the port in use is not listed.
          const std::string reason = probe.reason.empty() ? noDeviceReason(n) : probe.reason;
          inUse = QStringLiteral("COM%1, the port in use: %2").arg(n).arg(QString::fromStdString(reason));
        } else if (probe.present) {
          refused << QStringLiteral("COM%1: %2").arg(n).arg(QString::fromStdString(probe.reason));
        }
        continue;
      }
      portList_->addItem(portName(n));
      listed_.push_back(std::move(probe));
      ++count;
      if (n == port_) currentPosition = count;
    }
  }
  if (!inUse.isEmpty()) refused.prepend(inUse);

  if (count == 0) {
    // Nothing to choose: say why, keep the port in use, and leave only Cancel to press.
    portList_->setEnabled(false);
    okButton_->setEnabled(false);
    deviceLabel_->hide();
    refusedLabel_->setText(
        anyDevice ? QStringLiteral("No port could be opened:\n") + refused.join(QLatin1Char('\n'))
                  : QStringLiteral("No serial device found: connect the cable and open this dialog again.") +
                        (refused.isEmpty() ? QString() : QLatin1Char('\n') + refused.join(QLatin1Char('\n'))));
    refusedLabel_->show();
    cancelButton_->setFocus();
    return;
  }

  refusedLabel_->setText(QStringLiteral("Not listed, because they did not open:\n") + refused.join(QLatin1Char('\n')));
  refusedLabel_->setVisible(!refused.isEmpty());
  if (currentPosition > 0) {
    portList_->setCurrentIndex(currentPosition - 1);
  } else {
    // The port in use did not open: nothing is chosen for the technician, so neither OK nor
    // Cancel moves the transfers to a device they did not pick.
    portList_->setPlaceholderText(QStringLiteral("COM%1 (in use, did not open)").arg(port_));
    const QSignalBlocker quiet(portList_);
    portList_->setCurrentIndex(-1);
  }
  onPortSelected(portList_->currentIndex());
  portList_->setFocus();
}

void PortDialog::onPortSelected(int index) {
  const QString details = index >= 0 && static_cast<std::size_t>(index) < listed_.size()
                              ? detailsOf(listed_[static_cast<std::size_t>(index)])
                              : QStringLiteral("No port chosen: OK and Cancel keep COM%1, the port in use.").arg(port_);
  deviceLabel_->setText(details);
  portList_->setAccessibleDescription(details);
}

void PortDialog::onOkClicked() {
  if (portList_->currentIndex() < 0) {
    accept();  // nothing chosen: the port in use stays
    return;
  }
  bool ok = false;
  const int n = portList_->currentText().mid(3).toInt(&ok);
  if (!ok || n < kFirstPortNumber || n > kLastPortNumber) return;
  port_ = n;
  accept();
}

}  // namespace pemaro
