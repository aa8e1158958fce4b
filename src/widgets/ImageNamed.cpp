#include "widgets/ImageNamed.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>
#include <QScreen>
#include <QSet>
#include <QSvgRenderer>
#include <QtDebug>
#include <cmath>

#include "widgets/Theme.h"

namespace {

enum class Kind { Missing, Raster, Svg, Raster2x };

struct Found {
    Kind kind = Kind::Missing;
    QString path;
};

QString& language() {
    static QString code;
    return code;
}

QString resourcePath(const QString& name) {
    if (name.startsWith(QLatin1Char(':')) || name.startsWith(QLatin1Char('/'))) return name;
    return QStringLiteral(":/images/") + name;
}

// The forms an image may take, in the order they are preferred: an SVG of the stem in the window's
// language, the name itself, an SVG of the same stem (sharp at any scale), then a "@2x" PNG.
Found lookUp(const QString& name) {
    const QString path = resourcePath(name);
    const QFileInfo info(path);
    const QString stem = info.path() + QLatin1Char('/') + info.completeBaseName();
    const QString suffix = info.suffix().toLower();
    const QString inLanguage = ImageNamed::localized(stem + QStringLiteral(".svg"));
    if (!info.fileName().isEmpty() && inLanguage != stem + QStringLiteral(".svg"))
        return {Kind::Svg, inLanguage};
    if (!info.fileName().isEmpty() && QFileInfo::exists(path))
        return {suffix == QLatin1String("svg") ? Kind::Svg : Kind::Raster, path};
    if (QFileInfo::exists(stem + QStringLiteral(".svg"))) return {Kind::Svg, stem + QStringLiteral(".svg")};
    if (QFileInfo::exists(stem + QStringLiteral("@2x.png"))) return {Kind::Raster2x, stem + QStringLiteral("@2x.png")};
    return {};
}

// Resources never change while the program runs, so where a name leads and how large it is are
// worked out once: the list asks for the same few images for every row it builds while scrolling,
// and parsing an SVG each time cost more than building the row.
struct Entry {
    Found found;
    QSize natural;
    bool naturalKnown = false;
};

Entry& entry(const QString& name) {
    static QHash<QString, Entry> entries;
    const QString key = language() + QLatin1Char('/') + name;
    auto it = entries.find(key);
    if (it == entries.end()) it = entries.insert(key, Entry{lookUp(name), {}, false});
    return it.value();
}

Found find(const QString& name) { return entry(name).found; }

qreal effectiveDpr(qreal dpr) {
    if (dpr > 0) return dpr;
    // Asked of the screens each time rather than of the application, which keeps the ratio it first
    // saw: the window's zoom changes it while the program runs.
    qreal highest = 0;
    for (QScreen* screen : QGuiApplication::screens())
        highest = std::max(highest, screen->devicePixelRatio());
    return highest > 0 ? highest : 1.0;
}

void warnMissing(const QString& name) {
    static QSet<QString> warned;
    if (warned.contains(name)) return;
    warned.insert(name);
    qWarning("ImageNamed: no image \"%s\" in the resources", qPrintable(name));
}

// A loud stand-in, so a missing asset is noticed on the screen rather than leaving a hole.
QPixmap missingPixmap(QSize size, qreal dpr) {
    if (size.isEmpty()) size = QSize(24, 24);
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(QColor(255, 0, 255));
    QPainter p(&pm);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(std::max(8, std::min(size.width(), size.height()) * 2 / 3));
    p.setFont(f);
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, QStringLiteral("?"));
    return pm;
}

// Art drawn for a light ground has a "_dark" twin (same size, same caps) where it would glare or vanish
// on a dark one; while the dark set is in use that twin stands in under the same name.
QString themed(const QString& name) {
    if (Theme::scheme() != Theme::Scheme::Dark) return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString twin =
        dot < 0 ? name + QStringLiteral("_dark") : name.left(dot) + QStringLiteral("_dark") + name.mid(dot);
    return find(twin).kind != Kind::Missing ? twin : name;
}

}  // namespace

bool ImageNamed::exists(const QString& name) { return find(name).kind != Kind::Missing; }

namespace {
QSize readNaturalSize(const Found& f) {
    switch (f.kind) {
        case Kind::Missing:
            return {};
        case Kind::Svg:
            return QSvgRenderer(f.path).defaultSize();
        case Kind::Raster:
            return QImageReader(f.path).size();
        case Kind::Raster2x: {
            const QSize s = QImageReader(f.path).size();
            return QSize((s.width() + 1) / 2, (s.height() + 1) / 2);
        }
    }
    return {};
}
}  // namespace

