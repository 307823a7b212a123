// The serial link: the Linux port facility, the reassembler, and `ser` on pseudo-terminals.
// The threaded parts run on std::thread and atomics so that ThreadSanitizer sees every hand-off.

#include "link/console.h"
#include "link/platform/baudrate.h"
#include "link/platform/posixport.h"
#include "link/protocol/frame.h"
#include "link/protocol/reassembler.h"
#include "link/ser.h"
#include "tests/pty_pair.h"
#include "tests/support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Inverse of hex_text(). Empty parts are skipped, so the blank that follows "1:" in a feed does no
// harm. An item that is not hexadecimal becomes 00 without a word.
Bytes hex(const QString &text) {
    Bytes bytes;
    for (const QString &item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        bytes.push_back(static_cast<std::uint8_t>(item.toUInt(nullptr, 16)));
    return bytes;
}

// Two digits and capitals, so 6 gives "06": the spelling used in the feeds, which lets results be
// compared as text.
QString hex_text(const Bytes &bytes) {
    QStringList items;
    for (std::uint8_t byte : bytes)
        items << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    return items.join(QLatin1Char(' '));
}

// The log line of a received frame, spelt out here rather than taken from frame.cpp.
QString mcu_line(const QString &hex_bytes) {
    // Width 0 means no leading zero and the letters stay small: 06 gives '0x6' and A1 gives
    // '0xa1'. Lines for sent frames are spelt differently, with two digits and no 0x.
    QStringList items;
    for (std::uint8_t byte : hex(hex_bytes))
        items << QStringLiteral("'0x%1'").arg(byte, 0, 16);
    return QStringLiteral("MCU --> PC: [") + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// A feed such as "1: 3C 3A | 2: 55 AA": bytes with the receive mode current while they arrive.
struct Segment {
    int mode;
    Bytes bytes;
};

// The feed is cut at the bars, then each part at its first colon, so every part needs one. The
// mode number is cast to ReceiveMode by the callers, 1 for motion bytes and 2 for hand bytes.
QVector<Segment> segments(const QString &feed) {
    QVector<Segment> result;
    for (const QString &part : feed.split(QLatin1Char('|'))) {
        const int colon = part.indexOf(QLatin1Char(':'));
        result.push_back({part.left(colon).trimmed().toInt(), hex(part.mid(colon + 1))});
    }
    return result;
}

// Asks the condition before it looks at the clock, so even a timeout of 0 gives one try. The
// condition runs many times on the calling thread while others work, so it must read shared state
// through atomics or locks.
bool eventually(const std::function<bool()> &condition, int timeout_ms = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// Passes everything on to a real handle and counts the reads begun. The receiver begins a read
// only after it has handled the byte before, so "bytes written + 1 reads begun" means every byte
// has been taken, in the receive mode that was current for it.
class CountingHandle : public PortHandle {
public:
    explicit CountingHandle(std::shared_ptr<PortHandle> inner) : inner_(std::move(inner)) {}
    void write_byte(std::uint8_t byte) override { inner_->write_byte(byte); }
    // Counts before it blocks: after four bytes have been handled the receiver waits in its fifth
    // read and the count is 5. A read that ends in an exception has been counted too.
    std::uint8_t read_byte() override {
        ++reads_begun;
        return inner_->read_byte();
    }
    void close() override { inner_->close(); }

    // Atomic because the test thread polls it while the receiver's thread counts.
    std::atomic<int> reads_begun{0};

private:
    std::shared_ptr<PortHandle> inner_;
};

// Whether thread `tid` sleeps in the kernel, as a read waiting in poll does.
bool sleeping(pid_t tid) {
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The thread name may itself hold blanks and brackets, so the last ")" is looked for. In "123
    // (test) S 1" it is at 9 and the state letter at 11.
    const int end_of_name = text.lastIndexOf(')');
    return end_of_name > 0 && text.size() > end_of_name + 2 && text[end_of_name + 2] == 'S';
}

// One receiver run of `ser` on its own thread. Closes its handle before joining, so a run
// that waits for a byte never outlives its test.
class ReceiverThread {
public:
    explicit ReceiverThread(std::shared_ptr<PortHandle> handle)
        : handle_(std::move(handle)), thread_([this] { run(); }) {}
    // Closing wakes a read that waits for a byte. The bounded wait comes before join(), which has
    // no time limit of its own. Closing again after a test has closed the port is allowed.
    ~ReceiverThread() {
        handle_->close();
        // A run that outlives its closed port is the fault under test: say so instead of hanging.
        if (!wait_finished())
            qFatal("receiver run did not end after its port was closed");
        thread_.join();
    }

    bool finished() const { return finished_.load(); }
    // Valid once finished() is true.
    bool failed() const { return failed_; }
    // Like failed(), to be read only after finished() is true, since the field is no atomic.
    Clock::time_point ended_at() const { return ended_at_; }
    bool wait_finished(int timeout_ms = 5000) {
        return eventually([this] { return finished(); }, timeout_ms);
    }
    // True once the run has begun read number `reads` and sleeps in it.
    bool wait_blocked_in_read(const CountingHandle &port, int reads) {
        // The count alone turns true just before the thread enters the kernel; asking for sleep as
        // well means the read really waits. The count must be equal, so a receiver that has read
        // further does not pass.
        return eventually([&] { return port.reads_begun.load() == reads && sleeping(tid_.load()); });
    }

private:
    void run() {
        // The kernel's thread id, which is the folder name under /proc/self/task; std::thread's
        // own id would not do.
        tid_.store(::gettid());
        // The run returns normally once it sees `rev_flag` cleared and throws when its port goes.
        // Catching everything keeps the exception from leaving the thread, which would end the
        // whole program.
        try {
            ser.uart_rev_data(handle_);
        } catch (...) {
            failed_ = true;
        }
        ended_at_ = Clock::now();
        // Stored last. The store publishes `failed_` and `ended_at_`, so a thread that sees true
        // may read both plain fields without a race.
        finished_.store(true);
    }

    std::shared_ptr<PortHandle> handle_;
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> finished_{false};
    bool failed_ = false;
    Clock::time_point ended_at_;
    // Declared last because members are built in this order: the run starts at once and uses the
    // handle, `tid_` and the flags, which must exist by then.
    std::thread thread_;
};

// Opens through the facility rather than through `ser`, so no "port opened" line gets into the
// logs that tests compare.
std::shared_ptr<CountingHandle> open_counting(const PtyPair &pty) {
    return std::make_shared<CountingHandle>(PosixPortFacility().open(pty.slave_path(), 115200));
}

// Stands in for the platform where `ser`'s listing logic is what is tested.
class CountingFacility : public PortFacility {
public:
    explicit CountingFacility(QStringList names) : names_(std::move(names)) {}
    QStringList list_ports() override {
        ++listings;
        return names_;
    }
    std::shared_ptr<PortHandle> open(const QString &, std::int32_t) override { throw PortError("fake"); }
    int listings = 0;

private:
    QStringList names_;
};

// Records what `send` does to a port, in one sequence with the log lines.
class RecordingHandle : public PortHandle {
public:
    explicit RecordingHandle(QStringList &events) : events_(events) {}
    void write_byte(std::uint8_t byte) override {
        times.push_back(Clock::now());
        events_ << QStringLiteral("write %1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    }
    std::uint8_t read_byte() override { throw PortError("not read here"); }
    void close() override {}
    std::vector<Clock::time_point> times;

private:
    QStringList &events_;
};

// The third byte of a motion frame is its whole length: 17 is 23 bytes. The 3C near the end is
// data and must not start a new frame.
const char *const motion_report = "3C 3A 17 00 00 01 00 05 0A 00 05 00 01 00 01 3C 00 00 00 00 00 3A 3E";
// A hand frame's length is its fifth byte plus 6: 0C is 12, which makes 18 bytes. Two-byte numbers
// have the high byte first, so 01 F4 is the 500 and 01 2C the 300 of the expected log line.
const char *const hand_params = "55 AA 01 06 0C 15 0A 01 01 F4 01 2C 14 05 08 00 32 A7";
// Fifth byte 03, so 3 + 6 = 9 bytes.
const char *const hand_save_ack = "55 AA 01 06 03 A9 03 01 B6";

} // namespace

// `ser` is one global object shared by these tests, so what a test changes in it lasts. A receiver
// must have ended before the next test begins, which ReceiverThread's destructor sees to.
class TestSerial : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and each data row. It puts the real facility back after a fake one and
    // undoes a changed mode or a cleared `rev_flag`, with which a receiver would stop after its
    // next byte.
    void init() {
        ser.set_facility(make_platform_facility());
        ser.switch_mode = ReceiveMode::Motion;
        ser.rev_flag = true;
    }

    void reassembles_data();
    void reassembles();
    void reassembler_buffer_stays_bounded();
    void receives_over_line_data();
    void receives_over_line();
    void rev_flag_alone_leaves_read_waiting();
    void port_going_ends_waiting_run_data();
    void port_going_ends_waiting_run();
    void reopened_port_starts_clean();
    void opens_at_every_rate_data();
    void opens_at_every_rate();
    void refuses_to_open_data();
    void refuses_to_open();
    void logs_open_after_success();
    void send_logs_first_and_paces_bytes();
    void send_crosses_line_while_receiver_waits();
    void send_refuses_missing_or_closed_port();
    void lists_fake_sysfs_without_opening();
    void listing_looks_only_at_new_entries();
    void listing_reads_the_folder_only_after_a_change();
    void opens_listed_name_under_dev_and_paths_as_given();
    void permission_denied_names_the_group();
    void change_test_data();
    void change_test();
    void port_list_logs_data();
    void port_list_logs();
};

// Each expected frame carries the mode handed to the sink with it, which is the mode of the byte
// that completed the frame.
void TestSerial::reassembles_data() {
    QTest::addColumn<QString>("feed");
    QTest::addColumn<QStringList>("frames");

    QTest::newRow("bytes before a head are dropped")
        << "1: 00 11 3C 3A 06 A1 3A 3E" << QStringList{"1: 3C 3A 06 A1 3A 3E"};
    QTest::newRow("motion length 4 completes at its 4th byte") << "1: 3C 3A 04 00" << QStringList{"1: 3C 3A 04 00"};
    QTest::newRow("motion length 5 is handed on too") << "1: 3C 3A 05 00 01" << QStringList{"1: 3C 3A 05 00 01"};
    QTest::newRow("motion length 23 with a 3C inside")
        << QString("1: ") + motion_report << QStringList{QString("1: ") + motion_report};
    // Third byte 06 asks for six bytes and five have come, so nothing may be handed on yet.
    QTest::newRow("no frame before its length is known") << "1: 3C 3A 06 A1 3A" << QStringList{};
    QTest::newRow("hand length 6") << "2: 55 AA 01 06 00 06" << QStringList{"2: 55 AA 01 06 00 06"};
    QTest::newRow("hand length 18") << QString("2: ") + hand_params << QStringList{QString("2: ") + hand_params};
    // 3C is no head in mode 2, so the first three bytes vanish one by one until the 55.
    QTest::newRow("hand mode drops motion bytes but a 55 starts a frame")
        << "2: 3C 3A 06 55 AA 01 06 00 06" << QStringList{"2: 55 AA 01 06 00 06"};
    QTest::newRow("motion mode drops hand bytes")
        << "1: 55 AA 01 06 00 06 3C 3A 04 00" << QStringList{"1: 3C 3A 04 00"};
    QTest::newRow("tab change between frames") << QString("1: 3C 3A 04 00 | 2: ") + hand_save_ack
                                               << QStringList{"1: 3C 3A 04 00", QString("2: ") + hand_save_ack};
    // The two held bytes count as the start of the hand frame. The fifth byte is then 01, so the
    // length is 1 + 6 = 7, and the frame is complete at the last 00.
    QTest::newRow("tab change keeps the held bytes")
        << "1: 3C 3A | 2: 55 AA 01 06 00" << QStringList{"2: 3C 3A 55 AA 01 06 00"};
    // Mode 1 set the length to 5 with four bytes held. The next byte makes five and completes the
    // frame, before 11 as a fifth byte could ask for 17 + 6 = 23.
    QTest::newRow("length found in mode 1 stands until mode 2's rule applies")
        << "1: 3C 3A 05 00 | 2: 11" << QStringList{"2: 3C 3A 05 00 11"};
    QTest::newRow("frames back to back") << "1: 3C 3A 06 A1 3A 3E 3C 3A 04 00"
                                         << QStringList{"1: 3C 3A 06 A1 3A 3E", "1: 3C 3A 04 00"};
    // Length 2 has already been passed when the third byte arrives, so the attempt can never
    // complete. It has to be given up without losing the frame behind it.
    QTest::newRow("third byte 02 does not swallow the next frame")
        << "1: 3C 3A 02 00 3C 3A 06 A1 3A 3E" << QStringList{"1: 3C 3A 06 A1 3A 3E"};
    QTest::newRow("third byte 00 does not swallow the next frame")
        << "1: 3C 3A 00 00 00 3C 3A 04 00" << QStringList{"1: 3C 3A 04 00"};
    // Here the next head follows at once, with no spare byte in which to notice the dead attempt.
    QTest::newRow("frame whose head ends a dead attempt")
        << "1: 3C 3A 02 3C 3A 06 A1 3A 3E" << QStringList{"1: 3C 3A 06 A1 3A 3E"};
    QTest::newRow("frame begun inside garbage")
        << "1: 3C 11 03 3C 3A 06 A1 3A 3E" << QStringList{"1: 3C 3A 06 A1 3A 3E"};
    // Length 17 hex holds eight bytes back until the tab changes. Under the hand rule the fifth of
    // them, 00, means 6 bytes, already exceeded. The held bytes are then searched for a new head,
    // and the frame starts at the 55 among them.
    QTest::newRow("tab change in mid-frame, hand frame begun inside the motion bytes")
        << "1: 3C 3A 17 00 00 55 AA 01 | 2: 06 00 06" << QStringList{"2: 55 AA 01 06 00 06"};
    // One search of the held bytes is not enough here: they contain a whole frame and the
    // beginning of a second, and both must come out in order.
    QTest::newRow("two hand frames inside a dead motion attempt")
        << "1: 3C 3A 17 00 00 55 AA 01 06 00 06 55 AA | 2: 01 06 00 06"
        << QStringList{"2: 55 AA 01 06 00 06", "2: 55 AA 01 06 00 06"};
}

void TestSerial::reassembles() {
    QFETCH(QString, feed);
    QFETCH(QStringList, frames);

    // One reassembler takes all segments, so bytes and a length held from one mode meet the rule
    // of the next.
    Reassembler reassembler;
    QStringList got;
    const auto sink = [&](const Bytes &frame, ReceiveMode mode) {
        got << QString::number(int(mode)) + ": " + hex_text(frame);
    };
    for (const Segment &segment : segments(feed))
        for (std::uint8_t byte : segment.bytes)
            reassembler.push(byte, ReceiveMode(segment.mode), sink);
    // Joined into one text, so that a failure prints every frame and not just the first
    // difference.
    QCOMPARE(got.join(QLatin1Char('\n')), frames.join(QLatin1Char('\n')));
}

void TestSerial::reassembler_buffer_stays_bounded() {
    // Head bytes and short lengths, often, with tab changes: the stream most likely to leave an
    // attempt that can never complete.
    std::mt19937 random(7);
    const std::uint8_t likely[] = {0x3C, 0x55, 0x00, 0x01, 0x02, 0x03, 0xFF};
    Reassembler reassembler;
    int mode = 1;
    int frames = 0;
    for (int i = 0; i < 200000; ++i) {
        // About once in 500 bytes, 3 - mode turns 1 into 2 and 2 into 1.
        if (random() % 500 == 0)
            mode = 3 - mode;
        // Half the bytes come from the seven likely ones, the rest from the whole range, so long
        // lengths occur as well.
        const std::uint8_t byte = random() % 2 ? likely[random() % 7] : static_cast<std::uint8_t>(random());
        reassembler.push(byte, ReceiveMode(mode), [&](const Bytes &, ReceiveMode) { ++frames; });
        // The longest frame of each mode: 255 from a one-byte length, and 255 + 6 = 261 under the
        // hand rule. It is checked after each push, so bytes kept from mode 2 must fit mode 1's
        // bound as soon as one byte arrives there.
        const std::size_t bound = mode == 1 ? 255 : 261;
        if (reassembler.rev_data_list.size() > bound)
            QFAIL(qPrintable(QStringLiteral("byte %1, mode %2: %3 bytes held")
                                 .arg(i)
                                 .arg(mode)
                                 .arg(reassembler.rev_data_list.size())));
    }
    // A reassembler that threw everything away would also stay small; some frames must have come
    // through.
    QVERIFY(frames > 0);
}

// `lines` is the complete log of the run, so an extra line fails a row just as a missing one does.
void TestSerial::receives_over_line_data() {
    QTest::addColumn<QString>("feed");
    QTest::addColumn<bool>("byte_by_byte");
    QTest::addColumn<QStringList>("lines");

    const QString confirm = mcu_line("3C 3A 06 A1 3A 3E");
    // The numbers come from the frame's bytes with the high byte first: 01 00 05 is 65541 and 0A
    // is 10.
    const QString report_line = QStringLiteral("雷达门限：65541 ,延时: 5 ,感光门限: 10 , ID: 65537");
    // Closes the output of a hand frame; motion frames have no such line.
    const QString separator = QStringLiteral("--------------------------");

    // The first line is written out in full instead of made by mcu_line(), which holds that helper
    // to a literal as well.
    QTest::newRow("bytes before a head are dropped")
        << "1: 00 11 3C 3A 06 A1 3A 3E" << false
        << QStringList{"MCU --> PC: ['0x3c', '0x3a', '0x6', '0xa1', '0x3a', '0x3e']", "设置成功"};
    QTest::newRow("motion length 4") << "1: 3C 3A 04 00" << false
                                     << QStringList{mcu_line("3C 3A 04 00"), "没有该条协议"};
    QTest::newRow("motion length 23 with a 3C inside")
        << QString("1: ") + motion_report << false << QStringList{mcu_line(motion_report), report_line};
    // Line-editing, flow-control and signal characters must cross a raw line untouched.
    const QString control = "3C 3A 17 03 0A 01 00 05 0A 00 05 00 01 00 01 0D 11 13 7F 04 1A 3A 3E";
    QTest::newRow("control characters cross unchanged")
        << "1: " + control << false << QStringList{mcu_line(control), report_line};
    QTest::newRow("hand fifth byte 00: 6 bytes")
        << "2: 55 AA 01 06 00 06" << false << QStringList{mcu_line("55 AA 01 06 00 06"), separator};
    QTest::newRow("hand fifth byte 0C: 18 bytes")
        << QString("2: ") + hand_params << false
        << QStringList{mcu_line(hand_params),
                       QStringLiteral("模式:1  时间：500, 阈值：300, 高频：20, 低频：5, 直流：2048 距离：50 "),
                       separator};
    QTest::newRow("tab change, hand frame complete at its 9th byte")
        << QString("1: 3C 3A 04 00 | 2: ") + hand_save_ack << false
        << QStringList{mcu_line("3C 3A 04 00"), "没有该条协议", mcu_line(hand_save_ack),
                       QStringLiteral("保存所有参数----成功"), separator};
    // Eight bytes are taken in mode 1 and three in mode 2; the motion bytes before the 55 leave no
    // line.
    QTest::newRow("tab change in mid-frame")
        << "1: 3C 3A 17 00 00 55 AA 01 | 2: 06 00 06" << false << QStringList{mcu_line("55 AA 01 06 00 06"), separator};
    QTest::newRow("frames back to back") << "1: 3C 3A 06 A1 3A 3E 3C 3A 06 A1 3A 3E" << false
                                         << QStringList{confirm, "设置成功", confirm, "设置成功"};
    // The same frames as elsewhere, but each byte is taken before the next is written, so no read
    // can find two waiting.
    QTest::newRow("split byte by byte")
        << QString("1: 3C 3A 06 A1 3A 3E | 2: ") + hand_params << true
        << QStringList{confirm, "设置成功", mcu_line(hand_params),
                       QStringLiteral("模式:1  时间：500, 阈值：300, 高频：20, 低频：5, 直流：2048 距离：50 "),
                       separator};
    QTest::newRow("third byte 02 then a valid frame")
        << "1: 3C 3A 02 00 3C 3A 06 A1 3A 3E" << false << QStringList{confirm, "设置成功"};
    QTest::newRow("frame begun inside garbage")
        << "1: 3C 11 03 3C 3A 06 A1 3A 3E" << false << QStringList{confirm, "设置成功"};
}

void TestSerial::receives_over_line() {
    QFETCH(QString, feed);
    QFETCH(bool, byte_by_byte);
    QFETCH(QStringList, lines);

    PtyPair pty;
    const auto port = open_counting(pty);
    // Declared before the receiver and so destroyed after it: the run has been joined by the time
    // the capture goes.
    LogCapture log;
    ReceiverThread receiver(port);
    int written = 0;
    // One read more than bytes written. It must already hold for 0 bytes, which is why the first
    // read is awaited before the feed starts.
    const auto all_taken = [&] { return port->reads_begun.load() == written + 1; };
    QVERIFY(eventually(all_taken));
    for (const Segment &segment : segments(feed)) {
        // Safe to change here because the bytes of the segment before have been taken. Bytes still
        // waiting in the terminal would otherwise be handled in the new mode.
        ser.switch_mode = ReceiveMode(segment.mode);
        if (byte_by_byte) {
            for (std::uint8_t byte : segment.bytes) {
                QVERIFY(pty.write({byte}));
                ++written;
                QVERIFY2(eventually(all_taken), qPrintable(QStringLiteral("byte %1 not taken").arg(written)));
            }
        } else {
            QVERIFY(pty.write(segment.bytes));
            written += static_cast<int>(segment.bytes.size());
            QVERIFY2(eventually(all_taken),
                     qPrintable(QStringLiteral("%1 of %2 bytes taken").arg(port->reads_begun.load() - 1).arg(written)));
        }
    }
    // The read after the last byte has begun, so that byte has been handled and its log lines are
    // out; no further waiting is needed.
    QCOMPARE(log.lines().join(QLatin1Char('\n')), lines.join(QLatin1Char('\n')));
    QVERIFY(!receiver.finished());
}

void TestSerial::rev_flag_alone_leaves_read_waiting() {
    PtyPair pty;
    const auto port = open_counting(pty);
    ReceiverThread receiver(port);
    // The flag must be cleared while the read waits. Cleared earlier, the run could see it before
    // its first read and end without a byte.
    QVERIFY(receiver.wait_blocked_in_read(*port, 1));
    ser.rev_flag = false;
    // Only a byte or a close ends the wait; the flag is looked at between reads.
    std::this_thread::sleep_for(20ms);
    QVERIFY(!receiver.finished());
    // 00 is no head in either mode; it does nothing but end the read, after which the cleared flag
    // is seen.
    QVERIFY(pty.write({0x00}));
    QVERIFY(receiver.wait_finished());
    // A cleared flag is an orderly end, unlike a vanished port, which makes the run throw.
    QVERIFY(!receiver.failed());
    QCOMPARE(ser.running_receivers(), 0);
}

// The two ways a port can go: the handle is closed on this side, or the other end of the
// pseudo-terminal disappears as a pulled adapter does.
void TestSerial::port_going_ends_waiting_run_data() {
    QTest::addColumn<bool>("unplug");
    QTest::newRow("port closed") << false;
    QTest::newRow("device unplugged") << true;
}

void TestSerial::port_going_ends_waiting_run() {
    QFETCH(bool, unplug);

    PtyPair pty;
    const auto port = open_counting(pty);
    LogCapture log;
    ReceiverThread receiver(port);
    // Half a frame is held when the port goes; none of it may be handed on.
    QVERIFY(pty.write(hex("3C 3A 06 A1")));
    // Four bytes have been taken and the fifth read waits.
    QVERIFY(receiver.wait_blocked_in_read(*port, 5));
    QCOMPARE(ser.running_receivers(), 1);

    const auto gone_at = Clock::now();
    if (unplug)
        pty.close_master();
    else
        port->close();
    QVERIFY2(receiver.wait_finished(2000), "the waiting read did not end");
    // The end time may be read now because wait_finished() has returned true.
    const auto woke = std::chrono::duration<double, std::milli>(receiver.ended_at() - gone_at).count();
    qInfo("run ended %.3f ms after the port %s", woke, unplug ? "was unplugged" : "was closed");
    QVERIFY(receiver.failed());
    // Still 5: after the failed read the run must not try again on a dead port.
    QCOMPARE(port->reads_begun.load(), 5);
    QCOMPARE(ser.running_receivers(), 0);
    QCOMPARE(log.lines(), QStringList{});
}

void TestSerial::reopened_port_starts_clean() {
    PtyPair pty;
    LogCapture log;
    const auto first = open_counting(pty);
    {
        // The inner block joins the first run before the second handle is opened. Its destructor
        // closes `first` once more, which does no harm.
        ReceiverThread receiver(first);
        QVERIFY(pty.write(hex("3C 3A 06 A1")));
        QVERIFY(receiver.wait_blocked_in_read(*first, 5));
        first->close();
        QVERIFY(receiver.wait_finished());
    }
    // `first` is still held, as the window's field holds a closed handle until the next open;
    // closing it must have given the device up all the same.
    const auto second = open_counting(pty);
    ReceiverThread receiver(second);
    // Were the four old bytes still held, 3C 3A 06 A1 3C 3A would complete as a six-byte frame,
    // and the log would show that one.
    QVERIFY(pty.write(hex("3C 3A 06 A1 3A 3E")));
    QVERIFY(receiver.wait_blocked_in_read(*second, 7));
    QCOMPARE(log.lines().join(QLatin1Char('\n')), mcu_line("3C 3A 06 A1 3A 3E") + "\n设置成功");
}

void TestSerial::opens_at_every_rate_data() {
    QTest::addColumn<int>("baud");
    // 14400 and 256000 have no B constant in Linux's termios, so they cannot be set the ordinary
    // way and show that arbitrary rates work.
    for (int baud : {9600, 14400, 19200, 38400, 57600, 115200, 256000})
        QTest::newRow(qPrintable(QString::number(baud))) << baud;
}

void TestSerial::opens_at_every_rate() {
    QFETCH(int, baud);

    PtyPair pty;
    // Start from a cooked 7E2 line with both kinds of flow control, so each setting is seen to
    // be made by the open.
    termios cooked{};
    // Settings belong to the terminal and not to one descriptor, so they can be prepared and read
    // back through the pair's own descriptor while the port has another.
    QCOMPARE(::tcgetattr(pty.slave_fd(), &cooked), 0);
    cooked.c_iflag |= IXON | IXOFF | ICRNL | INLCR;
    cooked.c_oflag |= OPOST;
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    // CSIZE is a field of several bits and has to be cleared before CS7 goes in, or old size bits
    // would mix with it.
    cooked.c_cflag = (cooked.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    QCOMPARE(::tcsetattr(pty.slave_fd(), TCSANOW, &cooked), 0);

    const auto port = PosixPortFacility().open(pty.slave_path(), baud);
    QCOMPARE(line_rate(pty.slave_fd()), static_cast<long>(baud));
    // The handle reads the rate back, and knows a pseudo-terminal's means nothing on a wire. The
    // master side reports the slave's settings, which sensorsim's rate check relies on.
    const RateReadback readback = port->applied_rate();
    QCOMPARE(readback.rate, baud);
    QVERIFY(!readback.meaningless.isEmpty());
    QCOMPARE(line_rate(pty.master_fd()), static_cast<long>(baud));
    termios tio{};
    QCOMPARE(::tcgetattr(pty.slave_fd(), &tio), 0);
    // Comparing the whole group with CS8 alone also shows parity, the second stop bit and hardware
    // flow control to be off.
    QCOMPARE(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
    // CLOCAL makes the line ignore modem signals, and CREAD switches its receiver on.
    QCOMPARE(tio.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), tcflag_t(0));
    QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    // With 1 and 0 a read is satisfied by one byte and has no timeout of its own, so a single byte
    // is not held back for more.
    QCOMPARE(int(tio.c_cc[VMIN]), 1);
    QCOMPARE(int(tio.c_cc[VTIME]), 0);
}

// The row's name is also its switch: refuses_to_open() compares `why` with these texts, so both
// places must change together.
void TestSerial::refuses_to_open_data() {
    QTest::addColumn<QString>("why");
    QTest::addColumn<int>("fault");
    const std::pair<const char *, PortFault> rows[] = {
        {"empty name", PortFault::NoPort},
        {"no such device", PortFault::Gone},
        {"not a tty", PortFault::Other},
        {"baud not a number", PortFault::BaudRate},
        {"baud zero", PortFault::BaudRate},
        {"held by this process", PortFault::Busy},
        {"held by flock elsewhere", PortFault::Busy},
        {"held by TIOCEXCL elsewhere", PortFault::Busy},
    };
    for (const auto &row : rows)
        QTest::newRow(row.first) << row.first << int(row.second);
}

void TestSerial::refuses_to_open() {
    QFETCH(QString, why);
    QFETCH(int, fault);

    QTemporaryDir dir;
    PtyPair pty;
    // Name and rate start out good, and each branch spoils one thing, so the refusal can come from
    // nothing else.
    QString name = pty.slave_path();
    QString baud = QStringLiteral("9600");
    std::shared_ptr<PortHandle> held;
    int other = -1;
    if (why == "empty name") {
        name.clear();
    } else if (why == "no such device") {
        name = dir.filePath("ttyUSB9");
    } else if (why == "not a tty") {
        name = dir.filePath("plain");
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (why == "baud not a number") {
        baud = QStringLiteral("fast");
    } else if (why == "baud zero") {
        baud = QStringLiteral("0");
    } else if (why == "held by this process") {
        held = PosixPortFacility().open(name, 9600);
    } else if (why == "held by flock elsewhere") {
        // flock() claims belong to the open file description, so a second open in this process
        // conflicts just as another process would. O_NOCTTY keeps the terminal from becoming this
        // process's controlling one.
        other = ::open(qPrintable(name), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) == 0);
    } else if (why == "held by TIOCEXCL elsewhere") {
        // Exclusive mode makes later opens fail with EBUSY, but the kernel still lets a process
        // with CAP_SYS_ADMIN in. Run as root, the refusal has to come from the port code itself.
        QCOMPARE(::ioctl(pty.slave_fd(), TIOCEXCL), 0);
    }

    try {
        LogCapture log;
        ser.open_serial_port(name, baud);
        QFAIL("opened");
    } catch (const PortError &error) {
        QCOMPARE(int(error.fault()), fault);
    }
    {
        LogCapture log;
        // A second attempt, to see that a refusal leaves no log line; the first one looked at its
        // kind.
        QVERIFY_EXCEPTION_THROWN(ser.open_serial_port(name, baud), PortError);
        QCOMPARE(log.lines(), QStringList{});
    }

    // Once the other holder lets go, the failed attempt has left no claim behind.
    held.reset();
    if (other >= 0)
        ::close(other);
    ::ioctl(pty.slave_fd(), TIOCNXCL);
    // A lock or exclusive mode left over from the refused attempts would make this open fail as
    // busy.
    try {
        PosixPortFacility().open(pty.slave_path(), 9600);
    } catch (const PortError &error) {
        QFAIL(error.what());
    }
}

void TestSerial::logs_open_after_success() {
    PtyPair pty;
    LogCapture log;
    const auto port = ser.open_serial_port(pty.slave_path(), QStringLiteral("256000"));
    QVERIFY(port);
    // The line names the path that was opened; the rate is not in it.
    QCOMPARE(log.lines(), QStringList{"打开串口 " + pty.slave_path()});
}

void TestSerial::send_logs_first_and_paces_bytes() {
    // The motion parameter frame: bytes 4 to 13 were computed and print with small letters.
    const Frame frame{hex("3C 3A 11 FD 00 03 E8 64 00 1E 00 BC 61 4E 00 3A 3E"), 4, 14};
    QStringList events;
    // Log lines and written bytes go into one list, which is how their order can be compared at
    // all.
    console_set_sink([&](const std::string &line) { events << "log " + QString::fromStdString(line); });
    const auto port = std::make_shared<RecordingHandle>(events);
    const auto start = Clock::now();
    ser.send(port, frame);
    const auto took = Clock::now() - start;
    // The sink refers to `events`, so it has to be taken off before that list goes out of scope.
    console_set_sink({});

    QStringList expected{"log PC --> MCU: ['3C', '3A', '11', 'FD', '00', '03', 'e8', '64', '00', '1e', '00', 'bc', "
                         "'61', '4e', '00', '3A', '3E']"};
    for (std::uint8_t byte : frame.bytes)
        expected << QStringLiteral("write %1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    QCOMPARE(events.join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
    // At least 1 ms after every byte, so never two bytes back to back after a stall, and the
    // last pause is kept too.
    for (std::size_t k = 1; k < port->times.size(); ++k)
        QVERIFY2(port->times[k] - port->times[k - 1] >= std::chrono::milliseconds(1),
                 qPrintable(QStringLiteral("byte %1 less than 1 ms after the one before").arg(k)));
    // 17 bytes have 16 gaps between them, so asking for 17 ms is what shows the pause after the
    // last byte.
    QVERIFY(took >= std::chrono::milliseconds(frame.size()));
}

void TestSerial::send_crosses_line_while_receiver_waits() {
    // 0A, 0D, 11 and 13 would be mapped or swallowed by a line that is not raw.
    const Frame frame{hex("3C 3A 11 FD 0A 0D 11 13 03 7F 00 BC 61 4E 00 3A 3E")};
    PtyPair pty;
    const auto port = open_counting(pty);
    LogCapture log;
    ReceiverThread receiver(port);
    QVERIFY(receiver.wait_blocked_in_read(*port, 1));

    // The module answers once the first byte is out, while the rest goes: one thread writes to the
    // port, the other reads from it.
    Bytes seen;
    // Answers after one byte, with 16 still to come, so both directions are busy at once. `seen`
    // belongs to this thread until join(), after which the test may read it.
    std::thread module([&] {
        seen = pty.read(1, 5000);
        pty.write(hex("3C 3A 06 A1 3A 3E"));
        const Bytes rest = pty.read(frame.size() - 1, 5000);
        seen.insert(seen.end(), rest.begin(), rest.end());
    });
    const auto start = Clock::now();
    ser.send(port, frame);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    module.join();

    qInfo("%zu bytes sent in %.3f ms: %.3f ms per byte", frame.size(), took, took / double(frame.size()));
    QCOMPARE(hex_text(seen), hex_text(frame.bytes));
    QVERIFY(took >= double(frame.size()));
    // For 17 bytes at most 85 ms: pacing may run late but not by several times the pause.
    QVERIFY(took < 5.0 * double(frame.size()));
    // The six bytes of the answer have been handled once the seventh read waits.
    QVERIFY(receiver.wait_blocked_in_read(*port, 7));
    // The order is certain: the sent line is logged before the first byte goes out, and the answer
    // comes only after that byte.
    QCOMPARE(log.lines().join(QLatin1Char('\n')), QStringList({"PC --> MCU: ['3C', '3A', '11', 'FD', '0A', '0D', '11', "
                                                               "'13', '03', '7F', '00', 'BC', '61', '4E', '00', "
                                                               "'3A', '3E']",
                                                               mcu_line("3C 3A 06 A1 3A 3E"), "设置成功"})
                                                      .join(QLatin1Char('\n')));
}

void TestSerial::send_refuses_missing_or_closed_port() {
    const Frame frame{hex("3C 3A 06 FA 3A 3E")};
    {
        LogCapture log;
        // Without a port the refusal comes before the log line; with a closed one, below, the line
        // is already out when the write fails.
        QVERIFY_EXCEPTION_THROWN(ser.send(nullptr, frame), PortError);
        QCOMPARE(log.lines(), QStringList{});
    }
    PtyPair pty;
    const auto port = PosixPortFacility().open(pty.slave_path(), 9600);
    // Closing twice is allowed; the second call must neither throw nor disturb a later use.
    port->close();
    port->close();
    LogCapture log;
    QVERIFY_EXCEPTION_THROWN(ser.send(port, frame), PortError);
    QCOMPARE(log.lines(), QStringList{"PC --> MCU: ['3C', '3A', '06', 'FA', '3A', '3E']"});
    // Waits 20 ms for a byte that must not come.
    QVERIFY(pty.read(1, 20).empty());
}

void TestSerial::lists_fake_sysfs_without_opening() {
    QTemporaryDir dir;
    const QString root = dir.filePath("class/tty");
    const QString devices = dir.filePath("devices");
    const QString dev = dir.filePath("dev") + QLatin1Char('/');
    QVERIFY(QDir().mkpath(root) && QDir().mkpath(devices) && QDir().mkpath(dev));

    struct Entry {
        const char *name;
        bool device_link;
        const char *type; // nullptr: no type file
    };
    // A name is expected in the list if it has a device link and its type file is either missing
    // or holds something other than 0. ttyS1 and ttyS2 fail on the type, the others left out on
    // the link.
    const Entry entries[] = {{"ttyS0", true, "4\n"},   {"ttyS1", true, "0\n"},      {"ttyUSB0", true, nullptr},
                             {"tty1", false, nullptr}, {"console", false, nullptr}, {"ttyACM0", true, nullptr},
                             {"ttyS2", true, "0\n"},   {"ttyAMA0", true, "1\n"},    {"ptmx", false, nullptr}};
    const QStringList ports{"ttyS0", "ttyUSB0", "ttyACM0", "ttyAMA0"};
    for (const Entry &entry : entries) {
        // Like sysfs: the class folder links to the device's own folder.
        const QString own = devices + QLatin1Char('/') + entry.name;
        QVERIFY(QDir().mkpath(own + "/hw"));
        QVERIFY(QFile::link(own, root + QLatin1Char('/') + entry.name));
        if (entry.device_link)
            QVERIFY(QFile::link(own + "/hw", own + "/device"));
        if (entry.type) {
            QFile type(own + "/type");
            QVERIFY(type.open(QIODevice::WriteOnly));
            type.write(entry.type);
        }
        // FIFOs take the place of device nodes; an open of one shows up in the watch set below
        // just as an open of a device would.
        QCOMPARE(::mkfifo(qPrintable(dev + entry.name), 0600), 0);
    }

    // The system's order is readdir's, not the alphabet's.
    QStringList expected;
    // The pointer closes the folder even when a later check leaves the test early. The folder does
    // not change in between, so the listing can be expected to see the same order.
    std::unique_ptr<DIR, int (*)(DIR *)> listing(::opendir(qPrintable(root)), ::closedir);
    while (const dirent *entry = ::readdir(listing.get()))
        if (ports.contains(QString::fromLocal8Bit(entry->d_name)))
            expected << QString::fromLocal8Bit(entry->d_name);

    // Set up after the entries are made, so creating them is not counted. Non-blocking, so the
    // read below returns at once when nothing happened.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(::inotify_add_watch(watch, qPrintable(dev), IN_OPEN | IN_ACCESS | IN_MODIFY) >= 0);
    const QStringList listed = PosixPortFacility(root, dev).list_ports();
    char event[4096];
    const ssize_t opened = ::read(watch, event, sizeof event);
    ::close(watch);

    QCOMPARE(listed.join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
    QCOMPARE(listed.size(), ports.size());
    // Here the failing read is the good case: no event was waiting.
    QVERIFY2(opened < 0, "listing opened a device");
    // A missing class folder means no ports, not an error.
    QCOMPARE(PosixPortFacility(dir.filePath("nothing"), dev).list_ports(), QStringList{});
}

// The window lists every 200 ticks; an unchanged folder must not have every entry looked into
// again, while entries that come, go, or come back as something else are seen at once.
void TestSerial::listing_looks_only_at_new_entries() {
    QTemporaryDir dir;
    const QString root = dir.filePath("tty");
    const QString devices = dir.filePath("devices");
    QVERIFY(QDir().mkpath(root) && QDir().mkpath(devices));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QHash<int, QString> owner; // inotify watch -> entry name
    // Also replaces an entry of the same name: the old folder and link go first, since a link
    // cannot be made over an existing one. The watch comes last, on the new folder, after the type
    // file is written and closed.
    const auto add = [&](const QString &name, bool device_link, const char *type) {
        const QString own = devices + '/' + name;
        QDir(own).removeRecursively();
        QVERIFY(QDir().mkpath(own + "/hw"));
        QFile::remove(root + '/' + name);
        QVERIFY(QFile::link(own, root + '/' + name));
        if (device_link)
            QVERIFY(QFile::link(own + "/hw", own + "/device"));
        if (type) {
            QFile file(own + "/type");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(type);
        }
        owner.insert(::inotify_add_watch(watch, qPrintable(own), IN_OPEN), name);
    };
    // Which entries' type files were read since the last call.
    const auto opened = [&] {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(watch, buffer, sizeof buffer)) > 0)
            for (char *at = buffer; at < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                at += sizeof(inotify_event) + event->len;
                if (event->len > 0 && qstrcmp(event->name, "type") == 0)
                    names << owner.value(event->wd);
            }
        names.sort();
        return names;
    };

    add("ttyS0", true, "4\n");
    add("ttyS1", true, "0\n");
    add("tty1", false, nullptr);
    add("ttyUSB0", true, nullptr);
    // Empties the queue, so that the next call reports what the listing did and not the set-up.
    opened();
    PosixPortFacility facility(root, dir.filePath("dev") + '/');
    const auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };

    QCOMPARE(sorted(facility.list_ports()), (QStringList{"ttyS0", "ttyUSB0"}));
    // tty1 has no device link and ttyUSB0 no type file, so neither shows here. ttyS1 is read
    // although it turns out not to be a port.
    QCOMPARE(opened(), (QStringList{"ttyS0", "ttyS1"}));
    QCOMPARE(sorted(facility.list_ports()), (QStringList{"ttyS0", "ttyUSB0"}));
    // Nothing is read again, not even for ttyS1: a rejected entry is remembered just as an
    // accepted one is.
    QCOMPARE(opened(), QStringList{});

    // A new entry is looked into, and only it; one that went away is no longer listed.
    add("ttyS2", true, "4\n");
    QVERIFY(QFile::remove(root + "/ttyUSB0"));
    opened();
    QCOMPARE(sorted(facility.list_ports()), (QStringList{"ttyS0", "ttyS2"}));
    QCOMPARE(opened(), QStringList{"ttyS2"});

    // A name that was gone for a listing is looked into again when it comes back.
    QVERIFY(QFile::remove(root + "/ttyS0"));
    // This listing, taken while ttyS0 is away, is what makes the facility forget it.
    QCOMPARE(sorted(facility.list_ports()), QStringList{"ttyS2"});
    add("ttyS0", true, "0\n");
    opened();
    // The new ttyS0 has type 0 and stays out; an answer remembered from before would have listed
    // it.
    QCOMPARE(sorted(facility.list_ports()), QStringList{"ttyS2"});
    QCOMPARE(opened(), QStringList{"ttyS0"});
    ::close(watch);
}

// An unchanged system costs no read of the folder. A node that comes or goes in the device
// folder has the folder read on that listing and the next: the kernel removes a port's node a
// moment before the port's entry.
void TestSerial::listing_reads_the_folder_only_after_a_change() {
    QTemporaryDir dir;
    const QString root = dir.filePath("tty");
    const QString dev = dir.filePath("dev");
    QVERIFY(QDir().mkpath(root + "/ttyUSB0/device") && QDir().mkpath(dev));
    // Reading a folder's entries raises IN_ACCESS on it, so this watch sees each pass over `root`.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0 && ::inotify_add_watch(watch, qPrintable(root), IN_ACCESS) >= 0);
    // Whether the folder was read since the last call.
    const auto folder_read = [watch] {
        // Empties the queue and reports whether there was anything in it, so each call covers the
        // time since the call before.
        alignas(inotify_event) char buffer[4096];
        bool read = false;
        while (::read(watch, buffer, sizeof buffer) > 0)
            read = true;
        return read;
    };
    // Creates a plain file, closed again on return. A change in the device folder is all that is
    // needed, not a working device.
    const auto make_node = [&dev](const char *name) {
        QFile node(dev + '/' + name);
        return node.open(QIODevice::WriteOnly);
    };
    PosixPortFacility facility(root, dev + '/');
    const QStringList usb{"ttyUSB0"};

    QCOMPARE(facility.list_ports(), usb);
    QVERIFY(folder_read());
    QCOMPARE(facility.list_ports(), usb);
    QVERIFY(!folder_read());

    // The node has no entry in `root`, so the list stays as it was. The folder is read twice
    // nonetheless and then left alone again.
    QVERIFY(make_node("ttyACM0"));
    QCOMPARE(facility.list_ports(), usb);
    QVERIFY(folder_read());
    QCOMPARE(facility.list_ports(), usb);
    QVERIFY(folder_read());
    QCOMPARE(facility.list_ports(), usb);
    QVERIFY(!folder_read());

    // A new entry is seen at the next listing.
    QVERIFY(QDir().mkpath(root + "/ttyACM0/device"));
    QStringList listed = facility.list_ports();
    listed.sort();
    QCOMPARE(listed, (QStringList{"ttyACM0", "ttyUSB0"}));
    ::close(watch);
}

void TestSerial::opens_listed_name_under_dev_and_paths_as_given() {
    PtyPair pty;
    const QString path = pty.slave_path(); // "/dev/pts/N"
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // The class folder does not exist, so opening cannot depend on a listing having been made.
    PosixPortFacility facility(QStringLiteral("/nonexistent"), path.left(slash + 1));
    // For "/dev/pts/3" the prefix is "/dev/pts/" and the name "3". Each handle is closed at once,
    // or the second open of the same terminal would be refused as busy.
    facility.open(path.mid(slash + 1), 9600)->close(); // a listed name, under the prefix
    facility.open(path, 9600)->close();                // a path, as given
    try {
        facility.open(QStringLiteral("ttyNONE"), 9600);
        QFAIL("opened a name that is not under the prefix");
    } catch (const PortError &error) {
        QCOMPARE(error.fault(), PortFault::Gone);
    }
}

void TestSerial::permission_denied_names_the_group() {
    // Root is needed to change user, and the child must stop being root because root is not bound
    // by the file mode.
    if (::geteuid() != 0)
        QSKIP("needs root to become an unprivileged user for one child process");
    PtyPair pty;
    const QByteArray path = QFile::encodeName(pty.slave_path());
    // Owner only, so the open is refused to the child on the file mode.
    QCOMPARE(::chmod(path.constData(), 0600), 0);
    struct stat info {};
    QCOMPARE(::stat(path.constData(), &info), 0);
    // Brings the child's answer back as text, since a failed check in the child would not reach
    // this process's test run.
    int report[2];
    QCOMPARE(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // As the user "nobody", who is not in the device's group.
        ::close(report[0]);
        std::string result = "opened";
        // This order is needed: once the user id is no longer root's, groups and group id can no
        // longer be changed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            result = "cannot drop privileges";
        } else {
            try {
                PosixPortFacility().open(pty.slave_path(), 9600);
            } catch (const PortError &error) {
                // The kind of fault goes in front as a number, so the parent can check it apart
                // from the message.
                result = std::to_string(int(error.fault())) + " " + error.what();
            }
        }
        [[maybe_unused]] const ssize_t n = ::write(report[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(report[1]);
    QByteArray said;
    char buffer[1024];
    ssize_t n;
    // Ends when every writing end is closed: the parent's own, just above, and the child's at its
    // exit. With the parent's left open this loop would wait for ever.
    while ((n = ::read(report[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, int(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The group's name is looked up from the device itself, so the test does not depend on what a
    // system calls it.
    const group *owner = ::getgrgid(info.st_gid);
    QVERIFY(owner);
    QVERIFY2(said.startsWith(QByteArray::number(int(PortFault::Permission)) + ' '), said.constData());
    QVERIFY2(said.contains(QByteArray("Permission denied")), said.constData());
    QVERIFY2(said.contains(QByteArray("group ") + QByteArray(owner->gr_name)), said.constData());
    QVERIFY2(said.contains("log in again"), said.constData());
}

// `count` is the number of ports known before the call; `flag` is 1 when the number present
// differs from it.
void TestSerial::change_test_data() {
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("flag");
    QTest::addColumn<QStringList>("names");

    const QStringList two{"/dev/ttyUSB1", "/dev/ttyUSB2"};
    const QStringList three{"/dev/ttyUSB1", "/dev/ttyS0", "/dev/ttyACM0"};
    QTest::newRow("none present, none known") << QStringList{} << 0 << 0 << QStringList{};
    // Numbers alone are compared, so one adapter swapped for another goes unnoticed and no names
    // are given.
    QTest::newRow("same count, other names") << two << 2 << 0 << QStringList{};
    QTest::newRow("one more, in reported order") << three << 2 << 1 << three;
    // An empty list comes with flag 1 here and flag 0 above, so the flag and not the list tells of
    // a change.
    QTest::newRow("last one gone") << QStringList{} << 1 << 1 << QStringList{};
}

void TestSerial::change_test() {
    QFETCH(QStringList, present);
    QFETCH(int, count);
    QFETCH(int, flag);
    QFETCH(QStringList, names);

    const auto facility = std::make_shared<CountingFacility>(present);
    ser.set_facility(facility);
    // A leftover that must go in every row, including those without a change, where the field
    // becomes empty.
    ser.add_port = QStringList{"stale"};
    LogCapture log;
    const auto result = ser.find_connected_num(count);
    QCOMPARE(result.first, flag);
    QCOMPARE(result.second, names);
    QCOMPARE(ser.add_port, names);
    // One listing per call: number and names come from the same look at the system.
    QCOMPARE(facility->listings, 1);
    QCOMPARE(log.lines(), QStringList{});
}

void TestSerial::port_list_logs_data() {
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("line");

    QTest::newRow("none") << QStringList{} << "未连串口";
    QTest::newRow("one") << QStringList{"/dev/ttyUSB0"} << "已连接的串口号： ['/dev/ttyUSB0']";
    // Names are quoted and separated by a comma and a blank, in the order the facility gave them.
    QTest::newRow("two, order kept") << QStringList{"/dev/ttyUSB1", "/dev/ttyS0"}
                                     << "已连接的串口号： ['/dev/ttyUSB1', '/dev/ttyS0']";
}

void TestSerial::port_list_logs() {
    QFETCH(QStringList, present);
    QFETCH(QString, line);

    const auto facility = std::make_shared<CountingFacility>(present);
    ser.set_facility(facility);
    // Replaced even when nothing is connected, so an old list cannot survive the call.
    ser.serial_list = QStringList{"stale"};
    LogCapture log;
    const auto result = ser.find_com_connected();
    QCOMPARE(result.first, present);
    // The second value is the number of ports, the kind of number that find_connected_num() takes
    // as its argument.
    QCOMPARE(result.second, present.size());
    QCOMPARE(ser.serial_list, present);
    QCOMPARE(facility->listings, 1);
    QCOMPARE(log.lines(), QStringList{line});
}

QTEST_MAIN(TestSerial)
#include "test_serial.moc"
