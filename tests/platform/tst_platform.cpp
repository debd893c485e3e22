/*
 * Tests of the platform layer, each slot building one scenario and checking only what can be seen
 * afterwards: the recorded end of the run, dialogs shown, files on disk, or a returned value. init
 * turns auto-quit on and clears the recorded end before every slot, so each test starts with no
 * end recorded. Windows come from newWindow, which shows them and tracks them for cleanup. Most
 * checks are data-driven, with a `_data` slot supplying the rows that the slot of the same name
 * fetches. Helpers such as closeAsUser, endOf, DialogRecorder and FileSizeLimit come from the
 * support headers.
 */
#include "core/App.h"
#include "platform/ui/LauncherWindow.h"
#include "platform/run/MainThread.h"
#include "platform/run/Termination.h"
#include "platform/run/UnexpectedError.h"
#include "platform/fs/Volume.h"
#include "platform/fs/WholeFile.h"
#include "platform/formats/Xml.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"

#include <QPushButton>
#include <QTimer>
#include <QThread>

using namespace TestSupport;

// Lets Volume::Names serve as a QTest data column and be fetched with QFETCH in insideAFolder;
// without it those rows would not compile.
Q_DECLARE_METATYPE(Volume::Names)

// The layer under the launcher: ending runs, unexpected errors from any
// thread, the quit-on-last-window rule, the XML node, whole files and where
// a path lies.
class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void quitRule_data();
    void quitRule();
    void modalWindowReturnsToItsCaller();
    void returnAndEscapePressButtons();
    void unexpectedErrorCarriesItsStack();
    void foreignExceptionReachesHandler();
    void workerErrorIsShownOnMainThread();
    void xmlRoundTrip();
    void xmlLoadedDocumentSavesAgain();
    void xmlFailedLoadIsEmpty();
    void wholeFileReplaced_data();
    void wholeFileReplaced();
    void insideAFolder_data();
    void insideAFolder();
    void resolvedInsideAFolder_data();
    void resolvedInsideAFolder();

private:
    // Held through QPointer so that a window already destroyed during a test reads as null and
    // cleanup skips it.
    QList<QPointer<LauncherWindow>> m_windows;
    LauncherWindow *newWindow();
};

void TestPlatform::init()
{
    // Both are reset per test so that an end recorded by an earlier slot cannot satisfy or break
    // this slot's checks on recordedEnd.
    LauncherWindow::setAutoQuit(true);
    Termination::clearRecordedEnd();
}

void TestPlatform::cleanup()
{
    // Closed by the test rather than as the user, which by the last quitRule row records no end of
    // the run.
    for (const auto &window : std::as_const(m_windows)) {
        if (window)
            window->close();
    }
    m_windows.clear();
}

LauncherWindow *TestPlatform::newWindow()
{
    // Shown at once so it counts among the open windows; it is remembered only so that cleanup can
    // close it.
    auto *window = new LauncherWindow();
    window->resize(200, 100);
    window->show();
    m_windows << window;
    return window;
}

void TestPlatform::quitRule_data()
{
    QTest::addColumn<bool>("secondWindow");
    QTest::addColumn<bool>("secondHidden");
    QTest::addColumn<bool>("byUser");
    QTest::addColumn<bool>("ends");
    // Columns: a second window is open, it is hidden, the first is closed as the user would close
    // it, and the run is then recorded as ending with 0.
    QTest::newRow("user closes the last window") << false << false << true << true;
    QTest::newRow("user closes one of two") << true << false << true << false;
    QTest::newRow("a hidden window still counts") << true << true << true << false;
    QTest::newRow("the launcher closes the last window itself") << false << false << false << false;
}

void TestPlatform::quitRule()
{
    QFETCH(bool, secondWindow);
    QFETCH(bool, secondHidden);
    QFETCH(bool, byUser);
    QFETCH(bool, ends);
    LauncherWindow *first = newWindow();
    if (secondWindow) {
        LauncherWindow *second = newWindow();
        if (secondHidden)
            second->hide();
    }
    // Only the first window is waited for, since it is the one closed; a hidden second window is
    // never exposed.
    QVERIFY(QTest::qWaitForWindowExposed(first));
    if (byUser)
        closeAsUser(first);
    else
        first->close();
    // An empty optional means no end was recorded; either way the closed window has left the list
    // of open windows.
    QCOMPARE(Termination::recordedEnd(), ends ? std::optional<int>(0) : std::nullopt);
    QVERIFY(!LauncherWindow::openWindows().contains(first));
}

