// Reads configurations of growing width, with tags repeated as often, and
// documents of growing depth; prints the times. Reading must grow linearly
// with the number of elements, and refusing a deep document must not grow
// with its depth beyond the bound.

#include "core/AppConfig.h"
#include "platform/formats/Xml.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

namespace {

// A section of `count` distinct leaves, then a tag whose first element has
// `count` children, repeated `count` times.
QString wideConfig(int count)
{
    QString text = QStringLiteral("<start><env>");
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("<k%1>v</k%1>").arg(i);
    text += QStringLiteral("</env><net><a>");
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("<x%1>v</x%1>").arg(i);
    text += QStringLiteral("</a>") + QStringLiteral("<a>later</a>").repeated(count);
    return text + QStringLiteral("</net></start>");
}

QString deepDocument(int depth)
{
    return QStringLiteral("<n>").repeated(depth) + QStringLiteral("</n>").repeated(depth);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    for (const int count : {20000, 40000, 80000, 160000}) {
        const QString text = wideConfig(count);
        QElapsedTimer timer;
        timer.start();
        Xml root;
        root.LoadXml(text);
        QVariantMap config;
        for (int i = 0; i < root.NumChildren(); ++i) {
            const QString tag = root.GetChildTagByIndex(i);
            if (!config.contains(tag))
                config.insert(tag, AppConfig::GetChildValues(*root.FindChild(tag)));
        }
        out << count << " leaves and " << count << " repeats: " << timer.elapsed() << " ms, "
            << config.value(QStringLiteral("env")).toMap().size() << " keys\n";
    }
    for (const int depth : {Xml::kMaxDepth, 50000, 100000, 1000000}) {
        const QString text = deepDocument(depth);
        QElapsedTimer timer;
        timer.start();
        Xml root;
        const bool parsed = root.LoadXml(text);
        out << "depth " << depth << ": " << (parsed ? "parsed" : "refused") << " in " << timer.elapsed() << " ms\n";
    }
    return 0;
}
