#pragma once

#include <QFileInfo>
#include <QString>
#include <QVariantMap>

class Xml;

// The launcher's configuration: makes sure the settings folder and both
// configuration files exist, and reads start.xml into configData.
class AppConfig {
public:
    // Each first-level value is a QVariantMap; below that a value is a QString
    // or a further QVariantMap.
    QVariantMap configData;

    void loadConfig();
    static QVariantMap GetChildValues(const Xml &node);
    void checkConfigFiles();
    void setupSettingsInfoPath();
    QFileInfo getStartConfigFile() const;
    QFileInfo getMainConfigFile() const;

    // The text under section/key. A missing key, or a value of the other kind,
    // is an unexpected error: none of them has a default.
    QString text(const QString &section, const QString &key) const;
};
