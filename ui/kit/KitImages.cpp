/*
 * Resolves an image name in a fixed order: cached file image, PNG resource, registered drawing,
 * placeholder. One hash holds file images under the bare name and drawn ones under the name plus
 * size, such as "open@16x16". Placeholders are not cached, so a drawing registered later takes
 * effect at the next request.
 */
#include "ui/kit/KitImages.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QPainter>

#include "platform/files/XpPath.h"
#include "ui/kit/KitMainThread.h"

namespace {

QString FileName(const QString& name)
{
    return name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ? name : name + QLatin1String(".png");
}

QString ResourcePath(const QString& name)
{
    // Without this check an empty name would be looked up as ".png".
    if (name.isEmpty()) return QString();
    return QString::fromUtf8(XpGetResourcePath(FileName(name).toUtf8().constData()).GetBuffer());
}

// FNV-1a: the same colour for a name in every run (Qt's hash is seeded).
uint32_t StableHash(const QString& text)
{
    uint32_t hash = 2166136261u;
    for (const char byte : text.toUtf8()) {
        hash ^= static_cast<uint8_t>(byte);
        hash *= 16777619u;
    }
    return hash;
}

// Loaded images; emptied when the Qt application goes, since pixmaps may not
// outlive it.
QHash<QString, QPixmap>* g_loaded = nullptr;

QHash<QString, QPixmap>& Loaded()
{
    if (!g_loaded) {
        g_loaded = new QHash<QString, QPixmap>();
        // Qt runs this while the application object is destroyed. Resetting the pointer lets a
        // later application object start a new cache, with a cleanup routine of its own.
        qAddPostRoutine([] {
            delete g_loaded;
            g_loaded = nullptr;
        });
    }
    return *g_loaded;
}

QHash<QString, KitImageDrawer>& Drawers()
{
    static QHash<QString, KitImageDrawer> drawers;
    return drawers;
}

QString SizedKey(const QString& name, const QSize& size)
{
    return name + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
}

}  // namespace

void KitRegisterDrawnImage(const QString& name, KitImageDrawer draw)
{
    KitCheckMainThread("KitRegisterDrawnImage");
    Drawers().insert(name, std::move(draw));
    // A drawing already made for the name is drawn anew.
    if (g_loaded) {
        // The "@" keeps "open" from also dropping "open_all@32x32". A file image is stored under
        // the bare name, so it stays cached and still wins over the drawing.
        const QString prefix = name + QLatin1Char('@');
        for (auto it = g_loaded->begin(); it != g_loaded->end();)
            it = it.key().startsWith(prefix) ? g_loaded->erase(it) : std::next(it);
    }
}

QPixmap KitPlaceholderImage(const QString& name, const QSize& size)
{
    QPixmap pixmap(size.isValid() && !size.isEmpty() ? size : QSize(32, 32));
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The remainder keeps the hue within 0 to 359; saturation and value are fixed, so placeholders
    // differ only in hue.
    const QColor fill = QColor::fromHsv(static_cast<int>(StableHash(name) % 360), 90, 210);
    // Half a pixel in on each side puts the one-pixel outline on pixel centres, inside the
    // picture.
    const QRectF box = QRectF(pixmap.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(fill.darker(160));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 3, 3);
    // The last part of names like "TAVQM_toolicon_open" says what it shows.
    const QString last = name.section(QLatin1Char('_'), -1).trimmed();
    if (!last.isEmpty()) {
        QFont font = painter.font();
        // A 32-pixel-high box gets a 19-pixel letter (32 * 3 / 5); very low boxes still get 6.
        font.setPixelSize(std::max(6, pixmap.height() * 3 / 5));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(fill.darker(260));
        painter.drawText(pixmap.rect(), Qt::AlignCenter, last.left(1).toUpper());
    }
    return pixmap;
}

bool KitHasNamedImage(const QString& name) { return !ResourcePath(name).isEmpty(); }

QPixmap KitNamedImage(const QString& name, const QSize& placeholderSize)
{
    KitCheckMainThread("KitNamedImage");
    QHash<QString, QPixmap>& loaded = Loaded();
    const auto found = loaded.constFind(name);
    if (found != loaded.constEnd()) return *found;
    QPixmap pixmap;
    const QString path = ResourcePath(name);
    // A file that is found but does not load as PNG falls through to the drawing or placeholder.
    if (!path.isEmpty() && pixmap.load(path, "PNG")) {
        loaded.insert(name, pixmap);
        return pixmap;
    }
    const auto drawer = Drawers().constFind(name);
    // An empty drawer counts as none registered.
    if (drawer == Drawers().constEnd() || !*drawer) return KitPlaceholderImage(name, placeholderSize);
    // Drawn at the size asked for, once per size.
    const QSize size = placeholderSize.isValid() && !placeholderSize.isEmpty() ? placeholderSize : QSize(32, 32);
    const QString key = SizedKey(name, size);
    const auto drawn = loaded.constFind(key);
    if (drawn != loaded.constEnd()) return *drawn;
    pixmap = QPixmap(size);
    pixmap.fill(Qt::transparent);
    {
        // The painter's scope ends before the pixmap is copied into the cache, since a pixmap
        // should not be copied while it is being painted on.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        (*drawer)(painter, size);
    }
    loaded.insert(key, pixmap);
    return pixmap;
}