void TestPlatform::modalWindowReturnsToItsCaller()
{
    // The last window, closed by the user while its caller waits on it: the
    // caller takes the next step, so the run does not end there.
    auto *window = new LauncherWindow();
    window->resize(200, 100);
    QPointer<LauncherWindow> watched = window;
    // Posted to the window so it runs inside showModal's own wait; if the window never appears it
    // is still closed, so showModal returns rather than hanging.
    QTimer::singleShot(0, window, [window] {
        if (QTest::qWaitForWindowExposed(window))
            closeAsUser(window);
        else
            window->close();
    });
    window->showModal();
    QCOMPARE(Termination::recordedEnd(), std::nullopt);
    QVERIFY(LauncherWindow::openWindows().isEmpty());
    // Retried because the window may be deleted only on a later turn of the event loop.
    QTRY_VERIFY(watched.isNull());
}

void TestPlatform::returnAndEscapePressButtons()
{
    LauncherWindow *window = newWindow();
    auto *ok = new QPushButton("ok", window);
    auto *cancel = new QPushButton("cancel", window);
    // Return presses the default button and Escape the cancel button, as the spies then count.
    window->setDefaultButton(ok);
    window->setCancelButton(cancel);
    ok->show();
    cancel->show();
    QSignalSpy okSpy(ok, &QPushButton::clicked);
    QSignalSpy cancelSpy(cancel, &QPushButton::clicked);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Through the window, as the window system delivers keys, so that shortcuts apply.
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    QCOMPARE(okSpy.size(), 1);
    QCOMPARE(cancelSpy.size(), 1);
    ok->setEnabled(false); // a disabled default button is not pressed
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    QCOMPARE(okSpy.size(), 1);
}

// Not static: its name must reach the stack frames.
void raiseDeepInside();
// noinline keeps a frame of its own, so its name can show up in the captured stack and is not
// folded into the calling lambda.
[[gnu::noinline]] void raiseDeepInside()
{
    throw UnexpectedError("broken");
}

void TestPlatform::unexpectedErrorCarriesItsStack()
{
    DialogRecorder dialogs;
    // endOf runs the callable and gives the code the run ends with: an unexpected error shows one
    // dialog and ends with 0.
    QCOMPARE(endOf([] { raiseDeepInside(); }), 0);
    QCOMPARE(dialogs.messages.size(), 1);
    const QString text = dialogs.messages.first();
    QVERIFY(text.startsWith("An error occurred. Please notify the author.  Stack: "));
    // The frames are those of the place the error was raised, innermost first.
    QVERIFY2(text.contains("raiseDeepInside"), qPrintable(text));
    // At least two line breaks means the message lists more than one frame.
    QVERIFY(text.count('\n') >= 2);
}

void TestPlatform::foreignExceptionReachesHandler()
{
    DialogRecorder dialogs;
    // An exception that is not an UnexpectedError still reaches the same handler and gives the
    // same kind of message.
    QCOMPARE(endOf([] { throw std::out_of_range("index"); }), 0);
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY(dialogs.messages.first().startsWith("An error occurred. Please notify the author.  Stack: "));
}

void TestPlatform::workerErrorIsShownOnMainThread()
{
    DialogRecorder dialogs;
    Qt::HANDLE shownOn = nullptr;
    // The hook notes the thread that shows the dialog, so the check below can tell the worker
    // thread from the main one.
    Dialogs::setTestHook(Dialogs::TestHook{[&](const QString &text) {
                                               dialogs.messages << text;
                                               shownOn = QThread::currentThreadId();
                                           },
                                           {}});
    // The worker only throws; the dialog and the end come later on the main thread, hence the QTRY
    // checks after the join.
    std::unique_ptr<QThread> worker(QThread::create([] { ErrorGuard::run([] { raiseDeepInside(); }); }));
    worker->start();
    QVERIFY(worker->wait(30000));
    QTRY_COMPARE(dialogs.messages.size(), 1);
    QCOMPARE(shownOn, QThread::currentThreadId());
    QVERIFY(dialogs.messages.first().contains("raiseDeepInside"));
    QTRY_COMPARE(Termination::recordedEnd(), std::optional<int>(0));
}

