#include "platform/run/UnexpectedError.h"

#include "platform/run/DebugLog.h"
#include "platform/run/MainThread.h"
#include "platform/run/Termination.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace {

QMutex g_handlerMutex;
ErrorGuard::Handler g_handler;

// backtrace_symbols gives "binary(mangled+0x12) [0x...]"; the user is better
// served by the demangled function name where there is one.
QString frameText(const char *symbol)
{
    const QString raw = QString::fromLocal8Bit(symbol);
    const qsizetype open = raw.indexOf(QLatin1Char('('));
    const qsizetype plus = raw.indexOf(QLatin1Char('+'), open);
    if (open < 0 || plus <= open + 1)
        return raw;
    const QByteArray mangled = raw.mid(open + 1, plus - open - 1).toLocal8Bit();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || !demangled)
        return raw;
    return QString::fromLocal8Bit(demangled.get());
}

} // namespace

UnexpectedError::UnexpectedError(const QString &what)
    : std::runtime_error(what.toStdString())
    , m_frames(captureStack(1))
{
}

QStringList UnexpectedError::captureStack(int skip)
{
    constexpr int maxFrames = 64;
    void *addresses[maxFrames];
    const int count = backtrace(addresses, maxFrames);
    std::unique_ptr<char *, decltype(&std::free)> symbols(
        backtrace_symbols(addresses, count), &std::free);
    QStringList frames;
    if (!symbols)
        return frames;
    for (int i = 1 + skip; i < count; ++i)
        frames << frameText(symbols.get()[i]);
    return frames;
}

namespace ErrorGuard {

void setHandler(Handler handler)
{
    QMutexLocker lock(&g_handlerMutex);
    g_handler = std::move(handler);
}

void report(const QStringList &frames)
{
    // The run ends with this message: nothing else of it may move meanwhile,
    // also before the main thread gets to show it.
    Termination::markEnding();
    MainThread::post([frames] {
        Handler handler;
        {
            QMutexLocker lock(&g_handlerMutex);
            handler = g_handler;
        }
        if (handler) {
            run([&] { handler(frames); });
        } else {
            qCritical().noquote() << "Unhandled error:" << frames.join(QLatin1Char('\n'));
            run([] { Termination::endProgram(0); });
        }
    });
}

bool runIsEnding()
{
    return Termination::isEnding();
}

void handleCurrentException() noexcept
{
    try {
        throw;
    } catch (const Termination::ProgramEnded &ended) {
        Termination::recordEnd(ended.status);
    } catch (const WorkerStopped &) {
    } catch (const UnexpectedError &error) {
        // The user sees the stack; the log keeps what went wrong.
        DebugLog::write(QStringLiteral("Unexpected error: ") + QString::fromStdString(error.what()));
        report(error.frames());
    } catch (...) {
        // Errors of the library or the runtime carry no stack of their own:
        // the place where they were caught is the best there is.
        report(UnexpectedError::captureStack(1));
    }
}

} // namespace ErrorGuard
