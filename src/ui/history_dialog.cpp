#include "history_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include "band_codec.h"
#include "change_words.h"
#include "printable_text.h"

namespace pemaro {

namespace {

QString limitsText(const BandLimits& limits) { return QStringLiteral("%1-%2").arg(limits.low).arg(limits.high); }

// The limits an entry speaks of: a read's block, or what a write's packet carried (a 3-byte
// packet carries the VHF limits only).
QString limitsOf(const HistoryEntry& entry) {
  BandBlock block{};
  std::size_t known = kBandBlockLength;
  if (entry.block) {
    block = *entry.block;
  } else {
    known = std::min(entry.sent.size(), block.size());
    std::copy_n(entry.sent.begin(), known, block.begin());
  }
  const BandView view = decodeBands(block);
  QString text = QStringLiteral("VHF ") + limitsText(view.limits[0]);
  if (known >= kLimitBytes) text += QStringLiteral(", UHF ") + limitsText(view.limits[1]);
  return text + QStringLiteral(" MHz");
}

// The edition a read's block is, byte for byte ("none" for limits of their own); what a write
// changed ("KB → KC").
QString editionOf(const HistoryEntry& entry) {
  if (!entry.block) return writeEntryChange(entry);
  return editionWords(*entry.block);
}

// The Result column: what became of a write, and the damage, if any.
QString resultCell(const HistoryEntry& entry) {
  QStringList result{resultText(entry)};
  if (!entry.damage.isEmpty()) result << QStringLiteral("damaged: ") + entry.damage;
  result.removeAll(QString());
  return result.join(QStringLiteral("; "));
}

}  // namespace

HistoryDialog::HistoryDialog(const History& history, QWidget* parent, const QStringList& warnings)
    : QDialog(parent),
      history_(history),
      cursor_(std::make_unique<HistoryCursor>(history.path())),
      table_(new QTableWidget(this)),
      warningLabel_(new QLabel(this)),
      loadButton_(new QPushButton(QStringLiteral("&Load"), this)),
      olderButton_(new QPushButton(QStringLiteral("&Older entries"), this)) {
  setWindowTitle(QStringLiteral("History"));
  setModal(true);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  const QStringList headers{QStringLiteral("Time"),  QStringLiteral("Port"),    QStringLiteral("Device"),
                            QStringLiteral("Kind"),  QStringLiteral("Edition"), QStringLiteral("Limits"),
                            QStringLiteral("Result")};
  table_->setColumnCount(static_cast<int>(headers.size()));
  table_->setHorizontalHeaderLabels(headers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->setAccessibleName(QStringLiteral("History entries"));
  warningLabel_->setWordWrap(true);
  // Plain text: a warning quotes paths and what a damaged line holds, which is not markup.
  warningLabel_->setTextFormat(Qt::PlainText);
  warningLabel_->hide();

  addWarnings(warnings);
  loadOlder();
  table_->resizeColumnsToContents();
  table_->horizontalHeader()->setStretchLastSection(true);
  if (entries_.empty()) {
    warningLabel_->setText(warningLabel_->text() + (warnings_.isEmpty() ? QString() : QStringLiteral("\n")) +
                           QStringLiteral("Nothing has been read or written yet."));
    warningLabel_->show();
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->addButton(loadButton_, QDialogButtonBox::AcceptRole);
  buttons->addButton(olderButton_, QDialogButtonBox::ActionRole);
  loadButton_->setEnabled(false);
  loadButton_->setToolTip(QStringLiteral("Show the limits of the selected read, ready for Write"));
  olderButton_->setToolTip(
      QStringLiteral("List the next %1 older entries (scrolling to the end of the list does too)").arg(kPage));
  olderButton_->setAutoDefault(false);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(loadButton_, &QPushButton::clicked, this, &HistoryDialog::onLoadClicked);
  connect(olderButton_, &QPushButton::clicked, this, &HistoryDialog::loadOlder);
  connect(table_, &QTableWidget::itemSelectionChanged, this, &HistoryDialog::onSelectionChanged);
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this] {
    if (loadButton_->isEnabled()) onLoadClicked();
  });
  // Scrolled to the end: the next page follows, as long as there is one.
  connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (value == table_->verticalScrollBar()->maximum() && olderButton_->isEnabled()) loadOlder();
  });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(warningLabel_);
  layout->addWidget(table_);
  layout->addWidget(buttons);
  resize(760, 360);
}

