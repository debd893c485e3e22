/*
 * Runs nginx on a free loopback port to serve a folder, with its configuration, logs and temporary
 * paths kept in m_dir. The constructor finds the program and calls start up to three times, until
 * one attempt yields an address. Each attempt picks a port, writes the configuration, launches
 * nginx as a Background without a ready line, then polls with connections until one succeeds,
 * nginx exits or 10 s pass. m_problem keeps the reason for the latest failure.
 */
#include "NginxServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A port on 127.0.0.1 that nobody listens on right now; 0 when none is had.
quint16 freePort()
{
    // Binding to port 0 lets the kernel pick an unused port, which getsockname reads back; a
    // failed socket makes bind fail, giving 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                       && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

bool accepts(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    // Succeeds only once something listens; a refused connection gives false.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

QString configuration(const QString &dir, const QString &root, quint16 port)
{
    // daemon off and master_process off keep nginx as one foreground process, so Background's pid
    // is nginx itself and SIGTERM ends it.
    return QStringLiteral(R"(daemon off;
master_process off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    default_type application/octet-stream;
    client_body_temp_path %1/client_body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    server {
        listen 127.0.0.1:%3;
        root %2;
    }
}
)")
        .arg(dir, root, QString::number(port));
}

} // namespace

NginxServer::NginxServer(const QString &root)
{
    // Debian keeps it in sbin, which a user's PATH may lack.
    QString program = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                                 {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    if (program.isEmpty()) {
        m_problem = QStringLiteral("nginx not found (bash bench/setup.sh installs it)");
        return;
    }
    // Another process may take the port between our look and nginx's bind.
    for (int attempt = 0; attempt < 3 && m_address.isEmpty(); ++attempt) {
        if (!start(program, root))
            m_process.reset();
    }
}

// Members go in reverse order, so nginx is ended and reaped before m_dir is removed.
NginxServer::~NginxServer() = default;

bool NginxServer::start(const QString &program, const QString &root)
{
    const quint16 port = freePort();
    if (port == 0) {
        m_problem = QStringLiteral("no free port");
        return false;
    }
    QFile config(m_dir.filePath(QStringLiteral("nginx.conf")));
    // Truncate lets a retry replace the previous attempt's configuration.
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || config.write(configuration(m_dir.path(), QDir(root).absolutePath(), port).toUtf8()) < 0) {
        m_problem = QStringLiteral("cannot write its configuration");
        return false;
    }
    // Closing flushes the file before nginx reads it.
    config.close();
    m_process = std::make_unique<Background>(
        QStringList{program, QStringLiteral("-p"), m_dir.path(), QStringLiteral("-e"),
                    m_dir.filePath(QStringLiteral("error.log")), QStringLiteral("-c"), config.fileName()},
        "nginx", false);
    const QDeadlineTimer deadline(10000);
    // Stops early when nginx has exited, e.g. after failing to bind, instead of waiting out the 10
    // s.
    while (!deadline.hasExpired() && m_process->running()) {
        if (accepts(port)) {
            m_address = QStringLiteral("http://127.0.0.1:%1").arg(port);
            return true;
        }
        QThread::msleep(10);
    }
    QFile log(m_dir.filePath(QStringLiteral("error.log")));
    log.open(QIODevice::ReadOnly);
    // An error log that cannot be opened reads as empty, leaving only the prefix.
    m_problem = QStringLiteral("nginx did not start: ") + QString::fromLocal8Bit(log.readAll()).trimmed();
    return false;
}

double NginxServer::cpuMs() const
{
    // -1 when nginx never launched.
    return m_process ? processCpuMs(m_process->pid()) : -1;
}
