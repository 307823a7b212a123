#pragma once
// The program's start-up, shared by sensorcfg, the demo (which is sensorcfg with --port) and the
// tests that walk its window: the command line's own options, then the screen, the fonts, the
// languages and the port list around the application object.

#include "link/platform/serialport.h"
#include "window/main.h"

#include <QApplication>
#include <QString>
#include <QTranslator>
#include <memory>

// What sensorcfg's command line asks for. Qt's own options are left to Qt.
struct StartOptions {
    WindowLanguage language = WindowLanguage::Chinese; // --lang, else the session's
    QString port;                                      // --port: chosen when the window opens
};

// Reads --lang zh|en and --port NAME (also as --lang=en, --port=NAME). False, with `error` set,
// for a value it does not take.
bool read_start_options(int argc, char *argv[], StartOptions &options, QString &error);

// Before the application object exists: the screen's scaling and the event loop.
void prepare_start();

// Once the application exists: the font stand-ins, the window's and Qt's texts in the chosen
// language, and a port list that holds --port's device. Kept while the application lives.
class WindowStart {
public:
    explicit WindowStart(const StartOptions &options);
    ~WindowStart();
    WindowStart(const WindowStart &) = delete;
    WindowStart &operator=(const WindowStart &) = delete;

    // Chooses --port's device in the window's port list when it is first filled.
    void apply(Mainwindow &window) const;

private:
    QString port_;
    std::unique_ptr<QTranslator> window_texts_; // English only
    std::unique_ptr<QTranslator> qt_texts_;     // Chinese only
};

// sensorcfg's whole start-up in its order, for the program, the demo, the benchmarks and the
// tests that walk its window: prepare_start(), the application, WindowStart, and the window with
// --port's choice. Fitting the window to its screen and showing it are the caller's.
class StartedWindow {
public:
    // `argc` and `argv` are the application's and must outlive this object.
    StartedWindow(int &argc, char *argv[], const StartOptions &options);
    Mainwindow &window() { return window_; }

private:
    // The members are made in this order and undone in the reverse: the scaling is set before
    // the application exists, and the window goes before its texts and the application.
    struct Prepared {
        Prepared() { prepare_start(); }
    } prepared_;
    QApplication app_;
    WindowStart start_;
    Mainwindow window_;
};

// The platform's ports and one device named on the command line. The kernel does not list a
// pseudo-terminal (sensorsim's) among the serial ports, so a named device that exists is listed
// after them as long as it exists; a listed one (COM5) is not listed twice.
class NamedPortFacility : public PortFacility {
public:
    NamedPortFacility(QString named, std::shared_ptr<PortFacility> platform);
    QStringList list_ports() override;
    std::shared_ptr<PortHandle> open(const QString &device, std::int32_t baud) override;
    std::string emulator() const override;

private:
    QString named_;
    std::shared_ptr<PortFacility> platform_;
};
