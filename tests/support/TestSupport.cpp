// Helpers shared by every test suite.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <ftw.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qmtest {

// The exit code leaves -1 only for a program that ends without crashing; one that does not start,
// is stopped at the limit or crashes reports -1. A time-out is told apart by "timed out" at the
// end of err. The start and the polite stop have 10 s each of their own, so a call can last longer
// than timeoutMs.
CommandResult run(const QString& program, const QStringList& args, int timeoutMs,
                  const QByteArray& input)
{
    CommandResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return r;
    if (!input.isEmpty())
        p.write(input);
    // Ends the program's standard input once the bytes are written. A program that reads to the
    // end of its input would otherwise wait until the time limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        // A polite stop first, so that a script's own clean-up runs (the X
        // session stops its server and bus); a kill only when it does not end.
        p.terminate();
        if (!p.waitForFinished(10000)) {
            p.kill();
            // Waits for the kill to take effect, so that the process is gone before its last
            // output is collected below.
            p.waitForFinished();
        }
        // What was printed before the stop is kept, since it often shows where the program hung;
        // exitCode keeps its initial -1.
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError() + "\ntimed out";
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // QProcess gives no valid exit code after a crash, so a crash is mapped to -1 here.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

bool haveProgram(const QString& name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

QString toolPath(const QString& name)
{
    // The environment variable wins over the built-in folder, so the same test binary can be
    // pointed at tools lying elsewhere.
    QString dir = qEnvironmentVariable("QM_TOOLS_DIR", QStringLiteral(QM_BINARY_DIR "/tools"));
    return dir + "/" + name;
}

// The folder and `rel` are joined without a separator in these three, so `rel` brings its own
// slash: "/scripts/xsession" works, "scripts/xsession" would run into the folder's name.
QString sourcePath(const QString& rel) { return QStringLiteral(QM_SOURCE_DIR) + rel; }
QString binaryPath(const QString& rel) { return QStringLiteral(QM_BINARY_DIR) + rel; }
QString fixturePath(const QString& rel) { return QStringLiteral(QM_FIXTURE_DIR) + rel; }

ScratchDir::ScratchDir() : m_dir(QDir::tempPath() + "/qmtest-XXXXXX") {}

// This body runs before m_dir is destroyed, so QTemporaryDir's own removal, which comes after,
// finds the folder already gone.
ScratchDir::~ScratchDir()
{
    if (!m_dir.isValid())
        return;
    // Deepest first, never following a link or crossing into another mount.
    ::nftw(
        QFile::encodeName(m_dir.path()).constData(),
        [](const char* path, const struct stat*, int kind, struct FTW*) {
            // FTW_DP marks a folder whose contents have been visited, so it is empty by now and
            // rmdir can take it. Files, links and pipes go through unlink, which removes a link
            // and not its target.
            if (kind == FTW_DP)
                ::rmdir(path);
            else
                ::unlink(path);
            // Zero keeps the walk going; any other value would end it and leave the rest of the
            // tree behind.
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

QString ScratchDir::write(const QString& name, const QByteArray& bytes) const
{
    QString path = file(name);
    // `name` may hold folders, as in "a/b.txt"; opening a file for writing does not create them.
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeFile(path, bytes);
    return path;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // The flush belongs to the check: QFile buffers writes, so a full disk may show up only when
    // the buffer goes out. Without it the error would surface after the answer was given.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

// Tries the launchers for `place` in turn until one gets the test started. Ran stays false, with a
// SkipReason, when no launcher could do it; a test that ran and failed, or timed out, has Ran true
// and fails Passed().
ChildRun runTestInChild(ChildPlace place, const QString& testName, const QStringList& environment)
{
    ChildRun child;
    // Resolved here, in the parent: handed over as /proc/self/exe, the link would be followed in
    // the launcher's process and name the launcher itself.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QStringList programs;
    QList<QStringList> prefixes;
    if (place == ChildPlace::MountNamespace) {
        if (!haveProgram(QStringLiteral("unshare"))) {
            child.SkipReason = QStringLiteral("unshare missing: cannot make a private mount namespace");
            return child;
        }
        // The plain form needs the right to make mount namespaces, as root has. The second adds
        // -r, which makes a user namespace where the caller is mapped to root. Private propagation
        // keeps the test's mounts from spreading to the rest of the machine.
        prefixes = {{"unshare", "-m", "--propagation", "private"}, {"unshare", "-r", "-m", "--propagation", "private"}};
    } else {
        if (!haveProgram(QStringLiteral("setpriv")) || ::geteuid() != 0) {
            child.SkipReason = QStringLiteral("cannot become nobody: needs setpriv and root");
            return child;
        }
        prefixes = {{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}};
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Splits at the first '=' only: "A=b=c" sets A to "b=c".
    for (const QString& pair : environment)
        env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    for (const QStringList& prefix : prefixes) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(prefix.first(), prefix.mid(1) + QStringList{self, "--gtest_filter=" + testName});
        if (!p.waitForStarted(10000))
            continue;
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            child.Result.err = "timed out";
        }
        child.Result.out = p.readAllStandardOutput();
        // Appended, not assigned: it keeps the "timed out" set above, and the words of an earlier
        // refused launcher stay for SkipReason.
        child.Result.err += p.readAllStandardError();
        child.Result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        // A refusal needs all three signs: a failing exit, the permission message and no sign that
        // a test began. A test that itself runs into "Operation not permitted" has printed its RUN
        // line, so it counts as run and its failure is not turned into a skip.
        const bool refused = child.Result.exitCode != 0
            && (child.Result.err.contains("Operation not permitted") || child.Result.out.contains("Operation not permitted"))
            && !child.Result.out.contains("[ RUN      ]");
        if (!refused) {
            child.Ran = true;
            return child;
        }
    }
    child.SkipReason = QStringLiteral("not allowed here: ") + QString::fromLocal8Bit(child.Result.err);
    return child;
}

SharedScratchDir::SharedScratchDir() : m_dir(QStringLiteral("/tmp/qmtest-shared-XXXXXX"))
{
    // QTemporaryDir makes its folder for the owner alone, so it has to be opened up before another
    // user can enter it.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                            | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

bool returnsBesideAPipeNoOneWrites(const QString& path, const std::function<void()>& call, int limitMs)
{
    const QByteArray name = QFile::encodeName(path);
    // mkfifo fails when something already exists at the path; the test is then marked as failed
    // and `call` is not run.
    if (::mkfifo(name.constData(), 0600) != 0) {
        ADD_FAILURE() << "no pipe at " << path.toStdString() << ": " << std::strerror(errno);
        return false;
    }
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread caller([&] {
        call();
        // `done` changes under the lock, so the change cannot fall between the waiter's check and
        // its sleep, where the wake-up would be lost.
        const std::lock_guard guard(lock);
        done = true;
        changed.notify_all();
    });
    bool returned = false;
    {
        std::unique_lock guard(lock);
        // The condition is checked before sleeping, so a call that returned before this line is
        // still seen.
        returned = changed.wait_for(guard, std::chrono::milliseconds(limitMs), [&] { return done; });
    }
    // A reader waiting in its open is let go: a writer comes and goes.
    while (!returned) {
        // With O_NONBLOCK, opening a pipe for writing fails at once when no reader has it open, so
        // this loop cannot block itself. When it succeeds, the waiting open returns, and the close
        // gives the reader end of file. It is repeated because the call may reach the pipe late or
        // open it again.
        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        std::unique_lock guard(lock);
        // Leaves `returned` false on purpose: the call came back, but only with help.
        if (changed.wait_for(guard, std::chrono::milliseconds(100), [&] { return done; }))
            break;
    }
    // The thread uses this function's locals by reference, so it must end before they go out of
    // scope.
    caller.join();
    ::unlink(name.constData());
    return returned;
}

// A file that cannot be opened and an empty one both give an empty array.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

namespace {

// A system-call filter: renameat2 with any flag fails with EINVAL, link and
// linkat with EPERM when asked; everything else runs.
bool refuseRenameFlags(bool noHardLinks)
{
    constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
    constexpr uint32_t kInvalid = SECCOMP_RET_ERRNO | EINVAL;
    constexpr uint32_t kNotPermitted = SECCOMP_RET_ERRNO | EPERM;
    // When hard links stay allowed, the filter keeps its link branch and lets it answer "allow",
    // so one program serves both limits.
    const uint32_t linkAnswer = noHardLinks ? kNotPermitted : kAllow;
    // Jump counts are relative to the next instruction, so adding or removing one means
    // recounting. With instructions numbered from 0, a call other than renameat2 goes from 1 to 6,
    // where the link checks still find the call number loaded. renameat2 goes on to 2, which loads
    // the flags in its place: zero ends at 4 (allow), anything else at 5 (EINVAL). linkat and link
    // both land on 9.
    struct sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 4),
        // the flags, the fifth argument (low half; no flag lives above it)
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, kAllow),
        BPF_STMT(BPF_RET | BPF_K, kInvalid),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, kAllow),
        BPF_STMT(BPF_RET | BPF_K, linkAnswer),
    };
    struct sock_fprog filter {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // Without privileges the kernel accepts a filter only after no-new-privileges is set, so the
    // order matters. Neither can be undone, which is why this is called in a forked child.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

} // namespace

int runWithRenameLimits(RenameLimits limits, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    // The child leaves through _exit, so it neither runs the parent's exit handlers nor flushes
    // buffered output copied by the fork. Exit code 254 is kept for a refused filter, hence the 0
    // to 253 left to `body`.
    if (child == 0) {
        if (!refuseRenameFlags(limits == RenameLimits::NoRenameFlagsNoHardLinks))
            ::_exit(254);
        ::_exit(body() & 0xff);
    }
    int status = 0;
    // A signal can interrupt the wait without the child having ended; only that case is retried.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (!WIFEXITED(status))
        return -1;
    // An answer of 3 comes back as 3, while 254 becomes -2.
    return WEXITSTATUS(status) == 254 ? -2 : WEXITSTATUS(status);
}

PipeInPlace::PipeInPlace(const QString& path) : m_path(path)
{
    // mkfifo does not replace an existing file, so the old one goes first. It is not put back
    // later.
    QFile::remove(path);
    m_made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

PipeInPlace::~PipeInPlace()
{
    // If no pipe was made, whatever lies at the path is not this object's to remove.
    if (m_made)
        QFile::remove(m_path);
}

void expectSoundInChild(unsigned seconds, const std::function<bool()>& check)
{
    // In this style the child starts the test program anew and runs the test up to the statement
    // below, so the steps before it happen in the child too. It avoids going on from a bare fork
    // of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(seconds);
            std::_Exit(check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

bool waitWithoutEvents(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // `done` is asked before the clock, so a condition that already holds gives true even with
        // ms at 0.
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(1);
    }
    return true;
}

void limitAddressSpace(unsigned long long headroom)
{
    rlimit space{RLIM_INFINITY, RLIM_INFINITY};
    ::getrlimit(RLIMIT_AS, &space);
    // Only the soft limit changes; the hard one read above is written back as it was, which is
    // what allows a later call to raise the soft limit again.
    space.rlim_cur = RLIM_INFINITY;
    if (headroom != 0) {
        // The limit covers the whole address space, so what is already mapped must be added to the
        // headroom. VmSize is given in kB: "20480 kB" becomes 20971520 bytes, and a headroom of
        // 1048576 then gives a limit of 22020096.
        QFile status(QStringLiteral("/proc/self/status"));
        rlim_t inUse = 0;
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmSize:"))
                    inUse = rlim_t(line.mid(7).trimmed().split(' ').value(0).toULongLong()) << 10;
        space.rlim_cur = inUse + headroom;
    }
    ::setrlimit(RLIMIT_AS, &space);
}

void runCurrentTestInXSession(const QStringList& sessionOptions)
{
    if (!haveProgram(QStringLiteral("Xvfb")) || !haveProgram(QStringLiteral("openbox"))) {
        // GTEST_SKIP returns from the function it stands in, here the lambda, so the return below
        // it is what ends this function.
        [] { GTEST_SKIP() << "needs Xvfb and openbox (scripts/setup installs both)"; }();
        return;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The full "Suite.Name" makes the second run take this one test.
    const QString filter = QString::fromLatin1(test->test_suite_name()) + u'.' + QString::fromLatin1(test->name());
    // A limit well above what a loaded machine needs; at the limit the
    // session is asked to stop first, so it still stops its X server.
    const CommandResult r = run(sourcePath("/scripts/xsession"),
                                sessionOptions
                                    + QStringList{QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                                                  QStringLiteral("--gtest_filter=") + filter},
                                kXSessionLimitMs);
    // A skipped test also exits with 0, so the skip has to be recognised before the exit code is
    // judged.
    if (r.exitCode == 0 && r.out.contains("[  SKIPPED ] 1 test")) {
        [&r] { GTEST_SKIP() << "skipped in the X session: " << r.out.right(400).constData(); }();
        return;
    }
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    // A filter that matches no test exits with 0 as well; this line proves that one test really
    // ran.
    EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test")) << r.out.constData();
}

bool inXSession()
{
    // This also ends the recursion: the run inside the session comes here again, finds the xcb
    // platform and goes on with the test.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return true;
    runCurrentTestInXSession({});
    return false;
}

void expectOnScreenAsRendered(QWidget* widget, const QString& name, double tolerance)
{
    ASSERT_TRUE(widget->isVisible()) << name.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget->window())) << name.toStdString();
    // The window manager and the X server show the window some time after it
    // is exposed: compare until the screen has caught up with the render, or
    // a generous ceiling has passed, and judge the last comparison.
    QImage drawn;
    QImage shown;
    int differing = 0;
    // Captures by reference, so the images and count of the last try remain for the checks after
    // the wait.
    auto compare = [&] {
        const QPoint at = widget->mapToGlobal(QPoint(0, 0));
        // Both pictures are brought to the same format, so the pixel comparison sees colours and
        // not differences in alpha.
        drawn = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown = widget->screen()->grabWindow(0, at.x(), at.y(), widget->width(), widget->height())
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);
        // Pictures of different sizes cannot be compared pixel by pixel; the next try may fit.
        if (shown.size() != drawn.size())
            return false;
        differing = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                differing += drawn.pixel(x, y) != shown.pixel(x, y);
        // For a widget of 200 by 100 and a tolerance of 0.02, up to 400 pixels may differ.
        return differing <= int(tolerance * drawn.width() * drawn.height());
    };
    (void)QTest::qWaitFor(compare, 20000);
    // Saved before the checks, so a failing comparison leaves its picture too.
    const QString keep = qEnvironmentVariable("QM_SCREENSHOTS");
    if (!keep.isEmpty()) {
        QDir().mkpath(keep);
        shown.save(keep + u'/' + name + QStringLiteral(".png"));
    }
    // Must come before the count is judged: with unequal sizes `differing` was not worked out for
    // these pictures.
    ASSERT_EQ(shown.size(), drawn.size()) << name.toStdString();
    EXPECT_LE(differing, int(tolerance * drawn.width() * drawn.height()))
        << name.toStdString() << ": " << differing << " of " << drawn.width() * drawn.height()
        << " pixels on the screen differ from the render";
    // Text, lines and a background at the least: not one flat colour.
    QSet<QRgb> colours;
    // Stops at 16 colours, as three are enough for the check and a colourful widget need not be
    // read whole.
    for (int y = 0; y < drawn.height() && colours.size() < 16; ++y)
        for (int x = 0; x < drawn.width() && colours.size() < 16; ++x)
            colours.insert(drawn.pixel(x, y));
    EXPECT_GE(colours.size(), 3) << name.toStdString() << " renders as a blank area";
}

QString lineCutAtTheRightEdge(const QWidget* viewport, const QTextDocument* document)
{
    // Half a pixel of slack absorbs fractional text widths. In a viewport of 300 with a margin of
    // 4, a line at x 0 may be 296 wide (300 in all), while 297 gives 301 and is reported.
    const qreal right = viewport->width() + 0.5;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        // A block without a layout has no lines to measure and is passed over.
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            if (document->documentMargin() + line.x() + line.naturalTextWidth() > right)
                return block.text().mid(line.textStart(), line.textLength());
        }
    }
    return {};
}

} // namespace qmtest

