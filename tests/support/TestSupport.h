// Helpers shared by every test suite: scratch folders, running the tools and
// the Debian programs that make fixtures at test time.
#pragma once

#include <functional>
#include <ostream>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QTextDocument;
class QWidget;

// Texts in test failures read as text, not as the bytes of the object.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace qmtest {

struct CommandResult {
    int exitCode = -1;       // -1 when the program could not be started
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (no shell) and returns what it printed.
CommandResult run(const QString& program, const QStringList& args,
                  int timeoutMs = 120000, const QByteArray& input = {});

// True when a program of that name is on PATH.
bool haveProgram(const QString& name);

// Path of one of our own tools/ executables in the build tree.
QString toolPath(const QString& name);

// Paths below the source tree, the build tree and tests/fixtures ("/x" or "").
// Only TestSupport.cpp is compiled with these folders, so no other test object
// depends on where the checkout lies and a compiler cache serves any clone.
QString sourcePath(const QString& rel);
QString binaryPath(const QString& rel);
QString fixturePath(const QString& rel);

// A scratch folder removed at the end of the test.
class ScratchDir {
public:
    ScratchDir();
    // Removes the folder by the bytes of its names, so names that are not
    // valid text (which some tests make) go with it too.
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // Writes bytes to a file below the folder (making parent folders) and returns its path.
    QString write(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir m_dir;
};

QByteArray readFile(const QString& path);

// Makes a named pipe (FIFO) at `path` that no program writes, runs `call` on
// a thread and waits for it to return, up to limitMs. A call that opens the
// pipe as a file would wait for ever: the pipe is then opened for writing,
// which lets it go on, and the answer is false. The pipe is removed.
bool returnsBesideAPipeNoOneWrites(const QString& path, const std::function<void()>& call, int limitMs = 10000);

// Runs one test of the running test program again in a child process, with
// `environment` added to its own: in a private mount namespace (where it may
// mount a small tmpfs: as root, else in a user namespace), or as the user
// nobody (permission bits do not stop root). The child test knows it is the
// child by a variable of `environment` and skips itself otherwise.
enum class ChildPlace { MountNamespace, AsNobody };
struct ChildRun {
    bool Ran = false;    // false: the machine allows neither; SkipReason says why
    QString SkipReason;
    CommandResult Result;
    // The child ran its one test and it passed.
    bool Passed() const { return Result.exitCode == 0 && Result.out.contains("[  PASSED  ] 1 test"); }
};
ChildRun runTestInChild(ChildPlace place, const QString& testName, const QStringList& environment);

// A scratch folder every user may enter and write (for steps run as nobody);
// the ordinary ScratchDir lies in a private folder.
class SharedScratchDir {
public:
    SharedScratchDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};
// A named pipe at `path` in place of whatever file was there, removed again
// when it goes out of scope; made() says whether it could be made.
class PipeInPlace {
public:
    explicit PipeInPlace(const QString& path);
    ~PipeInPlace();
    PipeInPlace(const PipeInPlace&) = delete;
    PipeInPlace& operator=(const PipeInPlace&) = delete;
    bool made() const { return m_made; }

private:
    QString m_path;
    bool m_made = false;
};

// Runs `check` in a child process (a death test) that an alarm of `seconds`
// ends: the test fails when `check` answers false, crashes or still waits
// when the alarm goes off. For steps that could block for good (a pipe
// opened for reading) or that change the process (resource limits).
void expectSoundInChild(unsigned seconds, const std::function<bool()>& check);

// Lets this process (the child of expectSoundInChild) map at most `headroom`
// bytes beyond the address space it holds now; 0 lifts the limit again. A
// loader that reads a file whole, or copies it, then fails where a bounded
// one goes on.
void limitAddressSpace(unsigned long long headroom);

// Waits until `done` holds or `ms` have passed, without running this
// thread's events: for a worker whose results must stay queued meanwhile.
bool waitWithoutEvents(const std::function<bool()>& done, int ms = 10000);

// AddressSanitizer holds terabytes of address space for its shadow memory
// and stops the process on an allocation that fails instead of letting it
// fail, so what a loader does under a limit cannot be seen there.
#if defined(__SANITIZE_ADDRESS__)
#define QM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef QM_ADDRESS_SANITIZER
#define QM_SKIP_WITHOUT_ADDRESS_LIMIT() GTEST_SKIP() << "an address space limit means nothing under AddressSanitizer"
#else
#define QM_SKIP_WITHOUT_ADDRESS_LIMIT() (void)0
#endif

// Writes bytes to a file, replacing it; false when it could not be written whole.
bool writeFile(const QString& path, const QByteArray& bytes);

// Runs `body` in a forked child whose kernel answers EINVAL to a rename
// with flags (as NFS and many FUSE and SMB mounts do) and, with
// `noHardLinks`, EPERM to a hard link; answers what `body` returned (0 to
// 253), -2 when this kernel allows no such filter, -1 when the child did not
// end normally. The child must not use the test framework: it reports
// through its answer.
enum class RenameLimits { NoRenameFlags, NoRenameFlagsNoHardLinks };
int runWithRenameLimits(RenameLimits limits, const std::function<int()>& body);

// For tests of what reaches a real screen. Under an X server (scripts/xsession)
// the test goes on: true. Elsewhere the running test runs itself again in a
// private X session and that run's result becomes this one's (a skip where
// the machine has no Xvfb or openbox): false, and the caller returns.
bool inXSession();

// Runs the running test again in a private X session (scripts/xsession with
// `sessionOptions`, such as --tray) and makes that run's result this one's.
// The session may take kXSessionLimitMs; past it, it is stopped and cleans up.
constexpr int kXSessionLimitMs = 540000;
void runCurrentTestInXSession(const QStringList& sessionOptions);

// What the widget shows on the screen is what it renders, but for a share
// `tolerance` of the pixels (a caret, a hover mark), and the render is no
// blank area. With QM_SCREENSHOTS naming a folder, the screen's picture is
// also kept there as `name`.png for a person to look at (scripts/screenshots).
void expectOnScreenAsRendered(QWidget* widget, const QString& name, double tolerance = 0.02);

// The first line of a text view's document, as laid out for drawing, that
// runs past the right edge of the view's viewport (a word cut off there),
// or "" when every laid-out line fits.
QString lineCutAtTheRightEdge(const QWidget* viewport, const QTextDocument* document);

} // namespace qmtest
