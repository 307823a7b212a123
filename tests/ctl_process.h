#pragma once
// sensorctl run as a program, to its end: its status and what it printed. Tests that use it
// define SENSORCTL_PATH.

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <functional>

#ifndef _WIN32
#include <csignal>
#include <sys/types.h>
#endif

struct CtlRun {
    int status = -1; // -1: it did not end normally in time
    QString out;
    QString err;
};

// `prepare` sets up the process before it starts (its environment, where its output goes).
inline CtlRun run_program(const QString &program, const QStringList &arguments,
                          const std::function<void(QProcess &)> &prepare = {}, int ms = 60000) {
    QProcess process;
    if (prepare)
        prepare(process);
    process.start(program, arguments);
    CtlRun run;
    if (!process.waitForFinished(ms) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        run.err = program + QStringLiteral(" did not finish: ") + QString::fromUtf8(process.readAllStandardError());
        return run;
    }
    run.status = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

inline CtlRun run_sensorctl(const QStringList &arguments, const std::function<void(QProcess &)> &prepare = {},
                            int ms = 60000) {
    return run_program(QStringLiteral(SENSORCTL_PATH), arguments, prepare, ms);
}

// A file of the test's own (a profile, a record file) in `dir`.
inline QString write_file(const QTemporaryDir &dir, const QString &name, const QByteArray &content) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// sensorctl running on while the test plays the technician at the jig.
class RunningCtl {
public:
    void start(const QStringList &arguments) { process.start(QStringLiteral(SENSORCTL_PATH), arguments); }
    // Waits until standard output holds `count` lines starting with `prefix`.
    bool wait_for_lines(const QString &prefix, int count, int ms = 30000) {
        return wait(
            [&] {
                return lines().filter(QRegularExpression("^" + QRegularExpression::escape(prefix))).size() >= count;
            },
            ms);
    }
    // Waits until standard error holds `text` `count` times.
    bool wait_for_message(const QString &text, int count = 1, int ms = 30000) {
        return wait([&] { return err.count(text) >= count; }, ms);
    }
    QStringList lines() const { return out.split('\n', Qt::SkipEmptyParts); }
    int finish(int ms = 30000) {
        // waitForFinished() is false for a program that has ended already, as for one that
        // goes on past `ms`.
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(ms))
            return -1;
        collect();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
#ifndef _WIN32
    // False when the program has ended already: QProcess then says its ID is 0, and a kill(0)
    // would reach the whole process group of the test (the test runner and the shell above it).
    bool signal(int number) {
        const auto pid = static_cast<pid_t>(process.processId());
        if (process.state() != QProcess::Running || pid <= 0)
            return false;
        return ::kill(pid, number) == 0;
    }
#endif
    ~RunningCtl() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QProcess process;
    QString out;
    QString err;

private:
    template <typename Condition> bool wait(Condition done, int ms) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            collect();
            if (done())
                return true;
            if (clock.elapsed() > ms || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(50);
        }
    }
    void collect() {
        out += QString::fromUtf8(process.readAllStandardOutput());
        err += QString::fromUtf8(process.readAllStandardError());
    }
};

// The record file's lines, each parsed; a line that is not a whole JSON object fails the test.
inline QList<QJsonObject> record_lines(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray content = file.readAll();
    QList<QJsonObject> records;
    if (!content.isEmpty() && !content.endsWith('\n'))
        return {}; // a torn last line
    for (const QByteArray &line : content.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject())
            return {};
        records << document.object();
    }
    return records;
}
