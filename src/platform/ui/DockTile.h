#pragma once

#include <QPixmap>
#include <QRect>

// The application's tile in the Dock: a picture of the application icon that
// pictures can be drawn onto. Drawing changes only the picture; refresh() puts
// it up as the application icon, which is the Dock tile on macOS. Main thread only.
class DockTile {
public:
    static constexpr int kSize = 128;

    // A tile showing the application icon as it is now.
    DockTile();
    // A tile showing `image`, scaled to the tile's size.
    explicit DockTile(const QPixmap &image);

    // The tile the application shows.
    static DockTile &application();

    int width() const { return m_surface.width(); }
    int height() const { return m_surface.height(); }
    // Draws the whole of `picture` scaled into `target`, over what the tile shows.
    void drawPicture(const QPixmap &picture, const QRect &target);
    void refresh() const;

    const QPixmap &pixmap() const { return m_surface; }

private:
    QPixmap m_surface;
};
