#pragma once

#include <QFileInfo>
#include <QMap>
#include <QString>

#include <optional>

// The stored user record, read from user.xml at start-up and replaced after a
// successful login.
class User {
public:
    using Record = QMap<QString, QString>;

    User(); // reads user.xml
    // A user holding `record` as if read, without reading user.xml.
    explicit User(std::optional<Record> record);

    // Present exactly when a record was read or stored: that is what a
    // stored user means.
    const std::optional<Record> &record() const { return userData; }

    bool checkUser() const;
    void setUserDataFromFile();
    void updateUser(const Record &record);
    // Whether `record`, once stored, can be read back: a record beyond the
    // size the launcher reads would ask for the login on every start.
    static bool storable(const Record &record);
    // Where the record is stored; before the settings folder is known, an
    // unexpected error.
    QFileInfo getUserInfoFile() const;

    // The field `name` of the record; missing record or field is an unexpected error.
    QString field(const QString &name) const;

private:
    std::optional<Record> userData;
};
