/*
 * Creates and reads files in a temporary folder shared by every copy of the layout, shaped as a
 * macOS bundle install with start.xml and user records for launcher tests.
 */
#include "support/InstallLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TestSupport {

InstallLayout::InstallLayout()
{
    // Every layout starts with the launcher's executable folder in place.
    QDir().mkpath(executableDir());
}

QString InstallLayout::executableDir() const
{
    return m_dir->filePath(QStringLiteral("KolviStart.app/Contents/MacOS"));
}

void InstallLayout::writeFile(const QString &relative, const QByteArray &content) const
{
    const QString target = filePath(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(target));
    file.write(content);
}

QByteArray InstallLayout::readFile(const QString &relative) const
{
    QFile file(filePath(relative));
    // A missing or unreadable file gives an empty array, as an empty file does.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void InstallLayout::makeMainProgram(const QString &name) const
{
    QDir().mkpath(filePath(name + QStringLiteral(".app/Contents/MacOS")));
}

void InstallLayout::writeStartXml(const QString &exec, const QString &wwwhost, const QString &urlserver,
                                  const QString &target) const
{
    writeFile(QStringLiteral("start.xml"),
              QStringLiteral("<start><env><target>%1</target><exec>%2</exec></env>"
                             "<net><wwwhost>%3</wwwhost><urlserver>%4</urlserver>"
                             "<java_installer>%3/jdk.dmg</java_installer></net></start>")
                  .arg(target.toHtmlEscaped(), exec.toHtmlEscaped(), wwwhost.toHtmlEscaped(),
                       urlserver.toHtmlEscaped())
                  .toUtf8());
}

void InstallLayout::storeUser() const
{
    writeFile(QStringLiteral("Settings/Info/user.xml"),
              "<user><user_id>42</user_id><username>mario</username></user>");
}

} // namespace TestSupport
