// Fetches one answer as the launcher does (the blocking GET, the body taken as
// UTF-8 text, loaded by the XML component) inside an address-space limit, and
// prints what it got. An answer that costs more than the limit ends this
// process abnormally instead of printing.
//
// answer_under_limit <address> <limit in MiB>

#include "platform/net/HttpClient.h"
#include "platform/formats/Xml.h"

#include <QCoreApplication>
#include <QTextStream>

#include <sys/resource.h>

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    const rlim_t limit = rlim_t(QByteArray(argv[2]).toULongLong()) * 1024 * 1024;
    const rlimit bound{limit, limit};
    if (setrlimit(RLIMIT_AS, &bound) != 0)
        return 3;

    QCoreApplication app(argc, argv);
    const QByteArray body = HttpClient().get(QString::fromUtf8(argv[1]));
    Xml root;
    const bool parsed = root.LoadXml(QString::fromUtf8(body));

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    QTextStream(stdout) << "bytes " << body.size() << " parsed " << (parsed ? 1 : 0) << " children "
                        << root.NumChildren() << " peak_kib " << usage.ru_maxrss << '\n';
    return 0;
}
