#include "window/main.h"

#include "link/console.h"
#include "link/printable.h"
#include "link/profile.h"
#include "link/protocol/hand.h"
#include "link/protocol/move.h"
#include "link/ser.h"
#include "window/accessibility.h"
#include "window/log_window.h"
#include "window/name_end_style.h"
#include "window/number_entry.h"
#include "window/profile_files.h"
#include "window/screen_fit.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QKeySequence>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTabBar>
#include <QThread>
#include <QTimerEvent>
#include <QTranslator>

#include <algorithm>
#include <system_error>
#include <thread>

namespace {

const QString start_picture = QStringLiteral("./开始.png");
const QString success_picture = QStringLiteral("./成功.png");
const QString failure_picture = QStringLiteral("./失败.png");

// Requests wait this long before they go out, and a request is given up after this many
// waiting ticks; progress lines come every progress_ticks.
constexpr unsigned long request_pause_ms = 50;
constexpr int timeout_ticks = 3000;
constexpr int progress_ticks = 1000;
constexpr int port_list_ticks = 200;

// The pages begin below the tab bar, and the hand-sweep page's lowest group box ends 541 pixels
// into its page: with the tab widget 581 high and the page's frame taking up to 5 pixels (the
// Windows style), the tabs may be at most this high. A compact font keeps them lower by itself;
// a tall stand-in font would push the firmware row out of the page.
constexpr int tab_height_max = 34;

// A request starts and ends by clearing its module's results that were already shown (and a
// save acknowledgement); a reply not yet shown still reaches the fields.
void clear_move_results() {
    move.receive_flag.clear_if_shown();
    move.confirm_flag.clear();
}

void clear_hand_results() {
    hand.firmware_flag.clear_if_shown();
    hand.general_flag.clear_if_shown();
    hand.save_flag.clear();
}

// A result answers a request when it was decoded after the click and, where it carries values
// for the fields, has been shown.
bool shown_since(const ResultFlag &flag, unsigned at_click) {
    return flag.shown() && flag.count() != at_click;
}

bool decoded_since(const ResultFlag &flag, unsigned at_click) {
    return flag.count() != at_click;
}

// Delivers the 1 ms tick to the window; an idle window spends nearly all its time here. A plain
// object of its own: a timer event sent to the window itself would also pass the event filters
// that its menu bar, size grip and layout keep on it; and no QTimer, whose signal is a call more.
class Tick : public QObject {
public:
    explicit Tick(Mainwindow *window) : QObject(window), window_(window) { startTimer(1, Qt::PreciseTimer); }

protected:
    void timerEvent(QTimerEvent *) override { window_->timer_update(); }

private:
    Mainwindow *const window_;
};

// The display duties look at their flags every tick. A plain read first keeps an idle tick from
// claiming the flag's cache line for writing, as the exchange does even when it finds nothing.
bool take_new_result(ResultFlag &flag) {
    return flag.is_new() && flag.take_new();
}

// The system's own words for a port failure, as the facility gives them.
QString system_words(const PortError &error) {
    return error.text();
}

// The reason a port operation failed, once, in the window's language; then, where it adds
// something (the device, the system's error, the group to join), the system's own words on a
// line that says they are the system's. A port not chosen is the window's own finding: the
// system said nothing.
QString port_reason(const PortError &error) {
    QString lead;
    switch (error.fault()) {
    case PortFault::Permission:
        lead = QCoreApplication::translate(
            "Mainwindow", "没有打开该串口的权限：请把当前用户加入串口设备所属的用户组，然后重新登录。");
        break;
    case PortFault::Gone:
        lead = QCoreApplication::translate("Mainwindow", "串口设备不存在或已拔出。");
        break;
    case PortFault::BaudRate:
        lead = QCoreApplication::translate("Mainwindow", "串口驱动不接受该波特率。");
        break;
    case PortFault::NoPort:
        return QCoreApplication::translate("Mainwindow", "没有选择串口。");
    case PortFault::Closed:
        return QCoreApplication::translate("Mainwindow", "串口已关闭。");
    default:
        break;
    }
    const QString system = QCoreApplication::translate("Mainwindow", "系统的说明：%1").arg(system_words(error));
    return lead.isEmpty() ? system : lead + QLatin1Char('\n') + system;
}

// A field's caption as the window shows it beside the field, without its colon, for a message
// that names the field.
QString caption_name(const Field &field) {
    QString text = QCoreApplication::translate("MainWindow", field.caption).trimmed();
    while (text.endsWith(QChar(0xFF1A)) || text.endsWith(QLatin1Char(':')))
        text.chop(1);
    return text.trimmed();
}

} // namespace

