// The window controller driven tick by tick: the tick is called directly (the timer is not
// started), the port is an in-process fake, and replies cross the real receiver thread.

#include "tests/window_fixture.h"
#include "window/log_window.h"
#include "window/number_entry.h"
#include "window/startup.h"

#include <QAbstractItemView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPaintEngine>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QtTest>

#include <memory>

#ifndef Q_OS_WIN
#include "tests/pty_pair.h"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

const QString fake_port = QStringLiteral("/dev/ttyFAKE0");

// Builds the 23-byte report the motion module sends; 0x17 is that length. Multi-byte values go
// high byte first. The threshold takes three bytes, so 65541 (0x010005) becomes 01 00 05 and
// anything above 24 bits loses its top byte. An ID of 65537 becomes 00 01 00 01. The casts are
// needed because braces refuse a narrowing conversion.
Bytes motion_report(std::uint32_t threshold, std::uint8_t light, std::uint16_t delay, std::uint32_t id) {
    return {0x3C,
            0x3A,
            0x17,
            0xFA,
            0x00,
            std::uint8_t(threshold >> 16),
            std::uint8_t(threshold >> 8),
            std::uint8_t(threshold),
            light,
            std::uint8_t(delay >> 8),
            std::uint8_t(delay),
            std::uint8_t(id >> 24),
            std::uint8_t(id >> 16),
            std::uint8_t(id >> 8),
            std::uint8_t(id),
            0,
            0,
            0,
            0,
            0,
            0,
            0x3A,
            0x3E};
}

// Appends the low eight bits of the sum of the bytes before it. For hand_ack(0x03) the bytes 55 AA
// 01 06 02 A9 03 add up to 0x1B4, so B4 is appended. The frame is taken by value, so the caller's
// copy stays as it was.
Bytes with_checksum(Bytes frame) {
    unsigned sum = 0;
    for (std::uint8_t byte : frame)
        sum += byte;
    frame.push_back(std::uint8_t(sum));
    return frame;
}

// Arguments follow the order of the window's seven fields. Mask, threshold and dc take two bytes
// each, high byte first; the other four take one, so a larger value is cut to its low byte. The
// fifth byte, 0x0C, equals the twelve bytes that stand between it and the checksum: change the
// layout and it must change too.
Bytes hand_parameters(int mode, int mask, int threshold, int high, int low, int dc, int distance) {
    return with_checksum({0x55, 0xAA, 0x01, 0x06, 0x0C, 0x15, 0x0A, std::uint8_t(mode), std::uint8_t(mask >> 8),
                          std::uint8_t(mask), std::uint8_t(threshold >> 8), std::uint8_t(threshold), std::uint8_t(high),
                          std::uint8_t(low), std::uint8_t(dc >> 8), std::uint8_t(dc), std::uint8_t(distance)});
}

// The version travels as one 24-bit number whose decimal digits are read in pairs: 10203 goes out
// as 00 27 DB and is expected on screen as V1.2.3, and 123456 as V12.34.56.
Bytes hand_firmware(std::uint32_t version) {
    return with_checksum({0x55, 0xAA, 0x01, 0x06, 0x05, 0x12, 0x03, std::uint8_t(version >> 16),
                          std::uint8_t(version >> 8), std::uint8_t(version)});
}

// The module's acknowledgement carries its sub-code in byte 6.
Bytes hand_ack(std::uint8_t sub_code) {
    // The tests use 01 ahead of a parameter reply, 02 where the log reports a firmware query, and
    // 03 for a save. Of these, 03 is the one that completes a request by itself, since a save has
    // no values to wait for.
    return with_checksum({0x55, 0xAA, 0x01, 0x06, 0x02, 0xA9, sub_code});
}

// A paint device that keeps the texts drawn on it, as they are drawn (a text cut by the style
// arrives cut).
class TextRecorder : public QPaintDevice {
public:
    // The size must be the widget's own, because metric() reports it to QPainter as the drawing
    // area.
    explicit TextRecorder(QSize size) : size_(size) {}
    QStringList texts() const { return engine_.texts; }
    // QPaintDevice declares this method const but hands out a pointer to a non-const engine, which
    // is why engine_ is mutable.
    QPaintEngine *paintEngine() const override { return &engine_; }

protected:
    // QPainter and the style ask here for the geometry and resolution of the device. The answers
    // must agree with each other, as font sizes and thus the width of a text depend on the dpi.
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        case PdmNumColors:
            return INT_MAX;
        default: // the widths and heights in mm, the dpi
            // At 96 dpi a pixel is 25.4 / 96 mm, written in integers as 254 / 960: a width of 91
            // pixels gives 24 mm after the division drops the rest. The remaining metrics, the
            // logical and physical dpi, answer 96.
            return metric == PdmWidthMM    ? size_.width() * 254 / 960
                   : metric == PdmHeightMM ? size_.height() * 254 / 960
                                           : 96;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        // Claiming every feature keeps QPainter from emulating operations in other ways, so that
        // text arrives at drawTextItem as text.
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        QStringList texts;
        // QPainter gives up on a device whose engine returns false here, and nothing would be
        // recorded.
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPath(const QPainterPath &) override {}
        // One entry is kept for each text item painted, in painting order. A text drawn in two
        // pieces would give two entries, which the port box test would notice by its count.
        void drawTextItem(const QPointF &, const QTextItem &item) override { texts << item.text(); }
        Type type() const override { return User; }
    };
    QSize size_;
    mutable Engine engine_;
};

// Formats bytes as two upper-case digits each with single blanks between, for example "3C 3A 06".
// An empty vector gives an empty string, so a frame that was never written compares unequal to an
// expected one.
QString hex(const Bytes &bytes) {
    QStringList items;
    for (std::uint8_t byte : bytes)
        items << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    return items.join(QLatin1Char(' '));
}

} // namespace

// Each test slot runs on a window set up anew: QtTest calls init() before and cleanup() after
// every slot, and for every row of its _data slot. Most tests follow one pattern: open the fake
// port, click, run a number of ticks, feed a reply, wait for the receiver thread to decode it,
// then tick again. The wait matters, because the number of ticks is exact while the arrival of a
// reply is not.
class TestController : public QObject, private WindowFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void starts_locked_and_idle();
    void pictures_come_from_the_working_directory();
    void every_tick_runs_five_duties_in_order();

    void parses_entries_data();
    void parses_entries();
    void refuses_entries_the_frame_cannot_carry_data();
    void refuses_entries_the_frame_cannot_carry();

    void motion_read_tick_by_tick();
    void hand_read_tick_by_tick();
    void firmware_and_save_complete_a_request_data();
    void firmware_and_save_complete_a_request();
    void request_times_out_after_3000_waiting_ticks_data();
    void request_times_out_after_3000_waiting_ticks();
    void both_trackers_share_one_counter();
    void unasked_report_is_shown_but_completes_nothing();
    void leftover_result_does_not_answer_the_click_data();
    void leftover_result_does_not_answer_the_click();
    void motion_write_answered_by_its_confirmation_data();
    void motion_write_answered_by_its_confirmation();
    void picture_is_read_from_the_file_each_time();
    void reply_decoded_on_the_timeout_tick_is_still_shown();
    void hand_write_sends_the_frame_data();
    void hand_write_sends_the_frame();
    void motion_write_logs_entries_as_typed();
    void failed_send_reports_and_times_out();

    void port_appears_and_is_selected();
    void preferred_port_is_chosen_at_start();
    void open_port_lost_closes_and_locks();
#ifndef Q_OS_WIN
    void unplugged_module_is_waited_for_not_replaced();
#endif
    void shown_port_gone_is_not_replaced_data();
    void shown_port_gone_is_not_replaced();
    void count_unchanged_keeps_open_port();
    void port_box_shows_the_end_of_a_name_data();
    void port_box_shows_the_end_of_a_name();
    void log_window_shows_saves_and_clears();
    void open_failure_names_its_cause_data();
    void open_failure_names_its_cause();
    void open_without_a_port_says_so_data();
    void open_without_a_port_says_so();
    void message_boxes_speak_the_window_language_data();
    void message_boxes_speak_the_window_language();

    void bad_profile_leaves_the_fields_data();
    void bad_profile_leaves_the_fields();
    void profile_opens_into_the_fields_only();
    void saving_leaves_the_id_out_unless_asked();
    void saving_refuses_a_field_the_profile_cannot_hold();
    void open_close_open_keeps_one_receiver();
    void tab_switch_sets_receive_mode();
    void closing_the_window_exits_zero_data();
    void closing_the_window_exits_zero();

private:
    // The window's clock is this loop, so waits are counted in ticks and not in real time. The
    // loop itself runs no event processing; tests that depend on another thread or on queued
    // events use the QTRY macros.
    void ticks(int count) {
        for (int i = 0; i < count; ++i)
            window->timer_update();
    }
    // Lists the fake port, opens it through the real button, and forgets the log so far.
    void open_port() {
        facility->ports = QStringList{fake_port};
        // The port list is refreshed once in 200 ticks, so this many reach a refresh wherever the
        // count stood before the call.
        ticks(200);
        QTest::mouseClick(window->Open_Ser, Qt::LeftButton);
        QCOMPARE(window->serial_open_flag, 1);
        // The receiver runs in a thread of its own and may start a little after the click, so its
        // start is waited for before a test feeds bytes.
        QTRY_COMPARE(ser.running_receivers(), 1);
        log->take();
    }
    void click(QPushButton *button) {
        // A click sent to a disabled button does nothing, which would show up much later as a
        // missing frame or log line. The check stops it here. Note that a failed check in a helper
        // returns from the helper, not from the test that called it.
        QVERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Reduces the label's image to a word: "start", "success", "failure", or "none" when it has no
    // picture.
    QString picture() const { return PictureDir::shown(window->img); }

};

void TestController::init() {
    start();
}

void TestController::cleanup() {
    stop();
}

