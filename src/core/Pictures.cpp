/*
 * Each accessor keeps its own static pixmap and passes it to cached, which loads ":/" plus the
 * name from the resources only while that pixmap is still null.
 */
#include "core/Pictures.h"

namespace {

QPixmap cached(QPixmap &pic, const char *name)
{
    if (pic.isNull())
        pic.load(QStringLiteral(":/%1").arg(QLatin1StringView(name)));
    return pic;
}

} // namespace

namespace Pictures {

QPixmap java_logo()
{
    static QPixmap pic;
    return cached(pic, "java_logo");
}

QPixmap ico_install()
{
    static QPixmap pic;
    return cached(pic, "ico_install");
}

QPixmap ico_update()
{
    static QPixmap pic;
    return cached(pic, "ico_update");
}

} // namespace Pictures