// ---- Start-up: screens, fonts and language -----------------------------------------------------

void prepare_screen_scaling() {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 always scales; Qt 5 only when asked, and must be asked before the application exists.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
#endif
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

void install_font_substitutes() {
    // The first one present stands in for "宋体". Compact fonts first: their line height is close
    // to that of "宋体", for which the fixed geometry was drawn.
    const QStringList compact_cjk = {QStringLiteral("SimSun"),
                                     QStringLiteral("NSimSun"),
                                     QStringLiteral("WenQuanYi Zen Hei"),
                                     QStringLiteral("WenQuanYi Micro Hei"),
                                     QStringLiteral("Microsoft YaHei"),
                                     QStringLiteral("Noto Sans CJK SC"),
                                     QStringLiteral("Source Han Sans SC"),
                                     QStringLiteral("Noto Sans SC")};
    QFont::insertSubstitutions(QStringLiteral("宋体"), compact_cjk);
    // The tab and group titles and the dialogs are in the system's fonts, which on a Windows
    // without Chinese fonts have no CJK glyphs: the same fonts serve those before the system's
    // own fallback, which may pick one twice as tall. (The dialogs have a font of their own on
    // Windows, the message box font.)
    const auto with_cjk = [&compact_cjk](QFont font) {
        font.setFamilies(QStringList{font.family()} + compact_cjk);
        return font;
    };
    QApplication::setFont(with_cjk(QApplication::font("QMessageBox")), "QMessageBox");
    QApplication::setFont(with_cjk(QApplication::font()));
}

WindowLanguage language_for_locale(const QString &locale) {
    const QString name = locale.trimmed();
    const bool c_locale = name.isEmpty() || name == QLatin1String("C") || name.startsWith(QLatin1String("C.")) ||
                          name == QLatin1String("POSIX");
    return c_locale || name.startsWith(QLatin1String("zh"), Qt::CaseInsensitive) ? WindowLanguage::Chinese
                                                                                 : WindowLanguage::English;
}

WindowLanguage session_language() {
    const QLocale system = QLocale::system();
    // Under the C locale a LANGUAGE list is not followed, as no program of the session follows it.
    if (system.name() == QLatin1String("C"))
        return WindowLanguage::Chinese;
    return language_for_locale(system.uiLanguages().value(0));
}

// Outside any namespace, as Qt's resource macro requires.
static void load_translation_resources() {
    Q_INIT_RESOURCE(translations);
}

std::unique_ptr<QTranslator> install_window_language(WindowLanguage language) {
    if (language != WindowLanguage::English)
        return nullptr;
    load_translation_resources();
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral(":/translations/sensorcfg_en.qm")))
        return nullptr;
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

std::unique_ptr<QTranslator> install_qt_language(WindowLanguage language) {
    if (language != WindowLanguage::Chinese)
        return nullptr;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QString qt_folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    const QString qt_folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
    // Beside the program first: on Windows the installer puts Qt's translations there, and Qt's
    // own path is the one of the machine it was built on.
    const QStringList folders{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
                              qt_folder};
    auto translator = std::make_unique<QTranslator>();
    for (const QString &folder : folders) {
        if (translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
            QCoreApplication::installTranslator(translator.get());
            return translator;
        }
    }
    return nullptr;
}

