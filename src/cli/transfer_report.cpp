#include "transfer_report.h"

#include <QJsonObject>
#include <algorithm>

#include "band_codec.h"
#include "change_words.h"
#include "cli_app.h"
#include "console.h"
#include "failure_words.h"
#include "hex_text.h"

namespace pemaro::cli {

namespace {

QJsonValue portJson(const Target& target) { return target.port.isEmpty() ? QJsonValue() : QJsonValue(target.port); }

QJsonObject limitsJson(const BandLimits& limits) {
  return QJsonObject{{QStringLiteral("low"), limits.low}, {QStringLiteral("high"), limits.high}};
}

// An edition's name, or null for none.
QJsonValue editionJson(const QString& name) { return name.isEmpty() ? QJsonValue() : QJsonValue(name); }

}  // namespace

PortReport::PortReport(const Options& options, const TransferRequest& request) : options_(options), request_(request) {}

int PortReport::notStarted(const Target& target, const QString& settingsProblem) {
  err(settingsProblem);
  if (options_.json) {
    outJson(QJsonObject{{QStringLiteral("port"), portJson(target)},
                        {QStringLiteral("device"), target.device},
                        {QStringLiteral("ok"), false},
                        {QStringLiteral("error"), settingsProblem}});
  }
  return kUsage;
}

int PortReport::ended(const Target& target, const JobResult& result) {
  const TransferResult& transfer = result.transfer;
  const bool ok = result.outcome == Outcome::Ok;
  if (!result.historyProblem.isEmpty() && !result.backupNotKept) historyProblem_ = result.historyProblem;
  const QString where = QStringLiteral("%1 (%2)").arg(
      target.name(), target.device.isEmpty() ? QStringLiteral("no device") : target.device);
  if (!ok) err(QStringLiteral("%1: %2").arg(where, failureWords(result)));

  QJsonObject json{{QStringLiteral("port"), portJson(target)},
                   {QStringLiteral("device"), target.device},
                   {QStringLiteral("ok"), ok}};
  QString text = (target.port.isEmpty() ? QStringLiteral("-") : target.port) + QLatin1Char(' ') + target.device;
  if (!writes(options_)) {
    if (ok) {
      const BandView view = decodeBands(transfer.block);
      const QString edition = editionWords(transfer.block);
      json.insert(QStringLiteral("edition"), editionJson(exactEditionName(transfer.block)));
      json.insert(QStringLiteral("vhf"), limitsJson(view.limits[0]));
      json.insert(QStringLiteral("uhf"), limitsJson(view.limits[1]));
      json.insert(QStringLiteral("block"), hexText(transfer.block));
      text +=
          QStringLiteral(" %1 VHF %2 UHF %3").arg(edition, limitsWords(view.limits[0]), limitsWords(view.limits[1]));
    }
  } else {
    json.insert(QStringLiteral("edition"), editionJson(writtenEditionName(request_.block, result.written, result.before,
                                                                          ok ? readBackBlock(result) : std::nullopt)));
    json.insert(QStringLiteral("before"), result.before ? QJsonValue(hexText(*result.before)) : QJsonValue());
    const QString beforeSource = beforeSourceName(result.beforeSource);
    json.insert(QStringLiteral("beforeSource"), beforeSource.isEmpty() ? QJsonValue() : QJsonValue(beforeSource));
    if (result.beforeId > 0) json.insert(QStringLiteral("beforeId"), result.beforeId);
    if (!result.written.empty()) json.insert(QStringLiteral("sent"), hexText(result.written));
    // A change only where the radio bears it out: it took the write, or was read back.
    const bool changeKnown = ok || readBackBlock(result).has_value();
    if (!result.written.empty())
      json.insert(QStringLiteral("change"), changeKnown ? QJsonValue(jobChange(result, request_)) : QJsonValue());
    // Verified: the radio was read back and holds it; otherwise at best it acknowledged it.
    json.insert(QStringLiteral("verified"), ok && options_.verify);
    if (ok) {
      text += QStringLiteral(": ") + writeDoneWords(result, request_, options_.verify);
    }
  }
  if (!ok) {
    json.insert(QStringLiteral("error"), failureWords(result));
    // Which end of the line the failure points at, for scripts: the transfer that failed last.
    if (const std::string_view line = lineCaseName(lineCase(transfer.failure)); !line.empty())
      json.insert(QStringLiteral("line"), QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
  }
  if (options_.json) {
    outJson(json);
  } else if (ok) {
    out(consoleText(text));
  }
  // A write held back for its record is a settings matter, not a radio's failure; a write that
  // went out without its record leaves the history short of it, whatever the radio holds.
  if (result.backupNotKept) return kUsage;
  if (result.writeNotKept) {
    err(QStringLiteral("%1: the write is not in the history: %2").arg(where, result.historyProblem));
    return std::max(statusOf(result), static_cast<int>(kUsage));
  }
  return statusOf(result);
}

void PortReport::finish() {
  // Said once: the transfers themselves went on without it.
  if (!historyProblem_.isEmpty()) err(QStringLiteral("warning: %1").arg(historyProblem_));
}

}  // namespace pemaro::cli
