// Renders the pictures of the window in the README and docs/window.md, in the states a user
// meets, from the real window driven against sensorsim on a pseudo-terminal, as the end-to-end
// tests drive it.
// Usage (from scripts/screenshots.sh, in a display): screenshots SENSORSIM OUTPUT_FOLDER [en|small]
// With "en" the window is in English and the pictures' names begin with "en-". With "small" the
// display is a small screen (1366 x 768 with a panel): only the fitted window is pictured, its
// hand-sweep page scrolled down to the firmware row ("small-screen.png").
// The working directory must hold the three status pictures.

#include "link/ser.h"
#include "scripts/simulator_port.h"
#include "tests/wait_until.h"
#include "window/log_window.h"
#include "window/main.h"
#include "window/startup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

void fail(const char *what) {
    std::fprintf(stderr, "screenshots: %s\n", what);
    std::exit(1);
}

QString start_simulator(QProcess &process, const QString &program, const QStringList &options) {
    process.start(program, QStringList{"--pty"} + options);
    QString output;
    if (!wait_until([&] {
            output += QString::fromUtf8(process.readAllStandardOutput());
            return output.contains('\n');
        }))
        fail("sensorsim did not start");
    return output.section('\n', 0, 0).mid(5);
}

} // namespace

int main(int argc, char *argv[]) {
    prepare_screen_scaling();
    QApplication app(argc, argv);
    if (argc != 3 && !(argc == 4 && (qstrcmp(argv[3], "en") == 0 || qstrcmp(argv[3], "small") == 0)))
        fail("usage: screenshots SENSORSIM OUTPUT_FOLDER [en|small]");
    const QString simulator = QString::fromLocal8Bit(argv[1]);
    const QDir out(QString::fromLocal8Bit(argv[2]));
    const bool english = argc == 4 && qstrcmp(argv[3], "en") == 0;
    const bool small = argc == 4 && qstrcmp(argv[3], "small") == 0;
    // As sensorcfg starts: its fonts, and its own and Qt's texts in the language.
    StartOptions options;
    options.language = english ? WindowLanguage::English : WindowLanguage::Chinese;
    const WindowStart start(options);
    const QString prefix = english ? QStringLiteral("en-") : QString();

    auto facility = std::make_shared<SimulatorPortFacility>();
    facility->with_machine_ports = false; // the pictures show the simulator's port only
    ser.set_facility(facility);
    Mainwindow window;
    window.fit_screen(); // as sensorcfg opens it
    window.show();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &window, &Mainwindow::timer_update);
    tick.start(1);

    const auto shoot = [&](const char *name) {
        wait_until([] { return false; }, 300); // let the window settle and repaint
        const QString file = out.filePath(prefix + QString::fromLatin1(name));
        if (!window.grab().save(file))
            fail("cannot write a picture");
        std::printf("wrote %s\n", qPrintable(file));
    };
    const auto open_port = [&](const QString &path) {
        facility->path = path;
        if (!wait_until([&] { return window.Port_Num->findText(path) >= 0; }))
            fail("the port was not listed");
        // After a port went away nothing is chosen: the user picks the new one.
        if (window.Port_Num->currentText() != path) {
            window.Port_Num->setCurrentIndex(window.Port_Num->findText(path));
            emit window.Port_Num->activated(window.Port_Num->currentIndex());
        }
        QTest::mouseClick(window.Open_Ser, Qt::LeftButton);
        if (window.serial_open_flag != 1)
            fail("the port did not open");
    };
    const auto picture_is = [&](const char *file) {
        return [&window, file] {
            const QImage shown = window.img->pixmap(Qt::ReturnByValue).toImage();
            return !shown.isNull() && shown == QImage(QString::fromUtf8(file)).convertToFormat(shown.format());
        };
    };

    if (small) {
        // The window on a screen too short for it: the pages scroll.
        window.tabWidget->setCurrentIndex(1);
        auto *scroll = window.Presense->findChild<QScrollArea *>();
        if (!scroll)
            fail("the window was not fitted to the small screen");
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        shoot("small-screen.png");
        window.close();
        return 0;
    }

    // 1. At start: no port open, every command locked.
    shoot("screenshot.png");

    // 2. A module answering: both tabs read, values shown, success.
    QProcess module;
    open_port(start_simulator(module, simulator, {}));
    QTest::mouseClick(window.Read_Move, Qt::LeftButton);
    if (!wait_until(picture_is("./成功.png")))
        fail("the motion read did not succeed");
    shoot("motion-read.png");

    // The same read in the log window (a window of its own).
    window.open_log_window();
    window.log_window->resize(720, 360);
    wait_until([&] { return window.log_window->view->toPlainText().contains(QStringLiteral("MCU --> PC")); });
    wait_until([] { return false; }, 300);
    {
        const QString file = out.filePath(prefix + QStringLiteral("log-window.png"));
        if (!window.log_window->grab().save(file))
            fail("cannot write a picture");
        std::printf("wrote %s\n", qPrintable(file));
    }
    window.log_window->hide();

    // The values read, about to be saved as a profile for the production line: the Profile menu
    // open over the window (a menu is a window of its own, so it is drawn onto the picture).
    QMenu *profile_menu = window.menubar->actions().first()->menu();
    profile_menu->popup(window.menubar->mapToGlobal(QPoint(0, window.menubar->height())));
    profile_menu->setActiveAction(window.save_profile_action);
    wait_until([] { return false; }, 300);
    {
        QPixmap picture = window.grab();
        QPainter painter(&picture);
        painter.drawPixmap(profile_menu->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)),
                           profile_menu->grab());
        painter.end();
        const QString file = out.filePath(prefix + QStringLiteral("profile-menu.png"));
        if (!picture.save(file))
            fail("cannot write a picture");
        std::printf("wrote %s\n", qPrintable(file));
    }
    profile_menu->hide();
    window.tabWidget->setCurrentIndex(1);
    window.img->clear(); // so that the success below is this request's own
    QTest::mouseClick(window.Read_Hand, Qt::LeftButton);
    if (!wait_until(picture_is("./成功.png")))
        fail("the hand-sweep read did not succeed");
    window.img->clear();
    QTest::mouseClick(window.Read_Firmware, Qt::LeftButton);
    if (!wait_until([&] { return !window.Firmware_Data->text().isEmpty(); }) || !wait_until(picture_is("./成功.png")))
        fail("the firmware read did not succeed");
    shoot("hand-read.png");

    // 3. The module unplugged while its port is open: the port is closed, the loss is said in the
    // status bar, and no other port is chosen in its place.
    // The port list follows the number of ports, so the first module goes before the next comes.
    module.kill();
    module.waitForFinished();
    if (!wait_until([&] { return window.Port_Num->count() == 0 && window.serial_open_flag == 0; }))
        fail("the first module's port stayed listed");
    shoot("port-lost.png");

    // 4. A module that does not answer: the request fails after its time-out.
    QProcess silent;
    open_port(start_simulator(silent, simulator, {"--silent"}));
    window.tabWidget->setCurrentIndex(0);
    QTest::mouseClick(window.Read_Move, Qt::LeftButton);
    if (!wait_until(picture_is("./失败.png"), 30000))
        fail("the silent module's request did not fail");
    shoot("no-answer.png");

    silent.kill();
    silent.waitForFinished();
    window.close();
    return 0;
}