void TestPlatform::xmlRoundTrip()
{
    Xml root;
    root.SetTag("user");
    // Ampersand, angle brackets, quotes and a non-ASCII letter check escaping and the UTF-8 round
    // trip; the blank child checks that spaces are kept.
    root.NewChild2("name", "a & b <c> \"d\" è");
    root.NewChild2("name", "second");
    root.NewChild2("blank", "  ");
    QTemporaryDir dir;
    QFile file(dir.filePath("x.xml"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(root.GetXml().toUtf8());
    file.close();

    Xml loaded;
    QVERIFY(loaded.LoadXmlFile(file.fileName()));
    QCOMPARE(loaded.Tag(), QStringLiteral("user"));
    QCOMPARE(loaded.NumChildren(), 3);
    QCOMPARE(loaded.GetChildTagByIndex(1), QStringLiteral("name"));
    QCOMPARE(loaded.GetChildContentByIndex(0), QStringLiteral("a & b <c> \"d\" è"));
    // FindChild gives the first child of that tag; GetChild past the last index (3 of 3 children)
    // throws instead of returning something empty.
    QCOMPARE(loaded.FindChild("name")->Content(), QStringLiteral("a & b <c> \"d\" è"));
    QCOMPARE(loaded.GetChild(1).Content(), QStringLiteral("second"));
    QCOMPARE(loaded.GetChildContentByIndex(2), QStringLiteral("  "));
    QVERIFY(!loaded.FindChild("other"));
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, loaded.GetChild(3));
}

void TestPlatform::xmlLoadedDocumentSavesAgain()
{
    Xml loaded;
    // The input has a declaration, a comment, indentation between elements, a blank field and a
    // self-closing element.
    QVERIFY(loaded.LoadXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- stored -->\n"
                           "<user>\n  <id>42</id>\n  <note> </note>\n  <empty/>\n</user>\n"));
    const QString saved = loaded.GetXml();
    // The comment is dropped and the declaration is not doubled when the loaded node is saved.
    QVERIFY2(saved.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<user>\n"), qPrintable(saved));
    QCOMPARE(saved.count("<?xml"), 1);

    Xml again;
    QVERIFY(again.LoadXml(saved));
    QCOMPARE(again.NumChildren(), 3);
    QCOMPARE(again.GetChildContentByIndex(0), QStringLiteral("42"));
    // A blank field is kept; the layout between elements is not content.
    QCOMPARE(again.GetChildContentByIndex(1), QStringLiteral(" "));
    QCOMPARE(again.GetChildContentByIndex(2), QString());
    // A second save of the reloaded text gives identical output, so the format is stable.
    QCOMPARE(again.GetXml(), saved);
}

void TestPlatform::xmlFailedLoadIsEmpty()
{
    Xml node;
    QVERIFY(node.LoadXml("<a><b>1</b></a>"));
    QCOMPARE(node.NumChildren(), 1);
    // A failed load clears what the earlier load left, rather than keeping a partial tree.
    QVERIFY(!node.LoadXml("<a><b>"));
    QCOMPARE(node.NumChildren(), 0);
    QVERIFY(!node.FindChild("b"));
    // A file that cannot be opened also leaves the node empty, its tag included.
    QVERIFY(!node.LoadXmlFile("/nonexistent/file.xml"));
    QCOMPARE(node.Tag(), QString());
}

void TestPlatform::wholeFileReplaced_data()
{
    QTest::addColumn<bool>("copy");
    QTest::addColumn<qint64>("sizeLimit"); // 0: none
    QTest::addColumn<bool>("written");

    QTest::newRow("written") << false << qint64(0) << true;
    QTest::newRow("copied") << true << qint64(0) << true;
    // The disk takes a part of the content, or nothing of it, and says so
    // only on the write that goes past it.
    QTest::newRow("disk full in the middle") << false << qint64(100) << false;
    // A limit of 1 byte makes the disk appear full on the very first write of the 3000 bytes.
    QTest::newRow("disk full at once") << false << qint64(1) << false;
    QTest::newRow("disk full while copying") << true << qint64(100) << false;
}

void TestPlatform::wholeFileReplaced()
{
    QFETCH(bool, copy);
    QFETCH(qint64, sizeLimit);
    QFETCH(bool, written);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("build.txt"));
    const QString source = dir.filePath(QStringLiteral("source"));
    const QByteArray content(3000, 'n');
    // Set up without any limit: "old" is what a failed replace must leave behind.
    QVERIFY(WholeFile::replace(path, "old"));
    QVERIFY(WholeFile::replace(source, content));

    bool result = false;
    QString error;
    {
        // Scoped so the limit is gone before the file is read back and the folder listed.
        std::optional<FileSizeLimit> limit;
        if (sizeLimit > 0)
            limit.emplace(sizeLimit);
        result = copy ? WholeFile::copy(source, path, &error) : WholeFile::replace(path, content, &error);
    }
    QCOMPARE(result, written);
    QCOMPARE(error.isEmpty(), written);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Either all 3000 new bytes or the old content; never a truncated mix.
    QCOMPARE(file.readAll(), written ? content : QByteArray("old"));
    // Nothing is left beside it, whatever happened.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"build.txt", "source"}));
}

