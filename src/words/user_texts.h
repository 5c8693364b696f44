// What the user reads for what the core reports, worded here and nowhere else. The window's
// texts are its own, character for character; the command line uses the same ones.
#pragma once

#include <QString>
#include <vector>

#include "band_codec.h"
#include "job_machine.h"
#include "transfer_machine.h"

namespace pemaro {

// The transfer dialog's caption.
QString captionText(Direction direction);
// The progress label: "Complete:" and the fraction as a whole percentage without leading zeros;
// a fraction that rounds to 0 prints no digits ("Complete:%").
QString progressText(double fraction);
QString questionText(Question question);
// What a job is doing now, in a word or two ("reading", "handshake, try 4 of 11"): the exchange's
// phase within its stage (the backup before a write, the read-back after it), with the attempt
// once the first has failed.
QString stepText(JobStage stage, Phase phase, int failures);
// What to tell the user of an unverified write, naming the addresses that differ.
QString unverifiedMessage(const std::vector<int>& differing, bool readBacksDisagree = false);
// A write not sent because the two reads before it found two different blocks.
QString backupsDisagreeMessage();
// Why a write is refused before anything is sent.
QString limitCheckText(LimitCheck check);
// A transfer whose port could not be opened.
QString reselectPortText();
// A failure's detail, naming the port it happened on: "On COM3: no such device: /dev/ttyUSB2",
// or "On COM3." when there is nothing more to say.
QString onPortText(const QString& port, const QString& reason);
// Why the port could not be opened, with why it went away first when the open was to reopen it.
QString portFailureDetail(const TransferResult& result);

}  // namespace pemaro
