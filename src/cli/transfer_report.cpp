#include "transfer_report.h"

#include <QJsonDocument>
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

QJsonValue PortJson(const Target& target) { return target.port.isEmpty() ? QJsonValue() : QJsonValue(target.port); }

QJsonObject LimitsJson(const BandLimits& limits) {
  return QJsonObject{{QStringLiteral("low"), limits.low}, {QStringLiteral("high"), limits.high}};
}

}  // namespace

QString LimitsText(const BandLimits& limits) { return QStringLiteral("%1-%2 MHz").arg(limits.low).arg(limits.high); }

// The edition the block is, byte for byte; "none" for limits of its own.
QString EditionName(const BandBlock& block) {
  const QString name = ExactEditionName(block);
  return name.isEmpty() ? QStringLiteral("none") : name;
}
QJsonValue EditionJson(const BandBlock& block) {
  const QString name = ExactEditionName(block);
  return name.isEmpty() ? QJsonValue() : QJsonValue(name);
}

PortReport::PortReport(const Options& options, const TransferRequest& request) : options_(options), request_(request) {}

int PortReport::NotStarted(const Target& target, const QString& settingsProblem) {
  Err(settingsProblem);
  if (options_.json) {
    Out(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("port"), PortJson(target)},
                                                    {QStringLiteral("device"), target.device},
                                                    {QStringLiteral("ok"), false},
                                                    {QStringLiteral("error"), settingsProblem}})
                              .toJson(QJsonDocument::Compact)));
  }
  return kUsage;
}

int PortReport::Ended(const Target& target, const JobResult& result) {
  const TransferResult& transfer = result.transfer;
  const bool ok = result.outcome == Outcome::Ok;
  if (!result.historyProblem.isEmpty() && !result.backupNotKept) historyProblem_ = result.historyProblem;
  if (!ok)
    Err(QStringLiteral("%1 (%2): %3")
            .arg(target.Name(), target.device.isEmpty() ? QStringLiteral("no device") : target.device,
                 FailureWords(result)));

  QJsonObject json{{QStringLiteral("port"), PortJson(target)},
                   {QStringLiteral("device"), target.device},
                   {QStringLiteral("ok"), ok}};
  QString text = (target.port.isEmpty() ? QStringLiteral("-") : target.port) + QLatin1Char(' ') + target.device;
  if (!Writes(options_)) {
    if (ok) {
      const BandView view = DecodeBands(transfer.block);
      const QString edition = EditionName(transfer.block);
      json.insert(QStringLiteral("edition"), EditionJson(transfer.block));
      json.insert(QStringLiteral("vhf"), LimitsJson(view.limits[0]));
      json.insert(QStringLiteral("uhf"), LimitsJson(view.limits[1]));
      json.insert(QStringLiteral("block"), HexText(transfer.block));
      text += QStringLiteral(" %1 VHF %2 UHF %3").arg(edition, LimitsText(view.limits[0]), LimitsText(view.limits[1]));
    }
  } else {
    json.insert(QStringLiteral("edition"), EditionJson(request_.block));
    json.insert(QStringLiteral("before"), result.before ? QJsonValue(HexText(*result.before)) : QJsonValue());
    json.insert(QStringLiteral("beforeSource"),
                result.beforeSource.isEmpty() ? QJsonValue() : QJsonValue(result.beforeSource));
    if (result.beforeId > 0) json.insert(QStringLiteral("beforeId"), result.beforeId);
    if (!result.written.empty()) json.insert(QStringLiteral("sent"), HexText(result.written));
    // A change only where the radio bears it out: it took the write, or was read back.
    const bool changeKnown = ok || ReadBackBlock(result).has_value();
    if (!result.written.empty())
      json.insert(QStringLiteral("change"), changeKnown ? QJsonValue(JobChange(result, request_)) : QJsonValue());
    // Verified: the radio was read back and holds it; otherwise at best it acknowledged it.
    json.insert(QStringLiteral("verified"), ok && options_.verify);
    if (ok) {
      text += QStringLiteral(": %1, %2")
                  .arg(JobChange(result, request_),
                       options_.verify ? QStringLiteral("verified") : QStringLiteral("acknowledged, not read back"));
    }
  }
  if (!ok) json.insert(QStringLiteral("error"), FailureWords(result));
  if (options_.json) {
    Out(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
  } else if (ok) {
    Out(text);
  }
  // A write held back for its record is a settings matter, not a radio's failure.
  return result.backupNotKept ? static_cast<int>(kUsage) : StatusOf(result);
}

void PortReport::Finish() {
  // Said once: the transfers themselves went on without it.
  if (!historyProblem_.isEmpty()) Err(QStringLiteral("warning: %1").arg(historyProblem_));
}

}  // namespace pemaro::cli
