// Renders the program icon from its SVG into one PNG per size, at build time, so that the
// program itself neither links the SVG module nor draws the icon while it starts.
//   pemaro-icon-render SOURCE.svg OUT_DIR SIZE...   writes OUT_DIR/pemarosetband-SIZE.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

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
  }
  return 0;
}