void TestController::starts_locked_and_idle() {
    // The casts give the list one element type; a combo box pointer and a button pointer would not
    // deduce to a common one.
    for (QWidget *enabled : {static_cast<QWidget *>(window->Baud_Num), static_cast<QWidget *>(window->Port_Num),
                             static_cast<QWidget *>(window->Open_Ser)})
        QVERIFY2(enabled->isEnabled(), qPrintable(enabled->objectName()));
    for (QPushButton *button : {window->Read_Move, window->Set_Move, window->Read_Hand, window->Set_Hand,
                                window->Save_Data, window->Read_Firmware})
        QVERIFY2(!button->isEnabled(), qPrintable(button->objectName()));
    // Going through findChildren also covers a field added later, without a list to maintain here.
    for (QLineEdit *field : window->findChildren<QLineEdit *>()) {
        QVERIFY2(field->isReadOnly(), qPrintable(field->objectName()));
        QVERIFY(field->text().isEmpty());
    }
    QVERIFY(window->Open_Ser->isCheckable());
    QVERIFY(!window->Open_Ser->isChecked());
    QCOMPARE(window->Open_Ser->text(), QStringLiteral("打开串口"));
    QCOMPARE(window->tabWidget->currentIndex(), 0);
    QCOMPARE(window->Baud_Num->currentText(), QStringLiteral("9600"));
    QCOMPARE(window->Port_Num->count(), 0);
    QCOMPARE(window->hand_button, RequestState::Idle);
    QCOMPARE(window->move_button, RequestState::Idle);
    QCOMPARE(ser.switch_mode.load(), ReceiveMode::Motion);
    QVERIFY(log->lines().isEmpty());

    // Firmware_Data stays read-only while the port is open; the rest becomes editable.
    open_port();
    QVERIFY(window->Firmware_Data->isReadOnly());
    QVERIFY(!window->Mode_Data->isReadOnly());
    QVERIFY(!window->Threshold_Move->isReadOnly());
    // While the port is open its name and rate cannot be chosen anew, so the boxes go on showing
    // what is in use.
    QVERIFY(!window->Port_Num->isEnabled());
    QVERIFY(!window->Baud_Num->isEnabled());
}

void TestController::pictures_come_from_the_working_directory() {
    QCOMPARE(picture(), QStringLiteral("start"));

    // Without the files the label stays empty and the window works on.
    QTemporaryDir empty;
    // The working directory belongs to the whole process, so it is put back before later tests
    // look for their pictures there.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(empty.path());
    Mainwindow bare;
    QCOMPARE(PictureDir::shown(bare.img), QStringLiteral("none"));
    // 300 ticks go past a port refresh at 200, so the window without pictures is driven through
    // that duty too.
    for (int i = 0; i < 300; ++i)
        bare.timer_update();
    QDir::setCurrent(previous);
}

// The order of duties decides the tick counts in the tests below. The request check of a tracker
// runs before its display duty, so a reply shown in one tick completes its request in the next,
// and a reply that comes on the time-out tick is shown although the request has just failed.
void TestController::every_tick_runs_five_duties_in_order() {
    QStringList seen;
    window->duty_probe = [&seen](const char *duty) { seen << QString::fromLatin1(duty); };
    // These names are what the window passes to duty_probe. The two hand-sweep duties come before
    // the two motion ones, which both_trackers_share_one_counter relies on as well.
    const QStringList one_tick{"update_com_display", "hand_overtimes", "hand_display", "move_overtimes",
                               "move_display"};

    ticks(2); // idle, closed, tab 0
    open_port();
    window->tabWidget->setCurrentIndex(1);
    click(window->Read_Move);
    click(window->Read_Hand);
    // Opening the port ran 200 ticks of its own; their duties are dropped so that exactly three
    // ticks are compared.
    seen.clear();
    ticks(3); // both trackers waiting, hand-sweep tab current
    QStringList expected;
    for (int i = 0; i < 3; ++i)
        expected << one_tick;
    QCOMPARE(seen, expected);
}

void TestController::parses_entries_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qlonglong>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("blanks around") << " 42 " << true << 42LL << "42";
    QTest::newRow("plus sign") << "+7" << true << 7LL << "7";
    QTest::newRow("leading zeros") << "007" << true << 7LL << "7";
    QTest::newRow("minus") << "-1" << true << -1LL << "-1";
    // The text is the normalised number, not the typed one: sign and zeros go, and "-000" becomes
    // "0".
    QTest::newRow("minus zero") << "-000" << true << 0LL << "0";
    // A number beyond 64 bits is still a valid entry. Its value stops at the nearest limit of
    // qlonglong while its text keeps all the digits, so the caller can limit the value to the
    // frame's field.
    QTest::newRow("beyond 64 bits") << "123456789012345678901234567890" << true << std::numeric_limits<qlonglong>::max()
                                    << "123456789012345678901234567890";
    QTest::newRow("below 64 bits") << "-99999999999999999999" << true << std::numeric_limits<qlonglong>::min()
                                   << "-99999999999999999999";
    // The smallest 64-bit number is representable, so here value and text agree; the row guards
    // the edge where a parser that negates a positive number would overflow.
    QTest::newRow("64-bit minimum") << "-9223372036854775808" << true << std::numeric_limits<qlonglong>::min()
                                    << "-9223372036854775808";
    QTest::newRow("decimal point") << "1.5" << false << 0LL << "";
    QTest::newRow("exponent") << "1e3" << false << 0LL << "";
    QTest::newRow("hexadecimal") << "0x10" << false << 0LL << "";
    QTest::newRow("blank inside") << "4 2" << false << 0LL << "";
    QTest::newRow("empty") << "" << false << 0LL << "";
    QTest::newRow("blanks only") << "   " << false << 0LL << "";
    QTest::newRow("sign only") << "-" << false << 0LL << "";
    QTest::newRow("letters") << "abc" << false << 0LL << "";
    QTest::newRow("two signs") << "+-3" << false << 0LL << "";
    // These are digits to Unicode, and QChar::isDigit would accept them; an entry takes the ASCII
    // digits.
    QTest::newRow("full-width digits") << "４２" << false << 0LL << "";
}

void TestController::parses_entries() {
    QFETCH(QString, input);
    QFETCH(bool, valid);
    NumberEntry entry;
    QCOMPARE(NumberEntry::parse(input, entry), valid);
    // For a refused input the content of entry is left unchecked, so no caller should rely on it.
    if (valid) {
        QFETCH(qlonglong, value);
        QFETCH(QString, text);
        QCOMPARE(entry.value, value);
        QCOMPARE(entry.text, text);
    }
}

// The rows mark the edges where an entry is refused instead of being limited. For motion the delay
// must fit 16 bits (65535 passes, 65536 does not) and the ID 32 bits (4294967295 passes,
// 4294967296 does not). Hand-sweep values above their field are limited instead, as
// hand_write_sends_the_frame shows, but a negative one is refused.
void TestController::refuses_entries_the_frame_cannot_carry_data() {
    QTest::addColumn<bool>("motion");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("motion empty fields") << true << QStringList{"", "", "", ""};
    QTest::newRow("motion letters") << true << QStringList{"10", "x", "10", "1"};
    QTest::newRow("motion negative delay") << true << QStringList{"10", "-1", "10", "1"};
    QTest::newRow("motion delay over 16 bits") << true << QStringList{"10", "65536", "10", "1"};
    QTest::newRow("motion negative id") << true << QStringList{"10", "5", "10", "-1"};
    QTest::newRow("motion id over 32 bits") << true << QStringList{"10", "5", "10", "4294967296"};
    QTest::newRow("hand empty fields") << false << QStringList{"", "", "", "", "", "", ""};
    QTest::newRow("hand letter in fourth") << false << QStringList{"1", "2", "3", "a", "5", "6", "7"};
    QTest::newRow("hand negative") << false << QStringList{"1", "2", "-3", "4", "5", "6", "7"};
    // A decimal point is refused even when the value is whole.
    QTest::newRow("hand decimal point") << false << QStringList{"1", "2", "3", "4", "5", "6", "7.0"};
}

void TestController::refuses_entries_the_frame_cannot_carry() {
    QFETCH(bool, motion);
    QFETCH(QStringList, entries);
    open_port();
    // The order of the fields is the order of the entries in each row: threshold, delay, light and
    // ID for motion.
    const QList<QLineEdit *> fields =
        motion ? QList<QLineEdit *>{window->Threshold_Move, window->Delay_Value_Move, window->Light_Threshold_Move,
                                    window->ID_Num_Move}
               : QList<QLineEdit *>{window->Mode_Data,        window->Mask_Time_Data,   window->Threshold_Data,
                                    window->Frequency_H_Data, window->Frequency_L_Data, window->Direct_Data,
                                    window->Distance_Data};
    for (int i = 0; i < fields.size(); ++i)
        fields[i]->setText(entries[i]);

    // The catcher has to exist before the click, since the box comes up during it.
    DialogCatcher dialogs;
    click(motion ? window->Set_Move : window->Set_Hand);
    QCOMPARE(dialogs.seen, QStringList{"数据输入错误/请输入正确数据"});
    QCOMPARE(dialogs.buttons, QList<int>{1});
    QCOMPARE(log->lines(), QStringList());
    // A refusal must happen before anything is written: no bytes on the port, no log line and no
    // tracker started.
    QVERIFY(facility->last_opened->take_written().empty());
    QCOMPARE(int(window->move_button) + int(window->hand_button), 0);
}

