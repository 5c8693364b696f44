#include "main_window.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "band_codec.h"
#include "change_words.h"
#include "com_port_names.h"
#include "failure_words.h"
#include "printable_text.h"
#include "program_icon.h"
#include "radio_image.h"
#include "user_texts.h"
#include "write_preparation.h"

namespace pemaro {

namespace {

constexpr std::size_t kBands = kBandCount;

// Geometry in logical pixels: left, top, width, height within the client area.

// Index 0 VHF, 1 UHF.
const std::array<QRect, kBands> kLabelBandRect{QRect(32, 72, 377, 17), QRect(40, 104, 369, 17)};
const std::array<QRect, kBands> kTextFreqLowRect{QRect(160, 64, 81, 25), QRect(160, 96, 81, 25)};
const std::array<QRect, kBands> kTextFreqHighRect{QRect(296, 64, 81, 25), QRect(296, 96, 81, 25)};

constexpr int kHeadBlanks = 14;
constexpr int kMiddleBlanks = 15;
const QString kMiddle = QStringLiteral("(MHz) \u2014");
const QString kTail = QStringLiteral("(MHz)");

QString bandCaption(const QString& head) {
  return head + QString(kHeadBlanks, QLatin1Char(' ')) + kMiddle + QString(kMiddleBlanks, QLatin1Char(' ')) + kTail;
}

const std::array<QString, kBands> kBandHead{QStringLiteral("VHF BAND:"), QStringLiteral("UHF BAND:")};

// The window's text is set in pixels, like its geometry, so that both scale together on
// high-DPI screens; 10 px matches the band captions below, which cannot be larger.
constexpr int kFontPixels = 10;

QFont windowFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(kFontPixels);
  return font;
}

// The band captions carry their layout in blanks: right-aligned, their two runs of blanks must
// span the band fields, "(MHz) —" must fit between the fields and the closing "(MHz)" in the
// 32 px right of the upper field. A proportional font cannot do that at any size: its blank is
// about a third of an em, so 14 blanks spanning an 81 px field need an 18 px font, at which
// "(MHz)" is 53 px wide. In a monospaced font a blank is as wide as a letter, and the captions
// fit when a character cell is between about 6.07 and 6.22 px wide. DejaVu Sans Mono at 10 px
// has 6.02 px cells, so a small letter spacing widens them to the middle of that range. Size
// and spacing are worked out here from the font's own widths, so that a substitute font is
// placed as well as its widths allow.
struct CaptionFit {
  qreal least = -1.0e6;  // letter spacing, px: the least and most that keep every part clear
  qreal most = 1.0e6;
  bool fits() const { return least <= most; }
  qreal middle() const { return (least + most) / 2; }
};

CaptionFit fitCaptions(const QFontMetricsF& metrics) {
  const qreal blank = metrics.horizontalAdvance(QLatin1Char(' '));
  const qreal middle = metrics.horizontalAdvance(kMiddle);
  const qreal tail = metrics.horizontalAdvance(kTail);
  // Each part's place is the label's right edge less the width of the text from it to the end,
  // and letter spacing adds to every character of that text.
  const auto tailChars = static_cast<qreal>(kTail.size());
  const qreal middleEndChars = tailChars + kMiddleBlanks;
  const qreal middleStartChars = middleEndChars + static_cast<qreal>(kMiddle.size());
  const qreal headEndChars = middleStartChars + kHeadBlanks;
  CaptionFit fit;
  for (std::size_t band = 0; band < kBands; ++band) {
    const QRect& label = kLabelBandRect[band];
    const QRect& low = kTextFreqLowRect[band];
    const QRect& high = kTextFreqHighRect[band];
    const qreal right = label.x() + label.width();
    const qreal middleEnd = tail + kMiddleBlanks * blank;
    const qreal middleStart = middleEnd + middle;
    const qreal headEnd = middleStart + kHeadBlanks * blank;
    const qreal headStart = headEnd + metrics.horizontalAdvance(kBandHead[band]);
    const qreal headStartChars = headEndChars + static_cast<qreal>(kBandHead[band].size());
    // "(MHz)" right of the upper field; the middle part left of the upper and right of the
    // lower field; the head left of the lower field and inside the label.
    fit.most = std::min(fit.most, (right - (high.x() + high.width()) - tail) / tailChars);
    fit.least = std::max(fit.least, (right - high.x() - middleEnd) / middleEndChars);
    fit.most = std::min(fit.most, (right - (low.x() + low.width()) - middleStart) / middleStartChars);
    fit.least = std::max(fit.least, (right - low.x() - headEnd) / headEndChars);
    fit.most = std::min(fit.most, (right - label.x() - headStart) / headStartChars);
  }
  return fit;
}

QFont bandCaptionFont(const QWidget& device) {
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setStyleHint(QFont::Monospace);
  // Of the sizes that fit, the one needing the least added spacing looks most like the font.
  QFont best = font;
  best.setPixelSize(kFontPixels);
  qreal bestSpacing = 1.0e6;
  for (int pixels = 6; pixels <= 16; ++pixels) {
    font.setPixelSize(pixels);
    const CaptionFit fit = fitCaptions(QFontMetricsF(font, &device));
    if (fit.fits() && std::abs(fit.middle()) < std::abs(bestSpacing)) {
      best = font;
      bestSpacing = fit.middle();
    }
  }
  if (bestSpacing < 1.0e6) best.setLetterSpacing(QFont::AbsoluteSpacing, bestSpacing);
  return best;
}

// The model list shows the editions in the order of the enum; no row (-1) counts as KA.
Edition editionOfRow(int row) {
  if (row == static_cast<int>(Edition::KB)) return Edition::KB;
  if (row == static_cast<int>(Edition::KC)) return Edition::KC;
  return Edition::KA;
}
int rowOf(Edition edition) { return static_cast<int>(edition); }

}  // namespace

