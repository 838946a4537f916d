// Draws the main window's background picture and the program icon:
//   orvo-makeart <resources folder>
// writes background.png (393 x 382, stretched over the main window), orvoupdate.png
// (64 x 64, the window icon) and icons/NxN/orvoupdate.png in the sizes of the desktop's icon
// theme. The pictures are kept in resources/; run this again only to change them.

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <cstdio>

namespace {

// A handheld unit seen from the front: body, display bezel round the area where the captured
// screen appears, a keypad below it. Drawn in a frame of w x h with the display at `screen`.
void DrawUnit(QPainter& p, const QRectF& body, const QRectF& screen, bool keys) {
    p.setRenderHint(QPainter::Antialiasing);
    const qreal radius = body.width() * 0.12;
    QLinearGradient shell(body.topLeft(), body.topRight());
    shell.setColorAt(0.0, QColor(46, 58, 74));
    shell.setColorAt(0.5, QColor(78, 94, 114));
    shell.setColorAt(1.0, QColor(40, 50, 64));
    p.setPen(QPen(QColor(20, 26, 34), body.width() * 0.012));
    p.setBrush(shell);
    p.drawRoundedRect(body, radius, radius);

    // A soft highlight along the top edge.
    QLinearGradient shine(body.topLeft(), QPointF(body.left(), body.top() + body.height() * 0.2));
    shine.setColorAt(0.0, QColor(255, 255, 255, 60));
    shine.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawRoundedRect(body.adjusted(4, 4, -4, -body.height() * 0.8), radius, radius);

    // Display bezel and the glass.
    const QRectF bezel = screen.adjusted(-screen.width() * 0.06, -screen.width() * 0.06,
                                         screen.width() * 0.06, screen.width() * 0.06);
    p.setBrush(QColor(22, 26, 30));
    p.drawRoundedRect(bezel, bezel.width() * 0.05, bezel.width() * 0.05);
    QLinearGradient glass(screen.topLeft(), screen.bottomRight());
    glass.setColorAt(0.0, QColor(196, 206, 188));
    glass.setColorAt(1.0, QColor(164, 176, 156));
    p.setBrush(glass);
    p.drawRect(screen);

    if (!keys) return;
    // Keypad: three rows of round keys under the display, and a wide trigger key.
    const qreal top = bezel.bottom() + (body.bottom() - bezel.bottom()) * 0.18;
    const qreal keyW = screen.width() / 4.0;
    const qreal keyH = (body.bottom() - top) / 4.2;
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRectF key(screen.left() + col * keyW * 1.35, top + row * keyH * 1.35, keyW,
                             keyH);
            QRadialGradient cap(key.center(), key.width() * 0.6);
            cap.setColorAt(0.0, QColor(120, 134, 150));
            cap.setColorAt(1.0, QColor(62, 72, 86));
            p.setBrush(cap);
            p.setPen(QPen(QColor(24, 30, 38), 1.0));
            p.drawRoundedRect(key, key.height() * 0.4, key.height() * 0.4);
        }
    }
}

QImage Background() {
    // 393 x 382; the main window's client area is 334 x 367, so x scales by 393/334 and
    // y by 382/367. The display area (61,66; 160 x 240 in the window) lands here:
    const qreal sx = 393.0 / 334.0, sy = 382.0 / 367.0;
    QImage image(393, 382, QImage::Format_RGB32);
    QLinearGradient desk(0, 0, 0, 382);
    desk.setColorAt(0.0, QColor(226, 230, 236));
    desk.setColorAt(1.0, QColor(188, 196, 208));
    QPainter p(&image);
    p.fillRect(image.rect(), desk);

    // The button column on the right (265.. in the window).
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(206, 212, 222));
    p.drawRect(QRectF(258 * sx, 0, 393 - 258 * sx, 382));
    p.setPen(QPen(QColor(160, 168, 180), 1));
    p.drawLine(QPointF(258 * sx, 0), QPointF(258 * sx, 382));

    const QRectF screen(61 * sx, 66 * sy, 160 * sx, 240 * sy);
    const QRectF body(34 * sx, 38 * sy, 214 * sx, 338 * sy);
    DrawUnit(p, body, screen, false);
    // A label plate for the version text above the display, as wide as the version badge may
    // grow (to 252 in the window, gui/common/DesignLayout.cpp), short of the button column.
    p.setPen(QPen(QColor(120, 126, 134), 1));
    p.setBrush(QColor(172, 178, 186));
    p.drawRoundedRect(QRectF(52 * sx, 5 * sy, 204 * sx, 30 * sy), 4, 4);
    return image;
}

// Drawn on a 64-unit grid scaled to the size, so every size shows the same unit.
QImage Icon(int size = 64) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(size / 64.0, size / 64.0);
    DrawUnit(p, QRectF(14, 2, 36, 60), QRectF(19, 8, 26, 30), true);
    return image;
}

constexpr int kThemeSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    bool ok = Background().save(folder + QStringLiteral("/background.png")) &&
              Icon().save(folder + QStringLiteral("/orvoupdate.png"));
    for (const int size : kThemeSizes) {
        const QString dir = folder + QStringLiteral("/icons/%1x%1").arg(size);
        ok = ok && QDir().mkpath(dir) && Icon(size).save(dir + QStringLiteral("/orvoupdate.png"));
    }
    if (!ok) std::fprintf(stderr, "could not write the pictures into %s\n", argv[1]);
    return ok ? 0 : 1;
}