// Follows one request through its states: the click sends the frame and sets Requested, the next
// tick moves to Waiting with the counter at 1, the tick after the reply fills the fields, and one
// more tick reports success and returns to Idle.
void TestController::motion_read_tick_by_tick() {
    open_port();
    click(window->Read_Move);
    QCOMPARE(log->take(), (QStringList{"读取移动感应参数", "PC --> MCU: ['3C', '3A', '06', 'FA', '3A', '3E']"}));
    QCOMPARE(hex(facility->last_opened->take_written()), QStringLiteral("3C 3A 06 FA 3A 3E"));
    QCOMPARE(window->move_button, RequestState::Requested);

    // The label is emptied first, so the start picture found after the tick was set by that tick
    // and is not the one shown at launch.
    window->img->clear();
    ticks(1);
    QCOMPARE(picture(), QStringLiteral("start"));
    QCOMPARE(window->move_button, RequestState::Waiting);
    QCOMPARE(window->overtime_ms, 1);

    facility->last_opened->feed(motion_report(65541, 10, 5, 65537));
    // The flag is 1 once the receiver has decoded the report and before a tick has shown it.
    // Without this wait the next tick could run too early and the counts below would be off by
    // one.
    QTRY_COMPARE(::move.receive_flag.load(), 1);
    ticks(1);
    QCOMPARE(window->Threshold_Move->text(), QStringLiteral("65541"));
    QCOMPARE(window->Delay_Value_Move->text(), QStringLiteral("5"));
    QCOMPARE(window->Light_Threshold_Move->text(), QStringLiteral("10"));
    QCOMPARE(window->ID_Num_Move->text(), QStringLiteral("65537"));
    // The values are on screen but the request is still open: move_overtimes ran before
    // move_display in this tick and had nothing to accept yet.
    QCOMPARE(picture(), QStringLiteral("start"));

    ticks(1);
    QCOMPARE(picture(), QStringLiteral("success"));
    QCOMPARE(window->move_button, RequestState::Idle);
    QCOMPARE(window->overtime_ms, 0);
    // Completion takes the flag back to 0. A report nobody asked for stays at 2 instead, as
    // unasked_report_is_shown_but_completes_nothing checks.
    QCOMPARE(::move.receive_flag.load(), 0);
    // The raw bytes are logged first, then the decoded values, then the result. Received bytes are
    // printed without padding ('0x0', '0x5'), unlike the two-digit form of sent ones. The line
    // break inside the last entry makes an empty line on the console after each finished request.
    QCOMPARE(log->take(), (QStringList{"MCU --> PC: ['0x3c', '0x3a', '0x17', '0xfa', '0x0', '0x1', '0x0', '0x5', "
                                       "'0xa', '0x0', '0x5', '0x0', '0x1', '0x0', '0x1', '0x0', '0x0', '0x0', "
                                       "'0x0', '0x0', '0x0', '0x3a', '0x3e']",
                                       "雷达门限：65541 ,延时: 5 ,感光门限: 10 , ID: 65537", "接收成功\n"}));
}

void TestController::hand_read_tick_by_tick() {
    open_port();
    window->tabWidget->setCurrentIndex(1);
    // Changing the tab logs lines of its own; they are removed so that the next comparison starts
    // at the click.
    log->take();
    click(window->Read_Hand);
    QCOMPARE(log->take(),
             (QStringList{"读取参数", "PC --> MCU: ['55', 'AA', '01', '06', '03', 'A9', '01', '01', 'EB']"}));
    QCOMPARE(hex(facility->last_opened->take_written()), QStringLiteral("55 AA 01 06 03 A9 01 01 EB"));

    window->img->clear();
    ticks(1);
    QCOMPARE(picture(), QStringLiteral("start"));
    // The acknowledgement comes ahead of the values and raises its own log line; the parameters
    // behind it are what sets general_flag and later completes the request.
    facility->last_opened->feed(hand_ack(0x01));
    facility->last_opened->feed(hand_parameters(1, 500, 300, 20, 5, 2048, 50));
    QTRY_COMPARE(hand.general_flag.load(), 1);
    ticks(1);
    const QStringList shown{window->Mode_Data->text(),        window->Mask_Time_Data->text(),
                            window->Threshold_Data->text(),   window->Frequency_H_Data->text(),
                            window->Frequency_L_Data->text(), window->Direct_Data->text(),
                            window->Distance_Data->text()};
    QCOMPARE(shown, (QStringList{"1", "500", "300", "20", "5", "2048", "50"}));
    QCOMPARE(picture(), QStringLiteral("start"));
    ticks(1);
    QCOMPARE(picture(), QStringLiteral("success"));
    QCOMPARE(window->hand_button, RequestState::Idle);
    // Checked by content and not as a whole list, because the raw lines of the two replies stand
    // among these.
    const QStringList lines = log->take();
    QVERIFY2(lines.contains("查询参数----成功"), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains("模式:1  时间：500, 阈值：300, 高频：20, 低频：5, 直流：2048 距离：50 "));
    QCOMPARE(lines.last(), QStringLiteral("接收成功\n"));
}

void TestController::firmware_and_save_complete_a_request_data() {
    QTest::addColumn<int>("button"); // 0 firmware, 1 save
    QTest::addColumn<QByteArray>("reply");
    // Firmware needs two ticks, one to show the version and one to accept it as shown. A save has
    // nothing to show, so its flag is accepted by the first tick.
    QTest::addColumn<int>("ticks_to_success"); // ticks after the one that starts waiting
    QTest::addColumn<QString>("firmware_text");

    const Bytes firmware = hand_firmware(10203);
    const Bytes save = hand_ack(0x03);
    QTest::newRow("firmware reply shown, then success")
        << 0 << QByteArray(reinterpret_cast<const char *>(firmware.data()), int(firmware.size())) << 2 << "V1.2.3";
    QTest::newRow("save acknowledgement, success at once")
        << 1 << QByteArray(reinterpret_cast<const char *>(save.data()), int(save.size())) << 1 << "";
}

void TestController::firmware_and_save_complete_a_request() {
    QFETCH(int, button);
    QFETCH(QByteArray, reply);
    QFETCH(int, ticks_to_success);
    QFETCH(QString, firmware_text);
    open_port();
    window->tabWidget->setCurrentIndex(1);
    click(button == 0 ? window->Read_Firmware : window->Save_Data);
    ticks(1);
    facility->last_opened->feed(Bytes(reply.begin(), reply.end()));
    QTRY_VERIFY(hand.firmware_flag.load() == 1 || hand.save_flag.load() == 1);
    // Runs up to one tick short of success, which for the save row is no tick at all, to prove
    // that the picture does not change early.
    ticks(ticks_to_success - 1);
    QCOMPARE(picture(), QStringLiteral("start"));
    ticks(1);
    QCOMPARE(picture(), QStringLiteral("success"));
    QCOMPARE(window->Firmware_Data->text(), firmware_text);
    // The save flag must be used up with its request; left at 1 it would complete the next one.
    QCOMPARE(hand.save_flag.load(), 0);
}

// Silence and a reply of the wrong sort must end alike. The setting confirmation answers a write
// but not a read, and acknowledgement 02 says that the firmware query arrived without giving the
// version.
void TestController::request_times_out_after_3000_waiting_ticks_data() {
    QTest::addColumn<bool>("motion");
    QTest::addColumn<QByteArray>("only_reply"); // a reply that must not complete the request

    const Bytes ack = hand_ack(0x02);
    const Bytes confirmation{0x3C, 0x3A, 0x06, 0xFD, 0x3A, 0x3E};
    QTest::newRow("motion, silent module") << true << QByteArray();
    QTest::newRow("motion, setting confirmation only")
        << true << QByteArray(reinterpret_cast<const char *>(confirmation.data()), int(confirmation.size()));
    QTest::newRow("hand, silent module") << false << QByteArray();
    QTest::newRow("hand, acknowledgement 02 only")
        << false << QByteArray(reinterpret_cast<const char *>(ack.data()), int(ack.size()));
}

void TestController::request_times_out_after_3000_waiting_ticks() {
    QFETCH(bool, motion);
    QFETCH(QByteArray, only_reply);
    open_port();
    if (!motion)
        window->tabWidget->setCurrentIndex(1);
    // The hand-sweep case asks for the firmware, so that acknowledgement 02 belongs to this very
    // request and still must not finish it.
    click(motion ? window->Read_Move : window->Read_Firmware);
    ticks(1);
    if (!only_reply.isEmpty()) {
        facility->last_opened->feed(Bytes(only_reply.begin(), only_reply.end()));
        // These replies are recognised by their log line, as proof that the receiver has read them
        // before the ticks go on.
        QTRY_VERIFY(log->contains(motion ? "设置成功" : "查询固件版本----成功"));
    }
    log->take();
    // The first tick put the counter at 1, so 2999 more bring it to 3000. That is still waiting,
    // and the last of the three progress lines has just been logged; the next tick, number 3001,
    // fails the request.
    ticks(2999);
    QCOMPARE(picture(), QStringLiteral("start"));
    QCOMPARE(log->lines(), (QStringList{"接收计时： 1000", "接收计时： 2000", "接收计时： 3000"}));
    ticks(1);
    QCOMPARE(picture(), QStringLiteral("failure"));
    QCOMPARE(log->take().last(), QStringLiteral("接收失败\n"));
    QCOMPARE(int(window->move_button) + int(window->hand_button), 0);
    QCOMPARE(window->overtime_ms, 0);
}

// Both trackers add to the same overtime_ms, so while both wait it rises by two a tick and a
// request gives up after about half the usual ticks.
void TestController::both_trackers_share_one_counter() {
    open_port();
    click(window->Read_Hand);
    ticks(10); // the hand-sweep tracker waits alone for a while
    click(window->Read_Move);
    log->take();
    ticks(1); // tick T: the motion tracker starts waiting
    // The motion tracker's start puts the counter back to 1, dropping the ten ticks the hand-sweep
    // tracker had waited. With two added per tick it stands at 1 + 2 * 1499 = 2999 here.
    ticks(1499);
    QCOMPARE(window->move_button, RequestState::Waiting);
    // The hand-sweep tracker runs first and takes the counter to 3000, which it logs; the motion
    // tracker then finds the limit used up, fails and resets the counter. The hand-sweep request
    // therefore waits on from zero.
    ticks(1); // T + 1500
    QCOMPARE(window->move_button, RequestState::Idle);
    QCOMPARE(window->hand_button, RequestState::Waiting);
    QCOMPARE(picture(), QStringLiteral("failure"));
    QStringList lines = log->take();
    QCOMPARE(lines.last(), QStringLiteral("接收失败\n"));
    QVERIFY(lines.contains("接收计时： 3000"));

    window->img->clear();
    // Alone again, the hand-sweep tracker adds one a tick: 3000 ticks bring it to the limit, and
    // the one after fails it. It has then waited over 4500 ticks in all.
    ticks(3000); // T + 4500
    QCOMPARE(window->hand_button, RequestState::Waiting);
    ticks(1); // T + 4501
    QCOMPARE(window->hand_button, RequestState::Idle);
    QCOMPARE(picture(), QStringLiteral("failure"));
}

