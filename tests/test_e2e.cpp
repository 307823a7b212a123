// The tool used as a technician uses it: the real window with its 1 ms tick running, the real
// serial facility on a pseudo-terminal, and sensorsim as the module at the other end. Only the
// port listing is handed the simulator's path.

#include "link/protocol/hand.h"
#include "link/protocol/move.h"
#include "link/ser.h"
// The Windows build of this suite (under Wine) runs without sensorctl: the profile tests skip.
#ifndef SENSORCTL_PATH
#define SENSORCTL_PATH ""
#endif
#include "tests/ctl_process.h"
#include "tests/simulator.h"
#include "tests/support.h"
#include "window/main.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

constexpr int answer_ms = 5000; // a reply, with the 50 ms pause and paced sending
// 3000 ticks that have run: an upper bound only, for a slow or loaded machine. Under Wine with
// every core busy the 1 ms tick ran so much slower that 20 s did not hold them.
constexpr int timeout_ms = 120000;

// Lists the simulator's port while its device exists, as a USB adapter is listed while plugged in.
class SimulatorPortFacility : public PortFacility {
public:
    // The process is held by reference, so the Simulator it belongs to must outlive this facility.
    // Its state is read again at each listing, which is how killing the simulator makes the port
    // vanish.
    SimulatorPortFacility(QString path, const QProcess &process) : path_(std::move(path)), process_(process) {}
    // The pty is there while sensorsim runs (Windows shows no attributes of a device file).
    QStringList list_ports() override {
        return process_.state() == QProcess::Running ? QStringList{path_} : QStringList{};
    }
    // Passes the device path and baud straight on, so the pseudo-terminal is opened by the same
    // code as a real adapter.
    std::shared_ptr<PortHandle> open(const QString &device, std::int32_t baud) override {
        return real_->open(device, baud);
    }

private:
    QString path_;
    const QProcess &process_;
    std::shared_ptr<PortFacility> real_ = make_platform_facility();
};

} // namespace

// Each test starts sensorsim with its own options through start(), presses the window's real
// buttons, and judges the outcome by the picture shown, the field texts, the captured log and the
// frames the simulator says it received. The serial object and the protocol flags are globals
// shared by all tests, so init() puts them back to a known state and cleanup() waits for the
// receiver to end before the next test begins.
class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void motion_read_and_write();
    void hand_read_write_save_and_firmware();
    void unanswered_requests_fail_data();
    void unanswered_requests_fail();
    void unasked_report_is_shown_without_success();
    void tick_runs_while_a_dialog_is_open();
    void garbage_and_split_frames_data();
    void garbage_and_split_frames();
    void closing_the_port_closes_the_device();
    void module_unplugged_while_open();
    void motion_write_confirmed_without_a_report();
    void stuck_console_never_stops_the_window();
    void profile_saved_in_the_window_runs_a_batch();
    void profile_read_by_sensorctl_opens_in_the_window_data();
    void profile_read_by_sensorctl_opens_in_the_window();

