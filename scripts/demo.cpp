// The tool with sensorsim at the other end of a pseudo-terminal, to try it without a module:
// starts sensorsim with the given options and adds its port to the tool's port list.
// Usage: demo SENSORSIM [sensorsim options...]

#include "link/ser.h"
#include "scripts/simulator_port.h"
#include "window/main.h"

#include <QApplication>
#include <QProcess>

#include <cstdio>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: demo SENSORSIM [sensorsim options...]\n");
        return 2;
    }
    QStringList options{"--pty"};
    for (int i = 2; i < argc; ++i)
        options << QString::fromLocal8Bit(argv[i]);
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(QString::fromLocal8Bit(argv[1]), options);
    if (!simulator.waitForReadyRead(5000)) {
        std::fprintf(stderr, "demo: sensorsim did not start\n");
        return 1;
    }
    const QString first = QString::fromUtf8(simulator.readLine()).trimmed();
    auto facility = std::make_shared<SimulatorPortFacility>();
    facility->path = first.mid(5);
    ser.set_facility(facility);
    std::printf("sensorsim is on %s: pick it in the port list\n", qPrintable(facility->path));
    std::fflush(stdout);

    Mainwindow window;
    window.show();
    const int status = window.timer_init();
    simulator.terminate();
    simulator.waitForFinished(2000);
    return status;
}