void TestController::unasked_report_is_shown_but_completes_nothing() {
    open_port();
    facility->last_opened->feed(motion_report(1000, 100, 30, 12345678));
    QTRY_COMPARE(::move.receive_flag.load(), 1);
    ticks(1);
    QCOMPARE(window->Threshold_Move->text(), QStringLiteral("1000"));
    // 2 stands for shown but not taken by a request. The click below must not be satisfied by this
    // state, or it would report success for a report older than the question.
    QCOMPARE(::move.receive_flag.load(), 2);

    click(window->Read_Move);
    ticks(100);
    QCOMPARE(picture(), QStringLiteral("start"));
    QVERIFY(!log->contains("接收成功\n"));

    facility->last_opened->feed(motion_report(2000, 100, 30, 12345678));
    QTRY_COMPARE(::move.receive_flag.load(), 1);
    // The first tick shows the new report, the second accepts it.
    ticks(2);
    QCOMPARE(window->Threshold_Move->text(), QStringLiteral("2000"));
    QCOMPARE(picture(), QStringLiteral("success"));
}

void TestController::leftover_result_does_not_answer_the_click_data() {
    QTest::addColumn<bool>("motion");
    QTest::newRow("motion report decoded before the click") << true;
    QTest::newRow("hand-sweep parameters decoded before the click") << false;
}

// Covers the gap between decoding and display: the flag is still 1 when the button is clicked, so
// the old values are shown after the request has begun and look just like its answer.
void TestController::leftover_result_does_not_answer_the_click() {
    QFETCH(bool, motion);
    open_port();
    if (!motion)
        window->tabWidget->setCurrentIndex(1);
    // Decoded but not yet shown when the user clicks: no tick has run in between.
    facility->last_opened->feed(motion ? motion_report(1000, 100, 30, 12345678) : hand_parameters(9, 8, 7, 6, 5, 4, 3));
    if (motion)
        QTRY_COMPARE(::move.receive_flag.load(), 1);
    else
        QTRY_COMPARE(hand.general_flag.load(), 1);
    click(motion ? window->Read_Move : window->Read_Hand);
    // A single tick shows the old values; the other ticks give the tracker many chances to take
    // them for the answer.
    ticks(100);
    // Still shown in the fields, as ever, but the request waits on.
    QCOMPARE(motion ? window->Threshold_Move->text() : window->Mode_Data->text(), QString(motion ? "1000" : "9"));
    QCOMPARE(picture(), QStringLiteral("start"));
    QVERIFY(!log->contains("接收成功\n"));

    // The reply decoded after the click answers it.
    facility->last_opened->feed(motion ? motion_report(2000, 100, 30, 12345678) : hand_parameters(8, 8, 7, 6, 5, 4, 3));
    // The wait is for the second reply's own values, 2000 or mode 8, because the first reply has
    // already logged a line of the same form.
    QTRY_VERIFY(log->contains(motion ? "雷达门限：2000 ,延时: 30 ,感光门限: 100 , ID: 12345678"
                                     : "模式:8  时间：8, 阈值：7, 高频：6, 低频：5, 直流：4 距离：3 "));
    ticks(2);
    QCOMPARE(motion ? window->Threshold_Move->text() : window->Mode_Data->text(), QString(motion ? "2000" : "8"));
    QCOMPARE(picture(), QStringLiteral("success"));
}

// A write is complete on either the module's setting confirmation or a full report, and on both
// together, which must still end in one success.
void TestController::motion_write_answered_by_its_confirmation_data() {
    QTest::addColumn<bool>("confirmation");
    QTest::addColumn<bool>("report");
    QTest::newRow("setting confirmation alone") << true << false;
    QTest::newRow("setting confirmation, then a report") << true << true;
    QTest::newRow("report alone") << false << true;
}

void TestController::motion_write_answered_by_its_confirmation() {
    QFETCH(bool, confirmation);
    QFETCH(bool, report);
    open_port();
    window->Threshold_Move->setText("1000");
    window->Delay_Value_Move->setText("30");
    window->Light_Threshold_Move->setText("100");
    window->ID_Num_Move->setText("12345678");
    click(window->Set_Move);
    // The request has to be waiting before the reply is fed; a result from before that point is
    // treated as left over.
    ticks(1);
    if (confirmation) {
        facility->last_opened->feed({0x3C, 0x3A, 0x06, 0xFD, 0x3A, 0x3E});
        QTRY_VERIFY(log->contains("设置成功"));
    }
    if (report) {
        facility->last_opened->feed(motion_report(4321, 100, 30, 12345678));
        QTRY_COMPARE(::move.receive_flag.load(), 1);
    }
    // Two ticks are enough for each row: a report needs one to be shown and one to be accepted, a
    // confirmation has nothing to show.
    ticks(2);
    QCOMPARE(picture(), QStringLiteral("success"));
    QCOMPARE(log->take().last(), QStringLiteral("接收成功\n"));
    QCOMPARE(window->move_button, RequestState::Idle);
    // A report that follows is shown all the same.
    QCOMPARE(window->Threshold_Move->text(), QString(report ? "4321" : "1000"));
}

void TestController::picture_is_read_from_the_file_each_time() {
    // Two pictures of the same size and the same modification time, swapped by renaming: a cache
    // keyed by path, size and time would keep showing the old image.
    const QString success = QDir::current().filePath("成功.png");
    const QString failure = QDir::current().filePath("失败.png");
    // Naming the type of the first pair lets the braces around the second one convert to it. Green
    // stands for success and red for failure.
    for (const auto &[path, colour] : {std::pair<QString, Qt::GlobalColor>{success, Qt::green}, {failure, Qt::red}}) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(colour);
        QVERIFY(image.save(path, "BMP")); // same size for both; the content tells the format
    }
    // One time is taken for both files before the loop; reading the clock for each could give two
    // different times and weaken the test.
    const QDateTime when = QDateTime::currentDateTime().addSecs(-5);
    for (const QString &path : {success, failure}) {
        QFile file(path);
        // setFileTime works on an open file, so it is opened although nothing is written.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
    // Makes sure of the test's own precondition: if the sizes differed, a cache keyed by size
    // would pass unnoticed.
    QCOMPARE(QFileInfo(success).size(), QFileInfo(failure).size());

    open_port();
    click(window->Read_Move);
    ticks(1);
    facility->last_opened->feed(motion_report(1, 1, 1, 1));
    QTRY_COMPARE(::move.receive_flag.load(), 1);
    ticks(2);
    QCOMPARE(picture(), QStringLiteral("success"));

    // The swap goes through a third name because QFile::rename does not overwrite an existing
    // file. The && keeps the three steps in order and stops at the first that fails.
    QVERIFY(QFile::rename(success, success + ".old") && QFile::rename(failure, success) &&
            QFile::rename(success + ".old", failure));
    click(window->Read_Move);
    ticks(1);
    facility->last_opened->feed(motion_report(1, 1, 1, 1));
    QTRY_COMPARE(::move.receive_flag.load(), 1);
    ticks(2);
    QCOMPARE(picture(), QStringLiteral("failure")); // the red picture, now under the success name

    // A picture that can no longer be read leaves the indicator empty.
    QVERIFY(QFile::remove(success));
    click(window->Read_Move);
    ticks(1);
    facility->last_opened->feed(motion_report(1, 1, 1, 1));
    QTRY_COMPARE(::move.receive_flag.load(), 1);
    ticks(2);
    QCOMPARE(picture(), QStringLiteral("none"));
}

void TestController::reply_decoded_on_the_timeout_tick_is_still_shown() {
    open_port();
    window->tabWidget->setCurrentIndex(1);
    click(window->Read_Hand);
    // This leaves the counter at 3000, the last tick on which the request still waits.
    ticks(3000);
    facility->last_opened->feed(hand_parameters(9, 8, 7, 6, 5, 4, 3));
    QTRY_COMPARE(hand.general_flag.load(), 1);
    // hand_overtimes runs first and fails the request, then hand_display in the same tick fills
    // the fields from the reply. Swapping these two duties would change what is seen here.
    ticks(1); // the time-out tick
    QCOMPARE(picture(), QStringLiteral("failure"));
    QCOMPARE(window->Mode_Data->text(), QStringLiteral("9"));
    QCOMPARE(window->Distance_Data->text(), QStringLiteral("3"));

    // The shown reply does not complete the next request either.
    click(window->Read_Firmware);
    // The parameters left over from the failed request are already shown, and several ticks must
    // pass without their counting as the firmware answer.
    ticks(5);
    QCOMPARE(picture(), QStringLiteral("start"));
}

void TestController::hand_write_sends_the_frame_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("log_line");
    QTest::addColumn<QString>("frame");

    // 500 is 0x01F4, 300 is 0x012C and 2048 is 0x0800, each sent high byte first. The bytes before
    // the last add up to 0x2A7, so the checksum is A7.
    QTest::newRow("worked example") << QStringList{"1", "500", "300", "20", "5", "2048", "50"}
                                    << "配置参数---控制模式：1, 封锁时间：500, 阈值：300, 频率高：20, 频率低：5, "
                                       "直流分量：2048, 距离：50"
                                    << "55 AA 01 06 0C 15 0A 01 01 F4 01 2C 14 05 08 00 32 A7";
    // 300 is limited to 255 (FF) and 70000 to 65535 (FF FF), not wrapped to 44 and 4464. The log
    // line gives the limited values, the ones really sent.
    QTest::newRow("values above their fields are limited")
        << QStringList{"300", "70000", "1", "1", "1", "1", "1"}
        << "配置参数---控制模式：255, 封锁时间：65535, 阈值：1, 频率高：1, 频率低：1, 直流分量：1, 距离：1"
        << "55 AA 01 06 0C 15 0A FF FF FF 00 01 01 01 00 01 01 33";
    // The entry is limited twice: parsing stops at the largest 64-bit number, and the 16-bit field
    // then takes 65535.
    QTest::newRow("number beyond 64 bits") << QStringList{"0", "0", "99999999999999999999999", "0", "0", "0", "0"}
                                           << "配置参数---控制模式：0, 封锁时间：0, 阈值：65535, 频率高：0, 频率低：0, "
                                              "直流分量：0, 距离：0"
                                           << "55 AA 01 06 0C 15 0A 00 00 00 FF FF 00 00 00 00 00 2F";
}

