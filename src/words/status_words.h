// The window's status line: the port in use, and where the values the window shows came from.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "radio_image.h"

namespace pemaro {

// "COM33 · /dev/ttyUSB0 · FT232R USB UART"; a part that is not known (empty) is left out, and so
// is a device that is the port's own name.
QString portInUseText(const QString& port, const QString& device, const QString& adapter);

// What a write left in the radio, as far as the tool knows it.
enum class WriteLeft {
  ReadBackAsAsked,  // read back: the radio holds the block shown
  Acknowledged,     // acknowledged, not read back
  ReadBackOther,    // read back holding another block (`holds`)
  Refused,          // the radio said no: its block should be what it was
  Unknown,          // it went out and nothing settles what the radio holds
};

// Where the band limits shown came from.
struct ShownSource {
  enum class Kind { StartupDefaults, Read, EditionChosen, HistoryEntry, BlockFile, Write };
  Kind kind = Kind::StartupDefaults;
  QDateTime time;                       // Read, Write: when; HistoryEntry: when it was kept
  Edition edition = Edition::KA;        // EditionChosen
  qint64 entryId = 0;                   // HistoryEntry
  QString keptOn;                       // HistoryEntry, BlockFile: its port or device; empty when nothing says
  QString file;                         // BlockFile: the file's name
  WriteLeft left = WriteLeft::Unknown;  // Write
  std::optional<BandBlock> holds;       // Write, ReadBackOther: what the radio was found holding
};

// "read from the radio at 14:03:12", "edition KB chosen, not yet written", "history entry 41,
// kept 2026-12-30 on COM33", ...; times on the technician's clock.
QString shownSourceText(const ShownSource& source);

}  // namespace pemaro
