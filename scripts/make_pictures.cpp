// Draws the three status pictures that the window shows in its status box: start, success and failure.
// Usage: make_pictures <folder>   (writes 开始.png, 成功.png and 失败.png into it)
// Each picture has its own dominant colour, grey, green and red, so that a glance, or a test comparing the
// label's pixmap with these files, tells them apart.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

#include <cstdio>
#include <functional>

namespace {

// The status label is 151 x 151 and shows a picture at its natural size, so the pictures fill it exactly.
constexpr int side = 151;
const QRectF disc(8.5, 8.5, 134, 134);

QImage draw(const QColor &fill, const std::function<void(QPainter &)> &mark) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(disc);
    QPen pen(Qt::white, 13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    mark(p);
    p.end();
    return image;
}

// An hourglass: the request is out and the answer still to come.
void hourglass(QPainter &p) {
    QPen pen = p.pen();
    pen.setWidthF(9);
    p.setPen(pen);
    p.drawLine(QPointF(50, 40), QPointF(101, 40));
    p.drawLine(QPointF(50, 111), QPointF(101, 111));
    QPainterPath glass;
    glass.moveTo(56, 40);
    glass.lineTo(95, 40);
    glass.cubicTo(95, 62, 80, 68, 80, 75.5);
    glass.cubicTo(80, 83, 95, 89, 95, 111);
    glass.lineTo(56, 111);
    glass.cubicTo(56, 89, 71, 83, 71, 75.5);
    glass.cubicTo(71, 68, 56, 62, 56, 40);
    pen.setWidthF(6);
    p.setPen(pen);
    p.drawPath(glass);
    // The sand: a little left on top, a heap below.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPainterPath sand;
    sand.moveTo(65, 58);
    sand.lineTo(86, 58);
    sand.lineTo(75.5, 70);
    sand.closeSubpath();
    sand.moveTo(75.5, 90);
    sand.cubicTo(86, 96, 90, 102, 91, 108);
    sand.lineTo(60, 108);
    sand.cubicTo(61, 102, 65, 96, 75.5, 90);
    p.drawPath(sand);
}

void check(QPainter &p) {
    QPainterPath tick;
    tick.moveTo(45, 78);
    tick.lineTo(66, 99);
    tick.lineTo(106, 54);
    p.drawPath(tick);
}

void cross(QPainter &p) {
    p.drawLine(QPointF(53, 53), QPointF(98, 98));
    p.drawLine(QPointF(98, 53), QPointF(53, 98));
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const struct {
        const char *file;
        QColor fill;
        void (*mark)(QPainter &);
    } pictures[] = {
        {"开始.png", QColor(0x80, 0x86, 0x8b), hourglass},
        {"成功.png", QColor(0x2e, 0xa0, 0x4a), check},
        {"失败.png", QColor(0xd9, 0x36, 0x36), cross},
    };
    for (const auto &picture : pictures) {
        const QString path = folder.filePath(QString::fromUtf8(picture.file));
        if (!draw(picture.fill, picture.mark).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