private:
    // Starts the simulator, then the window with its tick, and opens the simulator's port
    // with the real button.
    void start(const QStringList &options) {
        // The order matters: the simulator must run before its path is known, and the facility
        // must be in place before the window exists and its tick starts looking for ports.
        QVERIFY2(sim.start(options), "sensorsim did not start");
        ser.set_facility(std::make_shared<SimulatorPortFacility>(sim.path, sim.process));
        window = std::make_unique<Mainwindow>();
        window->show();
        tick = std::make_unique<QTimer>();
        connect(tick.get(), &QTimer::timeout, window.get(), &Mainwindow::timer_update);
        tick->start(1);
        // The port name appears through the tick, not at construction, so the button is pressed
        // after the list has caught up.
        WAIT_COMPARE(window->Port_Num->currentText(), sim.path, answer_ms);
        QTest::mouseClick(window->Open_Ser, Qt::LeftButton);
        QCOMPARE(window->Open_Ser->text(), QStringLiteral("关闭串口"));
        QVERIFY(window->Open_Ser->isChecked());
        // The button changes at once, but the receiver is awaited separately. From here a reply
        // from the module has a reader.
        WAIT_COMPARE(ser.running_receivers(), 1, answer_ms);
    }
    // Clears first because key clicks add to the text already there; going through the keyboard
    // also puts the entry through the field's own input handling.
    void type(QLineEdit *field, const QString &text) {
        field->clear();
        QTest::keyClicks(field, text);
    }
    // Values come in field order: threshold, delay, light, ID. The simulator's --motion option has
    // light before delay, so the same module reads "1000,100,30,12345678" there and {"1000", "30",
    // "100", "12345678"} here.
    void type_motion(const QStringList &values) {
        type(window->Threshold_Move, values[0]);
        type(window->Delay_Value_Move, values[1]);
        type(window->Light_Threshold_Move, values[2]);
        type(window->ID_Num_Move, values[3]);
    }
    // Wipes the picture before pressing, so a "success" left from the previous request can't
    // satisfy the wait for this one.
    void click(QPushButton *button) {
        window->img->clear();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QString picture() const { return PictureDir::shown(window->img); }
    QStringList motion_fields() const {
        return {window->Threshold_Move->text(), window->Delay_Value_Move->text(), window->Light_Threshold_Move->text(),
                window->ID_Num_Move->text()};
    }
    QStringList hand_fields() const {
        return {window->Mode_Data->text(),        window->Mask_Time_Data->text(),   window->Threshold_Data->text(),
                window->Frequency_H_Data->text(), window->Frequency_L_Data->text(), window->Direct_Data->text(),
                window->Distance_Data->text()};
    }

    // cleanup() resets these in the reverse of their declaration order, tick first and pictures
    // last, so whatever the window uses while it closes is still there.
    std::unique_ptr<PictureDir> pictures;
    std::unique_ptr<LogCapture> log;
    Simulator sim;
    std::unique_ptr<Mainwindow> window;
    std::unique_ptr<QTimer> tick;
};

// The flags and the receive mode are globals that survive a test. A flag left set by one test
// could pass for a reply in the next, and the mode could still be Hand while a new window shows
// its first tab.
void TestEndToEnd::init() {
    hand.firmware_flag.clear();
    hand.general_flag.clear();
    hand.save_flag.clear();
    ::move.receive_flag.clear();
    // Matches tab 0, which the motion tests use without selecting a tab themselves.
    ser.switch_mode = ReceiveMode::Motion;
    pictures = std::make_unique<PictureDir>();
    log = std::make_unique<LogCapture>();
}

// Stops the tick before destroying the window it calls, then waits for the receiver count to reach
// zero, because start() expects exactly one receiver in the next test.
void TestEndToEnd::cleanup() {
    tick.reset();
    window.reset();
    QTRY_COMPARE(ser.running_receivers(), 0);
    // The simulator goes after the window has let the port go. Its path and output are emptied so
    // that notes and frames from this run can't match in the next.
    sim.kill();
    sim.path.clear();
    sim.output.clear();
    log.reset();
    pictures.reset();
}

void TestEndToEnd::motion_read_and_write() {
    // The --motion values are threshold 65541, light 10, delay 5, ID 65537. Threshold and ID both
    // exceed 16 bits, so a dropped high byte would show: 65541 would come back as 5 and 65537 as
    // 1.
    start({"--only", "motion", "--motion", "65541,10,5,65537", "--confirm-report"});
    click(window->Read_Move);
    WAIT_COMPARE(picture(), QStringLiteral("success"), answer_ms);
    QCOMPARE(motion_fields(), (QStringList{"65541", "5", "10", "65537"}));
    QVERIFY(log->contains("雷达门限：65541 ,延时: 5 ,感光门限: 10 , ID: 65537"));
    QCOMPARE(sim.received(), QStringList{"3C 3A 06 FA 3A 3E"});

    type_motion({"1000", "30", "100", "12345678"});
    click(window->Set_Move);
    WAIT_COMPARE(picture(), QStringLiteral("success"), answer_ms);
    QVERIFY(log->contains("配置参数-------雷达门限：1000 ,延时: 30 ,感光门限: 100 , ID: 12345678"));
    QVERIFY(log->contains("设置成功"));
    // Between the header 3C 3A and the trailer 3A 3E, 11 is the frame's length, 17 bytes. 00 03 E8
    // is threshold 1000 in three bytes, 64 is light 100 in one, 00 1E is delay 30 in two, and 00
    // BC 61 4E is ID 12345678 in four, high byte first throughout.
    QCOMPARE(sim.received().last(), QStringLiteral("3C 3A 11 FD 00 03 E8 64 00 1E 00 BC 61 4E 00 3A 3E"));

    // Emptying the field proves that the second read fills it from the module rather than leaving
    // the typed text in place.
    window->Threshold_Move->clear();
    click(window->Read_Move);
    WAIT_COMPARE(picture(), QStringLiteral("success"), answer_ms);
    QCOMPARE(motion_fields(), (QStringList{"1000", "30", "100", "12345678"}));
}

