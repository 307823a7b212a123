// The two module protocols: frames the host builds, and how replies land in fields, flags and the log.

#include "link/console.h"
#include "link/protocol/frame.h"
#include "link/protocol/hand.h"
#include "link/protocol/move.h"

#include <QtTest>

// Drives the shared `hand` and `move` objects in both directions: frames they build are compared
// byte by byte, and replies fed to process() are judged by the lines they log and the state they
// leave. Tests run from data tables, and init() puts the fields and flags back to marker values
// before each row. A console sink collects each logged line together with a snapshot of the module
// under test, and expect_log() compares both. The helpers at the top build replies with valid
// checksums and turn module state into one comparable string.
Q_DECLARE_METATYPE(Frame)

namespace {

// Logged after a hand reply that passes its checksum, whether or not the command is known. A
// checksum failure and the motion module's lines come without it.
const QString separator = QStringLiteral("--------------------------");
const QString checksum_failed = QStringLiteral("校验失败");
const QString not_recognised = QStringLiteral("没有该条协议");

// Built from the iterator range, not as a C string, so zero bytes inside a frame such as `55 AA 00
// 06` are kept.
Bytes bytes_of(const QByteArray &data) {
    return Bytes(data.begin(), data.end());
}

// Spaced capital hex, so a failed comparison shows readable bytes: {0x55, 0xAA} becomes "55 AA".
QString hex_of(const Bytes &bytes) {
    return QString(QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size())).toHex(' '))
        .toUpper();
}

// A hand-sweep reply: `body` followed by its checksum.
QByteArray checked(const QByteArray &body) {
    // The checksum is the sum of the body bytes modulo 256. The all-zero parameter frame `55 AA 01
    // 06 0C 15 0A` plus ten zeros adds up to 0x131, so its last byte is 31.
    unsigned sum = 0;
    for (char c : body)
        sum += static_cast<std::uint8_t>(c);
    return body + char(sum & 0xFF);
}

// A hand-sweep reply whose checksum must equal `last` because that byte also carries a meaning
// (a command byte or sub-code in the last position). Byte 2, which the host never examines,
// is chosen to make the sum come out right.
QByteArray checked_ending(QByteArray body, std::uint8_t last) {
    // The body needs at least three bytes. With byte 2 at zero the sum is a fixed base, and byte 2
    // then supplies the difference modulo 256. For `55 AA 00 06 01 A9` and `last` 03 the base is
    // AF, 03 - AF wraps to 54, and the finished frame ends in 03.
    body[2] = 0;
    const std::uint8_t sum = static_cast<std::uint8_t>(checked(body).back());
    body[2] = char(static_cast<std::uint8_t>(last - sum));
    return checked(body);
}

// Chained arg() calls fill the lowest-numbered marker left, so the calls must stay in the order of
// the markers. The firmware text goes in first; a percent sign followed by a digit in it would be
// taken for a marker by the later calls.
QString hand_state() {
    return QStringLiteral("firmware %1 flag %2 | params %3 %4 %5 %6 %7 %8 %9 flag %10 | save %11")
        .arg(hand.firmware.get())
        .arg(hand.firmware_flag.load())
        .arg(hand.mode.load())
        .arg(hand.mask_time.load())
        .arg(hand.th_hand.load())
        .arg(hand.frq_h.load())
        .arg(hand.frq_l.load())
        .arg(hand.direct.load())
        .arg(hand.distance.load())
        .arg(hand.general_flag.load())
        .arg(hand.save_flag.load());
}

// Order here is light before delay, as in the frame, while send_data() takes delay before light.
QString move_state() {
    return QStringLiteral("threshold %1 light %2 delay %3 id %4 flag %5")
        .arg(move.th_move.load())
        .arg(move.light.load())
        .arg(move.delay.load())
        .arg(move.id_num.load())
        .arg(move.receive_flag.load());
}

