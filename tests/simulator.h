#pragma once
// sensorsim as a separate process on a pseudo-terminal of its own: the path the host opens, what
// it received and noted, and its jig. Tests that start it define SENSORSIM_PATH.

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#ifndef _WIN32
#include <csignal>
#include <sys/types.h>
#endif

class Simulator {
public:
    bool start(const QStringList &options) {
        process.setProgram(QStringLiteral(SENSORSIM_PATH));
        process.setArguments(QStringList{"--pty"} + options);
        process.start();
        if (!process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100 && path.isEmpty(); ++i) {
            process.waitForReadyRead(100);
            collect();
            for (const QString &line : output)
                if (line.startsWith("pty: "))
                    path = line.mid(5);
        }
        return !path.isEmpty();
    }
    // The frames it received, as "3C 3A 06 FA 3A 3E", once its output has been quiet a moment.
    QStringList received() {
        settle();
        QStringList frames;
        for (const QString &line : output)
            if (line.startsWith("rx "))
                frames << line.mid(3);
        return frames;
    }
    // Whether it has said "note NOTE" so far (for polling).
    bool noted(const QString &note) {
        collect();
        return output.contains("note " + note);
    }
    int opens() {
        settle();
        return output.filter(QRegularExpression("^note host opened ")).size();
    }
    // Whether, within `ms`, it has seen every host that opened its line close it again. A host
    // that is killed cannot take back its claim on the line (TIOCEXCL, which outlives it on a
    // pseudo-terminal, unlike a real port); the simulator does when it sees the close, a few
    // milliseconds later, and until then the next host finds the line held.
    bool without_host(int ms) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            collect();
            if (output.filter(QRegularExpression("^note host opened ")).size() ==
                output.filter(QRegularExpression("^note host closed ")).size())
                return true;
            if (clock.elapsed() > ms)
                return false;
            process.waitForReadyRead(20);
        }
    }
#ifndef _WIN32
    // Takes the module off the jig, or puts the next one on. Never while it is not running:
    // QProcess then says its ID is 0, and kill(0) would reach the test's whole process group.
    void toggle_jig() {
        const auto pid = static_cast<pid_t>(process.processId());
        if (process.state() == QProcess::Running && pid > 0)
            ::kill(pid, SIGUSR1);
    }
#endif
    void kill() {
        process.kill();
        process.waitForFinished(5000);
    }
    ~Simulator() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                kill();
        }
    }

    QProcess process;
    QString path;
    QStringList output;

private:
    // Its lines reach us through its log writer and a pipe; takes them until none come for a while.
    void settle() {
        while (process.waitForReadyRead(200))
            collect();
        collect();
    }
    void collect() {
        // On Windows a pipe's data reaches QProcess only in an alertable wait, which an event
        // loop kept busy by the 1 ms tick may never enter; this one takes what has come.
        process.waitForReadyRead(0);
        partial_ += QString::fromUtf8(process.readAllStandardOutput());
        const int end = partial_.lastIndexOf('\n');
        if (end < 0)
            return;
        output += partial_.left(end).split('\n', Qt::SkipEmptyParts);
        partial_ = partial_.mid(end + 1);
    }
    QString partial_;
};