void TestController::hand_write_sends_the_frame() {
    QFETCH(QStringList, entries);
    QFETCH(QString, log_line);
    QFETCH(QString, frame);
    open_port();
    const QList<QLineEdit *> fields{window->Mode_Data,        window->Mask_Time_Data,   window->Threshold_Data,
                                    window->Frequency_H_Data, window->Frequency_L_Data, window->Direct_Data,
                                    window->Distance_Data};
    for (int i = 0; i < fields.size(); ++i)
        QTest::keyClicks(fields[i], entries[i]);
    click(window->Set_Hand);
    const QStringList lines = log->take();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], log_line);
    QVERIFY(lines[1].startsWith("PC --> MCU: ['55', 'AA', '01', '06', '0C', '15', '0A', "));
    QCOMPARE(hex(facility->last_opened->take_written()), frame);
    QCOMPARE(window->hand_button, RequestState::Requested);
}

// The motion write logs the entries in normalised form even where the frame carries something
// else: the threshold is logged as 20000000 and the light as -1, while the bytes hold limited
// values.
void TestController::motion_write_logs_entries_as_typed() {
    open_port();
    QTest::keyClicks(window->Threshold_Move, " +0020000000 ");
    QTest::keyClicks(window->Delay_Value_Move, "30");
    QTest::keyClicks(window->Light_Threshold_Move, "-1");
    QTest::keyClicks(window->ID_Num_Move, "12345678");
    click(window->Set_Move);
    // The plus sign, the blanks and the leading zeros of the threshold are gone from the log. In
    // the frame, fixed bytes are printed in upper case and the value bytes in lower case.
    QCOMPARE(log->take(), (QStringList{"配置参数-------雷达门限：20000000 ,延时: 30 ,感光门限: -1 , ID: 12345678",
                                       "PC --> MCU: ['3C', '3A', '11', 'FD', 'ff', 'ff', 'ff', 'ff', '00', '1e', "
                                       "'00', 'bc', '61', '4e', '00', '3A', '3E']"}));
    // 20000000 does not fit in the three threshold bytes and -1 does not fit in the light byte, so
    // the first four value bytes are all FF. The delay of 30 is 00 1E and the ID 12345678 is 00 BC
    // 61 4E.
    QCOMPARE(hex(facility->last_opened->take_written()),
             QStringLiteral("3C 3A 11 FD FF FF FF FF 00 1E 00 BC 61 4E 00 3A 3E"));
}

void TestController::failed_send_reports_and_times_out() {
    open_port();
    facility->last_opened->set_fail_writes(true);
    // The entries are fine: the box blames the port and gives the system's reason.
    for (QPushButton *button : {window->Read_Move, window->Read_Hand, window->Save_Data, window->Read_Firmware}) {
        DialogCatcher dialogs;
        click(button);
        QCOMPARE(dialogs.seen, QStringList{"串口/串口发送失败"});
        QCOMPARE(dialogs.buttons, QList<int>{1});
        QVERIFY2(dialogs.details.value(0).contains("write failed"), qPrintable(dialogs.details.value(0)));
        QVERIFY(log->take().contains("串口发送失败 write failed"));
    }
    // A failed send does not take the request back: it stays Requested and runs into the time-out
    // like one without an answer.
    QCOMPARE(window->move_button, RequestState::Requested);
    QCOMPARE(window->hand_button, RequestState::Requested);
    // Both start on tick 1. By the shared counter the motion request fails on tick 1501 and the
    // hand-sweep one on tick 4502, so 4600 leaves a margin.
    ticks(4600); // both waiting: one fails after about 1500 ticks, the other 3001 ticks later
    QCOMPARE(int(window->move_button) + int(window->hand_button), 0);
    QCOMPARE(picture(), QStringLiteral("failure"));
}

void TestController::port_appears_and_is_selected() {
    ticks(200);
    QVERIFY(log->lines().isEmpty()); // no port then and none now: nothing to say

    facility->ports = QStringList{fake_port, "/dev/ttyFAKE1"};
    // The refresh falls on the 200th tick and not earlier, so after 199 the box is still empty.
    ticks(199);
    QCOMPARE(window->Port_Num->count(), 0);
    ticks(1);
    QCOMPARE(window->Port_Num->count(), 2);
    // With nothing shown before and no preferred port, the first of the list is selected.
    QCOMPARE(window->Port_Num->currentText(), fake_port);
    QCOMPARE(window->Port_Num->toolTip(), fake_port);
    QCOMPARE(log->take(), QStringList{"已连接的串口号： ['/dev/ttyFAKE0', '/dev/ttyFAKE1']"});
    // The open list is wide enough for the longest name.
    QVERIFY(window->Port_Num->view()->minimumWidth() >
            window->Port_Num->view()->fontMetrics().horizontalAdvance(QStringLiteral("/dev/ttyFAKE1")));

    // The shown name stays selected when the list changes around it.
    window->Port_Num->setCurrentIndex(1);
    // The count rises from two to three, which triggers the refresh, and the selected name moves
    // from index 1 to 2. Selection therefore has to follow the name, not the index.
    facility->ports = QStringList{"/dev/ttyFAKE2", fake_port, "/dev/ttyFAKE1"};
    ticks(200);
    QCOMPARE(window->Port_Num->currentText(), QStringLiteral("/dev/ttyFAKE1"));

    facility->ports.clear();
    ticks(200);
    QCOMPARE(window->Port_Num->count(), 0);
    QCOMPARE(log->take().last(), QStringLiteral("未连串口"));
}

// The port named at start (--port) is the one chosen when the list first fills.
void TestController::preferred_port_is_chosen_at_start() {
    // Set before the first refresh, since it is looked at when the list first fills.
    window->preferred_port = QStringLiteral("/dev/ttyFAKE1");
    facility->ports = QStringList{fake_port, "/dev/ttyFAKE1"};
    ticks(200);
    QCOMPARE(window->Port_Num->currentText(), QStringLiteral("/dev/ttyFAKE1"));
    // Later the user's choice holds, as ever.
    window->Port_Num->setCurrentIndex(0);
    // One more port changes the count and forces a refresh, which would bring the preferred port
    // back if it were applied each time.
    facility->ports << "/dev/ttyFAKE2";
    ticks(200);
    QCOMPARE(window->Port_Num->currentText(), fake_port);
}

void TestController::open_port_lost_closes_and_locks() {
    // The open port is put second on purpose, so that falling back to the first entry would be
    // visible.
    facility->ports = QStringList{"/dev/ttyFAKE9", fake_port};
    ticks(200);
    window->Port_Num->setCurrentIndex(1);
    QTest::mouseClick(window->Open_Ser, Qt::LeftButton);
    QCOMPARE(window->serial_open_flag, 1);
    log->take();

    facility->ports = QStringList{"/dev/ttyFAKE9"};
    int clicks = 0;
    // The button must be unchecked by code and not by a simulated click: a click would run the
    // open and close handler again.
    connect(window->Open_Ser, &QPushButton::clicked, window.get(), [&clicks] { ++clicks; });
    ticks(200);
    QCOMPARE(window->serial_open_flag, 0);
    QVERIFY(!window->Open_Ser->isChecked());
    QCOMPARE(window->Open_Ser->text(), QStringLiteral("打开串口"));
    QVERIFY(!window->Read_Move->isEnabled());
    QVERIFY(window->Port_Num->isEnabled());
    QCOMPARE(clicks, 0);
    QVERIFY(facility->last_opened->closed());
    // The receiver thread ends a little after the port is closed, so its end is waited for.
    QTRY_COMPARE(ser.running_receivers(), 0);
    // Closing is logged before the new list: the window lets go of the lost port first and then
    // shows what is left.
    QCOMPARE(log->take(), (QStringList{"关闭串口", "已连接的串口号： ['/dev/ttyFAKE9']"}));
    // The loss is said, and the one port left is not shown as the one chosen.
    QCOMPARE(window->Port_Num->currentIndex(), -1);
    QCOMPARE(window->statusbar->currentMessage(), QStringLiteral("串口 /dev/ttyFAKE0 已断开；重新连接后将自动选中。"));

    // A click now opens nothing: no port is chosen.
    {
        DialogCatcher dialogs;
        QTest::mouseClick(window->Open_Ser, Qt::LeftButton);
        QTRY_COMPARE(dialogs.seen.size(), 1);
    }
    // Still the one open from the start of the test: the click without a chosen port never got as
    // far as the facility.
    QCOMPARE(facility->opens, 1);
    QCOMPARE(window->serial_open_flag, 0);

    // Another port comes: still nothing chosen. The lost one comes back: chosen again.
    facility->ports = QStringList{"/dev/ttyFAKE9", "/dev/ttyFAKE5"};
    ticks(200);
    QCOMPARE(window->Port_Num->currentIndex(), -1);
    // The window remembers the lost name through any number of refreshes, and selects it at
    // whatever index it returns, here 2.
    facility->ports = QStringList{"/dev/ttyFAKE9", "/dev/ttyFAKE5", fake_port};
    ticks(200);
    QCOMPARE(window->Port_Num->currentText(), fake_port);
    QCOMPARE(window->statusbar->currentMessage(), QStringLiteral("串口 /dev/ttyFAKE0 已重新连接，已选中。"));
    // Being selected again does not open the port; that still takes a click.
    QTest::mouseClick(window->Open_Ser, Qt::LeftButton);
    QCOMPARE(window->serial_open_flag, 1);
    QCOMPARE(window->open_com, fake_port);
}

