/*
 * Preloaded into a launcher run (LD_PRELOAD) to end it at a chosen change of
 * its install folder, as a power cut or a kill would.
 *
 * Only paths at or below $KOLVI_KILL_UNDER are watched; without it every call
 * goes straight through. Each watched call is appended to $KOLVI_KILL_LOG as
 * one line: the kind, a tab, the path (a rename also its target, after a
 * tab), a tab and the program's name. Kinds: rename, unlink, rmdir, mkdir,
 * fsync (fsync, fdatasync) and syncfs.
 *
 * $KOLVI_KILL_AT=<kind>:<N> ends the run with SIGKILL right before the Nth
 * watched call of that kind; <kind>:<N>:after right after it. The tools the
 * launcher runs (mv, rm, unzip) inherit the library and count in the same
 * log, so that a kill point can lie inside them: the swap's renames are
 * mv's. Whichever process reaches the point kills the launcher (the first
 * process that loaded the library) and then itself: the run ends as a whole,
 * never only the tool, which the launcher would see as a failed step.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define ROOT_VARIABLE "KOLVI_KILL_ROOT"

static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;

__attribute__((constructor)) static void rememberRoot(void)
{
    char pid[32];
    if (getenv(ROOT_VARIABLE))
        return;
    snprintf(pid, sizeof pid, "%ld", (long)getpid());
    setenv(ROOT_VARIABLE, pid, 1);
}

static void *next(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

/* The path an open descriptor stands for. */
static void pathOfFd(int fd, char *out, size_t size)
{
    char link[64];
    ssize_t length;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    length = readlink(link, out, size - 1);
    out[length > 0 ? length : 0] = '\0';
}

/* The absolute path a call names: `path` itself, or joined to the folder of
 * `dirfd` (or the working folder). */
static void resolve(int dirfd, const char *path, char *out, size_t size)
{
    char base[PATH_MAX];
    if (path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    base[0] = '\0';
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            base[0] = '\0';
    } else {
        pathOfFd(dirfd, base, sizeof base);
    }
    snprintf(out, size, "%s/%s", base, path);
}

static int watched(const char *path)
{
    const char *under = getenv("KOLVI_KILL_UNDER");
    size_t length;
    if (!under || !*under)
        return 0;
    length = strlen(under);
    return strncmp(path, under, length) == 0 && (path[length] == '/' || path[length] == '\0');
}

static void killRun(void)
{
    const char *root = getenv(ROOT_VARIABLE);
    const long rootPid = root ? atol(root) : 0;
    if (rootPid > 0 && rootPid != (long)getpid())
        kill((pid_t)rootPid, SIGKILL);
    kill(getpid(), SIGKILL);
}

/* Counts the lines of `kind` already in the log. */
static long countKind(int fd, const char *kind)
{
    char buffer[8192];
    const size_t kindLength = strlen(kind);
    size_t matched = 0; /* characters of "<kind>\t" matched at a line start */
    int atLineStart = 1;
    long count = 0;
    ssize_t got;
    lseek(fd, 0, SEEK_SET);
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (atLineStart) {
                if (matched < kindLength && c == kind[matched]) {
                    ++matched;
                    continue;
                }
                if (matched == kindLength && c == '\t')
                    ++count;
                atLineStart = 0;
            }
            if (c == '\n') {
                atLineStart = 1;
                matched = 0;
            }
        }
    }
    return count;
}

/* Logs the call; 1 when the run is to end before it, 2 after it. */
static int record(const char *kind, const char *path, const char *target)
{
    const char *logPath = getenv("KOLVI_KILL_LOG");
    const char *killAt = getenv("KOLVI_KILL_AT");
    char line[3 * PATH_MAX];
    int decision = 0;
    int fd;
    long index;
    if (!logPath || !watched(path))
        return 0;
    pthread_mutex_lock(&g_mutex);
    fd = open(logPath, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        pthread_mutex_unlock(&g_mutex);
        return 0;
    }
    flock(fd, LOCK_EX);
    index = countKind(fd, kind) + 1;
    snprintf(line, sizeof line, "%s\t%s%s%s\t%s\n", kind, path, target ? "\t" : "", target ? target : "",
             program_invocation_short_name);
    if (write(fd, line, strlen(line)) < 0) {
        /* A log that cannot be written shows up as a missing line. */
    }
    if (killAt) {
        const size_t kindLength = strlen(kind);
        if (strncmp(killAt, kind, kindLength) == 0 && killAt[kindLength] == ':') {
            char *end = NULL;
            const long wanted = strtol(killAt + kindLength + 1, &end, 10);
            if (wanted == index)
                decision = strcmp(end, ":after") == 0 ? 2 : 1;
        }
    }
    flock(fd, LOCK_UN);
    close(fd);
    pthread_mutex_unlock(&g_mutex);
    if (decision == 1)
        killRun();
    return decision;
}