// Every test starts from these: flags at 2 (shown) and fields at values no test frame carries,
// so a flag that is raised, a flag that is wrongly cleared and a field that is wrongly written
// all show.
const QString hand_untouched = QStringLiteral("firmware V9.9.9 flag 2 | params 7 7 7 7 7 7 7 flag 2 | save 0");
// Both strings have to agree with the values init() stores and with the wording of hand_state()
// and move_state(). The expected states spelled out in the reply tables repeat the same 7s and 2s,
// so a change to a marker value reaches them too.
const QString move_untouched = QStringLiteral("threshold 7 light 7 delay 7 id 7 flag 2");

} // namespace

// QtTest runs the private slots: each `x_data` fills the table for `x` once, then init() and `x`
// run for every row. The `hand` and `move` objects outlive each row, so what init() does not reset
// carries over to the next one.
class TestProtocol : public QObject {
    Q_OBJECT

    // Each logged line, with the module's state at the moment it was written.
    QStringList lines;
    QStringList states;
    // Chooses which module the sink photographs. A reply test sets it before calling process();
    // left empty, the sink stores an empty string, but expect_log() would throw when calling it.
    std::function<QString()> state_of;

    // A failing QCOMPARE leaves the function it stands in, which here is this helper and not the
    // test that called it. Keep the call last in a test, or the statements after it still run
    // following a failure.
    void expect_log(const QStringList &expected_lines, const QString &expected_state) {
        // This also fixes the number and order of the lines, so an extra or missing separator
        // fails the row.
        QCOMPARE(lines.join(QLatin1String(" | ")), expected_lines.join(QLatin1String(" | ")));
        // Checked even when nothing was logged, a case in which the loop over the snapshots has
        // nothing to compare.
        QCOMPARE(state_of(), expected_state);
        // Values and flags are in place before any line about them is written.
        for (const QString &state : states)
            QCOMPARE(state, expected_state);
    }

private slots:
    void initTestCase() {
        // The sink has to be called before process() returns, because expect_log() reads `lines`
        // straight afterwards.
        console_set_sink([this](const std::string &line) {
            lines << QString::fromStdString(line);
            states << (state_of ? state_of() : QString());
        });
    }

    // The sink captures `this`, so it is removed while the test object still exists.
    void cleanupTestCase() { console_set_sink({}); }

    void init() {
        lines.clear();
        states.clear();
        state_of = nullptr;
        hand.firmware.set(QStringLiteral("V9.9.9"));
        // The braces deduce a single pointer type, so a field of another type cannot simply be
        // added to this list.
        for (auto *field :
             {&hand.mode, &hand.mask_time, &hand.th_hand, &hand.frq_h, &hand.frq_l, &hand.direct, &hand.distance})
            field->store(7);
        hand.firmware_flag.set(ResultFlag::Shown);
        hand.general_flag.set(ResultFlag::Shown);
        // Starts cleared, unlike the other flags, so a save acknowledgement shows as 0 turning
        // into 1.
        hand.save_flag.clear();
        for (auto *field : {&move.th_move, &move.light, &move.delay, &move.id_num})
            field->store(7);
        move.receive_flag.set(ResultFlag::Shown);
    }

