/*
 * Keeps a transparent square pixmap of kSize pixels that starts as the window icon or a given
 * image, takes drawn pictures, and becomes the application icon on refresh().
 */
#include "platform/ui/DockTile.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>

namespace {

QPixmap blankSurface()
{
    QPixmap surface(DockTile::kSize, DockTile::kSize);
    surface.fill(Qt::transparent);
    return surface;
}

} // namespace

DockTile::DockTile()
    : m_surface(blankSurface())
{
    const QIcon icon = QApplication::windowIcon();
    // A null icon leaves the tile transparent.
    if (!icon.isNull()) {
        QPainter painter(&m_surface);
        icon.paint(&painter, m_surface.rect());
    }
}

DockTile::DockTile(const QPixmap &image)
    : m_surface(blankSurface())
{
    QPainter painter(&m_surface);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(m_surface.rect(), image);
}

DockTile &DockTile::application()
{
    // Built on first use, from the window icon at that moment.
    static DockTile tile;
    return tile;
}

void DockTile::drawPicture(const QPixmap &picture, const QRect &target)
{
    QPainter painter(&m_surface);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, picture, picture.rect());
}

void DockTile::refresh() const
{
    QApplication::setWindowIcon(QIcon(m_surface));
}