#ifndef Q_OS_WIN
// The module on a real line, by a stable name (as /dev/serial/by-id gives one): the line goes
// away with the module (the pseudo-terminal's master closes, its device node goes), and a new
// line comes back under the same name.
void TestController::unplugged_module_is_waited_for_not_replaced() {
    QTemporaryDir folder;
    const QString name = folder.filePath(QStringLiteral("ttyUSB-module"));
    auto module = std::make_unique<PtyPair>();
    // The link plays the stable name: the window knows the link, while the device behind it may
    // change with each pseudo-terminal.
    QVERIFY(QFile::link(module->slave_path(), name));
    // The real platform facility does the opening here, so the loss comes from the system and not
    // from a fake.
    ser.set_facility(std::make_shared<NamedPortFacility>(name, make_platform_facility()));
    ticks(200);
    const int index = window->Port_Num->findText(name);
    QVERIFY(index >= 0);
    window->Port_Num->setCurrentIndex(index);
    QTest::mouseClick(window->Open_Ser, Qt::LeftButton);
    QCOMPARE(window->serial_open_flag, 1);
    QTRY_COMPARE(ser.running_receivers(), 1);
    // The ports of the machine running the test are unknown beforehand, so they are collected for
    // the comparison of counts after the unplugging.
    const QStringList others = [&] {
        QStringList names;
        for (int i = 0; i < window->Port_Num->count(); ++i)
            if (window->Port_Num->itemText(i) != name)
                names << window->Port_Num->itemText(i);
        return names;
    }();
    log->take();

    module.reset(); // unplugged
    // With the master closed the receiver ends by itself, before a tick has noticed that the port
    // is gone.
    QTRY_COMPARE(ser.running_receivers(), 0);
    ticks(200);
    QCOMPARE(window->serial_open_flag, 0);
    QVERIFY(log->take().contains(QStringLiteral("关闭串口")));
    QVERIFY2(window->statusbar->currentMessage().contains(name), qPrintable(window->statusbar->currentMessage()));
    QCOMPARE(window->Port_Num->currentText(), QString());
    QCOMPARE(window->Port_Num->count(), others.size()); // the machine's own ports, none chosen

    module = std::make_unique<PtyPair>(); // plugged in again: a new line, the same name
    // The old link now points nowhere and is removed first, because QFile::link does not replace
    // an existing name.
    QVERIFY(QFile::remove(name));
    QVERIFY(QFile::link(module->slave_path(), name));
    ticks(200);
    QCOMPARE(window->Port_Num->currentText(), name);
    QTest::mouseClick(window->Open_Ser, Qt::LeftButton);
    QCOMPARE(window->serial_open_flag, 1);
    QTest::mouseClick(window->Read_Move, Qt::LeftButton);
    // Read at the module's end, the frame proves that the port opened again leads to the new line
    // and not to the dead one.
    QCOMPARE(hex(module->read(6, 5000)), QStringLiteral("3C 3A 06 FA 3A 3E"));
}
#endif

// A port that is shown, open or not, and goes away is not replaced by the first one listed;
// a port the user picks meanwhile is their choice and stays chosen when the old one comes back.
void TestController::shown_port_gone_is_not_replaced_data() {
    QTest::addColumn<bool>("user_picks");
    QTest::newRow("left alone: the port is chosen again when it is back") << false;
    QTest::newRow("the user picks another: that one stays") << true;
}

void TestController::shown_port_gone_is_not_replaced() {
    QFETCH(bool, user_picks);
    facility->ports = QStringList{"/dev/ttyFAKE9", fake_port};
    ticks(200);
    window->Port_Num->setCurrentIndex(1);
    facility->ports = QStringList{"/dev/ttyFAKE9"};
    // The port was shown but not open, so nothing is closed here; the selection alone is emptied.
    ticks(200);
    QCOMPARE(window->Port_Num->currentIndex(), -1);
    QVERIFY(window->statusbar->currentMessage().contains(fake_port));
    if (user_picks) {
        // As a user picks from the open list: the combo box says "activated".
        window->Port_Num->setCurrentIndex(0);
        // setCurrentIndex emits no activated(), the signal that tells a user's choice from one
        // made by code, so it is sent by hand.
        emit window->Port_Num->activated(0);
        QVERIFY(window->statusbar->currentMessage().isEmpty());
    }
    // The old port's return changes the count and causes a refresh; whether it is selected again
    // depends on the user having picked in between.
    facility->ports = QStringList{"/dev/ttyFAKE9", fake_port};
    ticks(200);
    QCOMPARE(window->Port_Num->currentText(), user_picks ? QStringLiteral("/dev/ttyFAKE9") : fake_port);
}

// The port box keeps its 91 pixels: a name too long for it shows its end, which tells ports
// apart (/dev/pts/4 from /dev/pts/5), and the whole name in its tip; a short one shows whole.
void TestController::port_box_shows_the_end_of_a_name_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("cut");
    QTest::newRow("a simulator's pseudo-terminal: cut at its start") << "/dev/pts/4" << true;
    QTest::newRow("a path by id: cut at its start") << "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0" << true;
    QTest::newRow("a Windows port: whole") << "COM3" << false;
}

void TestController::port_box_shows_the_end_of_a_name() {
    QFETCH(QString, name);
    QFETCH(bool, cut);
    facility->ports = QStringList{name};
    ticks(200);
    QCOMPARE(window->Port_Num->currentText(), name);
    QCOMPARE(window->Port_Num->width(), 91);
    QCOMPARE(window->Port_Num->toolTip(), name);
    // The recorder catches the text after the style has shortened it; currentText() would give the
    // full name whatever was painted.
    TextRecorder drawn(window->Port_Num->size());
    window->Port_Num->render(&drawn);
    QCOMPARE(drawn.texts().size(), 1);
    const QString shown = drawn.texts().first();
    if (!cut) {
        QCOMPARE(shown, name);
        return;
    }
    const QChar ellipsis(0x2026);
    // The mark is one character, so mid(1) is the part of the name that is left. A size above 3
    // asks for at least three characters of it; a lone ellipsis would fail.
    QVERIFY2(shown.startsWith(ellipsis) && shown.size() > 3 && name.endsWith(shown.mid(1)), qPrintable(shown));
    // As much of the end as the box holds.
    const QFontMetrics metrics = window->Port_Num->fontMetrics();
    // shown.size() counts the ellipsis, so right() takes one character more than is displayed:
    // "…ts/4" has five characters, and the last five of the name are "pts/4".
    const QString one_more = ellipsis + name.right(shown.size());
    QVERIFY(metrics.horizontalAdvance(one_more) > metrics.horizontalAdvance(shown));
}

// The window compares the number of ports, not their names. From one to two it refreshes; an
// exchange that leaves the count at two causes no refresh, so the open port stays open.
void TestController::count_unchanged_keeps_open_port() {
    open_port();
    facility->ports = QStringList{fake_port, "/dev/ttyFAKE1"}; // one more: refreshed, still open
    ticks(200);
    QCOMPARE(window->serial_open_flag, 1);
    QCOMPARE(window->Port_Num->currentText(), fake_port);

    facility->ports = QStringList{"/dev/ttyFAKE2", "/dev/ttyFAKE1"}; // one gone, one come: unnoticed
    log->take();
    ticks(200);
    QCOMPARE(window->serial_open_flag, 1);
    QVERIFY(log->lines().isEmpty());
}

void TestController::open_failure_names_its_cause_data() {
    QTest::addColumn<QString>("reason");
    // The fault is carried as an int because a test column needs a type known to Qt's meta-type
    // system; the test converts it back to PortFault.
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("detail"); // part of the informative text; empty: none at all

    // A busy port has a dialog text of its own that says enough, so there is no further detail.
    QTest::newRow("held by another program: busy, as ever")
        << "/dev/ttyFAKE0: held by another program" << int(PortFault::Busy) << "串口/串口已占用"
        << "";
    QTest::newRow("permission denied: names the group to join")
        << "/dev/ttyFAKE0: cannot be opened (Permission denied); the device belongs to the group dialout"
        << int(PortFault::Permission) << "串口/串口打开失败"
        << "group dialout";
    QTest::newRow("device gone") << "/dev/ttyFAKE0: cannot be opened (No such file or directory)"
                                 << int(PortFault::Gone) << "串口/串口打开失败"
                                 << "No such file or directory";
    QTest::newRow("a fault of no known kind: the system's words alone")
        << "/dev/ttyFAKE0: cannot be opened (Input/output error)" << int(PortFault::Other) << "串口/串口打开失败"
        << "Input/output error";
    QTest::newRow("baud rate refused") << "/dev/ttyFAKE0: refuses the baud rate (Invalid argument)"
                                       << int(PortFault::BaudRate) << "串口/串口打开失败"
                                       << "baud rate";
    // A Chinese Windows gives its reasons in Chinese: they reach the log and the dialog intact
    // whatever the ANSI code page (the Wine suites run this under code page 936 too).
    QTest::newRow("the system's reason in Chinese")
        << "COM1: is not a serial device (无效的句柄。)" << int(PortFault::Other) << "串口/串口打开失败"
        << "无效的句柄。";
}