    void sent_frames_data() {
        QTest::addColumn<QString>("module");
        // 64-bit values, because the motion rows need 4294967295 as well as negative numbers,
        // which no 32-bit type holds together.
        QTest::addColumn<QVector<qlonglong>>("values");
        QTest::addColumn<QByteArray>("expected");

        // The seven values take 1, 2, 2, 1, 1, 2 and 1 bytes from byte 7 on, high byte first: 500
        // is 01 F4, 300 is 01 2C and 2048 is 08 00. The header and fields sum to a low byte of A7.
        QTest::newRow("hand: typical values, checksum A7")
            << "hand" << QVector<qlonglong>{1, 500, 300, 20, 5, 2048, 50}
            << QByteArray::fromHex("55 AA 01 06 0C 15 0A 01 01 F4 01 2C 14 05 08 00 32 A7");
        // Has to stay after a row with nonzero fields: init() does not reset `send_threshold`, so
        // bytes left from that earlier frame would show up here.
        QTest::newRow("hand: all zero after a full frame, no bytes carried over, checksum 31")
            << "hand" << QVector<qlonglong>{0, 0, 0, 0, 0, 0, 0}
            << QByteArray::fromHex("55 AA 01 06 0C 15 0A 00 00 00 00 00 00 00 00 00 00 31");
        QTest::newRow("hand: every field at its maximum, checksum 27")
            << "hand" << QVector<qlonglong>{255, 65535, 65535, 255, 255, 65535, 255}
            << QByteArray::fromHex("55 AA 01 06 0C 15 0A FF FF FF FF FF FF FF FF FF FF 27");

        // Arguments in the tab's order: threshold, delay, light, ID.
        QTest::newRow("move: typical values, fields in frame order")
            << "move" << QVector<qlonglong>{1000, 30, 100, 12345678}
            << QByteArray::fromHex("3C 3A 11 FD 00 03 E8 64 00 1E 00 BC 61 4E 00 3A 3E");
        // 20000000 is 0x1312D00, so merely cutting it to three bytes would send 31 2D 00. The row
        // tells clamping from truncation.
        QTest::newRow("move: threshold above 24 bits clamps to FF FF FF")
            << "move" << QVector<qlonglong>{20000000, 0, 0, 0}
            << QByteArray::fromHex("3C 3A 11 FD FF FF FF 00 00 00 00 00 00 00 00 3A 3E");
        // The light of 1 is a marker that shows the byte after the threshold is still in its
        // place.
        QTest::newRow("move: negative threshold clamps to 00 00 00")
            << "move" << QVector<qlonglong>{-5, 0, 1, 0}
            << QByteArray::fromHex("3C 3A 11 FD 00 00 00 01 00 00 00 00 00 00 00 3A 3E");
        QTest::newRow("move: light 254 goes out as given")
            << "move" << QVector<qlonglong>{0, 0, 254, 0}
            << QByteArray::fromHex("3C 3A 11 FD 00 00 00 FE 00 00 00 00 00 00 00 3A 3E");
        // 300 and -256 have the low bytes 2C and 00, so these two rows fail if the light is cut to
        // a byte instead of replaced by FF. For 255 and -1 both ways give FF.
        for (qlonglong light : {255, 300, -1, -256})
            QTest::addRow("move: light %lld goes out as FF", light)
                << "move" << QVector<qlonglong>{0, 0, light, 0}
                << QByteArray::fromHex("3C 3A 11 FD 00 00 00 FF 00 00 00 00 00 00 00 3A 3E");
        QTest::newRow("move: largest delay and ID fill their fields")
            << "move" << QVector<qlonglong>{0, 65535, 0, 4294967295LL}
            << QByteArray::fromHex("3C 3A 11 FD 00 00 00 00 FF FF FF FF FF FF 00 3A 3E");
        // The ID fills bytes 10 to 13, high byte first, so 1 appears in byte 13, just before the
        // fixed tail `00 3A 3E`.
        QTest::newRow("move: delay 0 and ID 1, ID's low byte last")
            << "move" << QVector<qlonglong>{0, 0, 0, 1}
            << QByteArray::fromHex("3C 3A 11 FD 00 00 00 00 00 00 00 00 00 01 00 3A 3E");
    }