HistoryDialog::~HistoryDialog() = default;

void HistoryDialog::loadOlder() {
  const History::Page page = cursor_->older(kPage);
  const int first = table_->rowCount();
  table_->setRowCount(first + static_cast<int>(page.entries.size()));
  for (const HistoryEntry& entry : page.entries) {
    const int row = static_cast<int>(entries_.size());
    const QStringList cells{localTimeWords(entry.time),
                            entry.port.isEmpty() ? QStringLiteral("-") : entry.port,
                            entry.device,
                            entryKindName(entry.kind),
                            editionOf(entry),
                            limitsOf(entry),
                            resultCell(entry)};
    // What a damaged or edited line holds is shown as text, never as a line break of its own.
    for (int column = 0; column < cells.size(); ++column)
      table_->setItem(row, column, new QTableWidgetItem(printableText(cells[column])));
    entries_.push_back(entry);
  }
  olderButton_->setEnabled(page.more);
  untoldDamage_ = cursor_->untoldDamage();
  addWarnings(page.warnings);
}

void HistoryDialog::addWarnings(const QStringList& warnings) {
  warnings_ += warnings;
  if (warnings_.isEmpty() && untoldDamage_.isEmpty()) return;
  // The reader tells only the first few damaged lines; held files and the like are many only
  // when made so on purpose, and must not make a label of thousands of lines either.
  constexpr qsizetype kShown = 10;
  QStringList lines = warnings_.mid(0, kShown);
  if (warnings_.size() > kShown) lines << QStringLiteral("\u2026 and %1 more").arg(warnings_.size() - kShown);
  if (!untoldDamage_.isEmpty()) lines << untoldDamage_;
  // Each warning on a line of its own: a path or a line of the file can break none.
  for (QString& line : lines) line = printableText(line);
  warningLabel_->setText(lines.join(QLatin1Char('\n')));
  warningLabel_->show();
}

// The current row can outlast the selection, so both are checked. The pointer goes into entries_,
// which may reallocate when loadOlder appends; use it at once and don't keep it.
const HistoryEntry* HistoryDialog::selectedEntry() const {
  const int row = table_->currentRow();
  if (row < 0 || row >= static_cast<int>(entries_.size()) || table_->selectedItems().isEmpty()) return nullptr;
  return &entries_[static_cast<std::size_t>(row)];
}

void HistoryDialog::onSelectionChanged() {
  const HistoryEntry* entry = selectedEntry();
  // Only an undamaged entry with a block can be loaded; a write's packet is listed but not
  // offered.
  loadButton_->setEnabled(entry != nullptr && entry->block.has_value() && entry->damage.isEmpty());
}

void HistoryDialog::onLoadClicked() {
  const HistoryEntry* entry = selectedEntry();
  if (entry == nullptr || !entry->block || !entry->damage.isEmpty()) return;
  // The list is read from the end, a page at a time: a line further back may hold the same id,
  // or the file may have changed since the row was read. The entry is loaded only as the whole
  // file gives it now (the index beside it makes that a few pages).
  QStringList warnings;
  const std::optional<HistoryEntry> now = history_.find(entry->id, warnings);
  if (!now || !now->damage.isEmpty() || now->block != entry->block) {
    const int row = table_->currentRow();
    HistoryEntry& listed = entries_[static_cast<std::size_t>(row)];
    listed.damage =
        now && !now->damage.isEmpty() ? now->damage : QStringLiteral("the history no longer holds it as listed");
    table_->setItem(row, 6, new QTableWidgetItem(printableText(resultCell(listed))));
    loadButton_->setEnabled(false);
    addWarnings(warnings +
                QStringList{QStringLiteral("Entry %1 was not loaded: %2").arg(listed.id).arg(listed.damage)});
    return;
  }
  loaded_ = entry->block;
  loadedFrom_ = entry->port.isEmpty() ? entry->device : entry->port;
  loadedId_ = entry->id;
  loadedTime_ = entry->time;
  accept();
}

}  // namespace pemaro