void TestEndToEnd::hand_read_write_save_and_firmware() {
    start({"--only", "hand", "--acks", "--firmware", "123456"});
    // Showing the second tab is what switches the receiver to hand-sweep frames; the test doesn't
    // set the mode itself.
    window->tabWidget->setCurrentIndex(1);
    QCOMPARE(ser.switch_mode.load(), ReceiveMode::Hand);

    click(window->Read_Hand);
    WAIT_COMPARE(picture(), QStringLiteral("success"), answer_ms);
    // No --hand option was given, so these are the values the simulator starts with.
    QCOMPARE(hand_fields(), (QStringList{"1", "500", "300", "20", "5", "2048", "50"}));
    QVERIFY(log->contains("查询参数----成功"));

    // Two entries are too large on purpose: 70000 doesn't fit in two bytes and 300 doesn't fit in
    // one. They are sent as the largest value that fits, 65535 and 255, while the others go
    // unchanged.
    const QStringList entries{"2", "70000", "1000", "30", "6", "4096", "300"};
    const QList<QLineEdit *> fields{window->Mode_Data,        window->Mask_Time_Data,   window->Threshold_Data,
                                    window->Frequency_H_Data, window->Frequency_L_Data, window->Direct_Data,
                                    window->Distance_Data};
    // Both lists must keep the order of hand_fields(), as the comparison below relies on it.
    for (int i = 0; i < fields.size(); ++i)
        type(fields[i], entries[i]);
    click(window->Set_Hand);
    WAIT_COMPARE(picture(), QStringLiteral("success"), answer_ms);
    // The module answers a write with its parameters, so the fields show what it now holds.
    QCOMPARE(hand_fields(), (QStringList{"2", "65535", "1000", "30", "6", "4096", "255"}));
    // The limited values are visible on the wire: FF FF for the 65535 and FF for the 255. Between
    // them come 03 E8 (1000), 1E (30), 06 (6) and 10 00 (4096).
    QCOMPARE(sim.received().last(), QStringLiteral("55 AA 01 06 0C 15 0A 02 FF FF 03 E8 1E 06 10 00 FF 4F"));

    click(window->Save_Data);
    WAIT_COMPARE(picture(), QStringLiteral("success"), answer_ms);
    QVERIFY(log->contains("保存所有参数----成功"));
    QCOMPARE(sim.received().last(), QStringLiteral("55 AA 01 06 03 A9 01 03 ED"));

    click(window->Read_Firmware);
    WAIT_COMPARE(picture(), QStringLiteral("success"), answer_ms);
    // The simulator was given 123456, which the window shows as three pairs of digits.
    QCOMPARE(window->Firmware_Data->text(), QStringLiteral("V12.34.56"));
    QVERIFY(log->contains("固件版本 V12.34.56"));
    QCOMPARE(sim.received().last(), QStringLiteral("55 AA 01 06 03 A9 01 02 EC"));
}

