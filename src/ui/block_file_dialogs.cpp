#include "block_file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace pemaro {

namespace {
const QString kBlockFileFilter = QStringLiteral("Block files (*.json);;All files (*)");
}  // namespace

QString QtBlockFileDialogs::saveFileName(QWidget* parent, const QString& suggested) {
  return QFileDialog::getSaveFileName(parent, QStringLiteral("Save block"), suggested, kBlockFileFilter, nullptr,
                                      QFileDialog::DontConfirmOverwrite);
}

QString QtBlockFileDialogs::openFileName(QWidget* parent, const QString& folder) {
  return QFileDialog::getOpenFileName(parent, QStringLiteral("Load block"), folder, kBlockFileFilter);
}

QString suggestedBlockFileName(const BlockFile& file, const QDate& today) {
  QStringList parts;
  // A port name is "COM3"; anything else a file might hold is left out rather than made a path.
  static const QRegularExpression kPortName(QStringLiteral("^COM[0-9]{1,2}$"));
  if (kPortName.match(file.port).hasMatch()) parts << file.port;
  if (const std::optional<Edition> edition = exactEdition(file.block)) {
    const std::string_view name = presetOf(*edition).name;
    parts << QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
  }
  const QDate date = file.time.isValid() ? file.time.toLocalTime().date() : today;
  parts << date.toString(Qt::ISODate);
  return parts.join(QLatin1Char('-')) + QStringLiteral(".json");
}

QString withBlockFileSuffix(const QString& path) {
  if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
  return path + QStringLiteral(".json");
}

}  // namespace pemaro
