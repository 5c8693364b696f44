#include "program_icon.h"

#include <QIconEngine>
#include <QPainter>
#include <QSize>
#include <QString>

namespace pemaro {

namespace {

// Reads the PNGs only when a size is first asked for: the window's icon reaches the display
// after the window is mapped, and reading the images costs start-up time as well.
class ProgramIconEngine final : public QIconEngine {
 public:
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }
  QIconEngine* clone() const override { return new ProgramIconEngine(*this); }
  QString key() const override { return QStringLiteral("pemaro-program-icon"); }

 private:
  const QIcon& icon() {
    if (icon_.isNull()) {
      // PNGs rather than the SVG: drawing the SVG took longer than building the window, and
      // a deployment need not carry the SVG module. The sizes are those of src/ui/CMakeLists.txt.
      for (int side : {16, 24, 32, 48, 64, 128, 256}) {
        icon_.addFile(QStringLiteral(":/pemaro/pemarosetband-%1.png").arg(side), QSize(side, side));
      }
    }
    return icon_;
  }

  QIcon icon_;
};

}  // namespace

QIcon programIcon() { return QIcon(new ProgramIconEngine); }

}  // namespace pemaro