static int finish(int decision, int result)
{
    if (decision == 2)
        killRun();
    return result;
}

int rename(const char *from, const char *to)
{
    static int (*real)(const char *, const char *);
    char source[PATH_MAX], target[PATH_MAX];
    if (!real)
        real = (int (*)(const char *, const char *))next("rename");
    resolve(AT_FDCWD, from, source, sizeof source);
    resolve(AT_FDCWD, to, target, sizeof target);
    const int decision = record("rename", source, target);
    return finish(decision, real(from, to));
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static int (*real)(int, const char *, int, const char *);
    char source[PATH_MAX], target[PATH_MAX];
    if (!real)
        real = (int (*)(int, const char *, int, const char *))next("renameat");
    resolve(fromDir, from, source, sizeof source);
    resolve(toDir, to, target, sizeof target);
    const int decision = record("rename", source, target);
    return finish(decision, real(fromDir, from, toDir, to));
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    static int (*real)(int, const char *, int, const char *, unsigned int);
    char source[PATH_MAX], target[PATH_MAX];
    if (!real)
        real = (int (*)(int, const char *, int, const char *, unsigned int))next("renameat2");
    resolve(fromDir, from, source, sizeof source);
    resolve(toDir, to, target, sizeof target);
    const int decision = record("rename", source, target);
    return finish(decision, real(fromDir, from, toDir, to, flags));
}

int unlink(const char *path)
{
    static int (*real)(const char *);
    char full[PATH_MAX];
    if (!real)
        real = (int (*)(const char *))next("unlink");
    resolve(AT_FDCWD, path, full, sizeof full);
    const int decision = record("unlink", full, NULL);
    return finish(decision, real(path));
}

int unlinkat(int dirfd, const char *path, int flags)
{
    static int (*real)(int, const char *, int);
    char full[PATH_MAX];
    if (!real)
        real = (int (*)(int, const char *, int))next("unlinkat");
    resolve(dirfd, path, full, sizeof full);
    const int decision = record((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", full, NULL);
    return finish(decision, real(dirfd, path, flags));
}

int rmdir(const char *path)
{
    static int (*real)(const char *);
    char full[PATH_MAX];
    if (!real)
        real = (int (*)(const char *))next("rmdir");
    resolve(AT_FDCWD, path, full, sizeof full);
    const int decision = record("rmdir", full, NULL);
    return finish(decision, real(path));
}

/* The C library's remove() reaches unlink and rmdir without passing here. */
int remove(const char *path)
{
    static int (*real)(const char *);
    char full[PATH_MAX];
    struct stat status;
    if (!real)
        real = (int (*)(const char *))next("remove");
    resolve(AT_FDCWD, path, full, sizeof full);
    const int folder = lstat(path, &status) == 0 && S_ISDIR(status.st_mode);
    const int decision = record(folder ? "rmdir" : "unlink", full, NULL);
    return finish(decision, real(path));
}

int mkdir(const char *path, mode_t mode)
{
    static int (*real)(const char *, mode_t);
    char full[PATH_MAX];
    if (!real)
        real = (int (*)(const char *, mode_t))next("mkdir");
    resolve(AT_FDCWD, path, full, sizeof full);
    const int decision = record("mkdir", full, NULL);
    return finish(decision, real(path, mode));
}

int mkdirat(int dirfd, const char *path, mode_t mode)
{
    static int (*real)(int, const char *, mode_t);
    char full[PATH_MAX];
    if (!real)
        real = (int (*)(int, const char *, mode_t))next("mkdirat");
    resolve(dirfd, path, full, sizeof full);
    const int decision = record("mkdir", full, NULL);
    return finish(decision, real(dirfd, path, mode));
}

static int syncCall(const char *kind, const char *name, int fd)
{
    int (*real)(int) = (int (*)(int))next(name);
    char full[PATH_MAX];
    pathOfFd(fd, full, sizeof full);
    const int decision = record(kind, full, NULL);
    return finish(decision, real(fd));
}

int fsync(int fd)
{
    return syncCall("fsync", "fsync", fd);
}

int fdatasync(int fd)
{
    return syncCall("fsync", "fdatasync", fd);
}

int syncfs(int fd)
{
    return syncCall("syncfs", "syncfs", fd);
}
