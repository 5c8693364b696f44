#include "program_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace pemaro {

QIcon ProgramIcon() {
  // Rendered here rather than left to the SVG icon plugin, which a deployment may lack.
  QSvgRenderer renderer(QStringLiteral(":/pemaro/pemarosetband.svg"));
  QIcon icon;
  if (!renderer.isValid()) return icon;
  for (int side : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace pemaro