// Every row must end in "failure", for a different reason: nothing comes back, the reply is
// rejected, the acknowledgement comes without the data, or the reply is of the kind the receiver
// isn't set to.
void TestEndToEnd::unanswered_requests_fail_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("log_line"); // what the log says of the replies that did come

    QTest::newRow("silent motion module") << QStringList{"--silent"} << 0 << "Read_Move"
                                          << "读取移动感应参数";
    QTest::newRow("broken checksum") << QStringList{"--bad-checksum"} << 1 << "Read_Hand"
                                     << "校验失败";
    // The log reports success for the acknowledgement, yet the request still fails because the
    // firmware version itself hasn't arrived.
    QTest::newRow("acknowledgements only") << QStringList{"--acks-only"} << 1 << "Read_Firmware"
                                           << "查询固件版本----成功";
    // The simulator runs with no options and can answer, but the hand-sweep tab has set the
    // receiver to the other frame format, so the motion reply isn't taken as one.
    QTest::newRow("motion reply while the hand-sweep tab is shown") << QStringList{} << 1 << "Read_Move"
                                                                    << "读取移动感应参数";
}

void TestEndToEnd::unanswered_requests_fail() {
    QFETCH(QStringList, options);
    QFETCH(int, tab);
    QFETCH(QString, button);
    QFETCH(QString, log_line);
    start(options);
    window->tabWidget->setCurrentIndex(tab);
    // Taken after the tab change and before the press, to show that a failed request leaves every
    // field as it was.
    const QStringList before = hand_fields() + motion_fields();
    // The button is found by its object name, so the names in the data rows must match those in
    // the window.
    click(window->findChild<QPushButton *>(button));
    WAIT_COMPARE(picture(), QStringLiteral("start"), answer_ms);
    WAIT_COMPARE(picture(), QStringLiteral("failure"), timeout_ms);
    const QStringList lines = log->lines();
    QVERIFY2(lines.contains(log_line), qPrintable(lines.join('\n')));
    // The wait logs its progress three times before giving up; more or fewer lines would mean the
    // timeout had changed.
    QCOMPARE(lines.filter("接收计时：").size(), 3);
    QCOMPARE(lines.last(), QStringLiteral("接收失败\n"));
    QCOMPARE(hand_fields() + motion_fields(), before);
    // One frame received means the request wasn't sent again while waiting.
    QCOMPARE(sim.received().size(), 1);
}

// --silent stops replies while --unasked makes the module report by itself, so whatever ends the
// read below must be one of those reports.
void TestEndToEnd::unasked_report_is_shown_without_success() {
    start({"--only", "motion", "--silent", "--unasked", "2", "--motion", "7,8,9,10"});
    WAIT_COMPARE(window->Threshold_Move->text(), QStringLiteral("7"), answer_ms);
    // Counted before the press, so that reports arriving after it can be told from earlier ones.
    const int reports = log->lines().filter("雷达门限：").size();

    click(window->Read_Move);
    WAIT_COMPARE(picture(), QStringLiteral("start"), answer_ms);
    // The condition is never true, so this lets the window run for the full 100 ms. A report may
    // land within that time, hence the check that follows depends on the count.
    wait_until([] { return false; }, 100);
    // Without a report of its own the read is not answered; the next unasked report may be.
    if (log->lines().filter("雷达门限：").size() == reports)
        QCOMPARE(picture(), QStringLiteral("start"));
    WAIT_COMPARE(picture(), QStringLiteral("success"), answer_ms);
    QVERIFY(log->lines().filter("雷达门限：").size() > reports);
}

void TestEndToEnd::tick_runs_while_a_dialog_is_open() {
    start({"--silent"});
    click(window->Read_Move);
    WAIT_COMPARE(picture(), QStringLiteral("start"), answer_ms);

    // The input error dialog stays open until the request has timed out behind it.
    DialogCatcher dialogs;
    QElapsedTimer open_for;
    open_for.start();
    // The dialog is released when the failure picture appears behind it. The elapsed time is a
    // second way out, so that a stopped tick ends in a failed comparison instead of a hang.
    dialogs.ready = [&] { return picture() == QStringLiteral("failure") || open_for.elapsed() > timeout_ms; };
    window->Threshold_Move->clear();
    // This call doesn't return until the dialog is closed, so the comparisons below see the state
    // after the wait. The empty threshold is what brings the dialog up.
    QTest::mouseClick(window->Set_Move, Qt::LeftButton);
    QCOMPARE(dialogs.seen, QStringList{"数据输入错误/请输入正确数据"});
    QCOMPARE(picture(), QStringLiteral("failure"));
    QCOMPARE(log->lines().last(), QStringLiteral("接收失败\n"));
}

