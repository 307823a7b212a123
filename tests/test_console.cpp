// The console log through its real writer: a child process (this program again) logs to the
// standard output it was given, a pipe the test reads or leaves unread.

#include "link/console.h"
#include "link/platform/platform.h"

#include <QTemporaryFile>
#include <QtTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>


namespace {

const char console_child_flag[] = "--console-child";

QString numbered_line(int k) {
    // 100 bytes with the line break, so that a torn line shows.
    return QStringLiteral("line %1 ").arg(k, 6, 10, QLatin1Char('0')) + QString(86, QLatin1Char('x'));
}

// The child: logs through console_line to whatever standard output it was given.
int console_child(const QString &mode, int count) {
    prepare_standard_streams();
    if (mode == "flood") {
        for (int k = 0; k < count; ++k)
            console_line(numbered_line(k));
        std::fputs("logged\n", stderr);
        std::fflush(stderr);
        if (!console_flush(std::chrono::seconds(60)))
            return 3;
        console_line(QStringLiteral("after"));
        return console_flush(std::chrono::seconds(60)) ? 0 : 4;
    }
    if (mode == "reader-gone") {
        for (int k = 0; k < count; ++k)
            console_line(numbered_line(k));
        console_flush(std::chrono::seconds(10));
        console_line(QStringLiteral("still logging"));
        std::fputs("alive\n", stderr);
        return 0;
    }
    if (mode == "closed-descriptors") {
        // Whatever opens next must not take a standard number, and the log goes nowhere.
        QTemporaryFile file;
        if (!file.open() || file.handle() <= 2)
            return 5;
        char target[64] = {};
        if (::readlink("/proc/self/fd/1", target, sizeof target - 1) < 0 || std::strcmp(target, "/dev/null") != 0)
            return 6;
        console_line(QStringLiteral("to nowhere"));
        return console_flush(std::chrono::seconds(10)) ? 0 : 7;
    }
    return 2;
}

// Runs this test program as a console child. `out` and `err` become its standard output and
// error (-1: closed, as are all three when `close_all` is set); returns its pid.
pid_t start_console_child(const char *mode, int count, int out, int err, bool close_all = false) {
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray count_text = QByteArray::number(count);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (close_all) {
        ::close(0);
        ::close(1);
        ::close(2);
    } else {
        ::dup2(out, 1);
        ::dup2(err, 2);
    }
    ::execl(self.constData(), self.constData(), console_child_flag, mode, count_text.constData(), nullptr);
    ::_exit(127);
}

QByteArray read_until_eof(int fd) {
    QByteArray all;
    char buffer[65536];
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 60000) <= 0)
            break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        all.append(buffer, int(n));
    }
    return all;
}

int exit_status_of(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

class TestConsole : public QObject {
    Q_OBJECT

private slots:
    // Nobody reads for a while: the log queues a few MB, drops the rest and counts it, and once
    // the console takes lines again says how many were lost, with no line torn or reordered.
    void stuck_reader_loses_whole_lines_and_says_how_many() {
        int out[2], err[2];
        QCOMPARE(::pipe(out), 0);
        QCOMPARE(::pipe(err), 0);
        const int total = 60000; // 6 MB: more than the queue and the pipe hold
        const pid_t child = start_console_child("flood", total, out[1], err[1]);
        ::close(out[1]);
        ::close(err[1]);
        // The child has logged everything while nobody read a byte: it never waited on us.
        char said[16] = {};
        pollfd wait{err[0], POLLIN, 0};
        QVERIFY(::poll(&wait, 1, 60000) == 1);
        QVERIFY(::read(err[0], said, sizeof said - 1) > 0);
        QCOMPARE(QByteArray(said), QByteArray("logged\n"));

        const QList<QByteArray> lines = read_until_eof(out[0]).split('\n');
        ::close(out[0]);
        ::close(err[0]);
        QCOMPARE(exit_status_of(child), 0);

        int k = 0;
        while (k < lines.size() && lines[k] == numbered_line(k).toUtf8())
            ++k;
        QVERIFY2(k > 30000 && k < total, qPrintable(QStringLiteral("%1 whole lines in order").arg(k)));
        QCOMPARE(QString::fromUtf8(lines.value(k)), QStringLiteral("控制台未读取，丢失日志 %1 行").arg(total - k));
        QCOMPARE(lines.value(k + 1), QByteArray("after"));
        QCOMPARE(lines.size(), k + 3); // and the empty rest after the last line break
    }

    // A reader that goes away stops the log, never the process.
    void reader_gone_stops_only_the_log() {
        int out[2], err[2];
        QCOMPARE(::pipe(out), 0);
        QCOMPARE(::pipe(err), 0);
        ::close(out[0]);
        const pid_t child = start_console_child("reader-gone", 100, out[1], err[1]);
        ::close(out[1]);
        ::close(err[1]);
        const QByteArray said = read_until_eof(err[0]);
        ::close(err[0]);
        QCOMPARE(exit_status_of(child), 0);
        QCOMPARE(said, QByteArray("alive\n"));
    }

    void closed_standard_descriptors_get_the_null_device() {
        const pid_t child = start_console_child("closed-descriptors", 0, -1, -1, true);
        QCOMPARE(exit_status_of(child), 0);
    }
};

int main(int argc, char *argv[]) {
    if (argc == 4 && std::strcmp(argv[1], console_child_flag) == 0) {
        QCoreApplication app(argc, argv);
        return console_child(QString::fromLatin1(argv[2]), std::atoi(argv[3]));
    }
    QCoreApplication app(argc, argv);
    TestConsole console;
    return QTest::qExec(&console, argc, argv);
}

#include "test_console.moc"
