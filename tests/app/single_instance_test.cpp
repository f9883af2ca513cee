// One window per user, in one process: the instance name and socket folder,
// the message both ways, and a real local socket from the client to the
// first instance's handler, which brings the window to the front.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/mainwindow.h"
#include "app/single_instance.h"
#include "tests/app/qt_print.h"

namespace {

// Sets an environment variable for one scope, restoring the old state.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray *value) : name_(name), wasSet_(qEnvironmentVariableIsSet(name))
    {
        old_ = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (wasSet_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    bool wasSet_;
    QByteArray old_;
};

int modeOf(const QString &path)
{
    struct stat st = {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}  // namespace

TEST(app_single_instance, NameIsPerUser)
{
    const QByteArray hex =
        QCryptographicHash::hash("uid:" + QByteArray::number(getuid()), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(instanceServerName(), QStringLiteral("orvistudioRAWConverter-") + QString::fromLatin1(hex.left(16)));
}

TEST(app_single_instance, SocketFolder)
{
    QTemporaryDir tmp;
    const QByteArray runtime = QFile::encodeName(tmp.path() + QStringLiteral("/run"));
    const QByteArray temp = QFile::encodeName(tmp.path() + QStringLiteral("/t"));
    QDir().mkpath(QString::fromLocal8Bit(temp));
    const QString fallback = QString::fromLocal8Bit(temp) + QStringLiteral("/vxconv-") + QString::number(getuid());
    ScopedEnv tmpdir("TMPDIR", &temp);
    QString error;
    {
        ScopedEnv xdg("XDG_RUNTIME_DIR", &runtime);
        EXPECT_EQ(instanceServerPath(&error), QString::fromLocal8Bit(runtime) + QLatin1Char('/') + instanceServerName());
        EXPECT_FALSE(QFileInfo::exists(fallback));
    }
    ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
    // Created private; a folder of ours left open is closed again.
    EXPECT_EQ(instanceServerPath(&error), fallback + QLatin1Char('/') + instanceServerName());
    EXPECT_EQ(modeOf(fallback), 0700);
    ASSERT_EQ(chmod(QFile::encodeName(fallback).constData(), 0777), 0);
    EXPECT_EQ(instanceServerPath(&error), fallback + QLatin1Char('/') + instanceServerName());
    EXPECT_EQ(modeOf(fallback), 0700);
    // A file, or a link to a folder, in its place gives no socket path.
    QDir(fallback).removeRecursively();
    QFile::link(tmp.path(), fallback);
    error.clear();
    EXPECT_TRUE(instanceServerPath(&error).isEmpty());
    EXPECT_TRUE(error.contains(QLatin1String("not a folder of this user"))) << error.toStdString();
}

TEST(app_single_instance, MessageBothWays)
{
    const QDir cwd(QStringLiteral("/work/clips"));
    struct Row {
        const char *name;
        QStringList args;
        QByteArray message;
    };
    const Row rows[] = {
        {"no arguments", {}, "\n"},
        {"only switches", {QStringLiteral("--log-verbose"), QStringLiteral("--autotest-x")}, "\n"},
        {"relative, absolute and the --lang value",
         {QStringLiteral("a.lirvo"), QStringLiteral("sub/b.lirvo"), QStringLiteral("--lang"), QStringLiteral("de"),
          QStringLiteral("/abs/c.lirvo")},
         "/work/clips/a.lirvo\n/work/clips/sub/b.lirvo\n/work/clips/de\n/abs/c.lirvo\n"},
        {"dots cleaned", {QStringLiteral("../x/./y.lirvo")}, "/work/x/y.lirvo\n"},
        {"empty arguments name no file", {QString(), QStringLiteral("a.lirvo"), QStringLiteral("")}, "/work/clips/a.lirvo\n"},
        {"only an empty argument", {QStringLiteral("")}, "\n"},
        {"non-ASCII", {QStringLiteral("Grüße/日本.lirvo")}, "/work/clips/Gr\xc3\xbc\xc3\x9f" "e/\xe6\x97\xa5\xe6\x9c\xac.lirvo\n"},
        // Sent as it stands, "new\nline.lirvo" came as "/work/clips/new" and
        // "line.lirvo", and the first instance queued the line.lirvo of its
        // own working folder.
        {"a line feed in a name",
         {QStringLiteral("new\nline.lirvo"), QStringLiteral("b.lirvo"), QStringLiteral("/abs\n/c")},
         "/work/clips/b.lirvo\n"},
        {"only a name with a line feed", {QStringLiteral("x\n.lirvo")}, "\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(secondStartMessage(row.args, cwd), row.message);
    }

    struct In {
        QByteArray message;
        QStringList paths;
    };
    const In ins[] = {
        {"a\n\nb\n", {QStringLiteral("a"), QStringLiteral("b")}},
        {"\n", {}},
        {"", {}},
        {"no line end", {QStringLiteral("no line end")}},
        {"/p/\xe6\x97\xa5\xe6\x9c\xac.lirvo\n", {QStringLiteral("/p/日本.lirvo")}},
        {"\xff\xfe/x.lirvo\n", {QString(QChar(0xfffd)) + QChar(0xfffd) + QStringLiteral("/x.lirvo")}},
    };
    for (const In &in : ins) {
        SCOPED_TRACE(in.message.toStdString());
        EXPECT_EQ(secondStartPaths(in.message), in.paths);
    }
}

// Paths beyond what one message may hold are cut between whole paths into
// several messages, in order, each within the limit.
// A second start whose working folder was deleted: its relative names
// name nothing, and are not sent; absolute ones still are. Before, they went
// as names in the root folder ("/a.lirvo", "/sub/b.lirvo"), and the first
// instance queued those files.
TEST(app_single_instance, RelativeNamesWithoutAWorkingFolderAreNotSent)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray gone = QFile::encodeName(tmp.path() + QStringLiteral("/gone"));
    char back[4096];
    ASSERT_NE(getcwd(back, sizeof back), nullptr);
    ASSERT_EQ(mkdir(gone.constData(), 0700), 0);
    ASSERT_EQ(chdir(gone.constData()), 0);
    ASSERT_EQ(rmdir(gone.constData()), 0);
    const QByteArray message = secondStartMessage(
        {QStringLiteral("a.lirvo"), QStringLiteral("sub/b.lirvo"), QStringLiteral("/abs/c.lirvo")}, QDir::current());
    ASSERT_EQ(chdir(back), 0);
    EXPECT_EQ(message, QByteArray("/abs/c.lirvo\n"));
}

TEST(app_single_instance, MessagesOfManyPaths)
{
    const QDir cwd(QStringLiteral("/c"));
    struct Row {
        const char *name;
        QStringList args;
        qint64 maxBytes;
        QList<QByteArray> messages;
    };
    const Row rows[] = {
        {"no path", {}, 8, {"\n"}},
        {"fits exactly", {QStringLiteral("a"), QStringLiteral("b")}, 10, {"/c/a\n/c/b\n"}},
        {"one byte over", {QStringLiteral("a"), QStringLiteral("bb")}, 10, {"/c/a\n", "/c/bb\n"}},
        {"three parts", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("dd"), QStringLiteral("e")},
         11, {"/c/a\n/c/b\n", "/c/c\n/c/dd\n", "/c/e\n"}},
        {"a path longer than the limit goes alone", {QStringLiteral("a"), QStringLiteral("long"), QStringLiteral("b")}, 6,
         {"/c/a\n", "/c/long\n", "/c/b\n"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(secondStartMessages(row.args, cwd, row.maxBytes), row.messages);
    }
}

// A second start with more paths than one message holds (a whole folder's
// clips opened at once), to a first instance that reads at once and to one
// that is busy until the second start has ended. Before, the first instance
// dropped the message over 1 MiB with every path in it, or, busy, took only
// what fitted in the socket before the 2 s write limit; the second start
// still ended as if it had handed everything over.
TEST(app_single_instance, ManyPathsAllArrive)
{
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy first instance" : "first instance reads at once");
        QTemporaryDir tmp;
        const QString path = tmp.path() + QStringLiteral("/s");
        MainWindow window(true);
        QLocalServer server;
        QString error;
        ASSERT_TRUE(listenForSecondStarts(&server, path, &error)) << error.toStdString();
        acceptSecondStarts(&server, &window);
        auto *queue = window.findChild<QListWidget *>(QStringLiteral("queueList"));
        ASSERT_NE(queue, nullptr);

        // 6,000 names of 200 bytes: about 1.2 MiB of paths; only the two
        // clips at either end are queued (as unreadable rows: they do not
        // exist).
        QStringList args{tmp.path() + QStringLiteral("/first.lirvo")};
        for (int i = 0; i < 6000; i++)
            args << tmp.path() + QStringLiteral("/%1").arg(i, 200, 10, QLatin1Char('0'));
        args << tmp.path() + QStringLiteral("/last.lirvo");
        ASSERT_GT(secondStartMessage(args, QDir::current()).size(), qint64(1) << 20);

        // The second start runs beside the first instance, as a process of
        // its own would.
        bool handed = false;
        QThread *client = QThread::create([&] { handed = handOverToFirstInstance(args, path); });
        client->start();
        if (busy)
            ASSERT_TRUE(client->wait(60000));
        const QDeadlineTimer deadline(30000);
        while ((!client->isFinished() || queue->count() < 2) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(client->wait(30000));
        delete client;
        EXPECT_TRUE(handed);
        // A row's tool tip begins with its clip's path; the parts may come
        // in any order.
        QStringList queued;
        for (int i = 0; i < queue->count(); i++)
            queued << queue->item(i)->toolTip().section(QLatin1Char('\n'), 0, 0);
        queued.sort();
        EXPECT_EQ(queued, (QStringList{args.first(), args.last()}));
    }
}

TEST(app_single_instance, HandOverRaisesTheWindow)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/s");
    // Nobody listens: the start becomes the first instance.
    EXPECT_FALSE(handOverToFirstInstance({QStringLiteral("a.lirvo")}, path));

    MainWindow window(true);
    window.showMinimized();
    QLocalServer server;
    QString error;
    ASSERT_TRUE(listenForSecondStarts(&server, path, &error)) << error.toStdString();
    EXPECT_EQ(modeOf(path) & 077, 0);
    acceptSecondStarts(&server, &window);

    EXPECT_TRUE(handOverToFirstInstance({QStringLiteral("a.lirvo")}, path));
    const QDeadlineTimer deadline(10000);
    while (window.windowState() & Qt::WindowMinimized && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window.windowState() & Qt::WindowActive);
    EXPECT_TRUE(window.isVisible());
}

TEST(app_single_instance, StaleSocketIsReplaced)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/s");
    // A socket file whose server is gone, as after a kill -9.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    ASSERT_LT(size_t(native.size()), sizeof(addr.sun_path));
    memcpy(addr.sun_path, native.constData(), size_t(native.size()));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(handOverToFirstInstance({}, path));
    QLocalServer server;
    QString error;
    EXPECT_TRUE(listenForSecondStarts(&server, path, &error)) << error.toStdString();
}

// Two starts at the same moment: the one that holds the name's lock is
// about to listen (it listens before it makes its window), and the other,
// which found no server, hands its files over to it once it listens instead
// of listening too; with the lock free the start listens and holds it until
// it lets go. A holder that never listens is waited for 5 s at most.
TEST(app_single_instance, ClaimOfTheName)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/s");
    const QByteArray native = QFile::encodeName(path);
    const QByteArray lockName = QFile::encodeName(path + QStringLiteral(".lock"));
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(size_t(native.size()), sizeof(addr.sun_path));
    memcpy(addr.sun_path, native.constData(), size_t(native.size()));

    for (const bool listens : {true, false}) {
        SCOPED_TRACE(listens ? "the holder listens late" : "the holder never listens");
        // The other start: holds the lock, listens 300 ms later and reads one connection.
        const int held = open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        QByteArray got;
        std::thread other([&] {
            if (!listens)
                return;
            QThread::msleep(300);
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0)
                return;
            pollfd p = {fd, POLLIN, 0};
            const int c = poll(&p, 1, 20000) == 1 ? accept(fd, nullptr, nullptr) : -1;
            char buf[4096];
            ssize_t n;
            while (c >= 0 && (n = read(c, buf, sizeof buf)) > 0)
                got.append(buf, int(n));
            if (c >= 0)
                close(c);
            close(fd);
            unlink(native.constData());
        });
        QLocalServer server;
        QString error;
        const int claim = claimFirstInstance(&server, {QStringLiteral("/clips/a.lirvo")}, path, &error);
        other.join();
        close(held);
        EXPECT_FALSE(server.isListening());
        if (listens) {
            EXPECT_EQ(claim, 1) << error.toStdString();
            EXPECT_EQ(got, QByteArray("/clips/a.lirvo\n"));
        } else {
            EXPECT_EQ(claim, -1);
            EXPECT_TRUE(error.contains(QLatin1String("does not answer"))) << error.toStdString();
        }
    }

    QLocalServer server;
    QString error;
    ASSERT_EQ(claimFirstInstance(&server, {}, path, &error), 0) << error.toStdString();
    EXPECT_TRUE(server.isListening());
    const int other = open(lockName.constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the first instance does not hold the name";
    releaseInstanceLock();
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

// A runtime folder that every user may write to (XDG_RUNTIME_DIR=/tmp, say)
// lets another user listen under our name before our first start. Before,
// the second start sent that user the absolute paths of its files and ended
// without a window. Needs root to act as the other user (nobody).
TEST(app_single_instance, NoHandOverToAnotherUsersSocket)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    QTemporaryDir tmp;
    const QString shared = tmp.path() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString path = shared + QLatin1Char('/') + instanceServerName();
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    ASSERT_LT(size_t(native.size()), sizeof(addr.sun_path));
    memcpy(addr.sun_path, native.constData(), size_t(native.size()));

    // The other user's listener: says when it listens, then reports how many
    // bytes one connection brought (or -1).
    int ready[2], result[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(result), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long got = -1;
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0 &&
            fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
            chmod(addr.sun_path, 0777) == 0 && listen(fd, 4) == 0) {
            (void)!write(ready[1], "r", 1);
            pollfd p = {fd, POLLIN, 0};
            const int c = poll(&p, 1, 20000) == 1 ? accept(fd, nullptr, nullptr) : -1;
            if (c >= 0) {
                got = 0;
                char buf[4096];
                pollfd q = {c, POLLIN, 0};
                ssize_t n;
                while (poll(&q, 1, 5000) == 1 && (n = read(c, buf, sizeof buf)) > 0)
                    got += n;
            }
        } else {
            (void)!write(ready[1], "x", 1);
        }
        (void)!write(result[1], &got, sizeof got);
        _exit(0);
    }
    close(ready[1]);
    close(result[1]);
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'r');
    EXPECT_FALSE(handOverToFirstInstance({QStringLiteral("/home/me/private.lirvo")}, path));
    long got = -2;
    EXPECT_EQ(read(result[0], &got, sizeof got), ssize_t(sizeof got));
    EXPECT_LE(got, 0) << "the other user read " << got << " bytes";
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(result[0]);
}
