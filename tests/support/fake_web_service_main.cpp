// The fake web service as a process of its own, for the demo and for whole
// runs of the launcher. It prints the port it listens on (127.0.0.1 only) as
// its first line and runs until it is ended.

#include "support/FakeWebService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTextStream>

#include <cstdio>
#include <optional>

using TestSupport::FakeAnswer;
using TestSupport::FakeWebService;

namespace {

// Maps the lower-case fault names accepted by --fault; any other spelling, capitals included,
// gives no value, and main() then ends the process.
std::optional<FakeAnswer::Fault> faultNamed(const QString &name)
{
    static const QHash<QString, FakeAnswer::Fault> faults{
        {QStringLiteral("silence"), FakeAnswer::Fault::Silence},
        {QStringLiteral("trickle"), FakeAnswer::Fault::Trickle},
        {QStringLiteral("truncate"), FakeAnswer::Fault::Truncate},
        {QStringLiteral("close"), FakeAnswer::Fault::Close},
        {QStringLiteral("reset"), FakeAnswer::Fault::Reset},
    };
    const auto it = faults.constFind(name);
    return it == faults.cend() ? std::nullopt : std::optional(*it);
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty body, not an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every command-line or setup error ends here: the message goes to standard error and the process
// exits with status 2, always before a port is printed.
[[noreturn]] void fail(const QString &message)
{
    QTextStream(stderr) << "fake_web_service: " << message << Qt::endl;
    std::exit(2);
}

// Answers named by task or, when the key starts with "/", by path; a path's
// body comes from the file folder when it holds that file.
class AnswerTable {
public:
    // Each *.xml file of the answers folder becomes a task answer with status 200 and the file's
    // bytes as body, keyed by the name without its last suffix, so a.b.xml answers task "a.b"; an
    // empty folder argument loads nothing.
    AnswerTable(const QString &answersDir, const QString &filesDir)
        : m_filesDir(filesDir)
    {
        if (answersDir.isEmpty())
            return;
        const QDir dir(answersDir);
        for (const QFileInfo &file : dir.entryInfoList({QStringLiteral("*.xml")}, QDir::Files))
            m_answers.insert(file.completeBaseName(), FakeAnswer::withStatus(200, fileContent(file.filePath())));
    }

    // Creates an answer on first use, so --status and --fault for one key change the same entry. A
    // new path key reads its body from the files folder joined with the key: /dl/a.zip with
    // --files /srv reads /srv/dl/a.zip, and a missing file leaves the body empty.
    FakeAnswer &operator[](const QString &key)
    {
        if (!m_answers.contains(key)) {
            FakeAnswer answer;
            if (key.startsWith(QLatin1Char('/')) && !m_filesDir.isEmpty())
                answer.body = fileContent(m_filesDir + key);
            m_answers.insert(key, answer);
        }
        return m_answers[key];
    }

    // Keys starting with "/" go to the service as UTF-8 paths; all others go as task names.
    void applyTo(FakeWebService &service) const
    {
        for (auto it = m_answers.cbegin(); it != m_answers.cend(); ++it) {
            if (it.key().startsWith(QLatin1Char('/')))
                service.setPathAnswer(it.key().toUtf8(), it.value());
            else
                service.setTaskAnswer(it.key(), it.value());
        }
    }

private:
    QString m_filesDir;
    QHash<QString, FakeAnswer> m_answers;
};

// Splits at the first "=", so "k=a=b" gives key "k" and value "a=b"; a missing "=" or an empty key
// ends the process, while an empty value is kept.
std::pair<QString, QString> splitOption(const QString &value)
{
    const qsizetype equals = value.indexOf(QLatin1Char('='));
    if (equals <= 0)
        fail(QStringLiteral("expected KEY=VALUE, got \"%1\"").arg(value));
    return {value.left(equals), value.mid(equals + 1)};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Fake web service on 127.0.0.1: the request script and a file host. KEY is a task name, "
        "or a path starting with \"/\"."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (default: a free one)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption scriptOption(QStringLiteral("script-path"),
                                          QStringLiteral("Path of the request script."), QStringLiteral("path"),
                                          QString::fromLatin1(FakeWebService::kDefaultScriptPath));
    const QCommandLineOption answersOption(QStringLiteral("answers"),
                                           QStringLiteral("Folder of answers: <task>.xml is the body for task."),
                                           QStringLiteral("folder"));
    const QCommandLineOption filesOption(QStringLiteral("files"), QStringLiteral("Folder the file host serves."),
                                         QStringLiteral("folder"));
    const QCommandLineOption logOption(QStringLiteral("log"),
                                       QStringLiteral("File that receives every request line and header."),
                                       QStringLiteral("file"));
    const QCommandLineOption statusOption(QStringLiteral("status"), QStringLiteral("Answer KEY with CODE."),
                                          QStringLiteral("KEY=CODE"));
    const QCommandLineOption faultOption(
        QStringLiteral("fault"), QStringLiteral("Fault for KEY: silence, trickle, truncate, close or reset."),
        QStringLiteral("KEY=FAULT"));
    parser.addOptions({portOption, scriptOption, answersOption, filesOption, logOption, statusOption, faultOption});
    // process() itself handles --help and unknown options, exiting before any of the checks below.
    parser.process(app);

    bool ok = false;
    // The default "0" passes and leaves the port to the service; anything that is not a number, or
    // is above 65535, ends the process.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535)
        fail(QStringLiteral("bad port"));

    // Answers from the folder are loaded first, so --status and --fault then change fields of
    // those same entries.
    AnswerTable answers(parser.value(answersOption), parser.value(filesOption));
    for (const QString &value : parser.values(statusOption)) {
        const auto [key, code] = splitOption(value);
        // ok is reused from the port check and set again by toInt.
        answers[key].status = code.toInt(&ok);
        if (!ok)
            fail(QStringLiteral("bad status \"%1\"").arg(code));
    }
    // Faults are applied after all statuses, each to the same table entry a status for that key
    // would use.
    for (const QString &value : parser.values(faultOption)) {
        const auto [key, name] = splitOption(value);
        const auto fault = faultNamed(name);
        if (!fault)
            fail(QStringLiteral("unknown fault \"%1\"").arg(name));
        answers[key].fault = *fault;
    }

    // The service must be listening before its script path, file root and log are set, and the
    // answers are handed over last.
    FakeWebService service(static_cast<quint16>(port));
    if (!service.isListening())
        fail(QStringLiteral("cannot listen on port %1").arg(port));
    service.setScriptPath(parser.value(scriptOption).toUtf8());
    if (parser.isSet(filesOption))
        service.setFileRoot(parser.value(filesOption));
    if (parser.isSet(logOption))
        service.setLogFile(parser.value(logOption));
    answers.applyTo(service);

    // The port is printed only after setup has succeeded, and stdout is flushed because, when it
    // is a pipe, the line would otherwise sit in the buffer while the event loop runs.
    std::printf("%u\n", static_cast<unsigned>(service.port()));
    std::fflush(stdout);
    return app.exec();
}
