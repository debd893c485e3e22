/*
 * Checks the LocalizedStrings functions: each returns its Italian default unless an installed
 * QTranslator answers its key, and fill puts a value in place of a placeholder. The defaults are
 * compared character for character, so blanks, line feeds and non-ASCII characters all count.
 * translationWins installs a translator that knows one key and removes it again before it ends, so
 * later tests see the defaults.
 */
#include "core/App.h"
#include "core/LocalizedStrings.h"
#include "support/TestSupport.h"

#include <QTranslator>

// The localized texts: their Italian defaults to the character, the lookup
// key, and the placeholder rule.
class TestLocalizedStrings : public QObject {
    Q_OBJECT
private slots:
    void italianDefaults_data();
    void italianDefaults();
    void translationWins();
    void fill_data();
    void fill();
};

// Answers one key, as a loaded translation would.
class OneTranslation : public QTranslator {
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // Only the pair of context LocalizedStrings and source text LocalizedStrings.kButtonClose
        // is answered; any other lookup gets a null string, as from a translator without that key.
        if (QByteArray(context) == "LocalizedStrings" && QByteArray(sourceText) == "LocalizedStrings.kButtonClose")
            return QStringLiteral("Close");
        return {};
    }
    // No file is loaded into this translator, so the base isEmpty would report it as empty; the
    // override presents it as holding translations.
    bool isEmpty() const override { return false; }
};

void TestLocalizedStrings::italianDefaults_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    using namespace LocalizedStrings;
    QTest::newRow("kSplashWindowTitle") << kSplashWindowTitle() << "Verifica dei requisiti software ...";
    QTest::newRow("kErrorMkdir") << kErrorMkdir() << "Impossibile creare il percorso: {path}";
    // Expected texts with non-ASCII characters are built from UTF-8 bytes, so every character of
    // the default must match exactly.
    QTest::newRow("kLoginUsernameError") << kLoginUsernameError()
                                         << QString::fromUtf8("Il campo \"Nome Utente\" non pu\xc3\xb2 essere vuoto.");
    QTest::newRow("kConnectionError, typographic apostrophe")
        << kConnectionError()
        << QString::fromUtf8("Non \xc3\xa8 possibile stabilire la connessione con internet.\n\n"
                             "Verifica lo stato della tua rete e rilancia l\xe2\x80\x99installazione.");
    QTest::newRow("kTotalProgressInfo, line feed and six blanks")
        << kTotalProgressInfo()
        << "Tempo trascorso: {elapsed}, Tempo stimato di completamento operazione {estimated_total_time}, "
           "Tempo stimato rimanente: {estimated_remain_time}\n      ";
    QTest::newRow("kJavaCheckerError, two blanks") << kJavaCheckerError() << "Errore durante l'installazione  di Java";
    QTest::newRow("kCleaning, one ellipsis character") << kCleaning() << QString::fromUtf8("Pulizia \xe2\x80\xa6");
    QTest::newRow("kButtonCancel") << kButtonCancel() << "Anulla";
}

void TestLocalizedStrings::italianDefaults()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

void TestLocalizedStrings::translationWins()
{
    OneTranslation translation;
    QVERIFY(QCoreApplication::installTranslator(&translation));
    // While the translator is installed, the lookup without a language argument returns its text.
    QCOMPARE(LocalizedStrings::kButtonClose(), QStringLiteral("Close"));
    // No translation for another language is loaded: the default stands.
    QCOMPARE(LocalizedStrings::kButtonClose(QStringLiteral("de")), QStringLiteral("Chiudi"));
    // A key the translator does not answer keeps its Italian default, even while the translator is
    // installed.
    QCOMPARE(LocalizedStrings::kButtonLogin(), QStringLiteral("Login"));
    QCoreApplication::removeTranslator(&translation);
    // After removal the default is back, so no later test sees the translation.
    QCOMPARE(LocalizedStrings::kButtonClose(), QStringLiteral("Chiudi"));
}

void TestLocalizedStrings::fill_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<QString>("expected");
    // Traced: text "{count} di {count}", placeholder "{count}" and value 7 give "7 di {count}",
    // because only the first match is replaced.
    QTest::newRow("first occurrence only") << "{count} di {count}" << "{count}" << "7 di {count}";
    QTest::newRow("letter case ignored") << "Percorso: {PATH}" << "{path}" << "Percorso: 7";
    QTest::newRow("absent placeholder") << "niente" << "{name}" << "niente";
}

void TestLocalizedStrings::fill()
{
    QFETCH(QString, text);
    QFETCH(QString, placeholder);
    QFETCH(QString, expected);
    QCOMPARE(LocalizedStrings::fill(text, placeholder, "7"), expected);
}

KOLVI_TEST_MAIN(TestLocalizedStrings)
#include "tst_localizedstrings.moc"
