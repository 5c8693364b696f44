#include "status_words.h"

#include <QStringList>

#include "change_words.h"

namespace pemaro {

QString portInUseText(const QString& port, const QString& device, const QString& adapter) {
  // Windows names the device by the port's own name ("COM7", "\\.\COM7"): said once.
  const bool deviceIsPort = device.compare(port, Qt::CaseInsensitive) == 0 ||
                            device.compare(QStringLiteral("\\\\.\\") + port, Qt::CaseInsensitive) == 0;
  QStringList parts{port};
  if (!device.isEmpty() && !deviceIsPort) parts << device;
  if (!adapter.isEmpty()) parts << adapter;
  return parts.join(QStringLiteral(" \u00b7 "));
}

namespace {

QString clockWords(const QDateTime& time) { return time.toLocalTime().toString(QStringLiteral("HH:mm:ss")); }

QString editionName(Edition edition) {
  const std::string_view name = presetOf(edition).name;
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// After "written at 14:03:12, ".
QString writeLeftWords(WriteLeft left, const std::optional<BandBlock>& holds) {
  switch (left) {
    case WriteLeft::ReadBackAsAsked: return QStringLiteral("read back: the radio holds it");
    case WriteLeft::Acknowledged: return QStringLiteral("acknowledged, not read back");
    case WriteLeft::ReadBackOther:
      return holds ? QStringLiteral("not taken: the radio holds %1").arg(blockWords(*holds))
                   : QStringLiteral("not taken: what the radio holds is unknown");
    case WriteLeft::Refused: return QStringLiteral("refused by the radio, not written");
    case WriteLeft::Unknown: return QStringLiteral("not confirmed: what the radio holds is unknown");
  }
  return {};
}

}  // namespace

QString shownSourceText(const ShownSource& source) {
  switch (source.kind) {
    case ShownSource::Kind::StartupDefaults: return QStringLiteral("start-up defaults, not read from a radio");
    case ShownSource::Kind::Read: return QStringLiteral("read from the radio at %1").arg(clockWords(source.time));
    case ShownSource::Kind::EditionChosen:
      return QStringLiteral("edition %1 chosen, not yet written").arg(editionName(source.edition));
    case ShownSource::Kind::HistoryEntry: {
      QString text = QStringLiteral("history entry %1").arg(source.entryId);
      if (source.time.isValid())
        text += QStringLiteral(", kept %1").arg(source.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")));
      if (!source.keptOn.isEmpty()) text += QStringLiteral(" on %1").arg(source.keptOn);
      return text;
    }
    case ShownSource::Kind::BlockFile: {
      QString text = QStringLiteral("block file %1").arg(source.file);
      if (!source.keptOn.isEmpty()) text += QStringLiteral(", read on %1").arg(source.keptOn);
      return text;
    }
    case ShownSource::Kind::Write:
      return QStringLiteral("written at %1, %2")
          .arg(clockWords(source.time), writeLeftWords(source.left, source.holds));
  }
  return {};
}

}  // namespace pemaro