void TestController::open_failure_names_its_cause() {
    QFETCH(QString, reason);
    QFETCH(int, fault);
    QFETCH(QString, dialog);
    QFETCH(QString, detail);

    facility->ports = QStringList{fake_port};
    facility->refused = QStringList{fake_port};
    // The fake refuses with this very error, so the text can be followed unchanged into both the
    // dialog and the log.
    facility->refusal = PortError(reason, PortFault(fault));
    ticks(200);
    log->take();
    DialogCatcher dialogs;
    QTest::mouseClick(window->Open_Ser, Qt::LeftButton);
    QCOMPARE(dialogs.seen, QStringList{dialog});
    QCOMPARE(dialogs.buttons, QList<int>{1});
    if (detail.isEmpty())
        QCOMPARE(dialogs.details.value(0), QString());
    else
        QVERIFY2(dialogs.details.value(0).contains(detail), qPrintable(dialogs.details.value(0)));
    // The system's words, where given, on one line of their own that says whose they are.
    const QStringList lines = dialogs.details.value(0).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The reason is escaped because it holds parentheses and dots, which a regular expression
    // would otherwise interpret.
    QCOMPARE(lines.filter(QRegularExpression("^系统的说明：.*" + QRegularExpression::escape(reason))).size(),
             detail.isEmpty() ? 0 : 1);
    // A known fault adds one line of the window's own to the system's line, which makes two;
    // PortFault::Other has the system's line alone, and a busy port has none.
    QCOMPARE(lines.size(), detail.isEmpty() ? 0 : int(fault != int(PortFault::Other)) + 1);
    QCOMPARE(log->take(), QStringList{"串口打开失败 " + reason});
    QVERIFY(!window->Open_Ser->isChecked());
    QCOMPARE(window->Open_Ser->text(), QStringLiteral("打开串口"));
    QCOMPARE(window->serial_open_flag, 0);
    // open_com holds the name that was tried, even though the attempt failed; serial_open_flag is
    // what tells whether it is open.
    QCOMPARE(window->open_com, fake_port);
    QVERIFY(!window->Read_Move->isEnabled());
    QCOMPARE(ser.running_receivers(), 0);

    facility->refused.clear(); // the next click tries again
    QTest::mouseClick(window->Open_Ser, Qt::LeftButton);
    QCOMPARE(window->serial_open_flag, 1);
}

void TestController::open_without_a_port_says_so_data() {
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("reason");
    QTest::newRow("Chinese") << false << "串口/串口打开失败"
                             << "没有选择串口。";
    QTest::newRow("English") << true << "Serial port/The port could not be opened."
                             << "No port is chosen.";
}

// The reason is said once, in the window's language: no port chosen is the window's own finding,
// so there is no system's text to add.
void TestController::open_without_a_port_says_so() {
    QFETCH(bool, english);
    QFETCH(QString, dialog);
    QFETCH(QString, reason);
    // The pointer owns the translator and may be null, hence the test before its removal.
    const std::unique_ptr<QTranslator> texts =
        install_window_language(english ? WindowLanguage::English : WindowLanguage::Chinese);
    DialogCatcher dialogs; // no port listed: the name is empty
    // No tick has run, so the port box has not been filled and the click finds no name.
    QTest::mouseClick(window->Open_Ser, Qt::LeftButton);
    if (texts)
        QCoreApplication::removeTranslator(texts.get());
    QCOMPARE(dialogs.seen, QStringList{dialog});
    // Compared as a whole and not by content, so that an added system line would fail the test.
    QCOMPARE(dialogs.details.value(0), reason);
    QVERIFY(!window->Open_Ser->isChecked());
}

void TestController::message_boxes_speak_the_window_language_data() {
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("button");
    QTest::newRow("Chinese") << false << "是";
    QTest::newRow("English") << true << "Yes";
}

// Qt's own texts, the buttons of every dialog, are in the window's language too.
void TestController::message_boxes_speak_the_window_language() {
    QFETCH(bool, english);
    QFETCH(QString, button);
    const WindowLanguage language = english ? WindowLanguage::English : WindowLanguage::Chinese;
    const std::unique_ptr<QTranslator> window_texts = install_window_language(language);
    const std::unique_ptr<QTranslator> qt_texts = install_qt_language(language);
    // Qt's own texts are English in the source, so English needs no translator and the pointer is
    // null.
    QCOMPARE(bool(qt_texts), !english); // qttranslations is installed (scripts/setup.sh)
    open_port();
    DialogCatcher dialogs;
    click(window->Set_Move); // the fields are empty: the input error dialog
    // Both translators are taken out ahead of the checks, because a failed check returns at once
    // and would leave the language to the tests that follow.
    for (QTranslator *texts : {window_texts.get(), qt_texts.get()})
        if (texts)
            QCoreApplication::removeTranslator(texts);
    QCOMPARE(dialogs.buttons, QList<int>{1});
    // Without the mnemonic: "&Yes", "是(&Y)".
    QString shown = dialogs.button_texts.value(0);
    shown.remove(QStringLiteral("(&Y)")).remove(QLatin1Char('&'));
    QCOMPARE(shown, button);
}

namespace {

// The values differ from field to field, so a value that lands in the wrong field is noticed.
const QString motion_before[] = {"11", "22", "33", "44"};
const QString hand_before[] = {"1", "2", "3", "4", "5", "6", "7"};

} // namespace

void TestController::bad_profile_leaves_the_fields_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QByteArray>("content"); // "MISSING": no file there
    QTest::addColumn<QString>("problem");    // part of the dialog's informative text

    QTest::newRow("hand-sweep profile on the motion tab")
        << 0 << QByteArray(R"({"mode":1,"mask_time":500})") << "不是移动感应模组的配置文件：“mask_time”不是它的参数";
    QTest::newRow("motion profile on the hand-sweep tab")
        << 1 << QByteArray(R"({"threshold":1000,"delay":30,"light":100})") << "不是手扫感应模组的配置文件";
    // 256 is the first value above one byte. A profile value out of range is refused, never
    // limited as the hand-sweep write does.
    QTest::newRow("light above one byte")
        << 0 << QByteArray(R"({"light":256})") << "“光感门限”的值 256 超出范围：须为 0 到 255 的整数。";
    QTest::newRow("negative delay") << 0 << QByteArray(R"({"delay":-1})") << "“输出延时”的值 -1 超出范围";
    QTest::newRow("fraction") << 1 << QByteArray(R"({"distance":1.5})") << "“距离”的值 1.5 超出范围";
    QTest::newRow("number as text") << 1 << QByteArray(R"({"mode":"1"})") << "“控制模式”的值 \"1\" 超出范围";
    QTest::newRow("key=value lines, not JSON") << 0 << QByteArray("threshold=1000\ndelay=30\n") << "JSON 对象";
    QTest::newRow("JSON, but no object") << 0 << QByteArray("[1000, 30]") << "JSON 对象";
    // A valid object followed by 1 MiB of blanks: JSON would accept it, so what refuses it is the
    // size alone, 12 bytes over the limit of 1048576.
    QTest::newRow("larger than a profile can be")
        << 0 << QByteArray(R"({"delay":30})") + QByteArray(1024 * 1024, ' ') << "文件大于 1048576 字节";
    QTest::newRow("no value of the kind") << 0 << QByteArray("{}") << "文件中没有移动感应模组的参数";
    QTest::newRow("no such file") << 1 << QByteArray("MISSING") << "无法读取该文件。\n系统的说明：";
}

// A file that is no profile of the tab's kind is named with its fault; the fields keep what they
// showed and the log says nothing was opened.
void TestController::bad_profile_leaves_the_fields() {
    QFETCH(int, tab);
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    window->tabWidget->setCurrentIndex(tab);
    const QList<QLineEdit *> fields =
        tab == 0 ? QList<QLineEdit *>{window->Threshold_Move, window->Delay_Value_Move, window->Light_Threshold_Move,
                                      window->ID_Num_Move}
                 : QList<QLineEdit *>{window->Mode_Data,        window->Mask_Time_Data,   window->Threshold_Data,
                                      window->Frequency_H_Data, window->Frequency_L_Data, window->Direct_Data,
                                      window->Distance_Data};
    QStringList before;
    for (int i = 0; i < fields.size(); ++i) {
        fields[i]->setText(tab == 0 ? motion_before[i] : hand_before[i]);
        before << fields[i]->text();
    }
    QTemporaryDir dir;
    auto *chooser = new PathChooser;
    // The window takes ownership of the chooser. The plain pointer is kept to set the path and
    // read the titles, and must not be deleted here.
    window->file_chooser.reset(chooser);
    chooser->path = dir.filePath("profile.json");
    if (content != "MISSING") {
        QFile file(chooser->path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    }
    log->take();

    DialogCatcher dialogs;
    window->open_profile_action->trigger();
    // The dialog shows the path in the platform's own form, so the expected text is converted in
    // the same way.
    QCOMPARE(dialogs.seen,
             QStringList{"打开配置文件/无法打开配置文件 " + QDir::toNativeSeparators(chooser->path) + "。"});
    QCOMPARE(dialogs.buttons, QList<int>{1});
    QVERIFY2(dialogs.details.value(0).contains(problem), qPrintable(dialogs.details.value(0)));
    QStringList after;
    for (QLineEdit *field : fields)
        after << field->text();
    // The fields are compared together, as a file with one good and one bad value must not fill
    // some of them and leave others.
    QCOMPARE(after, before);
    QCOMPARE(log->lines(), QStringList());
}

void TestController::profile_opens_into_the_fields_only() {
    open_port();
    for (int i = 0; i < 4; ++i)
        (QList<QLineEdit *>{window->Threshold_Move, window->Delay_Value_Move, window->Light_Threshold_Move,
                            window->ID_Num_Move})[i]
            ->setText(motion_before[i]);
    QTemporaryDir dir;
    auto *chooser = new PathChooser;
    window->file_chooser.reset(chooser);
    chooser->path = dir.filePath("line.json");
    QFile file(chooser->path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"light": 200, "delay": 60})"); // a profile may give only some values
    // Closed before the window opens it, so that the buffered content is on disk.
    file.close();

    window->open_profile_action->trigger();
    QCOMPARE(chooser->titles, QStringList{"打开配置文件"});
    // The given values, and the others as they were; nothing sent, no request started.
    QCOMPARE(window->Threshold_Move->text(), motion_before[0]);
    QCOMPARE(window->Delay_Value_Move->text(), QStringLiteral("60"));
    QCOMPARE(window->Light_Threshold_Move->text(), QStringLiteral("200"));
    QCOMPARE(window->ID_Num_Move->text(), motion_before[3]);
    // The log gives the values in the sorted key order of a QJsonObject, delay before light, and
    // not in the order of the file.
    QCOMPARE(log->take(), QStringList{"打开配置文件 " + chooser->path + R"( {"delay":60,"light":200})"});
    QVERIFY(facility->last_opened->take_written().empty());
    QCOMPARE(window->move_button, RequestState::Idle);

    // A cancelled dialog changes nothing.
    chooser->path.clear();
    // An empty path is how the chooser reports a cancelled dialog.
    window->open_profile_action->trigger();
    QCOMPARE(window->Delay_Value_Move->text(), QStringLiteral("60"));
    QVERIFY(log->lines().isEmpty());
}

