#include "form_com_port.h"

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

FormComPort::FormComPort(SharedState& state, PortProber& prober, QWidget* parent)
    : QDialog(parent),
      state_(state),
      prober_(prober),
      labelComPort_(new QLabel(this)),
      comboComPort_(new QComboBox(this)),
      labelDevice_(new QLabel(this)),
      labelNoPort_(new QLabel(this)),
      commandOk_(new QPushButton(this)),
      commandCancel_(new QPushButton(this)) {
  setModal(true);
  labelComPort_->setObjectName(QStringLiteral("LabelComPort"));
  comboComPort_->setObjectName(QStringLiteral("ComboComPort"));
  labelDevice_->setObjectName(QStringLiteral("LabelDevice"));
  labelNoPort_->setObjectName(QStringLiteral("LabelNoPort"));
  commandOk_->setObjectName(QStringLiteral("CommandOk"));
  commandCancel_->setObjectName(QStringLiteral("CommandCancel"));

  comboComPort_->setEditable(false);
  labelComPort_->setBuddy(comboComPort_);
  labelDevice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  labelNoPort_->setWordWrap(true);
  // Wide enough that a reason reads as a line or two, not as a narrow column.
  labelNoPort_->setMinimumWidth(labelNoPort_->fontMetrics().averageCharWidth() * 60);
  labelNoPort_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  commandOk_->setDefault(true);  // Enter takes OK, when it is enabled

  // What a screen reader speaks for each control; the two information labels speak their text.
  comboComPort_->setAccessibleName(QStringLiteral("Comm Port"));
  commandOk_->setAccessibleName(QStringLiteral("OK"));
  commandCancel_->setAccessibleName(QStringLiteral("Cancel"));

  auto* grid = new QGridLayout;
  grid->addWidget(labelComPort_, 0, 0);
  grid->addWidget(comboComPort_, 0, 1);
  grid->addWidget(labelDevice_, 1, 1);
  grid->addWidget(labelNoPort_, 2, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(commandOk_);
  buttons->addWidget(commandCancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
  setTabOrder(comboComPort_, commandOk_);
  setTabOrder(commandOk_, commandCancel_);

  connect(comboComPort_, &QComboBox::currentIndexChanged, this, &FormComPort::ComboComPort_Click);
  connect(commandOk_, &QPushButton::clicked, this, &FormComPort::CommandOk_Click);
  connect(commandCancel_, &QPushButton::clicked, this, &FormComPort::CommandCancel_Click);

  Form_Load();
}

void FormComPort::Form_Load() {
  setWindowTitle(QStringLiteral("Set COM"));
  labelComPort_->setText(QStringLiteral("Comm Port"));
  commandOk_->setText(QStringLiteral("&OK"));
  commandCancel_->setText(QStringLiteral("&Cancel"));

  QStringList refused;  // devices that exist but would not open, each with its reason
  int count = 0;
  int currentPosition = 0;  // 1-based list position of ComPortNumber; 0 while not found
  {
    const QSignalBlocker quiet(comboComPort_);
    for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
      ProbeResult probe = prober_.Probe(n);
      if (!probe.opened) {
        if (probe.present) {
          refused << QStringLiteral("COM%1: %2").arg(n).arg(QString::fromStdString(probe.reason));
        }
        continue;
      }
      comboComPort_->addItem(QStringLiteral("COM%1").arg(n));
      listed_.push_back(std::move(probe));
      ++count;
      if (n == state_.ComPortNumber) currentPosition = count;
    }
  }

  if (count == 0) {
    // Nothing to choose: say why, keep ComPortNumber, and leave only Cancel to press.
    comboComPort_->setEnabled(false);
    commandOk_->setEnabled(false);
    labelDevice_->hide();
    labelNoPort_->setText(refused.isEmpty()
                              ? QStringLiteral("No serial device found: connect the cable and open this dialog again.")
                              : QStringLiteral("No port could be opened:\n") + refused.join(QLatin1Char('\n')));
    labelNoPort_->show();
    commandCancel_->setFocus();
    return;
  }

  labelNoPort_->hide();
  if (currentPosition > 0) {
    comboComPort_->setCurrentIndex(currentPosition - 1);
  } else {
    // The port in use is gone: the first one found becomes current now, even if the user cancels.
    comboComPort_->setCurrentIndex(0);
    state_.ComPortNumber = static_cast<std::int16_t>(comboComPort_->currentText().mid(3).toInt());
  }
  ComboComPort_Click(comboComPort_->currentIndex());
  comboComPort_->setFocus();
}

void FormComPort::ComboComPort_Click(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= listed_.size()) return;
  const QString details = DetailsOf(listed_[static_cast<std::size_t>(index)]);
  labelDevice_->setText(details);
  comboComPort_->setAccessibleDescription(details);
}

void FormComPort::CommandOk_Click() {
  if (comboComPort_->currentIndex() < 0) return;  // nothing chosen: keep the port in use
  bool ok = false;
  const int n = comboComPort_->currentText().mid(3).toInt(&ok);
  if (!ok || n < kFirstPortNumber || n > kLastPortNumber) return;
  state_.ComPortNumber = static_cast<std::int16_t>(n);
  accept();
}

void FormComPort::CommandCancel_Click() { reject(); }

}  // namespace pemaro
