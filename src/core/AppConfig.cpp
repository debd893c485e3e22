#include "core/AppConfig.h"

#include "core/App.h"
#include "core/AppUtils.h"
#include "core/LocalizedStrings.h"
#include "core/ShellUtils.h"
#include "platform/run/MainThread.h"
#include "platform/run/UnexpectedError.h"
#include "platform/formats/Xml.h"

#include <QFile>
#include <QHash>

#include <optional>

namespace {

const QString kConfigResource = QStringLiteral(":/Config.xml");
const QString kStartResource = QStringLiteral(":/start.xml");

// Files copied out of the resources are read-only; the install tree must stay
// writable by its owner.
void provideDefault(const QString &resource, const QFileInfo &target, const QString &failure)
{
    if (target.exists())
        return;
    if (QFile::copy(resource, target.filePath()))
        QFile::setPermissions(target.filePath(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    if (!QFileInfo::exists(target.filePath()))
        MainThread::endWithMessage(failure);
}

} // namespace

void AppConfig::loadConfig()
{
    checkConfigFiles();
    configData = QVariantMap();
    Xml root;
    if (!root.LoadXmlFile(getStartConfigFile().filePath()))
        return;
    for (int i = 0; i < root.NumChildren(); ++i) {
        const QString tag = root.GetChildTagByIndex(i);
        // The first section of a tag wins: a later one would only be read as
        // the first one again.
        if (!configData.contains(tag)) {
            if (const auto first = root.FindChild(tag))
                configData.insert(tag, GetChildValues(*first));
        }
    }
}

QVariantMap AppConfig::GetChildValues(const Xml &node)
{
    QVariantMap values;
    // What each tag's first child gives: its dictionary when it has children,
    // none when it is a leaf. Read once per tag, so that a tag repeated many
    // times does not read its first child again each time.
    QHash<QString, std::optional<QVariantMap>> firstOfTag;
    for (int i = 0; i < node.NumChildren(); ++i) {
        const QString tag = node.GetChildTagByIndex(i);
        auto known = firstOfTag.constFind(tag);
        if (known == firstOfTag.cend()) {
            std::optional<QVariantMap> nested;
            const auto first = node.FindChild(tag);
            if (first && first->NumChildren() > 0)
                nested = GetChildValues(*first);
            known = firstOfTag.insert(tag, nested);
        }
        if (*known)
            values.insert(tag, **known);
        else
            values.insert(tag, node.GetChildContentByIndex(i));
    }
    return values;
}

void AppConfig::checkConfigFiles()
{
    setupSettingsInfoPath();
    provideDefault(kConfigResource, getMainConfigFile(),
                   QStringLiteral("Errore durante caricamento file Config.xml"));
    provideDefault(kStartResource, getStartConfigFile(),
                   QStringLiteral("Errore durante caricamento file start.xml"));
}

void AppConfig::setupSettingsInfoPath()
{
    const QString path = AppUtils::getAppPath() + QStringLiteral("/Settings/Info");
    if (!QFileInfo::exists(path) && !ShellUtils::mkdir(path))
        MainThread::endWithMessage(LocalizedStrings::fill(LocalizedStrings::kErrorMkdir(),
                                                          QStringLiteral("{path}"), path));
    App::instance().paths().setInfoPath(path);
}

QFileInfo AppConfig::getStartConfigFile() const
{
    return QFileInfo(AppUtils::getAppPath() + QStringLiteral("/start.xml"));
}

QFileInfo AppConfig::getMainConfigFile() const
{
    return QFileInfo(App::instance().paths().infoPath().filePath() + QStringLiteral("/Config.xml"));
}

QString AppConfig::text(const QString &section, const QString &key) const
{
    const QVariant sectionValue = configData.value(section);
    if (sectionValue.typeId() != QMetaType::QVariantMap)
        throw UnexpectedError(QStringLiteral("Configuration section %1 missing").arg(section));
    const QVariant value = sectionValue.toMap().value(key);
    if (value.typeId() != QMetaType::QString)
        throw UnexpectedError(QStringLiteral("Configuration key %1/%2 missing").arg(section, key));
    return value.toString();
}