void TestPlatform::insideAFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<Volume::Names>("names");
    QTest::addColumn<bool>("inside");
    // The two Names values ignore letter case or Unicode normalisation respectively; exact ignores
    // neither.
    const Volume::Names exact;
    const Volume::Names letterCaseIgnored{Qt::CaseInsensitive, false};
    const Volume::Names normalisationIgnored{Qt::CaseSensitive, true};

    QTest::newRow("the folder itself") << "/a/b" << "/a/b" << exact << true;
    QTest::newRow("below it") << "/a/b/c" << "/a/b" << exact << true;
    QTest::newRow("far below it") << "/a/b/c/d/e" << "/a/b" << exact << true;
    QTest::newRow("below it, the folder written with a slash") << "/a/b/c" << "/a/b/" << exact << true;
    // A plain string prefix is not enough: "/a/bc" starts with "/a/b" but lies outside, so the
    // match must end at a separator.
    QTest::newRow("a sibling that starts like it") << "/a/bc" << "/a/b" << exact << false;
    QTest::newRow("a sibling below that starts like it") << "/a/bc/d" << "/a/b" << exact << false;
    QTest::newRow("above it") << "/a" << "/a/b" << exact << false;
    QTest::newRow("the root") << "/" << "/a/b" << exact << false;
    QTest::newRow("other letters where they count") << "/A/b/c" << "/a/b" << exact << false;
    QTest::newRow("other letters where they do not") << "/A/b/c" << "/a/B" << letterCaseIgnored << true;
    QTest::newRow("a sibling in other letters") << "/A/BC" << "/a/b" << letterCaseIgnored << false;
    // A decomposed e with a combining accent against the precomposed é: equal only when
    // normalisation is ignored.
    QTest::newRow("other normalisation where it counts")
        << QStringLiteral("/a/cafe\u0301/x") << QStringLiteral("/a/caf\u00e9") << exact << false;
    QTest::newRow("other normalisation where it does not")
        << QStringLiteral("/a/cafe\u0301/x") << QStringLiteral("/a/caf\u00e9") << normalisationIgnored << true;
}

// Paths compared as written: both are cleaned, or both resolved.
void TestPlatform::insideAFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(Volume::Names, names);
    QFETCH(bool, inside);
    QCOMPARE(Volume::isInside(path, folder, names), inside);
}

void TestPlatform::resolvedInsideAFolder_data()
{
    QTest::addColumn<QString>("folder"); // below the test's folder
    QTest::addColumn<bool>("inside");    // of tree/, resolved

    QTest::newRow("a folder of the tree") << "tree/sub" << true;
    // The folder need not exist: missing levels are judged by the part of the path that does
    // exist.
    QTest::newRow("missing levels below the tree") << "tree/new/deeper" << true;
    QTest::newRow("through a link that stays inside") << "tree/in/new" << true;
    QTest::newRow("through a link that leads out") << "tree/out/new" << false;
    QTest::newRow("a link that leads out") << "tree/out" << false;
    QTest::newRow("through a link to nothing") << "tree/nowhere/new" << false;
    QTest::newRow("a sibling that starts like the tree") << "tree2/new" << false;
}

// Where writing below a folder really writes, every link on the way followed.
void TestPlatform::resolvedInsideAFolder()
{
    QFETCH(QString, folder);
    QFETCH(bool, inside);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("tree/sub")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("tree2")));
    // The link targets are relative to tree/: "in" leads to tree/sub, "out" to the sibling tree2,
    // and "nowhere" to nothing at all.
    QVERIFY(QFile::link(QStringLiteral("sub"), dir.filePath(QStringLiteral("tree/in"))));
    QVERIFY(QFile::link(QStringLiteral("../tree2"), dir.filePath(QStringLiteral("tree/out"))));
    QVERIFY(QFile::link(QStringLiteral("missing"), dir.filePath(QStringLiteral("tree/nowhere"))));

    // The root is resolved too, so that both sides are compared only after every link has been
    // followed.
    const QString root = Volume::resolvedFolder(dir.filePath(QStringLiteral("tree")));
    QCOMPARE(Volume::folderResolvesInside(dir.filePath(folder), root), inside);
}

KOLVI_TEST_MAIN(TestPlatform)
#include "tst_platform.moc"