void TestEndToEnd::garbage_and_split_frames_data() {
    QTest::addColumn<QStringList>("options");
    QTest::newRow("garbage between frames") << QStringList{"--garbage"};
    QTest::newRow("one byte at a time") << QStringList{"--split", "3"};
    QTest::newRow("both, and late") << QStringList{"--garbage", "--split", "2", "--delay", "300"};
}

void TestEndToEnd::garbage_and_split_frames() {
    QFETCH(QStringList, options);
    // The motion values are the largest their bytes can hold: 16777215 in three, 255 in one, 65535
    // in two, 4294967295 in four. The last would turn negative in a signed 32-bit integer. The
    // hand-sweep values all differ, so two swapped fields would be noticed.
    start(options + QStringList{"--motion", "16777215,255,65535,4294967295", "--hand", "255,1,2,3,4,5,6"});
    click(window->Read_Move);
    WAIT_COMPARE(picture(), QStringLiteral("success"), answer_ms);
    QCOMPARE(motion_fields(), (QStringList{"16777215", "65535", "255", "4294967295"}));

    window->tabWidget->setCurrentIndex(1);
    click(window->Read_Hand);
    WAIT_COMPARE(picture(), QStringLiteral("success"), answer_ms);
    QCOMPARE(hand_fields(), (QStringList{"255", "1", "2", "3", "4", "5", "6"}));
    // The garbage must be skipped as noise, not taken for a frame whose checksum is wrong.
    QVERIFY(!log->contains("校验失败"));
}

void TestEndToEnd::closing_the_port_closes_the_device() {
    start({"--only", "motion"});
    // Waits until the simulator has noticed the opening, so that the closing noted later belongs
    // to this connection.
    WAIT_COMPARE(sim.noted("host opened " + sim.path), true, answer_ms);
    QTest::mouseClick(window->Open_Ser, Qt::LeftButton);
    QCOMPARE(window->Open_Ser->text(), QStringLiteral("打开串口"));
    // The module sees the line closed, not merely unused, once the receiver has let go.
    WAIT_COMPARE(sim.noted("host closed " + sim.path), true, answer_ms);
    WAIT_COMPARE(ser.running_receivers(), 0, answer_ms);

    // The same button opens the port again, and the read shows that a new receiver works after the
    // first has ended.
    QTest::mouseClick(window->Open_Ser, Qt::LeftButton);
    QCOMPARE(window->serial_open_flag, 1);
    click(window->Read_Move);
    WAIT_COMPARE(picture(), QStringLiteral("success"), answer_ms);
}

void TestEndToEnd::module_unplugged_while_open() {
    start({});
    // Ending the process removes the far end of the pseudo-terminal and also empties the port
    // listing, as pulling out an adapter would.
    sim.kill();
    // The receiver ends at once; the window notices at its next look at the port list.
    WAIT_COMPARE(ser.running_receivers(), 0, answer_ms);
    WAIT_COMPARE(window->serial_open_flag, 0, answer_ms);
    QVERIFY(!window->Open_Ser->isChecked());
    QCOMPARE(window->Open_Ser->text(), QStringLiteral("打开串口"));
    QVERIFY(!window->Read_Move->isEnabled());
    QVERIFY(window->Port_Num->isEnabled());
    WAIT_COMPARE(log->contains("未连串口"), true, answer_ms);
    QVERIFY(log->contains("关闭串口"));
}

void TestEndToEnd::motion_write_confirmed_without_a_report() {
    // The module confirms the setting and sends nothing else: the write succeeded.
    start({"--only", "motion"});
    type_motion({"1000", "30", "100", "12345678"});
    click(window->Set_Move);
    WAIT_COMPARE(picture(), QStringLiteral("success"), answer_ms);
    QVERIFY(log->contains("设置成功"));
    QCOMPARE(log->lines().last(), QStringLiteral("接收成功\n"));
}

