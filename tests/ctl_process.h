#pragma once
// sensorctl run as a program, to its end: its status and what it printed. Tests that use it
// define SENSORCTL_PATH.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <functional>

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
