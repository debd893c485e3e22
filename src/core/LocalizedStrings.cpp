/*
 * Defines one function for each entry of the string list, each passing its own name and Italian
 * text to lookup, plus the placeholder filler and the fixed connection message.
 */
#include "core/LocalizedStrings.h"

#include "platform/run/LineEnd.h"

#include <QCoreApplication>

namespace LocalizedStrings {

QString lookup(const char *key, const char *italianDefault, const QString &language)
{
    // Qt's translators are loaded for the current language only; another
    // language has no translation here and falls back to the default.
    const QByteArray fullKey = QByteArray("LocalizedStrings.") + key;
    if (language.isEmpty()) {
        const QString translated = QCoreApplication::translate("LocalizedStrings", fullKey.constData());
        // QCoreApplication::translate returns its source text when no translation is loaded, so
        // getting the key itself back means there is none.
        if (translated != QLatin1String(fullKey))
            return translated;
    }
    return QString::fromUtf8(italianDefault);
}

// #name turns the function name into the key: kButtonStop looks up "LocalizedStrings.kButtonStop"
// and otherwise shows "Interrompi".
#define KOLVI_DEFINE_STRING(name, text)                                                            \
    QString name(const QString &language) { return lookup(#name, text, language); }
KOLVI_LOCALIZED_STRINGS(KOLVI_DEFINE_STRING)
#undef KOLVI_DEFINE_STRING

QString fill(QString text, const QString &placeholder, const QString &value)
{
    const qsizetype at = text.indexOf(placeholder, 0, Qt::CaseInsensitive);
    if (at >= 0)
        text.replace(at, placeholder.size(), value);
    return text;
}

QString missingConnection(int lineEnds)
{
    return QStringLiteral("Connessione mancante.") + kLineEnd.repeated(lineEnds) + QStringLiteral("Impossibile proccedere");
}

} // namespace LocalizedStrings
