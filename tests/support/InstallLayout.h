#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

// A temporary install folder laid out like a macOS install: the launcher's
// executable lies in <root>/KolviStart.app/Contents/MacOS, start.xml and the
// main program's bundle next to the launcher's bundle. A copy is the same
// folder, which goes once no copy is left.
class InstallLayout {
public:
    InstallLayout();

    // The same folder, for another launcher on it.
    InstallLayout folder() const { return *this; }
    QString path() const { return m_dir->path(); }
    QString filePath(const QString &relative) const { return m_dir->filePath(relative); }
    QString executableDir() const;

    void writeFile(const QString &relative, const QByteArray &content) const;
    QByteArray readFile(const QString &relative) const;
    void makeMainProgram(const QString &name = QStringLiteral("Kolvi")) const;
    void writeStartXml(const QString &exec = QStringLiteral("Kolvi"),
                       const QString &wwwhost = QStringLiteral("http://127.0.0.1:9"),
                       const QString &urlserver = QStringLiteral("/request.php"),
                       const QString &target = QStringLiteral("mac")) const;
    // user.xml with the record of user 42, mario.
    void storeUser() const;

private:
    std::shared_ptr<QTemporaryDir> m_dir = std::make_shared<QTemporaryDir>();
};

} // namespace TestSupport