void TestEndToEnd::stuck_console_never_stops_the_window() {
    // The real console writer, on a pipe that nobody reads, while reports keep arriving.
    log.reset();
    int pipe_ends[2];
    QCOMPARE(::pipe(pipe_ends), 0);
    // Keeps the original stdout so that it can be put back at the end.
    const int saved_stdout = ::dup(1);
    QVERIFY(saved_stdout >= 0);
    // Descriptor 1 becomes the pipe's write end. The spare copy is closed next, leaving descriptor
    // 1 as the one writer, which the reader's end-of-file depends on.
    QCOMPARE(::dup2(pipe_ends[1], 1), 1);
    ::close(pipe_ends[1]);
    // 200 lines of 1000 characters are about 200,000 bytes, against 65,536 for a default Linux
    // pipe. The loop runs on the window's thread, so it also shows that console_line returns while
    // the writer is blocked.
    for (int i = 0; i < 200; ++i) // more than the pipe holds: the writer is stuck from here
        console_line(QString(1000, QLatin1Char('x')));

    start({"--only", "motion", "--unasked", "1", "--motion", "7,8,9,10"});
    std::atomic<int> ticks{0};
    // One named duty is counted, so a tick isn't counted once for every duty it performs.
    window->duty_probe = [&](const char *duty) {
        if (std::strcmp(duty, "update_com_display") == 0)
            ++ticks;
    };
    // Divides by the time measured, not the 2000 ms asked for, because the wait can overrun: 1900
    // ticks in 2500 ms give 760 per second.
    const auto ticks_per_second = [&] {
        const int before = ticks.load();
        QElapsedTimer clock;
        clock.start();
        wait_until([] { return false; }, 2000);
        return (ticks.load() - before) * 1000.0 / double(clock.elapsed());
    };

    const double stuck_rate = ticks_per_second();
    // The rate depends on the machine, so the test asks just that ticks go on. The second rate is
    // reported for comparison and not checked.
    QVERIFY(stuck_rate > 0);
    click(window->Read_Move);
    WAIT_COMPARE(picture(), QStringLiteral("success"), answer_ms);
    QCOMPARE(window->Threshold_Move->text(), QStringLiteral("7"));

    // The same run with the console read.
    std::thread reader([fd = pipe_ends[0]] {
        char buffer[65536];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    const double read_rate = ticks_per_second();
    click(window->Read_Move);
    WAIT_COMPARE(picture(), QStringLiteral("success"), answer_ms);

    // The probe refers to a local counter, and the window lives on until cleanup(), so it must be
    // removed before this function returns.
    window->duty_probe = nullptr;
    // The backlog has to go into the pipe before stdout is restored, or what remained would be
    // written to the real console.
    QVERIFY(console_flush(std::chrono::seconds(10)));
    QCOMPARE(::dup2(saved_stdout, 1), 1); // the pipe's last writer is gone: the reader sees its end
    ::close(saved_stdout);
    reader.join();
    ::close(pipe_ends[0]);
    qInfo("ticks per second: %.0f with the console stuck, %.0f with it read", stuck_rate, read_rate);
}

// The engineer sets a module up in the window and saves the fields as a profile; the production
// line runs it with sensorctl as it is, and every module of the batch gets those values.
void TestEndToEnd::profile_saved_in_the_window_runs_a_batch() {
    if (QStringLiteral(SENSORCTL_PATH).isEmpty())
        QSKIP("sensorctl is not built for this suite");
    // In --motion order: threshold 1000, light 100, delay 30. The edits below change delay to 60
    // and light to 200 in the fields without writing them to the module, so the batch has
    // something to change.
    start({"--only", "motion", "--motion", "1000,100,30,12345678"});
    click(window->Read_Move);
    WAIT_COMPARE(picture(), QStringLiteral("success"), answer_ms);
    type(window->Delay_Value_Move, "60");
    type(window->Light_Threshold_Move, "200");

    QTemporaryDir dir;
    auto *chooser = new PathChooser;
    // The window's pointer takes ownership of the chooser; the raw pointer stays usable for as
    // long as the window keeps it.
    window->file_chooser.reset(chooser);
    chooser->path = dir.filePath("line 7.json");
    // Discards the lines so far, so that the later take() returns the save's line alone.
    log->take();
    window->save_profile_action->trigger();
    QFile saved(chooser->path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray profile = saved.readAll();
    // Without the module's ID, which a batch would otherwise give every module.
    QCOMPARE(QJsonDocument::fromJson(profile).object(),
             (QJsonObject{{"threshold", 1000}, {"delay", 60}, {"light", 200}}));
    QCOMPARE(log->take(), QStringList{"保存配置文件 " + chooser->path + " " + QString::fromUtf8(profile).trimmed()});

    // The window gives the port up; the line takes the module over.
    click(window->Open_Ser);
    // The port must really be released before sensorctl opens it; the button's text alone wouldn't
    // show that.
    WAIT_COMPARE(ser.running_receivers(), 0, answer_ms);
    const QString record = dir.filePath("line.jsonl");
    const CtlRun batch = run_sensorctl(
        {"--port", sim.path, "batch", "motion", "--profile", chooser->path, "--record", record, "--count", "1"});
    QVERIFY2(batch.status == 0, qPrintable(batch.err));
    const CtlRun read = run_sensorctl({"--port", sim.path, "--json", "motion", "read"});
    QVERIFY2(read.status == 0, qPrintable(read.err));
    // Delay and light are the edited values, and the ID is still the module's own, since the
    // profile held none.
    QCOMPARE(QJsonDocument::fromJson(read.out.toUtf8()).object(),
             (QJsonObject{{"threshold", 1000}, {"delay", 60}, {"light", 200}, {"id", 12345678}}));

    // Asked for by name, the ID goes in too; a batch then refuses the profile.
    window->save_profile_with_id_action->trigger();
    QFile with_id(chooser->path);
    QVERIFY(with_id.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(with_id.readAll()).object().value("id"), QJsonValue(12345678));
    const CtlRun refused = run_sensorctl(
        {"--port", sim.path, "batch", "motion", "--profile", chooser->path, "--record", record, "--count", "1"});
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.contains("holds the module ID 12345678"), qPrintable(refused.err));
}

void TestEndToEnd::profile_read_by_sensorctl_opens_in_the_window_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("fields");

    // The options give light 10 before delay 5, while the fields show delay first.
    QTest::newRow("motion") << QStringList{"--only", "motion", "--motion", "65541,10,5,65537"} << "motion"
                            << QStringList{"65541", "5", "10", "65537"};
    QTest::newRow("hand-sweep") << QStringList{"--only", "hand"} << "hand"
                                << QStringList{"1", "500", "300", "20", "5", "2048", "50"};
}

void TestEndToEnd::profile_read_by_sensorctl_opens_in_the_window() {
    if (QStringLiteral(SENSORCTL_PATH).isEmpty())
        QSKIP("sensorctl is not built for this suite");
    QFETCH(QStringList, options);
    QFETCH(QString, kind);
    QFETCH(QStringList, fields);
    start(options);
    click(window->Open_Ser); // sensorctl reads the module alone
    WAIT_COMPARE(ser.running_receivers(), 0, answer_ms);
    QTemporaryDir dir;
    const CtlRun read = run_sensorctl({"--port", sim.path, "--json", kind, "read"});
    QVERIFY2(read.status == 0, qPrintable(read.err));
    const QString path = write_file(dir, "profile.json", read.out.toUtf8());
    // Counted after sensorctl's read, so its request is included and any later increase would come
    // from the window.
    const int frames = sim.received().size();

    const bool motion = kind == QLatin1String("motion");
    window->tabWidget->setCurrentIndex(motion ? 0 : 1);
    auto *chooser = new PathChooser;
    window->file_chooser.reset(chooser);
    chooser->path = path;
    log->take();
    window->open_profile_action->trigger();
    // The fields are compared right after the trigger with no wait, as opening a profile needs no
    // reply from the module.
    QCOMPARE(motion ? motion_fields() : hand_fields(), fields);
    QCOMPARE(log->take(), QStringList{"打开配置文件 " + path + " " + read.out.trimmed()});
    // Opening only fills the fields: the module hears nothing.
    QCOMPARE(sim.received().size(), frames);
}

// Supplies main() with the application object that widgets need. The .moc include below is
// required because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestEndToEnd)
#include "test_e2e.moc"
