/*
 * Converts between port numbers and COM names as text alone, without asking whether a device
 * exists.
 */
#include "com_port_names.h"

#include <QRegularExpression>

#include "port_devices.h"

namespace pemaro {

// Does no range check: 100 gives "COM100", which portNumberOf rejects.
QString portName(int number) { return QStringLiteral("COM%1").arg(number); }

std::optional<int> portNumberOf(QStringView name, Qt::CaseSensitivity caseSensitivity) {
  // No leading zero: "COM03" would be a second name for COM3.
  static const QRegularExpression exact(QStringLiteral("^COM([1-9][0-9]?)$"));
  static const QRegularExpression anyCase(QStringLiteral("^COM([1-9][0-9]?)$"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = (caseSensitivity == Qt::CaseSensitive ? exact : anyCase).match(name);
  if (!match.hasMatch()) return std::nullopt;
  const int number = match.capturedView(1).toInt();
  // The patterns already limit this to 1..99, so widening the constants means changing both
  // patterns too.
  if (number < kFirstPortNumber || number > kLastPortNumber) return std::nullopt;
  return number;
}

bool looksLikeDevicePath(QStringView text) {
  // Prefixes only, case-sensitive: "/tmp/x" passes, "TTYUSB0" does not.
  return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1String("tty")) ||
         text.startsWith(QLatin1String("cu."));
}

}  // namespace pemaro
