/*
 * Holds the optional user record: the default constructor loads it from user.xml in the settings
 * folder, updateUser writes a record there and then keeps it, and field reads one entry. A missing
 * or unreadable file leaves no record, which checkUser reports as no stored user.
 */
#include "core/User.h"

#include "core/App.h"
#include "platform/run/DebugLog.h"
#include "platform/run/UnexpectedError.h"
#include "platform/fs/WholeFile.h"
#include "platform/formats/Xml.h"


User::User()
{
    setUserDataFromFile();
}

User::User(std::optional<Record> record)
    : userData(std::move(record))
{
}

bool User::checkUser() const
{
    return userData.has_value();
}

void User::setUserDataFromFile()
{
    const QFileInfo file = getUserInfoFile();
    // A missing file or a failed parse leaves userData as it was, which is empty when called from
    // the constructor.
    if (!QFileInfo::exists(file.filePath()))
        return;
    Xml root;
    if (!root.LoadXmlFile(file.filePath()))
        return;
    userData = root.childTexts();
}

namespace {
QString storedText(const User::Record &record)
{
    Xml root;
    root.SetTag(QStringLiteral("user"));
    // QMap iterates in key order, so the same record always gives the same text.
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        root.NewChild2(it.key(), it.value());
    return root.GetXml();
}
} // namespace

bool User::storable(const Record &record)
{
    // Measured in UTF-8 bytes, as written, against the largest document the reader accepts.
    return storedText(record).toUtf8().size() <= Xml::kMaxDocumentSize;
}

void User::updateUser(const Record &record)
{
    DebugLog::write(QString());
    const QString xmlText = storedText(record);
    const QString path = getUserInfoFile().filePath();
    // Replaced whole: a failed write leaves the earlier record, not half a file.
    QString error;
    if (!WholeFile::replace(path, xmlText.toUtf8(), &error))
        throw UnexpectedError(QStringLiteral("Cannot write %1: %2").arg(path, error));
    // The record is kept in memory only after the write succeeded; a throw leaves the earlier one
    // in place.
    userData = record;
    DebugLog::write(xmlText);
}

QFileInfo User::getUserInfoFile() const
{
    return QFileInfo(App::instance().paths().infoPath().filePath() + QStringLiteral("/user.xml"));
}

QString User::field(const QString &name) const
{
    // Throws instead of returning an empty text, so an absent field is never mistaken for an empty
    // one.
    if (!userData)
        throw UnexpectedError(QStringLiteral("No user record is stored"));
    const auto it = userData->constFind(name);
    if (it == userData->cend())
        throw UnexpectedError(QStringLiteral("The user record has no field %1").arg(name));
    return *it;
}
