// Renders the program icon from its SVG into one PNG per size, at build time, so that the
// program itself neither links the SVG module nor draws the icon while it starts; and the same
// images as one Windows icon file, for the Windows build's resources (which has no SVG module).
//   pemaro-icon-render SOURCE.svg OUT_DIR SIZE...   writes OUT_DIR/pemarosetband-SIZE.png and
//                                                   OUT_DIR/pemarosetband.ico (sizes up to 256)
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

void Put16(QByteArray& out, quint16 v) {
  const quint16 le = qToLittleEndian(v);
  out.append(reinterpret_cast<const char*>(&le), 2);
}
void Put32(QByteArray& out, quint32 v) {
  const quint32 le = qToLittleEndian(v);
  out.append(reinterpret_cast<const char*>(&le), 4);
}

// An ICO file whose entries are PNG images, as Windows has read them since Vista.
QByteArray IconFile(const std::vector<std::pair<int, QByteArray>>& pngs) {
  QByteArray out;
  Put16(out, 0);  // reserved
  Put16(out, 1);  // an icon
  Put16(out, static_cast<quint16>(pngs.size()));
  quint32 offset = 6 + 16 * static_cast<quint32>(pngs.size());
  for (const auto& [side, png] : pngs) {
    out.append(static_cast<char>(side >= 256 ? 0 : side));  // 0 means 256
    out.append(static_cast<char>(side >= 256 ? 0 : side));
    out.append('\0');  // no palette
    out.append('\0');  // reserved
    Put16(out, 1);     // planes
    Put16(out, 32);    // bits per pixel
    Put32(out, static_cast<quint32>(png.size()));
    Put32(out, offset);
    offset += static_cast<quint32>(png.size());
  }
  for (const auto& entry : pngs) out.append(entry.second);
  return out;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SOURCE.svg OUT_DIR SIZE...\n", argv[0]);
    return 2;
  }
  // No display is needed to draw into an image, and a build machine may have none.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  if (!renderer.isValid()) {
    std::fprintf(stderr, "cannot read %s as SVG\n", argv[1]);
    return 1;
  }
  std::vector<std::pair<int, QByteArray>> iconEntries;
  for (int i = 3; i < argc; ++i) {
    bool ok = false;
    const int side = QByteArray(argv[i]).toInt(&ok);
    if (!ok || side < 1 || side > 1024) {
      std::fprintf(stderr, "SIZE must be a whole number from 1 to 1024, not \"%s\"\n", argv[i]);
      return 2;
    }
    // The format a pixmap of the window system has, so the pixels are those drawn at run time.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    const QString out = QStringLiteral("%1/pemarosetband-%2.png").arg(QString::fromLocal8Bit(argv[2])).arg(side);
    if (!image.save(out, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
      return 1;
    }
    if (side <= 256) {
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
      iconEntries.emplace_back(side, png);
    }
  }
  const QString icoPath = QStringLiteral("%1/pemarosetband.ico").arg(QString::fromLocal8Bit(argv[2]));
  QFile ico(icoPath);
  if (!ico.open(QIODevice::WriteOnly) || ico.write(IconFile(iconEntries)) < 0 || !ico.flush()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(icoPath));
    return 1;
  }
  return 0;
}
