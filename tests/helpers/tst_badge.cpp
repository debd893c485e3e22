/*
 * Checks the Dock tile badge and the bundled pictures. A fresh tile shows the application icon,
 * and BuildBadge paints a picture at one and a half times its size into the tile's top-right
 * corner and updates the application's window icon. The tests also check that the picture follows
 * the update mode, that a null picture throws UnexpectedError without touching the tile, and that
 * the pictures fit the tile and are loaded once. Two helpers, one filling a pixmap with a single
 * colour and one finding the bounding box of a colour, locate what was painted.
 */
#include "core/App.h"
#include "core/AppUtils.h"
#include "core/Pictures.h"
#include "platform/ui/DockTile.h"
#include "platform/run/UnexpectedError.h"
#include "support/TestSupport.h"

#include <QImage>

using namespace TestSupport;

namespace {

QPixmap filled(int width, int height, const QColor &colour)
{
    QPixmap pixmap(width, height);
    pixmap.fill(colour);
    return pixmap;
}

// The bounding box of the pixels of `colour`.
QRect areaOf(const QImage &image, const QColor &colour)
{
    // A default QRect is empty, so an image without the colour yields an empty rectangle; each
    // matching pixel widens the box.
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour)
                area |= QRect(x, y, 1, 1);
    return area;
}

} // namespace

// The Dock badge and the pictures of the application's resources.
class TestBadge : public QObject {
    Q_OBJECT
private slots:
    void applicationTileStartsFromIcon();
    void badgeInTopRightCorner();
    void badgeFollowsMode_data();
    void badgeFollowsMode();
    void missingPictureIsUnexpected();
    void pictures();
};

void TestBadge::applicationTileStartsFromIcon()
{
    // Nothing has badged the tile yet: it shows the application's own picture.
    const QImage icon = QPixmap(QStringLiteral(":/app_icon")).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(icon.size(), QSize(DockTile::kSize, DockTile::kSize));
    // Both sides are converted to ARGB32, so a format difference alone cannot make them unequal.
    QCOMPARE(DockTile::application().pixmap().toImage().convertToFormat(QImage::Format_ARGB32), icon);
}

void TestBadge::badgeInTopRightCorner()
{
    DockTile tile(filled(DockTile::kSize, DockTile::kSize, Qt::darkGray));
    AppUtils::BuildBadge(tile, filled(33, 21, Qt::red));

    const QImage painted = tile.pixmap().toImage();
    // The 33×21 picture is scaled by 3/2 with truncation, so 33·3/2 = 49 and 21·3/2 = 31, flush
    // with the top and right edges.
    QCOMPARE(areaOf(painted, Qt::red), QRect(tile.width() - 49, 0, 49, 31));
    // Drawn over the tile, not over a cleared one.
    QCOMPARE(areaOf(painted, Qt::darkGray).size(), QSize(DockTile::kSize, DockTile::kSize));

    // The refreshed tile is what the application shows.
    const QImage shown = QApplication::windowIcon().pixmap(QSize(DockTile::kSize, DockTile::kSize), 1.0).toImage();
    // The top-right corner shows the badge, and the bottom-left corner still shows the tile.
    QCOMPARE(shown.pixelColor(DockTile::kSize - 1, 0), QColor(Qt::red));
    QCOMPARE(shown.pixelColor(0, DockTile::kSize - 1), QColor(Qt::darkGray));
}

void TestBadge::badgeFollowsMode_data()
{
    QTest::addColumn<App::UpdateMode>("mode");
    QTest::addColumn<bool>("update");
    QTest::newRow("update") << App::UpdateMode::Update << true;
    QTest::newRow("install") << App::UpdateMode::Install << false;
}

void TestBadge::badgeFollowsMode()
{
    QFETCH(App::UpdateMode, mode);
    QFETCH(bool, update);
    InstallFolder folder;
    // BuildBadge without arguments picks its picture from the mode set here.
    App::instance().setUpdateMode(mode);
    const QImage before = DockTile::application().pixmap().toImage().convertToFormat(QImage::Format_ARGB32);

    AppUtils::BuildBadge();

    const QImage after = DockTile::application().pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage chosen = (update ? Pictures::ico_update() : Pictures::ico_install()).toImage();
    const QImage other = (update ? Pictures::ico_install() : Pictures::ico_update()).toImage();
    // This is the badge area: the chosen picture's size times 3/2, truncated, in the top-right
    // corner.
    const QRect badge(after.width() - chosen.width() * 3 / 2, 0, chosen.width() * 3 / 2, chosen.height() * 3 / 2);

    // Inside solid areas of the chosen picture, where the other picture has
    // another colour, the tile shows the chosen picture's colour at one and a
    // half times the place.
    const auto solidAt = [&chosen](int x, int y) {
        // A pixel is sampled only if its 3×3 neighbourhood is one colour and fully opaque, so
        // smoothing at edges cannot change what is found there. The loops stay one pixel in from
        // the border so neighbours are always in bounds.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (chosen.pixel(x + dx, y + dy) != chosen.pixel(x, y))
                    return false;
        return qAlpha(chosen.pixel(x, y)) == 255;
    };
    const auto near = [](QRgb a, QRgb b) {
        // Colours match if their red, green and blue differences sum to at most 24.
        return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)) <= 24;
    };
    int sampled = 0;
    for (int y = 1; y < chosen.height() - 1; ++y) {
        for (int x = 1; x < chosen.width() - 1; ++x) {
            if (!solidAt(x, y) || near(chosen.pixel(x, y), other.pixel(x, y)))
                continue;
            // The pixel's centre is scaled: x = 1 gives 2.25, floored to 2, and x = 2 gives 3.75,
            // floored to 3.
            const QPoint shown(badge.left() + qFloor((x + 0.5) * 1.5), qFloor((y + 0.5) * 1.5));
            QVERIFY2(near(after.pixel(shown), chosen.pixel(x, y)), qPrintable(QStringLiteral("at %1,%2").arg(x).arg(y)));
            ++sampled;
        }
    }
    // Requiring over 100 samples keeps the check from passing with almost nothing compared.
    QVERIFY(sampled > 100);

    // Nothing outside the badge changes.
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (!badge.contains(x, y))
                QCOMPARE(after.pixel(x, y), before.pixel(x, y));
}

void TestBadge::missingPictureIsUnexpected()
{
    DockTile tile(filled(DockTile::kSize, DockTile::kSize, Qt::darkGray));
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, AppUtils::BuildBadge(tile, QPixmap()));
    // The tile is still dark grey to all four edges after the throw.
    QCOMPARE(areaOf(tile.pixmap().toImage(), Qt::darkGray).size(), QSize(DockTile::kSize, DockTile::kSize));
}

void TestBadge::pictures()
{
    QCOMPARE(Pictures::java_logo().size(), QSize(48, 48));
    for (const QPixmap &badge : {Pictures::ico_install(), Pictures::ico_update()}) {
        QVERIFY(!badge.isNull());
        // Each badge must fit inside the tile once scaled by 3/2.
        QVERIFY(badge.width() * 3 / 2 <= DockTile::kSize && badge.height() * 3 / 2 <= DockTile::kSize);
    }
    // Opened once and kept.
    QCOMPARE(Pictures::ico_update().cacheKey(), Pictures::ico_update().cacheKey());
    // The two badges must differ, or badgeFollowsMode could not tell them apart.
    QVERIFY(Pictures::ico_update().toImage() != Pictures::ico_install().toImage());
}

KOLVI_TEST_MAIN(TestBadge)
#include "tst_badge.moc"
