#pragma once
// The window controller: the tick, the serial panel and the command handlers of both tabs.

#include "MainWindow.h"
#include "frame.h"
#include "serialport.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QCloseEvent;
class QTimer;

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

    // Serial panel.
    void mode_switch();
    void update_com_display();
    void com_opening_break(const QString &opening_com, const QStringList &all_port_list);
    void open_serial(bool pressed);
    // Body of a receiver thread: one receiver run on `handle`; touches nothing of the window.
    static void uart_rev_thread(std::shared_ptr<PortHandle> handle);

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
    int serial_num = 0;                        // names in Port_Num after the last refresh
    QStringList port;                          // names from the latest enumeration
    QString open_com;                          // port last opened or tried
    int serial_open_flag = 0;                  // 1 while a port is open
    std::shared_ptr<PortHandle> serial_on_off; // the open port (may hold a closed one)
    int overtime_ms = 0;                       // time-out counter shared by both trackers
    int update_com_time = 0;                   // ticks since the last look at the port list
    int hand_button = 0;                       // hand-sweep tracker: 0 idle, 1 requested, 2 waiting
    int move_button = 0;                       // motion tracker: 0 idle, 1 requested, 2 waiting

    // Observation seam for tests: called with the duty's name before each duty of a tick.
    std::function<void(const char *duty)> duty_probe;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void show_picture(const QString &path);
    void input_error();
    void send_frame(const Frame &frame);
    void close_port();
    void send_hand_request(const QString &log_line, const Frame &request);
    // Advances one request tracker (0 idle, 1 requested, 2 waiting) by a tick on the shared
    // time-out counter.
    void track_request(int &button, bool (*answered)(), void (*clear_results)());

    QTimer *tick_timer_ = nullptr;
};