Mainwindow::Mainwindow(QWidget *parent) : QMainWindow(parent) {
    install_accessibility();
    setupUi(this);
    tabWidget->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { max-height: %1px; }").arg(tab_height_max));
    // The tabs are a stop of their own for the keyboard: a screen reader names the tab widget so,
    // and its tab bar by the tab that is current (Qt's way for a tab bar).
    tabWidget->setAccessibleName(tr("模组类型"));
    tabWidget->tabBar()->setAccessibleName(tr("模组类型"));
    // The port box keeps its width: a long name shows its end (…/pts/4), the whole name in the tip.
    auto *name_end = new NameEndStyle;
    name_end->setParent(this);
    Port_Num->setStyle(name_end);
    log_feed = new LogFeed(this);
    show_status(RequestOutcome::None);
    forbid_button();
    Open_Ser->setCheckable(true);
    renew_accessible(Open_Ser);
    renew_accessible(Port_Num);
    renew_accessible(Baud_Num);

    connect(tabWidget, &QTabWidget::currentChanged, this, [this] { mode_switch(); });
    connect(Open_Ser, &QPushButton::clicked, this, [this](bool pressed) { open_serial(pressed); });
    connect(Read_Hand, &QPushButton::clicked, this, [this] { read_hand_data(); });
    connect(Set_Hand, &QPushButton::clicked, this, [this] { write_hand_data(); });
    connect(Save_Data, &QPushButton::clicked, this, [this] { save_hand_data(); });
    connect(Read_Firmware, &QPushButton::clicked, this, [this] { read_hand_firmware(); });
    connect(Set_Move, &QPushButton::clicked, this, [this] { write_move_data(); });
    connect(Read_Move, &QPushButton::clicked, this, [this] { read_move_data(); });
    // The box keeps its width, so a long name (/dev/pts/11) is cut there: its tip shows it whole.
    connect(Port_Num, &QComboBox::currentTextChanged, Port_Num, &QWidget::setToolTip);
    // A port the user picks is their choice: a missing one is no longer waited for.
    connect(Port_Num, QOverload<int>::of(&QComboBox::activated), this, [this] {
        if (missing_port.isEmpty())
            return;
        missing_port.clear();
        statusbar->clearMessage();
    });
    file_chooser = std::make_unique<DialogFileChooser>();
    add_profile_menu();
    add_log_menu();
}

Mainwindow::~Mainwindow() {
    // A window that goes away (in tests, several per process) must not leave its receiver
    // reading a port nobody will close.
    close_port();
}

// ---- Start-up and tick -------------------------------------------------------------------

int Mainwindow::timer_init() {
    tick_ = new Tick(this);
    return QApplication::exec();
}

void Mainwindow::timer_update() {
    struct Duty {
        const char *name;
        void (Mainwindow::*run)();
    };
    static const Duty duties[] = {
        {"update_com_display", &Mainwindow::update_com_display},
        {"hand_overtimes", &Mainwindow::hand_overtimes},
        {"hand_display", &Mainwindow::hand_display},
        {"move_overtimes", &Mainwindow::move_overtimes},
        {"move_display", &Mainwindow::move_display},
    };
    for (const Duty &duty : duties) {
        if (duty_probe)
            duty_probe(duty.name);
        (this->*duty.run)();
    }
}

void Mainwindow::forbid_button() {
    Baud_Num->setEnabled(true);
    Port_Num->setEnabled(true);
    Read_Move->setEnabled(false);
    Set_Move->setEnabled(false);
    Threshold_Move->setReadOnly(true);
    Delay_Value_Move->setReadOnly(true);
    Light_Threshold_Move->setReadOnly(true);
    ID_Num_Move->setReadOnly(true);
    Read_Hand->setEnabled(false);
    Set_Hand->setEnabled(false);
    Save_Data->setEnabled(false);
    Read_Firmware->setEnabled(false);
    Mode_Data->setReadOnly(true);
    Mask_Time_Data->setReadOnly(true);
    Threshold_Data->setReadOnly(true);
    Frequency_H_Data->setReadOnly(true);
    Frequency_L_Data->setReadOnly(true);
    Direct_Data->setReadOnly(true);
    Distance_Data->setReadOnly(true);
    Firmware_Data->setReadOnly(true);
}

void Mainwindow::allow_button() {
    Baud_Num->setEnabled(false);
    Port_Num->setEnabled(false);
    Read_Move->setEnabled(true);
    Set_Move->setEnabled(true);
    Threshold_Move->setReadOnly(false);
    Delay_Value_Move->setReadOnly(false);
    Light_Threshold_Move->setReadOnly(false);
    ID_Num_Move->setReadOnly(false);
    Read_Hand->setEnabled(true);
    Set_Hand->setEnabled(true);
    Save_Data->setEnabled(true);
    Read_Firmware->setEnabled(true);
    Mode_Data->setReadOnly(false);
    Mask_Time_Data->setReadOnly(false);
    Threshold_Data->setReadOnly(false);
    Frequency_H_Data->setReadOnly(false);
    Frequency_L_Data->setReadOnly(false);
    Direct_Data->setReadOnly(false);
    Distance_Data->setReadOnly(false);
    Firmware_Data->setReadOnly(true);
}

