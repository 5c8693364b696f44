// What a transfer command prints: one line (text, or a JSON object) per port on standard output,
// failures in words on standard error.
#pragma once

#include <QJsonValue>
#include <QString>
#include <memory>
#include <vector>

#include "band_codec.h"
#include "options.h"
#include "transfers.h"

namespace pemaro::cli {

QString LimitsText(const BandLimits& limits);
// The edition the block is, byte for byte; "none" (null in JSON) for limits of its own.
QString EditionName(const BandBlock& block);
QJsonValue EditionJson(const BandBlock& block);

// Reports each port's result in the order given and returns the largest status.
int Report(const Options& options, const TransferRequest& request, const std::vector<std::unique_ptr<Job>>& jobs);

}  // namespace pemaro::cli