MainWindow::MainWindow(Messenger& messenger, WindowGateway& gateway, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      messenger_(messenger),
      gateway_(gateway),
      port_(gateway.startupPort()) {
  setWindowTitle(QString::fromLatin1(kProgramTitle));
  setWindowIcon(programIcon());
  setFont(windowFont());
  // The specified client area keeps its size and its controls their places; the menu bar and
  // the status line are added above and below it, and the layout fixes the frame around all three.
  clientArea_ = new QWidget(this);
  clientArea_->setObjectName(QStringLiteral("clientArea"));
  clientArea_->setFixedSize(kClientWidth, kClientHeight);
  statusLine_ = new StatusLine(kClientWidth, this);
  buildMenuBar();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(menuBar_);
  layout->addWidget(clientArea_);
  layout->addWidget(statusLine_);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->activate();  // the frame's size is known before the window is first shown
  buildControls();
  storeStartupLimits(image_);
  showBands();
  // The device and adapter are asked for once the window is up (see showEvent): asking the
  // system for its adapters takes many milliseconds.
  showStatus();
}

void MainWindow::buildMenuBar() {
  menuBar_ = new QMenuBar(this);
  menuBar_->setObjectName(QStringLiteral("menuBar"));
  // In the window on every desktop, as the frame's size assumes.
  menuBar_->setNativeMenuBar(false);
  // Access keys F and H: Alt+R, Alt+W and Alt+P stay with the buttons.
  QMenu* file = menuBar_->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("fileMenu"));
  file->addAction(QStringLiteral("&Load block\u2026"), this, &MainWindow::onLoadBlockChosen);
  file->addAction(QStringLiteral("&Save block\u2026"), this, &MainWindow::onSaveBlockChosen);
  file->addSeparator();
  file->addAction(QStringLiteral("&History\u2026"), this, &MainWindow::onHistoryChosen);
  file->addSeparator();
  file->addAction(QStringLiteral("&Quit"), QKeySequence::Quit, this, &QWidget::close);
  QMenu* help = menuBar_->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("helpMenu"));
  help->addAction(QStringLiteral("&Manual"), this, [this] { gateway_.showManual(this); });
  help->addAction(QStringLiteral("&About\u2026"), this, [this] { gateway_.showAbout(this); });
}

void MainWindow::identifyPort() {
  portIdentity_ = gateway_.identifyPort(port_);
  showStatus();
}

void MainWindow::showStatus() {
  statusLine_->setFacts(portInUseText(portName(port_), portIdentity_.device, portIdentity_.adapter),
                        shownSourceText(source_));
}

void MainWindow::showSource(const ShownSource& source) {
  source_ = source;
  showStatus();
}