void Mainwindow::track_request(RequestState &button, bool (Mainwindow::*answered)() const, void (*clear_results)()) {
    if (button == RequestState::Requested) {
        overtime_ms = 0;
        show_status(RequestOutcome::Waiting);
        button = RequestState::Waiting;
    }
    if (button != RequestState::Waiting)
        return;
    ++overtime_ms;
    const bool success = (this->*answered)();
    if (!success) {
        if (overtime_ms % progress_ticks == 0)
            console_line(QStringLiteral("接收计时： %1").arg(overtime_ms));
        if (overtime_ms <= timeout_ticks)
            return;
    }
    console_line(success ? QStringLiteral("接收成功\n") : QStringLiteral("接收失败\n"));
    show_status(success ? RequestOutcome::Answered : RequestOutcome::Failed);
    clear_results();
    overtime_ms = 0;
    button = RequestState::Idle;
}

void Mainwindow::show_status(RequestOutcome shown) {
    outcome = shown;
    struct Shown {
        RequestOutcome outcome;
        const QString &picture;
        const char *text;
    };
    static const Shown table[] = {
        {RequestOutcome::None, start_picture, QT_TRANSLATE_NOOP("Mainwindow", "尚未发出请求")},
        {RequestOutcome::Waiting, start_picture, QT_TRANSLATE_NOOP("Mainwindow", "正在等待模组应答")},
        {RequestOutcome::Answered, success_picture, QT_TRANSLATE_NOOP("Mainwindow", "模组已应答")},
        {RequestOutcome::Failed, failure_picture, QT_TRANSLATE_NOOP("Mainwindow", "模组没有按时应答")},
    };
    for (const Shown &row : table) {
        if (row.outcome != shown)
            continue;
        show_picture(row.picture);
        // The picture's outcome in words, for whoever cannot see it: its name says it (with the
        // group's title), its description too.
        const QString text = tr(row.text);
        img->setAccessibleName(tr("配置状态：%1").arg(text));
        img->setAccessibleDescription(text);
    }
}

void Mainwindow::show_picture(const QString &path) {
    // Read from the file every time, so a picture replaced while the tool runs shows in its new
    // form. QPixmap(path) would go through the pixmap cache, which keys a file by its path, its
    // size and its modification time in whole seconds, and would keep showing the old image.
    img->setPixmap(QPixmap::fromImage(QImage(path)));
}

void Mainwindow::input_error() {
    QMessageBox::information(this, tr("数据输入错误"), tr("请输入正确数据"), QMessageBox::Yes);
}

void Mainwindow::port_dialog(const QString &text, const QString &reason) {
    reason_dialog(tr("串口"), text, reason);
}

void Mainwindow::reason_dialog(const QString &title, const QString &text, const QString &reason) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Yes, this);
    box.setInformativeText(reason);
    box.exec();
}

void Mainwindow::send_frame(const Frame &frame) {
    try {
        ser.send(serial_on_off, frame);
    } catch (const PortError &error) {
        // The entries are fine; the port is not. The request still ends by its time-out.
        const QString reason = port_reason(error);
        console_line(QStringLiteral("串口发送失败 ") + system_words(error));
        port_dialog(tr("串口发送失败"), reason);
    }
}

// ---- Serial panel --------------------------------------------------------------------------

void Mainwindow::mode_switch() {
    const int tab = tabWidget->currentIndex();
    if (tab == 0) {
        ser.switch_mode = ReceiveMode::Motion;
        console_line(QStringLiteral("移动感应 1"));
    } else if (tab == 1) {
        ser.switch_mode = ReceiveMode::Hand;
        console_line(QStringLiteral("手扫感应 2"));
    }
    console_line(QStringLiteral("---------------------------------------"));
}

void Mainwindow::update_com_display() {
    if (++update_com_time != port_list_ticks)
        return;
    const auto change = ser.find_connected_num(serial_num);
    port = change.second;
    if (change.first == 1) {
        com_opening_break(open_com, port);
        const QString shown = Port_Num->currentText();
        Port_Num->clear();
        const auto listed = ser.find_com_connected();
        port = listed.first;
        serial_num = listed.second;
        Port_Num->addItems(port);
        fit_port_list();
        choose_port_after_refresh(shown);
    }
    update_com_time = 0;
}