    void sent_frames() {
        QFETCH(QString, module);
        QFETCH(QVector<qlonglong>, values);
        QFETCH(QByteArray, expected);

        Frame frame;
        // QCOMPARE wants the same type on both sides, hence std::size_t as in Frame.
        std::size_t computed_begin = 0;
        std::size_t computed_end = 0;
        if (module == QLatin1String("hand")) {
            // Narrowing is lossless for these rows, as the largest hand value is 65535.
            auto v = [&](int i) { return static_cast<int>(values[i]); };
            frame = hand.write_general(v(0), v(1), v(2), v(3), v(4), v(5), v(6));
            // write_general() also keeps the frame in `send_threshold`; the stored frame and the
            // returned one must be equal.
            QCOMPARE(hex_of(hand.send_threshold.bytes), hex_of(frame.bytes));
            // The range is half-open: bytes 7 to 17 are computed, and 18 is also the frame's
            // length.
            computed_begin = 7; // the ten field bytes and the checksum
            computed_end = 18;
        } else {
            frame = move.send_data(values[0], values[1], values[2], values[3]);
            computed_begin = 4; // the ten field bytes
            // Byte 14 is the first of the constant tail `00 3A 3E`, so the range stops before it.
            computed_end = 14;
        }
        QCOMPARE(hex_of(frame.bytes), hex_of(bytes_of(expected)));
        // sent_frame_text() depends on this range: the frame_text rows expect small hex letters
        // inside it and capitals outside.
        QCOMPARE(frame.computed_begin, computed_begin);
        QCOMPARE(frame.computed_end, computed_end);
    }

    void frame_text_data() {
        // Frame can be a column type thanks to its Q_DECLARE_METATYPE.
        QTest::addColumn<Frame>("frame");
        QTest::addColumn<QString>("expected");

        QTest::newRow("read_general goes out as stored, EB not the checksum B4")
            << HandModel::read_general << "['55', 'AA', '01', '06', '03', 'A9', '01', '01', 'EB']";
        // A computed checksum would be B5 here and B6 for save_data, so recalculating the last
        // byte would fail these rows.
        QTest::newRow("read_firmware goes out as stored, EC")
            << HandModel::read_firmware << "['55', 'AA', '01', '06', '03', 'A9', '01', '02', 'EC']";
        QTest::newRow("save_data goes out as stored, ED")
            << HandModel::save_data << "['55', 'AA', '01', '06', '03', 'A9', '01', '03', 'ED']";
        QTest::newRow("read_all, all stored") << MoveModel::read_all << "['3C', '3A', '06', 'FA', '3A', '3E']";
        // These frames are built while the table is filled, before init() has run for any row of
        // this test; the expected text rests on the arguments alone.
        QTest::newRow("hand parameter frame: fields and checksum small, constants capital")
            << hand.write_general(1, 500, 300, 20, 5, 2048, 50)
            << "['55', 'AA', '01', '06', '0C', '15', '0A', '01', '01', 'f4', '01', '2c', '14', '05', '08', '00', "
               "'32', 'a7']";
        // A light of 200 is C8, whose letter makes the case visible; 100 would print as 64 either
        // way.
        QTest::newRow("motion parameter frame: light 200 prints c8, tail capital")
            << move.send_data(1000, 30, 200, 12345678)
            << "['3C', '3A', '11', 'FD', '00', '03', 'e8', 'c8', '00', '1e', '00', 'bc', '61', '4e', '00', '3A', "
               "'3E']";
    }

    void frame_text() {
        QFETCH(Frame, frame);
        QFETCH(QString, expected);
        QCOMPARE(sent_frame_text(frame), expected);
    }

    // The upper bound is the largest value `width` bytes can hold: 255 for one, 65535 for two.
    void limiter_data() {
        QTest::addColumn<qlonglong>("value");
        QTest::addColumn<int>("width");
        QTest::addColumn<qlonglong>("expected");

        QTest::newRow("300 at width 1 limits to 255") << 300LL << 1 << 255LL;
        QTest::newRow("300 at width 2 passes") << 300LL << 2 << 300LL;
        QTest::newRow("70000 at width 2 limits to 65535") << 70000LL << 2 << 65535LL;
        QTest::newRow("255 at width 1 is the bound itself") << 255LL << 1 << 255LL;
        // Negative values come back unchanged, unlike the motion threshold, where send_data()
        // turns -5 into 0.
        QTest::newRow("-3 at width 1 has no lower limit") << -3LL << 1 << -3LL;
        QTest::newRow("-3 at width 2 has no lower limit") << -3LL << 2 << -3LL;
    }