void MainWindow::buildControls() {
  modelLabel_ = new QLabel(QStringLiteral("Tyet:"), clientArea_);
  modelLabel_->setObjectName(QStringLiteral("modelLabel"));
  modelLabel_->setGeometry(QRect(80, 32, 65, 17));
  modelLabel_->setTextFormat(Qt::PlainText);
  modelLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  const QFont captionFont = bandCaptionFont(*this);
  for (std::size_t band = 0; band < kBands; ++band) {
    auto* label = new QLabel(bandCaption(kBandHead[band]), clientArea_);
    label->setObjectName(QStringLiteral("bandLabel%1").arg(band));
    label->setGeometry(kLabelBandRect[band]);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setFont(captionFont);
    bandLabels_[band] = label;
  }

  // Display only: disabled, so they take no focus and no input; created after the labels so
  // they stack above them.
  auto makeField = [this](const QString& name, const QRect& geometry) {
    auto* field = new QLineEdit(clientArea_);
    field->setObjectName(name);
    field->setGeometry(geometry);
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::NoFocus);
    field->setEnabled(false);
    // Shown in the normal text colour: the fields are how the limits are read off the window.
    QPalette palette = field->palette();
    palette.setColor(QPalette::Disabled, QPalette::Text, palette.color(QPalette::Active, QPalette::Text));
    field->setPalette(palette);
    field->raise();
    return field;
  };
  for (std::size_t band = 0; band < kBands; ++band) {
    lowerFields_[band] = makeField(QStringLiteral("lowerLimitField%1").arg(band), kTextFreqLowRect[band]);
    upperFields_[band] = makeField(QStringLiteral("upperLimitField%1").arg(band), kTextFreqHighRect[band]);
  }

  modelList_ = new QComboBox(clientArea_);
  modelList_->setObjectName(QStringLiteral("modelList"));
  modelList_->setGeometry(QRect(168, 32, 137, 20));
  modelList_->setEditable(false);
  for (const EditionPreset& preset : kEditions)
    modelList_->addItem(QString::fromLatin1(preset.name.data(), static_cast<qsizetype>(preset.name.size())));
  modelList_->setCurrentIndex(-1);  // nothing selected until the decoder runs

  auto makeButton = [this](const QString& caption, const QString& name, const QRect& geometry) {
    auto* button = new QPushButton(caption, clientArea_);
    button->setObjectName(name);
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
  };
  writeButton_ = makeButton(QStringLiteral("&Write"), QStringLiteral("writeButton"), QRect(56, 152, 81, 25));
  readButton_ = makeButton(QStringLiteral("&Read"), QStringLiteral("readButton"), QRect(184, 152, 81, 25));
  portButton_ = makeButton(QStringLiteral("&Port"), QStringLiteral("portButton"), QRect(328, 152, 81, 25));

  // The tab indexes: Port, Write, Read, then the model list, and round again to Port.
  setTabOrder(portButton_, writeButton_);
  setTabOrder(writeButton_, readButton_);
  setTabOrder(readButton_, modelList_);
  portButton_->setFocus();

  setAccessibleTexts();

  connect(writeButton_, &QPushButton::clicked, this, &MainWindow::onWriteClicked);
  connect(readButton_, &QPushButton::clicked, this, &MainWindow::onReadClicked);
  connect(portButton_, &QPushButton::clicked, this, &MainWindow::onPortClicked);
  // The handler runs whenever the selection is set, by the user or by the program. activated
  // also covers the user picking the entry already shown, which puts that edition's limits
  // back after a read showed a combination of its own under "KA".
  connect(modelList_, &QComboBox::currentIndexChanged, this, &MainWindow::onModelChosen);
  connect(modelList_, &QComboBox::activated, this, &MainWindow::onModelChosen);
}

// What a screen reader speaks: the band captions' blanks only place the fields, so every
// field and label gets a name of its own, and each says what it means rather than what it shows.
// On Linux a list is named by its label (the list's own name is the entry shown), so "Tyet:"
// carries the list's name as well.
void MainWindow::setAccessibleTexts() {
  const QString edition = QStringLiteral("Edition");
  modelLabel_->setBuddy(modelList_);
  modelLabel_->setAccessibleName(edition);
  modelList_->setAccessibleName(edition);
  modelList_->setAccessibleDescription(QStringLiteral("Radio edition; choosing one sets the band limits below"));
  static constexpr std::array<const char*, kBands> kBandNames{"VHF", "UHF"};
  for (std::size_t band = 0; band < kBands; ++band) {
    const QString name = QString::fromLatin1(kBandNames[band]);
    bandLabels_[band]->setAccessibleName(name + QStringLiteral(" band"));
    lowerFields_[band]->setAccessibleName(name + QStringLiteral(" lower limit (MHz)"));
    upperFields_[band]->setAccessibleName(name + QStringLiteral(" upper limit (MHz)"));
  }
  // Each name begins with the button's caption, so a user who says or reads that word finds it.
  writeButton_->setAccessibleName(QStringLiteral("Write to the radio"));
  writeButton_->setAccessibleDescription(QStringLiteral("Write the band limits and the edition into the radio"));
  readButton_->setAccessibleName(QStringLiteral("Read from the radio"));
  readButton_->setAccessibleDescription(QStringLiteral("Read the band limits and the edition from the radio"));
  portButton_->setAccessibleName(QStringLiteral("Port: choose the serial port"));
  portButton_->setAccessibleDescription(QStringLiteral("Choose the serial port of the programming cable"));
}

