#pragma once
// sensorctl run as a program, to its end: its status and what it printed. Tests that use it
// define SENSORCTL_PATH.

#include <QProcess>
#include <QString>
#include <QStringList>

struct CtlRun {
    int status = -1; // -1: it did not end normally in time
    QString out;
    QString err;
};

inline CtlRun run_sensorctl(const QStringList &arguments, int ms = 60000) {
    QProcess process;
    process.start(QStringLiteral(SENSORCTL_PATH), arguments);
    CtlRun run;
    if (!process.waitForFinished(ms) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("sensorctl did not finish: ") + QString::fromUtf8(process.readAllStandardError());
        return run;
    }
    run.status = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