    void limiter() {
        QFETCH(qlonglong, value);
        QFETCH(int, width);
        QFETCH(qlonglong, expected);
        QCOMPARE(HandModel::limit_data(value, width), expected);
    }

    void firmware_text_data() {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QString>("expected");

        // The three bytes form one number, high byte first. 0x0027DB is 10203, padded to "010203",
        // split into 01, 02 and 03, and each group is printed as a number.
        QTest::newRow("10203: leading zero of every group dropped") << QByteArray::fromHex("0027DB") << "V1.2.3";
        QTest::newRow("123456: two digits per group") << QByteArray::fromHex("01E240") << "V12.34.56";
        QTest::newRow("100000: zero groups print as 0") << QByteArray::fromHex("0186A0") << "V10.0.0";
        QTest::newRow("7: zeros in front up to six digits") << QByteArray::fromHex("000007") << "V0.0.7";
        QTest::newRow("0") << QByteArray::fromHex("000000") << "V0.0.0";
        QTest::newRow("999999: largest six digits") << QByteArray::fromHex("0F423F") << "V99.99.99";
        // The digits are cut at the right end: "1000000" keeps "100000", which gives the same text
        // as version 100000.
        QTest::newRow("1000000: seventh digit dropped") << QByteArray::fromHex("0F4240") << "V10.0.0";
        QTest::newRow("16777215: seventh and eighth digits dropped") << QByteArray::fromHex("FFFFFF") << "V16.77.72";
    }

    void firmware_text() {
        QFETCH(QByteArray, version);
        QFETCH(QString, expected);
        const Bytes b = bytes_of(version);
        QCOMPARE(HandModel::get_firmware(b[0], b[1], b[2]), expected);
    }

    void hand_replies_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QStringList>("expected_lines");
        QTest::addColumn<QString>("expected_state");