void MainWindow::setVisible(bool visible) {
  if (!visible || testAttribute(Qt::WA_WState_Created)) {
    QWidget::setVisible(visible);
    return;
  }
  const QIcon icon = windowIcon();
  setWindowIcon(QIcon());
  QWidget::setVisible(visible);
  setWindowIcon(icon);
}

void MainWindow::showEvent(QShowEvent* event) {
  if (!centred_ && !event->spontaneous()) {
    centred_ = true;
    if (const QScreen* shown = screen()) {
      // The frame is centred where the platform knows it already; else the window.
      move(pos() + shown->availableGeometry().center() - frameGeometry().center());
    }
    QMetaObject::invokeMethod(this, &MainWindow::identifyPort, Qt::QueuedConnection);
  }
  QWidget::showEvent(event);
}

void MainWindow::showBands() {
  const QScopedValueRollback<bool> decoding(decoding_, true);
  const BandView view = decodeBands(image_);
  for (std::size_t band = 0; band < kBands; ++band) {
    lowerFields_[band]->setText(QString::number(view.limits[band].low));
    upperFields_[band]->setText(QString::number(view.limits[band].high));
  }
  // The fields show the decoded numbers as plain decimals, so matching the numbers (KB, then
  // KC, else KA) is matching the texts.
  modelList_->setCurrentIndex(rowOf(view.edition));
}

void MainWindow::onModelChosen() {
  if (decoding_) return;
  const Edition edition = editionOfRow(modelList_->currentIndex());
  const BandPair& limits = presetOf(edition).limits;
  for (std::size_t band = 0; band < kBands; ++band) {
    lowerFields_[band]->setText(QString::number(limits[band].low));
    upperFields_[band]->setText(QString::number(limits[band].high));
  }
  storeEdition(image_, edition);
  loaded_.reset();  // the user's own block now, even where the limits shown stay the same
  ShownSource chosen;
  chosen.kind = ShownSource::Kind::EditionChosen;
  chosen.edition = edition;
  showSource(chosen);
}

void MainWindow::onReadClicked() {
  identifyPort();  // the settings may send the port elsewhere now: the line names where it goes
  const std::optional<JobResult> result = gateway_.runTransfer(this, {Direction::Read}, port_);
  if (!result) return;
  identifyPort();  // an adapter may have come or gone during the transfer
  if (result->outcome != Outcome::Ok) return reportFailure(*result);
  // A failed read leaves the image as it was: only a whole block is stored.
  storeBandBlock(image_, result->transfer.block);
  loaded_.reset();
  lastRead_ = BlockFile{result->transfer.block, portName(port_), QString(), QDateTime::currentDateTimeUtc()};
  ShownSource read;
  read.kind = ShownSource::Kind::Read;
  read.time = lastRead_->time;
  showSource(read);
  messenger_.inform(this, QStringLiteral("Read OK"));
  showBands();
}

void MainWindow::onWriteClicked() {
  // The fields show exactly what the image decodes to, so the image is checked. A loaded block
  // still as loaded goes back as it was kept, mark byte included, whatever edition it shows as.
  const BandBlock shown = bandBlockOf(image_);
  const bool restoring = loaded_ && loaded_->block == shown;
  const WritePreparation preparation =
      restoring ? prepareRestore(shown) : prepareWrite(shown, editionOfRow(modelList_->currentIndex()));
  if (preparation.refusal) {
    messenger_.critical(this, limitCheckText(*preparation.refusal));
    return;
  }
  // Asked again here: the port may have changed since the block was loaded.
  if (restoring && !confirmPortOfBlock(messenger_, this, loaded_->keptOn, portName(port_))) return;
  // KB and KC leave their mark in the image; KA and a restore leave the block as it is.
  storeBandBlock(image_, preparation.request.block);
  identifyPort();
  const std::optional<JobResult> result = gateway_.runTransfer(this, preparation.request, port_);
  if (!result) return;
  if (const std::optional<ShownSource> written = sourceAfterWrite(*result, QDateTime::currentDateTimeUtc()))
    source_ = *written;
  identifyPort();
  if (reportWriteFate(*result, preparation.request)) return;
  reportFailure(*result);
}

