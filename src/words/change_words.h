// What a write changed, in the words a technician uses: "KB → KC", or the limits in MHz for a
// block that is no edition exactly. The command line, its history list and the window's history
// say it alike.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "history.h"
#include "radio_image.h"
#include "transfer_job.h"

namespace pemaro {

// One band's limits: "144-148 MHz".
QString limitsWords(const BandLimits& limits);
// "KB"; "VHF 144-148 MHz, UHF 420-450 MHz" for a block that is no edition exactly.
QString blockWords(const BandBlock& block);
// The edition the block is, byte for byte: "KB"; "none" for limits of its own.
QString editionWords(const BandBlock& block);

// A write entry's change: its before ("unknown" when not known) and what its packet carried,
// over the before where that is known.
QString writeEntryChange(const HistoryEntry& entry);

// A finished write job's change: what the radio held before, and what it holds after as the
// read-back found it, or else what was asked of it.
QString jobChange(const JobResult& result, const TransferRequest& request);

// A write job that succeeded, as both clients say it: its change, then "verified" when the radio
// was read back and holds the block, else "acknowledged, not read back" (an acknowledge alone,
// which a stray byte on the line can fake).
QString writeDoneWords(const JobResult& result, const TransferRequest& request, bool readBack);

// An entry's time as the technician's clock shows it, with its zone: "2026-12-18 09:41:07 CET".
QString localTimeWords(const QDateTime& time);

}  // namespace pemaro
