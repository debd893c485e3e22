#pragma once

#include <QMap>
#include <QString>

#include <chrono>

// Builds and sends the signed requests to the web service's request script.
// A NetTools lives for one request: it reads the configuration when it is
// made, sends one request and is dropped.
class NetTools {
public:
    NetTools();

    QString serverURL;
    QString labName;

    // The anonymous request, made before a user is known.
    QString getServerResponse(const QString &task, const QString &params);
    // The request signed with the stored user's id and name.
    QString getUserServerResponse(const QString &task, const QString &params);
    // The same request's answer as the bytes that arrived, for answers kept
    // in a file exactly as they came.
    QByteArray getUserServerAnswer(const QString &task, const QString &params);
    // "mac": the user-request signature of `task`; "user_id": the user's id.
    QMap<QString, QString> getRequestMacDATA(const QString &task);

    // Tests shorten the 30 seconds without progress after which a request is
    // given up; zero restores them.
    static void setRequestTimeoutForTesting(std::chrono::milliseconds timeout);

private:
    QByteArray send(const QString &address) const;
};
