// Entry point of the tool: the window controller lives in main.cpp so that tests link it.
#include "link/console.h"
#include "link/platform/platform.h"
#include "version.h"
#include "window/main.h"
#include "window/startup.h"

#include <QApplication>
#include <QTranslator>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char help_text[] = R"(Usage: sensorcfg [--lang zh|en] [--port NAME] [Qt options]

sensorcfg configures the radar motion module and the hand-sweep module on a serial port.
Pick the port and the baud rate in the window, open the port, and read, edit and write the
module's parameters on its tab. The window shows whether the last request was answered; the
console log (standard output) shows every frame in both directions and every decoded value.

The Profile menu (配置文件) saves the current tab's fields as a profile (Ctrl+S) and opens one
into the fields (Ctrl+O); nothing is sent until you write. A profile is what
`sensorctl --json motion read` prints and what `sensorctl batch --profile` runs. The motion
module's ID goes into a profile only with "Save Profile with Module ID", as a batch refuses
profiles that hold one.

The Log menu (日志) opens a log window (Ctrl+L) with the console's lines as they come (the
last 5000), to save into a file or clear.

The status pictures 开始.png, 成功.png and 失败.png are read from the working directory.

Options:
  --lang zh|en  The window's language: Chinese or English. Without it the window follows the
                session's language: Chinese for zh*, C and POSIX, English for any other. The
                log is the same in every language.
  --port NAME   The port chosen in the port list when the window opens, e.g. COM3, ttyUSB0,
                or a path such as /dev/pts/4: a device that exists but that the system does
                not list as a serial port (a pseudo-terminal of sensorsim, as scripts/demo.sh
                starts it) is added to the list. Nothing is opened until you click the button.
  --help        Show this text and exit.
  --version     Show the version and exit.
  Qt's own options (for example -platform offscreen) are passed on to Qt.

Exit status:
  0   the window was closed
  1   there is no display to show the window in
  2   a wrong option value
)";

bool has_arg(int argc, char *argv[], const char *wanted) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], wanted) == 0)
            return true;
    return false;
}

// Whether a Qt platform is chosen on the command line or in the environment, which may need no
// display at all (offscreen, vnc).
bool platform_chosen(int argc, char *argv[]) {
    const char *env = std::getenv("QT_QPA_PLATFORM");
    return (env && *env) || has_arg(argc, argv, "-platform") || has_arg(argc, argv, "--platform");
}

} // namespace

int main(int argc, char *argv[]) {
    // Before Qt opens anything: a closed standard descriptor would otherwise be taken by the
    // display connection or a font, and log lines would be written into it.
    prepare_standard_streams();
    if (has_arg(argc, argv, "--help")) {
        std::fputs(help_text, stdout);
        return 0;
    }
    if (has_arg(argc, argv, "--version")) {
        std::printf("sensorcfg %s\n", SENSORCFG_VERSION);
        return 0;
    }
    StartOptions options;
    QString wrong;
    if (!read_start_options(argc, argv, options, wrong)) {
        std::fprintf(stderr, "sensorcfg: %s\n", qPrintable(wrong));
        return 2;
    }
    if (!platform_chosen(argc, argv) && !display_available()) {
        std::fputs("sensorcfg is a desktop program, and there is no display here (DISPLAY is not set).\n"
                   "Start it from a desktop session, or in a virtual display:\n"
                   "    xvfb-run -a sensorcfg\n",
                   stderr);
        return 1;
    }
    int status = 0;
    {
        StartedWindow started(argc, argv, options);
        Mainwindow &window = started.window();
        window.fit_screen();
        window.show();
        status = window.timer_init();
    }
    // The last lines (the port closed) reach a console that takes them; a stuck one is left.
    console_flush(std::chrono::milliseconds(500));
    return status;
}
