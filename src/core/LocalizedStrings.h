/*
 * Every launcher text is listed once as a pair of function name and Italian default, in an X-macro
 * expanded twice: here into declarations, and in the source file into definitions that call
 * lookup. One new entry therefore gives both the declaration and the definition. The name is also
 * the translation key, so renaming an entry loses any translation stored under its old name. Texts
 * with braced placeholders such as {name}, {count} or {total} are meant to go through fill, one
 * call per placeholder. fill changes only the first match, so a placeholder written twice in one
 * text would keep its second copy.
 */
#pragma once

#include <QString>

// The launcher's localized texts. Each is looked up for the given language (the
// empty text means the current one) under "LocalizedStrings." + its name; where
// no translation is loaded the Italian text below is shown.
#define KOLVI_LOCALIZED_STRINGS(X)                                                                 \
    X(kSplashWindowTitle, "Verifica dei requisiti software ...")                                   \
    X(kErrorMainProgNotFound, "Impossibile trovare il programma principale")                       \
    X(kErrorMkdir, "Impossibile creare il percorso: {path}")                                       \
    X(kCheckingFiles, "Verifica files ...")                                                        \
    X(kButtonStop, "Interrompi")                                                                   \
    X(kUpdate, "Aggiornamento")                                                                    \
    X(kInstall, "Installazione")                                                                   \
    X(kErrorSaveFile, "Errore durante il salvataggio del file: {name}")                            \
    X(kUpdaterNewUpdateQuestion, "Vuoi aggiornare ora ?")                                          \
    X(kUpdaterNewUpdateTitle, "Nuovo aggiornamento disponibile")                                   \
    X(kCountFiles, "{count} di {total}")                                                           \
    X(kCheckFilesProgress, "da scricare n.{count} files per un totale di {size}")                  \
    X(kCheckFilesDone, "Verifica completata.")                                                     \
    X(kDownloadComponents, "Download componenti programma ...")                                    \
    X(kProgressFile, "Scaricamento {count} di {total} files")                                      \
    X(kProgressSizeSimple, "{partial} di {total}")                                                 \
    X(kProgressSize, "Download: {name} ({partial} di {total})")                                    \
    X(kTotalProgressInfo,                                                                          \
      "Tempo trascorso: {elapsed}, Tempo stimato di completamento operazione "                     \
      "{estimated_total_time}, Tempo stimato rimanente: {estimated_remain_time}\n      ")          \
    X(kUpdaterDownloadError, "Errore durante il download del file {name}")                         \
    X(kConnectionError,                                                                            \
      "Non è possibile stabilire la connessione con internet.\n\n"                                 \
      "Verifica lo stato della tua rete e rilancia l\u2019installazione.")                         \
    X(kCountFilesWorking, "Elaborati n.{count} di {total}")                                        \
    X(kProcessFile, "Elaborazione (installazione/aggiornamento) file {name}")                      \
    X(kUnzipping, "Estrazione del file {name}")                                                    \
    X(kErrorProcessingFile, "Errore durante l'elaborazione del file {name}")                       \
    X(kMoveFilesDone, "Files processati con successo")                                             \
    X(kButtonLogin, "Login")                                                                       \
    X(kButtonClose, "Chiudi")                                                                      \
    X(kLoginWait, "Login in corso. Attendere ...")                                                 \
    X(kLoginUsernameError, "Il campo \"Nome Utente\" non può essere vuoto.")                       \
    X(kLoginPasswordError, "Il campo \"Password\" non può essere vuoto.")                          \
    X(kLoginValidationError, "Errore di autenticazione dei dati.")                                 \
    X(kLoginServerError, "Connessione con il server non riuscita.")                                \
    X(kLoginAuthError, "Credenziali non valide")                                                   \
    X(kJavaCheckerNotFound1, "Supporto di Java non trovato")                                       \
    X(kJavaCheckerVersionLow,                                                                      \
      "La versione di Java richiesta è {min_version} o superiore. La tua versione è: "             \
      "{installed_version}")                                                                       \
    X(kJavaCheckerNotFound, "Java non trovato")                                                    \
    X(kJavaCheckerAskDownload, "Vuoi scaricare ora la versione necessaria?")                       \
    X(kJavaCheckerError, "Errore durante l'installazione  di Java")                                \
    X(kJavaProcess, "Download dell'installer di JAVA ({name})")                                    \
    X(kJavaInstalling, "Installazione di JAVA")                                                    \
    X(kMountDisk, "Montaggio disco ...")                                                           \
    X(kJavaInstall,                                                                                \
      "Installazione pacchetto. Questa operazione potrebbe richiedere del tempo. Attendere ...")   \
    X(kCleaning, "Pulizia \u2026")                                                                 \
    X(kJavaInstallDone, "Installazione completata")                                                \
    X(kJavaInstallError, "Errore durante l'installazione di JAVA")                                 \
    X(kButtonCancel, "Anulla")

namespace LocalizedStrings {

// The text for `key` in `language`, or `italianDefault` when none is loaded.
QString lookup(const char *key, const char *italianDefault, const QString &language);

// Each entry becomes one declaration, for example QString kButtonStop(const QString &language =
// {}). The empty default stands for the current language, which is why callers such as
// MiscUtils::CreateFilePath can write kErrorMkdir() with no argument. Any non-empty language skips
// the translators and gets the Italian text. The returned text still holds its braces until fill
// replaces them, as in fill(kErrorMkdir(), "{path}", folder).
#define KOLVI_DECLARE_STRING(name, text) QString name(const QString &language = {});
// Expanding the list here declares every text function in LocalizedStrings. The helper macro is
// undefined right after, so only KOLVI_LOCALIZED_STRINGS itself reaches the files that include
// this header.
KOLVI_LOCALIZED_STRINGS(KOLVI_DECLARE_STRING)
#undef KOLVI_DECLARE_STRING

// Replaces the first occurrence of `placeholder`, letter case ignored.
QString fill(QString text, const QString &placeholder, const QString &value);

// The message that ends a run for want of a connection, a fixed text that no
// language replaces. The login window's opening puts two line ends between
// its parts; the login request and the update window one.
QString missingConnection(int lineEnds);

} // namespace LocalizedStrings