// A batch refuses a profile with an ID, so the plain save leaves it out, even when the field is
// empty; the save that asks for it needs a valid ID.
void TestController::saving_leaves_the_id_out_unless_asked() {
    window->Threshold_Move->setText("1000");
    window->Delay_Value_Move->setText(" 30 ");
    window->Light_Threshold_Move->setText("100");
    QTemporaryDir dir;
    auto *chooser = new PathChooser;
    window->file_chooser.reset(chooser);
    chooser->path = dir.filePath("motion.json");
    QVERIFY(!window->save_profile_with_id_action->text().isEmpty());

    window->save_profile_action->trigger();
    QFile file(chooser->path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    file.close();
    // The blanks of " 30 " are gone: the profile holds numbers, not the typed text. Keys are
    // sorted, and the file ends with a line break.
    QCOMPARE(saved, QByteArray(R"({"delay":30,"light":100,"threshold":1000})"
                               "\n"));
    QCOMPARE(log->take(),
             QStringList{"保存配置文件 " + chooser->path + R"( {"delay":30,"light":100,"threshold":1000})"});

    DialogCatcher dialogs;
    // The ID field is still empty, so this save is refused with the range that is needed, and the
    // file from the plain save is left alone.
    window->save_profile_with_id_action->trigger();
    QCOMPARE(dialogs.seen, QStringList{"保存配置文件/配置文件没有保存。"});
    QCOMPARE(dialogs.details, QStringList{"“模组ID”须为 0 到 4294967295 的整数。"});
    window->ID_Num_Move->setText("12345678");
    window->save_profile_with_id_action->trigger();
    // Opened anew to read what the second save wrote to the same path.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value("id").toInt(), 12345678);

    // The hand-sweep tab has no ID to save.
    window->tabWidget->setCurrentIndex(1);
    QVERIFY(!window->save_profile_with_id_action->isEnabled());
}

void TestController::saving_refuses_a_field_the_profile_cannot_hold() {
    window->tabWidget->setCurrentIndex(1);
    const QList<QLineEdit *> fields{window->Mode_Data,        window->Mask_Time_Data,   window->Threshold_Data,
                                    window->Frequency_H_Data, window->Frequency_L_Data, window->Direct_Data,
                                    window->Distance_Data};
    for (int i = 0; i < fields.size(); ++i)
        fields[i]->setText(hand_before[i]);
    window->Mask_Time_Data->setText("70000"); // the window's write would limit it; a profile must not
    auto *chooser = new PathChooser;
    window->file_chooser.reset(chooser);
    QTemporaryDir dir;
    chooser->path = dir.filePath("hand.json");
    log->take();
    DialogCatcher dialogs;
    window->save_profile_action->trigger();
    QCOMPARE(dialogs.details, QStringList{"“封锁时间”须为 0 到 65535 的整数。"});
    // The fields are checked before the chooser is used, so the user does not pick a file for a
    // save that cannot happen.
    QVERIFY(chooser->titles.isEmpty()); // not even asked where
    QVERIFY(!QFile::exists(chooser->path));
    QVERIFY(log->lines().isEmpty());

    // A folder that cannot be written says so, with the system's words.
    window->Mask_Time_Data->setText("500");
    // The folder does not exist, so this time the fields pass and the writing itself fails.
    chooser->path = dir.filePath("no such folder/hand.json");
    window->save_profile_action->trigger();
    QCOMPARE(dialogs.seen.last(), "保存配置文件/无法写入配置文件 " + QDir::toNativeSeparators(chooser->path) + "。");
    QVERIFY2(dialogs.details.last().startsWith("系统的说明："), qPrintable(dialogs.details.last()));
    QVERIFY(log->lines().isEmpty());
}

void TestController::open_close_open_keeps_one_receiver() {
    open_port();
    // A copy of the shared pointer keeps the first port alive; the second open puts another one in
    // last_opened.
    const std::shared_ptr<FakePort> first = facility->last_opened;
    QTest::mouseClick(window->Open_Ser, Qt::LeftButton);
    QCOMPARE(log->take(), QStringList{"关闭串口"});
    QVERIFY(first->closed());
    QVERIFY(!ser.rev_flag.load());
    // The old receiver must be gone before the next open, or the count of one below could not tell
    // the new thread from the old.
    QTRY_COMPARE(ser.running_receivers(), 0);
    QVERIFY(!window->Read_Move->isEnabled());

    QTest::mouseClick(window->Open_Ser, Qt::LeftButton);
    QCOMPARE(log->take(), QStringList{"打开串口 " + fake_port});
    QCOMPARE(window->Open_Ser->text(), QStringLiteral("关闭串口"));
    QTRY_COMPARE(ser.running_receivers(), 1);
    QCOMPARE(facility->opens, 2);

    // The new receiver reads the new port only.
    facility->last_opened->feed(motion_report(7, 7, 7, 7));
    QTRY_COMPARE(::move.receive_flag.load(), 1);
}

void TestController::tab_switch_sets_receive_mode() {
    const QString hyphens(39, QLatin1Char('-'));
    window->tabWidget->setCurrentIndex(1);
    QCOMPARE(ser.switch_mode.load(), ReceiveMode::Hand);
    window->tabWidget->setCurrentIndex(0);
    QCOMPARE(ser.switch_mode.load(), ReceiveMode::Motion);
    QCOMPARE(log->take(), (QStringList{"手扫感应 2", hyphens, "移动感应 1", hyphens}));

    // While a port is open, a hand-sweep reply is received only on the hand-sweep tab.
    open_port();
    // Both frames go down the same line in order, so once the second has been logged the first has
    // surely been read. This proves it was passed over, without waiting for a fixed time.
    facility->last_opened->feed(hand_firmware(123456));
    facility->last_opened->feed({0x3C, 0x3A, 0x06, 0xFD, 0x3A, 0x3E});
    QTRY_VERIFY(log->contains("设置成功")); // the receiver has read all of the above in mode 1
    QCOMPARE(hand.firmware_flag.load(), 0);
    window->tabWidget->setCurrentIndex(1);
    // The same frame again, sent after the tab change: now the receiver takes it, so what decided
    // before was the mode and not the bytes.
    facility->last_opened->feed(hand_firmware(123456));
    QTRY_COMPARE(hand.firmware_flag.load(), 1);
    ticks(1);
    QCOMPARE(window->Firmware_Data->text(), QStringLiteral("V12.34.56"));
}

// The log window has the console's lines of a read as they come, saves them as the console has
// them (UTF-8, a line break after each, the empty line after "接收成功"), and clears.
void TestController::log_window_shows_saves_and_clears() {
    open_port();
    window->log_window_action->trigger();
    LogWindow *log_window = window->log_window;
    QVERIFY(log_window && log_window->isVisible());
    // Drops what was logged while opening, so that the window and the list of logged lines start
    // from the same point.
    log_window->clear();
    log->take();

    click(window->Read_Move);
    ticks(1);
    facility->last_opened->feed(motion_report(123456, 78, 900, 305419896));
    QTRY_VERIFY(::move.receive_flag.load() == 1);
    ticks(2);
    QCOMPARE(picture(), QStringLiteral("success"));
    const QStringList logged = log->lines();
    // One request and one reply, each logged as raw bytes on one line.
    const QStringList frames = logged.filter(QRegularExpression("^(PC --> MCU|MCU --> PC): "));
    QVERIFY2(frames.size() == 2, qPrintable(logged.join('\n')));
    // Without being asked: the batch comes through the UI thread's loop.
    QTRY_VERIFY(log_window->view->toPlainText().contains(frames[1]));
    QVERIFY(log_window->view->toPlainText().contains(frames[0]));

    QTemporaryDir folder;
    auto *chooser = new PathChooser;
    chooser->path = folder.filePath(QStringLiteral("session.log"));
    log_window->file_chooser.reset(chooser);
    QTest::mouseClick(log_window->save_button, Qt::LeftButton);
    QFile saved(chooser->path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QByteArray console;
    // Rebuilds the console's output from the recorded lines. The success entry already ends in a
    // line break, so adding another gives the empty line checked below.
    for (const QString &line : logged)
        console += line.toUtf8() + '\n';
    QVERIFY(console.contains("接收成功\n\n"));
    QCOMPARE(saved.readAll(), console);

    QTest::mouseClick(log_window->clear_button, Qt::LeftButton);
    QVERIFY(log_window->view->toPlainText().isEmpty());
    // Both the visible text and the stored copy used for saving have to be emptied; otherwise a
    // later save would bring back the cleared lines.
    QVERIFY(log_window->console_text().isEmpty());
}

void TestController::closing_the_window_exits_zero_data() {
    QTest::addColumn<bool>("port_open");
    QTest::newRow("no port ever opened") << false;
    QTest::newRow("port open") << true;
}

void TestController::closing_the_window_exits_zero() {
    QFETCH(bool, port_open);
    if (port_open)
        open_port();
    window->show();
    // timer_init() does not return while the window is open, so the close is scheduled beforehand
    // and fires from within its event loop.
    QTimer::singleShot(50, window.get(), [this] { window->close(); });
    QCOMPARE(window->timer_init(), 0);
    QVERIFY(!ser.rev_flag.load());
    if (port_open) {
        QVERIFY(facility->last_opened->closed());
        // Closing the window with a port open must also end the receiver thread, which may take a
        // moment longer than the return of timer_init().
        QTRY_COMPARE(ser.running_receivers(), 0);
    }
}

// Supplies main() with an application object. The moc file included below it is needed because the
// Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestController)
#include "test_controller.moc"