        // The spaces, including the double one and the one at the end, and the mixed colons are
        // part of the comparison. arg() returns a new string, so the template can be reused by
        // each row.
        const QString params_line =
            QStringLiteral("模式:%1  时间：%2, 阈值：%3, 高频：%4, 低频：%5, 直流：%6 距离：%7 ");
        QTest::newRow("parameter reply decoded, flag raised, line then separator")
            << QByteArray::fromHex("55 AA 01 06 0C 15 0A 01 01 F4 01 2C 14 05 08 00 32 A7")
            << QStringList{params_line.arg(1).arg(500).arg(300).arg(20).arg(5).arg(2048).arg(50), separator}
            << "firmware V9.9.9 flag 2 | params 1 500 300 20 5 2048 50 flag 1 | save 0";
        QTest::newRow("parameter reply with the largest values")
            << checked(QByteArray::fromHex("55 AA 01 06 0C 15 0A FF FF FF FF FF FF FF FF FF FF"))
            << QStringList{params_line.arg(255).arg(65535).arg(65535).arg(255).arg(255).arg(65535).arg(255), separator}
            << "firmware V9.9.9 flag 2 | params 255 65535 65535 255 255 65535 255 flag 1 | save 0";
        // The fields end at byte 16, so 17 bytes are enough to decode them. Byte 16 is then both
        // checksum and distance; checked_ending() sets byte 2 to BF to make the sum end in 32,
        // which is 50.
        QTest::newRow("parameter reply of 17 bytes: its checksum is the distance")
            << checked_ending(QByteArray::fromHex("55 AA 00 06 0B 15 0A 01 01 F4 01 2C 14 05 08 00"), 50)
            << QStringList{params_line.arg(1).arg(500).arg(300).arg(20).arg(5).arg(2048).arg(50), separator}
            << "firmware V9.9.9 flag 2 | params 1 500 300 20 5 2048 50 flag 1 | save 0";
        // A failed checksum stops the handling early: no field is stored, no flag is raised and no
        // separator follows.
        QTest::newRow("checksum A6 instead of A7: only the failure line, nothing changes")
            << QByteArray::fromHex("55 AA 01 06 0C 15 0A 01 01 F4 01 2C 14 05 08 00 32 A6")
            << QStringList{checksum_failed} << hand_untouched;
        QTest::newRow("firmware reply: version from the three bytes before the checksum")
            << checked(QByteArray::fromHex("55 AA 01 06 05 12 03 00 27 DB"))
            << QStringList{"固件版本 V1.2.3", separator}
            << "firmware V1.2.3 flag 1 | params 7 7 7 7 7 7 7 flag 2 | save 0";
        // Shows that the version is counted from the end of the frame. Read from bytes 7 to 9, as
        // in the row above, AA BB CC would give V11.18.91.
        QTest::newRow("firmware reply with extra bytes after the command byte")
            << checked(QByteArray::fromHex("55 AA 01 06 08 12 03 AA BB CC 01 E2 40"))
            << QStringList{"固件版本 V12.34.56", separator}
            << "firmware V12.34.56 flag 1 | params 7 7 7 7 7 7 7 flag 2 | save 0";
        // The three bytes before the checksum exist in any frame with a command byte; in a frame
        // this short they are bytes 2 to 4: 0D 06 00 = 853504.
        QTest::newRow("firmware reply of 6 bytes reads bytes 2 to 4")
            << checked_ending(QByteArray::fromHex("55 AA 00 06 00"), 0x12)
            << QStringList{"固件版本 V85.35.4", separator}
            << "firmware V85.35.4 flag 1 | params 7 7 7 7 7 7 7 flag 2 | save 0";
        // Byte 6 carries the sub-code that selects the line. The two query acknowledgements are
        // logged but raise nothing, so the firmware and general flags stay at 2.
        QTest::newRow("ack 01: parameter query line, no flag")
            << checked(QByteArray::fromHex("55 AA 01 06 03 A9 01 01")) << QStringList{"查询参数----成功", separator}
            << hand_untouched;
        QTest::newRow("ack 02: firmware query line, no flag")
            << checked(QByteArray::fromHex("55 AA 01 06 03 A9 02 01")) << QStringList{"查询固件版本----成功", separator}
            << hand_untouched;
        QTest::newRow("ack 03: save flag raised, save line")
            << checked(QByteArray::fromHex("55 AA 01 06 03 A9 03 01")) << QStringList{"保存所有参数----成功", separator}
            << "firmware V9.9.9 flag 2 | params 7 7 7 7 7 7 7 flag 2 | save 1";
        // Byte 6 is the last one here, so the checksum itself has to be 03.
        QTest::newRow("ack 03 of 7 bytes: its checksum is the sub-code")
            << checked_ending(QByteArray::fromHex("55 AA 00 06 01 A9"), 0x03)
            << QStringList{"保存所有参数----成功", separator}
            << "firmware V9.9.9 flag 2 | params 7 7 7 7 7 7 7 flag 2 | save 1";
        QTest::newRow("ack 04: only the separator")
            << checked(QByteArray::fromHex("55 AA 01 06 03 A9 04 01")) << QStringList{separator} << hand_untouched;
        // Identical to a full parameter reply except for byte 5, so the unchanged fields show that
        // the command byte decides what is decoded.
        QTest::newRow("unknown command byte 20: only the separator")
            << checked(QByteArray::fromHex("55 AA 01 06 0C 20 0A 01 01 F4 01 2C 14 05 08 00 32"))
            << QStringList{separator} << hand_untouched;
    }

    void hand_replies() {
        QFETCH(QByteArray, frame);
        QFETCH(QStringList, expected_lines);
        QFETCH(QString, expected_state);
        // Set before process(), because the sink takes its snapshots during that call.
        state_of = hand_state;
        hand.process(bytes_of(frame));
        expect_log(expected_lines, expected_state);
    }

    // Frames shorter than their handling needs: nothing is read past the end (run under ASan to
    // see it), and a short frame that passes the checksum leaves only the separator.
    void hand_short_frames_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QStringList>("expected_lines");

        QTest::newRow("0 bytes: no checksum to pass") << QByteArray() << QStringList{checksum_failed};
        QTest::newRow("1 byte: no checksum to pass") << QByteArray::fromHex("55") << QStringList{checksum_failed};

        const QByteArray head = QByteArray::fromHex("55 AA 01 06 0C");
        // The command sits in byte 5, so these frames end before it. The shortest, `55 55`, is one
        // byte and its own checksum, the smallest frame that passes.
        for (int n = 2; n <= 5; ++n)
            QTest::addRow("%d bytes, no command byte", n) << checked(head.left(n - 1)) << QStringList{separator};

        QTest::newRow("6 bytes, acknowledgement without its sub-code")
            << checked_ending(QByteArray::fromHex("55 AA 00 06 00"), 0xA9) << QStringList{separator};
        QTest::newRow("6 bytes, parameter reply without its fields")
            << checked_ending(QByteArray::fromHex("55 AA 00 06 00"), 0x15) << QStringList{separator};
        const QByteArray params = QByteArray::fromHex("55 AA 01 06 0C 15 0A 01 01 F4 01 2C 14 05 08 00");
        // The last field is byte 16, so 16 bytes are still one short. The 17-byte frame that does
        // decode is in hand_replies_data().
        for (int n = 7; n <= 16; ++n)
            QTest::addRow("%d bytes, parameter reply missing fields", n)
                << checked(params.left(n - 1)) << QStringList{separator};
        QByteArray unknown = params;
        unknown[5] = 0x20;
        // At 6 bytes the checksum sits in the command position, so it is forced to 20; from 7
        // bytes on the body carries that byte itself. The range runs to 17, the length at which a
        // parameter reply would be decoded.
        for (int n = 6; n <= 17; ++n)
            QTest::addRow("%d bytes, unknown command byte", n)
                << (n == 6 ? checked_ending(unknown.left(5), 0x20) : checked(unknown.left(n - 1)))
                << QStringList{separator};
    }

    void hand_short_frames() {
        QFETCH(QByteArray, frame);
        QFETCH(QStringList, expected_lines);
        state_of = hand_state;
        // An exact-size heap copy, so a read past the end is one the sanitizer sees.
        hand.process(bytes_of(frame));
        // Firmware, parameters and all three flags are compared, so a partly decoded short frame
        // would show.
        expect_log(expected_lines, hand_untouched);
    }

    // A parameter frame has the layout of a parameter reply, so process() can read back what
    // write_general() built. If both swapped their bytes the same way this would still pass; the
    // literal frames in sent_frames_data() and hand_replies_data() fix the order itself.
    void round_trip_data() {
        QTest::addColumn<QVector<int>>("values");
        // Swapped bytes would show here as well: 500 is 0x01F4 and would come back as 0xF401. In
        // the zeros and maxima rows a swap is invisible.
        QTest::newRow("typical values") << QVector<int>{1, 500, 300, 20, 5, 2048, 50};
        QTest::newRow("high byte differs from low byte in every wide field")
            << QVector<int>{3, 0x1234, 0xABCD, 1, 254, 0x0100, 99};
        QTest::newRow("zeros") << QVector<int>{0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("maxima") << QVector<int>{255, 65535, 65535, 255, 255, 65535, 255};
    }

    void round_trip() {
        QFETCH(QVector<int>, values);
        const Frame frame =
            hand.write_general(values[0], values[1], values[2], values[3], values[4], values[5], values[6]);
        hand.process(frame.bytes);
        const QVector<int> decoded{hand.mode,  hand.mask_time, hand.th_hand, hand.frq_h,
                                   hand.frq_l, hand.direct,    hand.distance};
        QCOMPARE(decoded, values);
        // init() left the flag at 2, so 1 means that this reply raised it.
        QCOMPARE(hand.general_flag.load(), 1);
    }

    void move_frames_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QStringList>("expected_lines");
        QTest::addColumn<QString>("expected_state");

        // The threshold is in bytes 5 to 7, light in 8, delay in 9 and 10, and the ID in 11 to 14,
        // high byte first: 01 00 05 is 65541. The logged line names delay before light, the
        // reverse of the frame.
        QTest::newRow("report: each field at its own offset")
            << QByteArray::fromHex("3C 3A 17 00 00 01 00 05 0A 00 05 00 01 00 01 00 00 00 00 00 00 00 00")
            << QStringList{"雷达门限：65541 ,延时: 5 ,感光门限: 10 , ID: 65537"}
            << "threshold 65541 light 10 delay 5 id 65537 flag 1";
        // An ID of FF FF FF FF would turn into -1 in a signed 32-bit field.
        QTest::newRow("report with all fields FF: unsigned, ID beyond 31 bits")
            << QByteArray::fromHex("3C 3A 17 00 00 FF FF FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00")
            << QStringList{"雷达门限：16777215 ,延时: 65535 ,感光门限: 255 , ID: 4294967295"}
            << "threshold 16777215 light 255 delay 65535 id 4294967295 flag 1";
        // Bytes 1 to 4 and 15 to 22 differ from the rows above, yet the fields still decode, since
        // 23 bytes is what marks a report.
        QTest::newRow("report known by its length alone, other bytes not examined")
            << QByteArray::fromHex("3C 00 00 99 99 00 00 0C 01 00 02 00 00 00 03 AA AA AA AA AA AA AA AA")
            << QStringList{"雷达门限：12 ,延时: 2 ,感光门限: 1 , ID: 3"} << "threshold 12 light 1 delay 2 id 3 flag 1";
        QTest::newRow("6-byte confirmation: logged, fields and flag as they were")
            << QByteArray::fromHex("3C 3A 06 FD 3A 3E") << QStringList{"设置成功"} << move_untouched;
        QTest::newRow("10-byte frame: not recognised")
            << QByteArray::fromHex("3C 3A 0A 00 01 02 03 04 3A 3E") << QStringList{not_recognised} << move_untouched;
        // Every other length up to the report's, down to nothing: no byte is read.
        for (int n = 0; n <= 24; ++n) {
            // These three lengths have rows of their own above. 22 and 24 stay in the loop and
            // bracket the report's length on both sides.
            if (n == 6 || n == 10 || n == 23)
                continue;
            // Cuts the three-byte head for n below 3 and pads with FF above it: 2 gives `3C 3A`, 5
            // gives `3C 3A 05 FF FF`. An FF that was wrongly decoded would stand out against the
            // 7s in the fields.
            const QByteArray head = QByteArray::fromHex("3C 3A").append(char(n));
            const QByteArray frame = head.left(n) + QByteArray(qMax(n - 3, 0), char(0xFF));
            QTest::addRow("%d bytes: not recognised", n) << frame << QStringList{not_recognised} << move_untouched;
        }
    }

    void move_frames() {
        QFETCH(QByteArray, frame);
        QFETCH(QStringList, expected_lines);
        QFETCH(QString, expected_state);
        state_of = move_state;
        // process() takes the length as a separate argument here, unlike the hand module, so it
        // must match the bytes passed.
        move.process(bytes_of(frame), static_cast<std::size_t>(frame.size()));
        expect_log(expected_lines, expected_state);
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the code moc generates for it has to be
// included after the class; without it the meta-object is undefined at link time.
QTEST_MAIN(TestProtocol)
#include "test_protocol.moc"
