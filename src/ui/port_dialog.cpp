#include "port_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

namespace pemaro {

namespace {

QString Hex4(std::uint16_t id) { return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')); }

QString DetailsOf(const ProbeResult& probe) {
  QStringList parts{QStringLiteral("Device: ") + QString::fromStdString(probe.device)};
  if (!probe.description.empty()) parts << QString::fromStdString(probe.description);
  if (probe.vendorId && probe.productId) {
    parts << QStringLiteral("USB ") + Hex4(*probe.vendorId) + QLatin1Char(':') + Hex4(*probe.productId);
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
      noPortLabel_(new QLabel(this)),
      okButton_(new QPushButton(this)),
      cancelButton_(new QPushButton(this)) {
  setModal(true);
  portLabel_->setObjectName(QStringLiteral("portLabel"));
  portList_->setObjectName(QStringLiteral("portList"));
  deviceLabel_->setObjectName(QStringLiteral("deviceLabel"));
  noPortLabel_->setObjectName(QStringLiteral("noPortLabel"));
  okButton_->setObjectName(QStringLiteral("okButton"));
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));

  portList_->setEditable(false);
  portLabel_->setBuddy(portList_);
  deviceLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  noPortLabel_->setWordWrap(true);
  // Wide enough that a reason reads as a line or two, not as a narrow column.
  noPortLabel_->setMinimumWidth(noPortLabel_->fontMetrics().averageCharWidth() * 60);
  noPortLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  okButton_->setDefault(true);  // Enter takes OK, when it is enabled

  // What a screen reader speaks for each control; the two information labels speak their text.
  portList_->setAccessibleName(QStringLiteral("Comm Port"));
  okButton_->setAccessibleName(QStringLiteral("OK"));
  cancelButton_->setAccessibleName(QStringLiteral("Cancel"));

  auto* grid = new QGridLayout;
  grid->addWidget(portLabel_, 0, 0);
  grid->addWidget(portList_, 0, 1);
  grid->addWidget(deviceLabel_, 1, 1);
  grid->addWidget(noPortLabel_, 2, 0, 1, 2);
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

  QStringList refused;  // devices that exist but would not open, each with its reason
  int count = 0;
  int currentPosition = 0;  // 1-based list position of the port in use; 0 while not found
  {
    const QSignalBlocker quiet(portList_);
    for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
      ProbeResult probe = prober_.Probe(n);
      if (!probe.opened) {
        if (probe.present) {
          refused << QStringLiteral("COM%1: %2").arg(n).arg(QString::fromStdString(probe.reason));
        }
        continue;
      }
      portList_->addItem(QStringLiteral("COM%1").arg(n));
      listed_.push_back(std::move(probe));
      ++count;
      if (n == port_) currentPosition = count;
    }
  }

  if (count == 0) {
    // Nothing to choose: say why, keep the port in use, and leave only Cancel to press.
    portList_->setEnabled(false);
    okButton_->setEnabled(false);
    deviceLabel_->hide();
    noPortLabel_->setText(refused.isEmpty()
                              ? QStringLiteral("No serial device found: connect the cable and open this dialog again.")
                              : QStringLiteral("No port could be opened:\n") + refused.join(QLatin1Char('\n')));
    noPortLabel_->show();
    cancelButton_->setFocus();
    return;
  }

  noPortLabel_->hide();
  if (currentPosition > 0) {
    portList_->setCurrentIndex(currentPosition - 1);
  } else {
    // The port in use is gone: the first one found becomes current now, even if the user cancels.
    portList_->setCurrentIndex(0);
    port_ = portList_->currentText().mid(3).toInt();
  }
  onPortSelected(portList_->currentIndex());
  portList_->setFocus();
}

void PortDialog::onPortSelected(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= listed_.size()) return;
  const QString details = DetailsOf(listed_[static_cast<std::size_t>(index)]);
  deviceLabel_->setText(details);
  portList_->setAccessibleDescription(details);
}

void PortDialog::onOkClicked() {
  if (portList_->currentIndex() < 0) return;  // nothing chosen: keep the port in use
  bool ok = false;
  const int n = portList_->currentText().mid(3).toInt(&ok);
  if (!ok || n < kFirstPortNumber || n > kLastPortNumber) return;
  port_ = n;
  accept();
}

}  // namespace pemaro