void Mainwindow::choose_port_after_refresh(const QString &shown) {
    // A port that was shown and is gone is not replaced by another one, which a click would then
    // open unasked: nothing is chosen until it is back, or until the user picks one.
    if (missing_port.isEmpty() && !shown.isEmpty() && Port_Num->findText(shown, Qt::MatchExactly) < 0) {
        missing_port = shown;
        statusbar->showMessage(tr("串口 %1 已断开；重新连接后将自动选中。").arg(shown));
    }
    if (!missing_port.isEmpty()) {
        const int back = Port_Num->findText(missing_port, Qt::MatchExactly);
        Port_Num->setCurrentIndex(back);
        if (back >= 0) {
            statusbar->showMessage(tr("串口 %1 已重新连接，已选中。").arg(missing_port));
            missing_port.clear();
        }
        return;
    }
    // The first time the list fills, the port named at start is the one chosen.
    const int index = Port_Num->findText(shown.isEmpty() ? preferred_port : shown, Qt::MatchExactly);
    Port_Num->setCurrentIndex(index >= 0 ? index : 0);
}

void Mainwindow::fit_port_list() {
    // The box is 91 pixels wide; its open list is made wide enough for the longest name, so two
    // adapters never look the same there.
    int widest = 0;
    for (int i = 0; i < Port_Num->count(); ++i)
        widest = std::max(widest, Port_Num->view()->fontMetrics().horizontalAdvance(Port_Num->itemText(i)));
    Port_Num->view()->setMinimumWidth(widest + 2 * Port_Num->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

void Mainwindow::com_opening_break(const QString &opening_com, const QStringList &all_port_list) {
    if (serial_open_flag != 1 || all_port_list.contains(opening_com))
        return;
    forbid_button();
    Open_Ser->setText(tr("打开串口"));
    console_line(QStringLiteral("关闭串口"));
    serial_open_flag = 0;
    close_port();
    // The refresh that follows says so in the status bar and waits for the port to come back.
    // Unchecking by toggling checkability emits no clicked(), so open_serial does not run.
    if (Open_Ser->isChecked()) {
        Open_Ser->setCheckable(false);
        Open_Ser->setCheckable(true);
    }
}

void Mainwindow::open_serial(bool pressed) {
    if (pressed) {
        open_com = Port_Num->currentText();
        const QString baud = Baud_Num->currentText();
        try {
            serial_on_off = ser.open_serial_port(open_com, baud);
            ser.rev_flag = true;
            std::thread(&Mainwindow::uart_rev_thread, serial_on_off).detach();
        } catch (const std::exception &error) {
            // A port that opened but got no receiver is closed again, so nothing is left half open.
            close_port();
            ser.rev_flag = false;
            const auto *port_error = dynamic_cast<const PortError *>(&error);
            // The port facility's text arrives decoded; anything else (the thread's start) is the
            // C++ runtime's, in the C library's narrow encoding.
            const QString what = port_error ? port_error->text() : QString::fromLocal8Bit(error.what());
            console_line(QStringLiteral("串口打开失败 ") + what);
            if (port_error && port_error->fault() == PortFault::Busy)
                QMessageBox::information(this, tr("串口"), tr("串口已占用"), QMessageBox::Yes);
            else
                port_dialog(tr("串口打开失败"), port_error ? port_reason(*port_error) : tr("系统的说明：%1").arg(what));
            Open_Ser->setCheckable(false);
            Open_Ser->setCheckable(true);
            Open_Ser->setText(tr("打开串口"));
            serial_open_flag = 0;
            forbid_button();
            return;
        }
        serial_open_flag = 1;
        Open_Ser->setText(tr("关闭串口"));
        statusbar->clearMessage();
        allow_button();
    } else {
        Open_Ser->setText(tr("打开串口"));
        console_line(QStringLiteral("关闭串口"));
        serial_open_flag = 0;
        close_port();
        ser.rev_flag = false;
        forbid_button();
    }
}

void Mainwindow::close_port() {
    if (!serial_on_off)
        return;
    serial_on_off->close();
    // Letting go of the handle lets the device itself be closed as soon as the receiver, woken
    // by the close, lets go of it too.
    serial_on_off.reset();
}

void Mainwindow::uart_rev_thread(std::shared_ptr<PortHandle> handle) {
    try {
        ser.uart_rev_data(handle);
    } catch (...) {
        // The port was closed or its device went away: the receiver just ends.
    }
}

void Mainwindow::closeEvent(QCloseEvent *event) {
    close_port();
    ser.rev_flag = false;
    event->accept();
    // The receiver thread is detached and touches only objects that are never destroyed, so
    // the process can end at once without waiting for it.
    QCoreApplication::exit(0);
}

// ---- Motion tab ----------------------------------------------------------------------------

// `move` alone would name QWidget::move inside the window, hence ::move for the motion model.
void Mainwindow::start_move_request(MoveRequest kind) {
    clear_move_results();
    move_request = kind;
    move_marks.report = ::move.receive_flag.count();
    move_marks.confirm = ::move.confirm_flag.count();
    move_button = RequestState::Requested;
}

void Mainwindow::start_hand_request() {
    clear_hand_results();
    hand_marks.firmware = hand.firmware_flag.count();
    hand_marks.general = hand.general_flag.count();
    hand_marks.save = hand.save_flag.count();
    hand_button = RequestState::Requested;
}

// A motion request is answered by a parameter report shown after the click; a write also by
// the module's setting confirmation, which says the module took the values.
bool Mainwindow::move_answered() const {
    return shown_since(::move.receive_flag, move_marks.report) ||
           (move_request == MoveRequest::Write && decoded_since(::move.confirm_flag, move_marks.confirm));
}

// A hand-sweep request is answered by a firmware or parameter reply shown after the click, or by
// a save acknowledgement that came after it.
bool Mainwindow::hand_answered() const {
    return shown_since(hand.firmware_flag, hand_marks.firmware) || shown_since(hand.general_flag, hand_marks.general) ||
           decoded_since(hand.save_flag, hand_marks.save);
}

void Mainwindow::read_move_data() {
    start_move_request(MoveRequest::Read);
    console_line(QStringLiteral("读取移动感应参数"));
    QThread::msleep(request_pause_ms);
    send_frame(MoveModel::read_all);
}

void Mainwindow::write_move_data() {
    const std::vector<Field> &fields = fields_of(ModuleKind::Motion);
    const QList<QLineEdit *> edits = profile_fields(ModuleKind::Motion);
    std::vector<NumberEntry> entries(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // A field whose frame carries only the low bits (the delay, the ID) takes no number
        // outside it: that would go out as a different number than the one typed.
        if (!NumberEntry::parse(edits[int(i)]->text(), entries[i]) ||
            (fields[i].overflow == Overflow::LowBits && !entries[i].within(0, fields[i].max))) {
            input_error();
            return;
        }
    }
    start_move_request(MoveRequest::Write);
    // "配置参数-------雷达门限：%1 ,延时: %2 ,感光门限: %3 , ID: %4", with the numbers as typed.
    QString line = QStringLiteral("配置参数-------");
    std::vector<long long> values;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        line += QString::fromUtf8(fields[i].write_log).arg(entries[i].text);
        values.push_back(entries[i].value);
    }
    console_line(line);
    const Frame frame = ::move.parameter_frame(values);
    QThread::msleep(request_pause_ms);
    send_frame(frame);
}

void Mainwindow::move_overtimes() {
    track_request(move_button, &Mainwindow::move_answered, clear_move_results);
}

void Mainwindow::move_display() {
    if (!take_new_result(::move.receive_flag))
        return;
    const QList<QLineEdit *> edits = profile_fields(ModuleKind::Motion);
    for (int i = 0; i < edits.size(); ++i)
        edits[i]->setText(QString::number(::move.values[std::size_t(i)].load()));
}

// ---- Hand-sweep tab ------------------------------------------------------------------------

void Mainwindow::read_hand_data() {
    send_hand_request(QStringLiteral("读取参数"), HandModel::read_general);
}

void Mainwindow::save_hand_data() {
    send_hand_request(QStringLiteral("保存数据"), HandModel::save_data);
}

void Mainwindow::read_hand_firmware() {
    send_hand_request(QStringLiteral("读取固件版本"), HandModel::read_firmware);
}

void Mainwindow::send_hand_request(const QString &log_line, const Frame &request) {
    start_hand_request();
    QThread::msleep(request_pause_ms);
    console_line(log_line);
    send_frame(request);
}

void Mainwindow::write_hand_data() {
    const std::vector<Field> &fields = fields_of(ModuleKind::Hand);
    const QList<QLineEdit *> edits = profile_fields(ModuleKind::Hand);
    std::vector<long long> values(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        NumberEntry entry;
        // The frame has no encoding for a value below 0, so a negative entry is refused.
        if (!NumberEntry::parse(edits[int(i)]->text(), entry) || entry.value < 0) {
            input_error();
            return;
        }
        values[i] = HandModel::limit_data(entry.value, fields[i].width);
    }
    start_hand_request();
    // "配置参数---控制模式：%1, 封锁时间：%2, 阈值：%3, 频率高：%4, 频率低：%5, 直流分量：%6, 距离：%7"
    QString line = QStringLiteral("配置参数---");
    for (std::size_t i = 0; i < fields.size(); ++i)
        line += QString::fromUtf8(fields[i].write_log).arg(values[i]);
    console_line(line);
    const Frame frame = hand.write_fields(values);
    QThread::msleep(request_pause_ms);
    send_frame(frame);
}

void Mainwindow::hand_overtimes() {
    track_request(hand_button, &Mainwindow::hand_answered, clear_hand_results);
}

void Mainwindow::hand_display() {
    if (take_new_result(hand.firmware_flag))
        Firmware_Data->setText(hand.firmware.get());
    if (take_new_result(hand.general_flag)) {
        const QList<QLineEdit *> edits = profile_fields(ModuleKind::Hand);
        for (int i = 0; i < edits.size(); ++i)
            edits[i]->setText(QString::number(hand.values[std::size_t(i)].load()));
    }
}

// ---- Profiles ------------------------------------------------------------------------------

void Mainwindow::add_profile_menu() {
    // In the menu bar, which the layout has and leaves empty: the fixed geometry stays as it is.
    QMenu *menu = menubar->addMenu(tr("配置文件(&P)"));
    menu->setObjectName(QStringLiteral("Profile_Menu"));
    open_profile_action = menu->addAction(tr("打开配置文件(&O)…"), this, [this] { open_profile(); });
    open_profile_action->setShortcut(QKeySequence::Open);
    save_profile_action = menu->addAction(tr("保存配置文件(&S)…"), this, [this] { save_profile(false); });
    save_profile_action->setShortcut(QKeySequence::Save);
    // A batch refuses a profile with an ID (every module would get it), so the ID goes into a
    // profile only when asked for by name.
    save_profile_with_id_action =
        menu->addAction(tr("保存配置文件（含模组ID）(&I)…"), this, [this] { save_profile(true); });
    const auto follow_tab = [this] { save_profile_with_id_action->setEnabled(tabWidget->currentIndex() == 0); };
    connect(tabWidget, &QTabWidget::currentChanged, this, follow_tab);
    follow_tab();
}

void Mainwindow::add_log_menu() {
    QMenu *menu = menubar->addMenu(tr("日志(&L)"));
    menu->setObjectName(QStringLiteral("Log_Menu"));
    log_window_action = menu->addAction(tr("日志窗口(&W)"), this, [this] { open_log_window(); });
    log_window_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
}

void Mainwindow::open_log_window() {
    if (!log_window)
        log_window = new LogWindow(*log_feed, this);
    log_window->show();
    log_window->raise();
    log_window->activateWindow();
}

void Mainwindow::fit_screen() {
    fit_to(screen()->availableGeometry());
}

void Mainwindow::fit_to(const QRect &area) {
    if (Move->layout())
        return; // fitted already
    const WindowFit fit = fit_window(minimumHeight(), tabWidget->height(), area.height());
    if (fit.cut == 0)
        return;
    scroll_page(Move, widget_3);
    scroll_page(Presense, widget_2);
    tabWidget->resize(tabWidget->width(), tabWidget->height() - fit.cut);
    setMinimumSize(minimumWidth(), fit.height);
    setMaximumSize(maximumWidth(), fit.height + 1);
    resize(width(), fit.height);
    // At the top of the free area, so that all of it is used.
    move(area.topLeft());
}

ModuleKind Mainwindow::current_kind() const {
    return tabWidget->currentIndex() == 0 ? ModuleKind::Motion : ModuleKind::Hand;
}

QList<QLineEdit *> Mainwindow::profile_fields(ModuleKind kind) const {
    QList<QLineEdit *> edits;
    for (const Field &field : fields_of(kind)) {
        QLineEdit *edit = findChild<QLineEdit *>(QLatin1String(field.edit_widget));
        Q_ASSERT_X(edit, "profile_fields", field.edit_widget); // a row names a widget the layout lacks
        edits << edit;
    }
    return edits;
}

void Mainwindow::save_profile(bool with_id) {
    const ModuleKind kind = current_kind();
    const std::vector<Field> &fields = fields_of(kind);
    const QList<QLineEdit *> edits = profile_fields(kind);
    ModuleValues values(kind);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (kind == ModuleKind::Motion && i == motion_id_field && !with_id)
            continue;
        try {
            values.values[i] = parse_value(fields[i], edits[int(i)]->text());
        } catch (const ValueError &) {
            reason_dialog(tr("保存配置文件"), tr("配置文件没有保存。"),
                          tr("“%1”须为 0 到 %2 的整数。").arg(caption_name(fields[i])).arg(fields[i].max));
            return;
        }
    }
    const QString suggested = kind_name(kind) + QStringLiteral(".json");
    const QString path = file_chooser->save_path(this, tr("保存配置文件"), suggested);
    if (path.isEmpty())
        return;
    const QByteArray profile = values.to_profile();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(profile) != profile.size() || !file.commit()) {
        reason_dialog(tr("保存配置文件"), tr("无法写入配置文件 %1。").arg(QDir::toNativeSeparators(path)),
                      tr("系统的说明：%1").arg(file.errorString()));
        return;
    }
    console_line(QStringLiteral("保存配置文件 %1 %2").arg(path, QString::fromUtf8(profile).trimmed()));
}

