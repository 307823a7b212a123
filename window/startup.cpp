/*
 * Turns the command line into start options and sets up what surrounds the window. Options are
 * read first, without an application object; StartedWindow then builds the application, the texts
 * and port facility, and last the window. A named port takes two paths: into the facility behind
 * the global ser, so that it is listed, and into the window as its preferred choice.
 */
#include "window/startup.h"

#include "link/platform/platform.h"
#include "link/ser.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstring>

namespace {

// The value of `--name VALUE` or `--name=VALUE` at argv[i], or null when argv[i] is not the option.
const char *option_value(int argc, char *argv[], int &i, const char *name) {
    const std::size_t length = std::strlen(name);
    if (std::strcmp(argv[i], name) == 0) {
        // An option without a value yields an empty text, not null, so the caller still sees the
        // option and rejects it.
        if (i + 1 >= argc)
            return "";
        // Moves the caller's index onto the value, so the loop does not read it as an option of
        // its own.
        return argv[++i];
    }
    // For "--port=COM3" the length is 6, index 6 holds '=' and the value starts at 7; "--portable"
    // fails the '=' test.
    if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=')
        return argv[i] + length + 1;
    return nullptr;
}

} // namespace

bool read_start_options(int argc, char *argv[], StartOptions &options, QString &error) {
    options.language = session_language();
    for (int i = 1; i < argc; ++i) {
        if (const char *value = option_value(argc, argv, i, "--lang")) {
            if (std::strcmp(value, "zh") == 0) {
                options.language = WindowLanguage::Chinese;
            } else if (std::strcmp(value, "en") == 0) {
                options.language = WindowLanguage::English;
            } else {
                error = QStringLiteral("--lang takes zh or en");
                // Options from earlier arguments are already stored by now, so on false the caller
                // should not use them.
                return false;
            }
        } else if (const char *value = option_value(argc, argv, i, "--port")) {
            if (*value == '\0') {
                error = QStringLiteral("--port takes a port name, such as COM3, ttyUSB0 or /dev/pts/4");
                return false;
            }
            options.port = QString::fromLocal8Bit(value);
        }
    }
    return true;
}

void prepare_start() {
    prepare_screen_scaling();
    prefer_plain_event_loop();
}

WindowStart::WindowStart(const StartOptions &options) : port_(options.port) {
    install_font_substitutes();
    window_texts_ = install_window_language(options.language);
    qt_texts_ = install_qt_language(options.language);
    if (!port_.isEmpty())
        ser.set_facility(std::make_shared<NamedPortFacility>(port_, make_platform_facility()));
}

WindowStart::~WindowStart() {
    // The translators go with this object; the application must not keep pointers to them.
    if (window_texts_)
        QCoreApplication::removeTranslator(window_texts_.get());
    if (qt_texts_)
        QCoreApplication::removeTranslator(qt_texts_.get());
}

void WindowStart::apply(Mainwindow &window) const {
    window.preferred_port = port_;
}

StartedWindow::StartedWindow(int &argc, char *argv[], const StartOptions &options) : app_(argc, argv), start_(options) {
    start_.apply(window_);
}

NamedPortFacility::NamedPortFacility(QString named, std::shared_ptr<PortFacility> platform)
    : named_(std::move(named)), platform_(std::move(platform)) {}

QStringList NamedPortFacility::list_ports() {
    QStringList ports = platform_->list_ports();
    // Checked anew on each listing: "/dev/pts/4" is appended while it exists and drops out once it
    // is gone.
    if (!ports.contains(named_) && QFileInfo::exists(named_))
        ports << named_;
    return ports;
}

std::shared_ptr<PortHandle> NamedPortFacility::open(const QString &device, std::int32_t baud) {
    return platform_->open(device, baud);
}

std::string NamedPortFacility::emulator() const {
    return platform_->emulator();
}
