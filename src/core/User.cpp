#include "core/User.h"

#include "core/App.h"
#include "platform/DebugLog.h"
#include "platform/UnexpectedError.h"
#include "platform/WholeFile.h"
#include "platform/Xml.h"

#include <QThread>

User::User()
{
    setUserDataFromFile();
}

bool User::checkUser() const
{
    return userData.has_value();
}

void User::setUserDataFromFile()
{
    const auto file = getUserInfoFile();
    if (!file || !QFileInfo::exists(file->filePath()))
        return;
    Xml root;
    if (!root.LoadXmlFile(file->filePath()))
        return;
    Record record;
    for (int i = 0; i < root.NumChildren(); ++i) {
        record.insert(root.GetChildTagByIndex(i), root.GetChildContentByIndex(i));
        QThread::yieldCurrentThread();
    }
    userData = record;
}

namespace {
QString storedText(const User::Record &record)
{
    Xml root;
    root.SetTag(QStringLiteral("user"));
    for (auto it = record.cbegin(); it != record.cend(); ++it) {
        root.NewChild2(it.key(), it.value());
        QThread::yieldCurrentThread();
    }
    return root.GetXml();
}
} // namespace

bool User::storable(const Record &record)
{
    return storedText(record).toUtf8().size() <= Xml::kMaxDocumentSize;
}

void User::updateUser(const Record &record)
{
    DebugLog::write(QString());
    const QString xmlText = storedText(record);
    if (const auto file = getUserInfoFile()) {
        // Replaced whole: a failed write leaves the earlier record, not half a file.
        QString error;
        if (!WholeFile::replace(file->filePath(), xmlText.toUtf8(), &error))
            throw UnexpectedError(QStringLiteral("Cannot write %1: %2").arg(file->filePath(), error));
    }
    userData = record;
    DebugLog::write(xmlText);
}

std::optional<QFileInfo> User::getUserInfoFile() const
{
    const auto &infoPath = App::instance().infoPath;
    if (!infoPath)
        return std::nullopt;
    return QFileInfo(infoPath->filePath() + QStringLiteral("/user.xml"));
}

QString User::field(const QString &name) const
{
    if (!userData)
        throw UnexpectedError(QStringLiteral("No user record is stored"));
    const auto it = userData->constFind(name);
    if (it == userData->cend())
        throw UnexpectedError(QStringLiteral("The user record has no field %1").arg(name));
    return *it;
}