void Mainwindow::open_profile() {
    const ModuleKind kind = current_kind();
    const QString path = file_chooser->open_path(this, tr("打开配置文件"));
    if (path.isEmpty())
        return;
    const QString tab = tabWidget->tabText(tabWidget->currentIndex()).remove(QLatin1Char('&'));
    const std::vector<Field> &fields = fields_of(kind);
    const auto caption_of = [&](const QString &key) {
        const std::optional<std::size_t> index = field_index(kind, key);
        return index ? caption_name(fields[*index]) : key;
    };
    const auto max_of = [&](const QString &key) {
        const std::optional<std::size_t> index = field_index(kind, key);
        return index ? fields[*index].max : std::uint32_t(0);
    };
    ModuleValues values(kind);
    QString problem;
    try {
        values = read_profile(kind, path);
        if (!values.any())
            problem = tr("文件中没有%1模组的参数。").arg(tab);
    } catch (const ProfileError &error) {
        switch (error.problem()) {
        case ProfileProblem::Unreadable:
            problem = tr("无法读取该文件。") + QLatin1Char('\n') + tr("系统的说明：%1").arg(error.detail());
            break;
        case ProfileProblem::TooLarge:
            problem = tr("文件大于 %1 字节，不是配置文件。").arg(max_profile_bytes);
            break;
        case ProfileProblem::NotJson:
        case ProfileProblem::NotObject:
            problem = tr("文件不是配置文件：配置文件是一个 JSON 对象。");
            break;
        case ProfileProblem::UnknownKey:
            problem = tr("文件不是%1模组的配置文件：“%2”不是它的参数。").arg(tab, printable(error.key()));
            break;
        case ProfileProblem::OutOfRange:
            problem = tr("“%1”的值 %2 超出范围：须为 0 到 %3 的整数。")
                          .arg(caption_of(error.key()), printable(error.detail()))
                          .arg(max_of(error.key()));
            break;
        }
    }
    if (!problem.isEmpty()) {
        reason_dialog(tr("打开配置文件"), tr("无法打开配置文件 %1。").arg(QDir::toNativeSeparators(path)), problem);
        return;
    }
    // Only the fields the profile gives; the others keep what they show. Nothing is sent.
    const QList<QLineEdit *> edits = profile_fields(kind);
    for (std::size_t i = 0; i < values.values.size(); ++i)
        if (values.values[i])
            edits[int(i)]->setText(QString::number(*values.values[i]));
    console_line(QStringLiteral("打开配置文件 %1 %2").arg(path, QString::fromUtf8(values.to_profile()).trimmed()));
}
