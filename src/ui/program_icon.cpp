#include "program_icon.h"

#include <QSize>
#include <QString>

namespace pemaro {

QIcon ProgramIcon() {
  // PNGs rather than the SVG: drawing the SVG cost more start-up time than the whole window,
  // and a deployment need not carry the SVG module. The sizes are those of src/ui/CMakeLists.txt.
  QIcon icon;
  for (int side : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/pemaro/pemarosetband-%1.png").arg(side), QSize(side, side));
  }
  return icon;
}

}  // namespace pemaro
