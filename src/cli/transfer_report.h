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

// Reports each port as it ends: a line of text (or a JSON object) on standard output for a
// success, the failure in words on standard error (and as a JSON object).
class PortReport {
 public:
  PortReport(const Options& options, const TransferRequest& request);
  // A port the settings keep from starting; returns its exit status.
  int notStarted(const Target& target, const QString& settingsProblem);
  // A port whose job has ended; returns its exit status.
  int ended(const Target& target, const JobResult& result);
  // Once every port has been reported.
  void finish();

 private:
  const Options& options_;
  const TransferRequest& request_;
  QString historyProblem_;  // said once, at the end
};

}  // namespace pemaro::cli
