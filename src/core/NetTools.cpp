#include "core/NetTools.h"

#include "core/App.h"
#include "platform/run/DebugLog.h"
#include "platform/net/HttpClient.h"
#include "platform/formats/Md5.h"

#include <QUrl>

#include <atomic>

namespace {

// Known to the web service, which checks anonymous requests with it. It must
// never appear in an address, the log or a file.
constexpr char kSignatureSalt[] = "s7Kq2vLp9X";

std::atomic<std::chrono::milliseconds::rep> g_timeoutOverride{0};

QString md5Hex(const QString &text)
{
    return QString::fromLatin1(Md5::hex(text.toUtf8()));
}

// The parameter string travels as the one value of `p`: its own "&" and "="
// must not split the query.
QString encodedParams(const QString &params)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(params));
}

} // namespace

NetTools::NetTools()
{
    const AppConfig &config = App::instance().configuration();
    labName = config.text(QStringLiteral("env"), QStringLiteral("target"));
    // The two values together are the whole address; nothing goes between them.
    serverURL = config.text(QStringLiteral("net"), QStringLiteral("wwwhost"))
                + config.text(QStringLiteral("net"), QStringLiteral("urlserver"));
}

QString NetTools::getServerResponse(const QString &task, const QString &params)
{
    const QString signature = md5Hex(task + QLatin1String(kSignatureSalt));
    QString address = serverURL + QStringLiteral("?t=") + task + QStringLiteral("&mac=") + signature
                      + QStringLiteral("&l=") + labName;
    if (!params.isEmpty())
        address += QStringLiteral("&p=") + encodedParams(params);
    // The body is declared UTF-8; its bytes are taken as they came.
    return QString::fromUtf8(send(address));
}

QString NetTools::getUserServerResponse(const QString &task, const QString &params)
{
    return QString::fromUtf8(getUserServerAnswer(task, params));
}

QByteArray NetTools::getUserServerAnswer(const QString &task, const QString &params)
{
    const QMap<QString, QString> signature = getRequestMacDATA(task);
    QString address = serverURL + QStringLiteral("?t=") + task + QStringLiteral("&mac=")
                      + signature.value(QStringLiteral("mac")) + QStringLiteral("&uid=")
                      + signature.value(QStringLiteral("user_id")) + QStringLiteral("&l=") + labName;
    // Logged before the parameters are added: they may carry a password or
    // a serial number.
    DebugLog::write(QStringLiteral(" *** fullURL:") + address);
    if (!params.isEmpty())
        address += QStringLiteral("&p=") + encodedParams(params);
    return send(address);
}

QMap<QString, QString> NetTools::getRequestMacDATA(const QString &task)
{
    const User &user = App::instance().currentUser();
    const QString uid = user.field(QStringLiteral("user_id"));
    const QString name = user.field(QStringLiteral("username"));
    return {{QStringLiteral("mac"), md5Hex(task + uid + QStringLiteral("_") + name)},
            {QStringLiteral("user_id"), uid}};
}

void NetTools::setRequestTimeoutForTesting(std::chrono::milliseconds timeout)
{
    g_timeoutOverride = timeout.count();
}

QByteArray NetTools::send(const QString &address) const
{
    HttpClient client;
    if (const auto override = g_timeoutOverride.load(); override > 0)
        client.setInactivityTimeout(std::chrono::milliseconds(override));
    return client.get(address);
}