QSize ImageNamed::naturalSize(const QString& name) {
    Entry& e = entry(name);
    if (!e.naturalKnown) {
        e.natural = readNaturalSize(e.found);
        e.naturalKnown = true;
    }
    return e.natural;
}

QPixmap ImageNamed::pixmap(const QString& asked, QSize pointSize, qreal dpr) {
    const QString name = themed(asked);
    dpr = effectiveDpr(dpr);
    const Found f = find(name);
    if (f.kind == Kind::Missing) {
        warnMissing(name);
        return missingPixmap(pointSize, dpr);
    }
    const QSize natural = naturalSize(name);
    if (pointSize.isEmpty()) pointSize = natural;
    const QString key = QStringLiteral("ImageNamed|%1|%2x%3|%4")
                            .arg(name)
                            .arg(pointSize.width())
                            .arg(pointSize.height())
                            .arg(dpr);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm)) return pm;

    const QSize pixels(std::lround(pointSize.width() * dpr), std::lround(pointSize.height() * dpr));
    if (f.kind == Kind::Svg) {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        QSvgRenderer(f.path).render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
        p.end();
        pm = QPixmap::fromImage(image);
    } else {
        QImage image(f.path);
        if (image.isNull()) {
            warnMissing(name);
            return missingPixmap(pointSize, dpr);
        }
        if (image.size() != pixels)
            image = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        pm = QPixmap::fromImage(image);
    }
    pm.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pm);
    return pm;
}

QIcon ImageNamed::icon(const QString& name, const QString& pressedName) {
    QIcon icon;
    icon.addPixmap(pixmap(name), QIcon::Normal, QIcon::Off);
    // Buttons draw the pressed image themselves (ImageButton); for plain Qt views the pressed image
    // stands in as the selected state, the closest Qt has to "highlighted".
    if (!pressedName.isEmpty()) icon.addPixmap(pixmap(pressedName), QIcon::Selected, QIcon::Off);
    return icon;
}

QPixmap ImageNamed::stretchable(const QString& asked, QSize size, int topCap, int leftCap) {
    const QString name = themed(asked);
    const qreal dpr = effectiveDpr(0);
    if (size.isEmpty()) return {};
    const QString key = QStringLiteral("ImageNamed|stretch|%1|%2x%3|%4|%5|%6")
                            .arg(name).arg(size.width()).arg(size.height()).arg(topCap).arg(leftCap).arg(dpr);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    const QSize natural = naturalSize(name);
    const QPixmap source = pixmap(name, natural, dpr);
    QPixmap out(size * dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    if (natural.isEmpty()) return missingPixmap(size, dpr);

    // The caps keep their size; the one-point strip after each cap stretches, as a phone's stretchable
    // image does. A cap of 0 stretches that whole direction.
    const int left = std::clamp(leftCap, 0, natural.width() - 1);
    const int right = leftCap > 0 ? std::max(0, natural.width() - left - 1) : 0;
    const int top = std::clamp(topCap, 0, natural.height() - 1);
    const int bottom = topCap > 0 ? std::max(0, natural.height() - top - 1) : 0;
    const int sx[4] = {0, left, natural.width() - right, natural.width()};
    const int sy[4] = {0, top, natural.height() - bottom, natural.height()};
    const int dx[4] = {0, left, size.width() - right, size.width()};
    const int dy[4] = {0, top, size.height() - bottom, size.height()};

    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const QRectF src(sx[j] * dpr, sy[i] * dpr, (sx[j + 1] - sx[j]) * dpr, (sy[i + 1] - sy[i]) * dpr);
            const QRectF dst(dx[j], dy[i], dx[j + 1] - dx[j], dy[i + 1] - dy[i]);
            if (src.isEmpty() || dst.isEmpty()) continue;
            p.drawPixmap(dst, source, src);
        }
    }
    p.end();
    QPixmapCache::insert(key, out);
    return out;
}

void ImageNamed::setLanguage(const QString& code) {
    language() = code;
}

QString ImageNamed::localized(const QString& resourcePath) {
    if (language().isEmpty()) return resourcePath;
    const QFileInfo info(resourcePath);
    const QString candidate = info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.') +
                              language() + QLatin1Char('.') + info.suffix();
    return QFileInfo::exists(candidate) ? candidate : resourcePath;
}