bool MainWindow::reportWriteFate(const JobResult& result, const TransferRequest& request) {
  switch (result.outcome) {
    case Outcome::Ok:
      if (readBackBlock(result)) {
        messenger_.inform(this, QStringLiteral("Write OK"));
      } else {
        // VerifyAfterWrite=false: the radio's acknowledge is all there is, and a stray byte on
        // the line can fake it.
        messenger_.warn(this, QStringLiteral("Write sent: %1. Read the radio to be sure it holds the block.")
                                  .arg(writeDoneWords(result, request, false)));
      }
      return true;
    case Outcome::Cancelled:
    case Outcome::Closed:
      // Given up after its packet went out: the user chose Cancel or closed the dialog, and
      // would not know otherwise that the write went out, nor what is known of its fate.
      if (result.writeFate == WriteFate::NotSent && !isReadBack(result.stage)) return false;
      {
        QString words = failureWords(result);
        if (!words.isEmpty()) words[0] = words[0].toUpper();
        messenger_.critical(this, words + QLatin1Char('.'));
      }
      return true;
    case Outcome::Unverified:
    case Outcome::PortFailure: break;
  }
  return false;
}

void MainWindow::onPortClicked() {
  port_ = gateway_.choosePort(this, port_);
  identifyPort();
}

void MainWindow::onHistoryChosen() {
  const std::optional<LoadedBlock> loaded = gateway_.chooseFromHistory(this, port_);
  if (!loaded) return;
  // Shown exactly as a read would show it, ready for Write.
  storeBandBlock(image_, loaded->block);
  showBands();
  loaded_ = loaded;
  ShownSource entry;
  entry.kind = ShownSource::Kind::HistoryEntry;
  entry.entryId = loaded->entryId;
  entry.time = loaded->keptAt;
  entry.keptOn = loaded->keptOn;
  showSource(entry);
}

void MainWindow::onSaveBlockChosen() {
  // The block shown, exactly as Write would start from it. Where and when it was read only while
  // it is still the block the last read found; otherwise nobody read it anywhere.
  BlockFile file;
  file.block = bandBlockOf(image_);
  if (lastRead_ && lastRead_->block == file.block) file = *lastRead_;
  gateway_.saveBlock(this, file);
}

void MainWindow::onLoadBlockChosen() {
  const std::optional<LoadedBlock> loaded = gateway_.loadBlock(this);
  if (!loaded) return;
  // Shown exactly as a read would show it, ready for Write, as History's Load does.
  storeBandBlock(image_, loaded->block);
  showBands();
  loaded_ = loaded;
  ShownSource file;
  file.kind = ShownSource::Kind::BlockFile;
  file.file = loaded->fileName;
  file.keptOn = loaded->keptOn;
  showSource(file);
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(QStringLiteral("History\u2026"), this, &MainWindow::onHistoryChosen);
  menu.addAction(QStringLiteral("Save block\u2026"), this, &MainWindow::onSaveBlockChosen);
  menu.addAction(QStringLiteral("Load block\u2026"), this, &MainWindow::onLoadBlockChosen);
  menu.addAction(QStringLiteral("About\u2026"), this, [this] { gateway_.showAbout(this); });
  menu.exec(event->globalPos());
}

void MainWindow::reportFailure(const JobResult& result) {
  switch (result.outcome) {
    case Outcome::PortFailure:
      // The port's own words may quote its device's path.
      messenger_.critical(this, reselectPortText(),
                          onPortText(portName(port_), printableText(portFailureDetail(result.transfer))));
      break;
    case Outcome::Unverified: {
      // What the read-back found, when it found a block: what the radio holds now.
      const auto found = readBackBlock(result);
      messenger_.critical(
          this, unverifiedMessage(result.differing, result.readBacksDisagree),
          onPortText(portName(port_),
                     found ? QStringLiteral("the radio holds %1 now.").arg(blockWords(*found)) : QString()));
      break;
    }
    case Outcome::Cancelled:
      // Nothing was sent, and nothing the user did says why.
      if (result.backupsDisagree) messenger_.critical(this, backupsDisagreeMessage(), onPortText(portName(port_), {}));
      break;
    default: break;  // Cancel after the question, or the dialog closed: the user knows
  }
}

}  // namespace pemaro
