#pragma once
// The window controller: the tick, the serial panel and the command handlers of both tabs.

#include "link/platform/serialport.h"
#include "link/protocol/frame.h"
#include "window/MainWindow.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <functional>
#include <memory>

class QCloseEvent;
class QAction;
class PortError;
class FileChooser;
class ModuleValues;
class LogFeed;
class LogWindow;
enum class ModuleKind;

// ---- Start-up: screens, fonts and language -----------------------------------------------------

// Before the application object exists: Qt scales the window as a whole on a screen of any
// density, at its exact factor (125 % stays 125 %), so the geometry holds in logical pixels.
void prepare_screen_scaling();

// Once the application exists: where "宋体" is missing, a compact CJK font stands in, so that a
// tall fallback font never pushes the captions and pages out of their fixed places.
void install_font_substitutes();

enum class WindowLanguage { Chinese, English };

// The window's language for a locale name such as "zh_CN.UTF-8", "C" or "de_DE": Chinese for
// zh*, C and POSIX (and no name at all), English for every other language.
WindowLanguage language_for_locale(const QString &locale);
// The language of the user's session.
WindowLanguage session_language();
// Puts the window's texts into `language`. The Chinese texts are the ones in the code, so only
// English needs a translator; the caller keeps it as long as the application lives. Null when
// none is needed or the English texts could not be loaded.
std::unique_ptr<QTranslator> install_window_language(WindowLanguage language);
// Puts Qt's own texts (the dialogs' buttons, the file dialog) into `language`: Qt's English is
// built in, its Chinese comes from qtbase_zh_CN.qm, looked up beside the program (a
// `translations` folder, as the Windows installer ships it) and then where Qt keeps its
// translations. Null for English, and when the file is missing (Qt's texts stay English).
std::unique_ptr<QTranslator> install_qt_language(WindowLanguage language);

// A tab's request tracker.
enum class RequestState {
    Idle = 0,      // no request outstanding
    Requested = 1, // set by a command handler
    Waiting = 2,   // set by the next tick; ends with success or time-out
};

// What the status picture says of the last request (its picture, and what a screen reader hears).
enum class RequestOutcome {
    None,     // no request yet: the start picture
    Waiting,  // a request is out: the start picture
    Answered, // the success picture
    Failed,   // no answer in time: the failure picture
};

// What the outstanding motion request asked: only a write is answered by a setting confirmation.
enum class MoveRequest { Read, Write };

// Counts of the results decoded up to a request's click (see ResultFlag::count).
struct ResultMarks {
    unsigned report = 0;   // motion parameter reports
    unsigned confirm = 0;  // motion setting confirmations
    unsigned firmware = 0; // hand-sweep firmware replies
    unsigned general = 0;  // hand-sweep parameter replies
    unsigned save = 0;     // hand-sweep save acknowledgements
};

class Mainwindow : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT

public:
    explicit Mainwindow(QWidget *parent = nullptr);
    ~Mainwindow() override;

    // Starts the 1 ms tick and runs the event loop; returns the exit status.
    int timer_init();
    // One tick: the five duties, always all five, always in this order.
    void timer_update();

    void forbid_button(); // locked state: no port open
    void allow_button();  // unlocked state: a port open

    // Where the window at the screen's scale is taller than the free area of the screen it
    // opens on: makes it shorter and lets the tab pages scroll (see window/screen_fit.h). Called
    // once, before the window is first shown.
    void fit_screen();
    // The same for a screen whose free area is `area` (logical pixels).
    void fit_to(const QRect &area);
    // The log window (menu 日志, Ctrl+L): made when first asked for, then shown and raised.
    void open_log_window();

    // Serial panel.
    void mode_switch();
    void update_com_display();
    void fit_port_list();
    void com_opening_break(const QString &opening_com, const QStringList &all_port_list);
    void open_serial(bool pressed);
    // Body of a receiver thread: one receiver run on `handle`; touches nothing of the window.
    static void uart_rev_thread(std::shared_ptr<PortHandle> handle);

    // Profiles of the current tab: the fields saved as a profile (the motion module's ID only
    // when `with_id`), or a profile opened into the fields. Nothing is sent.
    void save_profile(bool with_id);
    void open_profile();

    // Motion tab.
    void read_move_data();
    void write_move_data();
    void move_overtimes();
    void move_display();

    // Hand-sweep tab.
    void read_hand_data();
    void write_hand_data();
    void save_hand_data();
    void read_hand_firmware();
    void hand_overtimes();
    void hand_display();

    // Fields, UI thread only.
    int serial_num = 0;                            // names in Port_Num after the last refresh
    QStringList port;                              // names from the latest enumeration
    QString open_com;                              // port last opened or tried
    int serial_open_flag = 0;                      // 1 while a port is open
    std::shared_ptr<PortHandle> serial_on_off;     // the open port (may hold a closed one)
    int overtime_ms = 0;                           // time-out counter shared by both trackers
    int update_com_time = 0;                       // ticks since the last look at the port list
    RequestState hand_button = RequestState::Idle; // hand-sweep tracker
    RequestState move_button = RequestState::Idle; // motion tracker
    MoveRequest move_request = MoveRequest::Read;  // what the motion tracker waits for
    ResultMarks hand_marks;                        // taken at the hand-sweep request's click
    ResultMarks move_marks;                        // taken at the motion request's click

    // The port chosen in the port list when it is first filled, if it is listed (--port).
    QString preferred_port;
    // The port that was shown (open or not) when it disappeared: while it is away no other port
    // is shown as chosen, and when a port of that name is listed again it is chosen again.
    // Empty once the user picks a port of their own.
    QString missing_port;
    // The console's lines as they come, for the log window, kept from the start.
    LogFeed *log_feed = nullptr;
    LogWindow *log_window = nullptr; // made on first use; a window of its own, owned by this one
    QAction *log_window_action = nullptr;
    RequestOutcome outcome = RequestOutcome::None; // what the status picture shows
    // Asks which profile file to open or save: file dialogs; tests put in one that names a path.
    std::unique_ptr<FileChooser> file_chooser;
    QAction *open_profile_action = nullptr;         // Ctrl+O
    QAction *save_profile_action = nullptr;         // Ctrl+S
    QAction *save_profile_with_id_action = nullptr; // motion tab only

    // Observation seam for tests: called with the duty's name before each duty of a tick.
    std::function<void(const char *duty)> duty_probe;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void add_profile_menu();
    void add_log_menu();
    // The port list after a refresh: the port shown before, or the missing one when it is back.
    void choose_port_after_refresh(const QString &shown);
    ModuleKind current_kind() const;
    // The kind's edit fields, in the order of its table (link/profile.h), found by the object
    // names the table gives.
    QList<QLineEdit *> profile_fields(ModuleKind kind) const;
    void show_status(RequestOutcome shown);
    void show_picture(const QString &path);
    void input_error();
    // Shows a port dialog (title "串口") with the system's reason as its informative text.
    void port_dialog(const QString &text, const QString &reason);
    // An information dialog with a single Yes button, the reason as its informative text.
    void reason_dialog(const QString &title, const QString &text, const QString &reason);
    void send_frame(const Frame &frame);
    void close_port();
    void start_move_request(MoveRequest kind);
    void start_hand_request();
    void send_hand_request(const QString &log_line, const Frame &request);
    bool move_answered() const;
    bool hand_answered() const;
    // Advances one request tracker by a tick on the shared time-out counter.
    void track_request(RequestState &button, bool (Mainwindow::*answered)() const, void (*clear_results)());

    QObject *tick_ = nullptr; // the 1 ms tick, once timer_init has started it; a child of the window
};
