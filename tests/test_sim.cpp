// The module simulator: how it cuts the host's bytes into frames, what it answers, that the
// tool's own decoders accept the answers, how its transmitter paces them, and the real program
// on a pseudo-terminal, with hosts that open and close its line while it is not looking.

#include "link/console.h"
#include "link/protocol/hand.h"
#include "link/protocol/move.h"
#include "sim/hex.h"
#include "sim/hostframereader.h"
#include "sim/loopback.h"
#include "sim/module.h"
#include "sim/options.h"
#include "sim/outbox.h"
#include "tests/simulator.h"

#include <QProcess>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// Checks the simulated sensor module in process through its parser, frame reader, answering
// module, echo plug and send queue, and then as a running program on a pseudo-terminal. Most tests
// are tables: a row holds a command line and spaced hex text, which options_of and bytes_of turn
// into a configuration and bytes, and the outcome is written back as text and compared as one
// string. For answers, HostFrameReader cuts the bytes into frames and Module replies to each one.
// One test passes those replies on to the tool's global decoders, whose state it must first reset
// because it outlives a row. The program tests talk over a real line, so they wait with time
// limits and use scope guards to clean up when a check returns early.
Q_DECLARE_METATYPE(Frame)

namespace {

// fromHex skips characters that are not hex digits, which is why the rows can put spaces between
// bytes.
Bytes bytes_of(const QString &hex) {
    const QByteArray data = QByteArray::fromHex(hex.toLatin1());
    // QByteArray holds plain char, which may be signed; the conversion to an unsigned byte wraps
    // modulo 256, so FA arrives as FA.
    return Bytes(data.begin(), data.end());
}

// Expected texts are compared literally, so they must keep this form: upper-case pairs with one
// space between them.
QString hex_of(const Bytes &bytes) {
    return QString::fromStdString(sim::hex_text(bytes));
}

// sensorsim's command line such as "--acks --only hand" (words split at spaces), parsed.
sim::ParsedOptions parsed_from(const QString &arguments) {
    // The first word stands where a program finds its own name in argv. An empty argument text
    // leaves only this word, which is how the rows with "" get the defaults.
    QList<QByteArray> words{"sensorsim"};
    // Empty parts are skipped, so doubled spaces make no empty arguments. A value with a space
    // inside it cannot be written in a row.
    for (const QString &word : arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        words << word.toLatin1();
    // The pointers are collected only once the list is complete, and by reference: a copy of a
    // word would take its buffer with it at the end of each round and leave argv dangling.
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    return sim::parse_options(static_cast<int>(argv.size()), argv.data());
}

// The module configured by a command line such as "--acks --only hand".
sim::SimOptions options_of(const QString &arguments) {
    const sim::ParsedOptions parsed = parsed_from(arguments);
    // A mistyped option ends the whole run here; otherwise the row would go on and test a
    // configuration it does not name. Rows that expect an error use parsed_from directly.
    if (!parsed.error.empty())
        qFatal("bad options in a test row: %s", parsed.error.c_str());
    return parsed.options;
}

// Feeds the host's bytes one at a time, as they come off the line, and lists every frame the
// module sends back, in order.
std::vector<Bytes> replies_to(const sim::ModuleConfig &config, const Bytes &host_bytes) {
    // The reader is told which of the two modules is simulated, since a frame of the other kind
    // has to be treated as noise.
    sim::HostFrameReader reader(config.motion, config.hand);
    // One module serves the whole input, so a write early in a row can be checked by a read later
    // in the same row.
    sim::Module module(config);
    std::vector<Bytes> replies;
    for (std::uint8_t byte : host_bytes)
        if (const auto frame = reader.feed(byte))
            for (const Bytes &reply : module.answer(*frame).frames)
                replies.push_back(reply);
    return replies;
}

// The separator keeps frame borders visible: one long reply and two short ones give different
// texts. No reply at all gives an empty text, which is how rows say that a request is ignored.
QString joined(const std::vector<Bytes> &frames) {
    QStringList texts;
    for (const Bytes &frame : frames)
        texts << hex_of(frame);
    return texts.join(QLatin1String(" | "));
}

// The third byte of a motion frame counts the whole frame, head and tail included: 06 here, and 17
// hex for the 23-byte report below.
const QString motion_read = QStringLiteral("3C 3A 06 FA 3A 3E");
// After FA and a zero byte come threshold 00 03 E8 (1000), light 1E (30), delay 00 64 (100) and id
// 00 BC 61 4E (12345678), high byte first. These must agree with the "defaults" row of
// command_line_data.
const QString default_report = QStringLiteral("3C 3A 17 FA 00 00 03 E8 1E 00 64 00 BC 61 4E 00 00 00 00 00 00 3A 3E");
// In a hand-sweep frame the fifth byte counts what lies between it and the last byte: 03 covers A9
// 01 01. The eight bytes before the last add up to 1B4 hex, so a computed checksum would be B4;
// the request carries EB and is answered all the same.
const QString hand_read = QStringLiteral("55 AA 01 06 03 A9 01 01 EB");
// Length 0C covers 12 bytes, so the frame has 5 + 12 + 1 = 18. The values are mode 1, mask time
// 01F4 (500), threshold 012C (300), frequencies 14 and 05 (20 and 5), dc 0800 (2048) and distance
// 32 (50). All bytes before the last add up to 2A7 hex, whose low byte A7 is the checksum.
const QString default_hand_reply = QStringLiteral("55 AA 01 06 0C 15 0A 01 01 F4 01 2C 14 05 08 00 32 A7");

// Sends a frame on an open line and reads the first `count` bytes that come back.
Bytes ask(int fd, const QString &request, std::size_t count) {
    const Bytes bytes = bytes_of(request);
    // A failed or partial write gives an empty result, which then shows up as a mismatch in the
    // caller's comparison.
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return {};
    Bytes reply;
    // A terminal may hand over a reply in pieces, so reading goes on until enough has come. On a
    // timeout or an error the shorter result is returned as it stands.
    while (reply.size() < count) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 10000) != 1)
            break;
        std::uint8_t buffer[64];
        // Never asks for more than is still wanted, so whatever follows the first `count` bytes
        // stays on the line.
        const ssize_t length = ::read(fd, buffer, std::min(sizeof buffer, count - reply.size()));
        if (length <= 0)
            break;
        reply.insert(reply.end(), buffer, buffer + length);
    }
    return reply;
}

// The simulator held still while hosts come and go, so that their events wait in its queue
// together, as on a loaded machine.
class HeldStill {
public:
    // The simulator must be running: processId() is 0 for a process that is not, and kill() with 0
    // signals the caller's own process group. SIGSTOP cannot be caught or ignored, so the
    // simulator has no say in it.
    explicit HeldStill(Simulator &sim) : pid_(static_cast<pid_t>(sim.process.processId())) { ::kill(pid_, SIGSTOP); }
    // Resuming in the destructor also covers a failed QVERIFY, which returns from the test in the
    // middle of the block and would otherwise leave the simulator stopped.
    ~HeldStill() { ::kill(pid_, SIGCONT); }
    // A copy would resume the simulator when it died, while the first object still counts on it
    // being held.
    HeldStill(const HeldStill &) = delete;
    HeldStill &operator=(const HeldStill &) = delete;

private:
    pid_t pid_;
};

// O_NOCTTY keeps the line from becoming the controlling terminal of the test. The result is -1 on
// failure, which the callers check, and they close the descriptor themselves.
int open_line(const Simulator &sim) {
    return ::open(sim.path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
}

} // namespace

// Qt Test calls each private slot as a test, and one that has a twin ending in _data once for
// every row the twin adds. The names of a pair must therefore stay in step.
class TestSim : public QObject {
    Q_OBJECT

private slots:
    // The command line through the option table: --motion takes its items in its own order, the
    // ranges are the module fields' own (link/profile.h), and a bad line names the option.
    void command_line_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::addColumn<QString>("options");

        // "baud 9600 no" means the rate is the default and was not asked for; a row with --baud
        // ends this part in "given".
        QTest::newRow("defaults") << ""
                                  << ""
                                  << "motion 1000 30 100 12345678 | hand 1 500 300 20 5 2048 50 | fw 10203 | "
                                     "baud 9600 no | delay 0 split 0 unasked 0 cycle 0,0 pull 0";
        // The four limits all differ (three bytes, one, two and four), so an item stored in a
        // neighbour's field would show in the text.
        QTest::newRow("--motion in the order T,L,D,ID, each at its field's largest")
            << "--motion 16777215,255,65535,4294967295"
            << ""
            << "motion 16777215 255 65535 4294967295 | hand 1 500 300 20 5 2048 50 | fw 10203 | "
               "baud 9600 no | delay 0 split 0 unasked 0 cycle 0,0 pull 0";
        // Also covers the spelling with an equals sign; the row above gives its value as a
        // separate word.
        QTest::newRow("--hand, each at its field's largest")
            << "--hand=255,65535,65535,255,255,65535,255"
            << ""
            << "motion 1000 30 100 12345678 | hand 255 65535 65535 255 255 65535 255 | fw 10203 | "
               "baud 9600 no | delay 0 split 0 unasked 0 cycle 0,0 pull 0";
        QTest::newRow("numbers and the rate")
            << "--baud 19200 --firmware 123456 --delay 40 --split 3 --unasked 2 --present-cycle 10,20 "
               "--pull-on-write 2"
            << ""
            << "motion 1000 30 100 12345678 | hand 1 500 300 20 5 2048 50 | fw 123456 | "
               "baud 19200 given | delay 40 split 3 unasked 2 cycle 10,20 pull 2";
        // A command line refused, with the message that says why.
        const auto refused = [](const char *name, const char *arguments, const QString &error) {
            // The last column stays empty because command_line returns after comparing the error
            // and never looks at the options of a refused line.
            QTest::newRow(name) << arguments << error << "";
        };
        // One message serves for a value out of range and for a wrong number of items, so the
        // three motion rows share it.
        const QString motion_needs =
            "--motion: needs threshold,light,delay,id within 0-16777215,0-255,0-65535,0-4294967295";
        refused("motion light past its byte", "--motion 1,256,0,0", motion_needs);
        // 16777216 is 2 to the power of 24, the first number that three bytes cannot hold.
        refused("motion threshold past its three bytes", "--motion 16777216,0,0,0", motion_needs);
        refused("motion: one item short", "--motion 1,2,3", motion_needs);
        refused("hand mask time past its two bytes", "--hand 0,65536,0,0,0,0,0",
                "--hand: needs mode,mask_time,threshold,freq_high,freq_low,dc,distance within "
                "0-255,0-65535,0-65535,0-255,0-255,0-65535,0-255");
        refused("a value missing at the end", "--delay", "--delay: needs milliseconds");
        refused("a flag given a value", "--silent=yes", "--silent: takes no value");
        // Zero is what split holds when the option is absent, so it cannot be asked for by name.
        refused("zero where one or more is needed", "--split 0", "--split: needs a pause of 1 or more milliseconds");
        refused("a help entry that is no option", "SIGUSR1", "unknown option SIGUSR1");
        refused("a bad line without --echo", "--drop-every 3", "--drop-every and --garble-every need --echo");
        refused("two lines at once", "--pty --device /dev/null", "--pty and --device exclude each other");
    }
    void command_line() {
        QFETCH(QString, arguments);
        QFETCH(QString, error);
        QFETCH(QString, options);

        const sim::ParsedOptions parsed = parsed_from(arguments);
        // Compared for accepted rows too, where it proves that the parser reported nothing.
        QCOMPARE(QString::fromStdString(parsed.error), error);
        if (!error.isEmpty())
            return;
        const sim::SimOptions &o = parsed.options;
        const sim::MotionParams &m = o.module.motion_params;
        const sim::HandParams &h = o.module.hand_params;
        // The two texts are filled separately and joined afterwards. Each arg() replaces the
        // lowest-numbered marker left, so joining them first would put values into the markers of
        // the second text, which start again at %1.
        const QString seen =
            QStringLiteral("motion %1 %2 %3 %4 | hand %5 %6 %7 %8 %9 %10 %11 | fw %12 | baud %13 %14 | ")
                .arg(m.threshold)
                .arg(m.light)
                .arg(m.delay)
                .arg(m.id)
                .arg(h.mode)
                .arg(h.mask_time)
                .arg(h.threshold)
                .arg(h.freq_high)
                .arg(h.freq_low)
                .arg(h.dc)
                .arg(h.distance)
                .arg(o.module.firmware)
                .arg(o.baud)
                .arg(o.baud_given ? "given" : "no") +
            QStringLiteral("delay %1 split %2 unasked %3 cycle %4,%5 pull %6")
                .arg(o.delay_ms)
                .arg(o.split_ms)
                .arg(o.unasked_s)
                .arg(o.present_ms)
                .arg(o.absent_ms)
                .arg(o.pull_on_write);
        QCOMPARE(seen, options);
    }

    // Expected entries are in the order of the line: "drop" for bytes thrown away and "frame" for
    // a frame handed on.
    void cutting_host_bytes_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("garbage between frames is dropped, both frames are cut")
            << ""
            << "00 11 22 " + motion_read + " 00 11 22 " + hand_read
            << QStringList{"drop 00 11 22", "frame " + motion_read, "drop 00 11 22", "frame " + hand_read};
        // The length 0C decides where the frame ends, not the head bytes in its data. The last
        // byte is 00 although the others add up to 406 hex, so the row also shows that the reader
        // cuts by length and leaves the checksum to the module.
        QTest::newRow("a 3C or 55 inside a frame is data")
            << ""
            << "55 AA 01 06 0C 15 0A 3C 55 3C 55 3C 55 3C 55 3C 55 00 " + motion_read
            << QStringList{"frame 55 AA 01 06 0C 15 0A 3C 55 3C 55 3C 55 3C 55 3C 55 00", "frame " + motion_read};
        // 55 cannot follow 3C as the second head byte, but may itself begin a frame. The same
        // holds for the 3C after the 55, so a byte that breaks a head has to be tried again as a
        // first byte.
        QTest::newRow("a stray head byte does not swallow the next frame")
            << ""
            << "3C 55 " + motion_read << QStringList{"drop 3C 55", "frame " + motion_read};
        // Six is the length of a motion frame with nothing but head, length, command and tail, so
        // 02 cannot be true.
        QTest::newRow("a motion length below 6 drops the head, the rest is scanned again")
            << ""
            << "3C 3A 02 " + motion_read << QStringList{"drop 3C 3A 02", "frame " + motion_read};
        // FF would announce a frame of 5 + 255 + 1 = 261 bytes. Waiting for it would swallow the
        // good request that follows.
        QTest::newRow("a hand-sweep length beyond the module's buffer is dropped")
            << ""
            << "55 AA 01 06 FF " + hand_read << QStringList{"drop 55 AA 01 06 FF", "frame " + hand_read};
        QTest::newRow("motion only: a hand-sweep frame is noise")
            << "--only motion" << hand_read + " " + motion_read
            << QStringList{"drop " + hand_read, "frame " + motion_read};
        // Five of six bytes have come, so the reader still holds them: they may yet become a
        // frame.
        QTest::newRow("an unfinished frame is neither handed on nor dropped") << ""
                                                                              << "3C 3A 06 FA 3A" << QStringList{};
    }

    void cutting_host_bytes() {
        QFETCH(QString, options);
        QFETCH(QString, input);
        QFETCH(QStringList, expected);

        const sim::ModuleConfig config = options_of(options).module;
        sim::HostFrameReader reader(config.motion, config.hand);
        QStringList seen;
        // Each call yields only what was dropped since the last one, so no garbage is listed
        // twice. An empty result adds no entry.
        auto take_dropped = [&] {
            const Bytes dropped = reader.take_dropped();
            if (!dropped.empty())
                seen << "drop " + hex_of(dropped);
        };
        for (std::uint8_t byte : bytes_of(input)) {
            if (const auto frame = reader.feed(byte)) {
                // Garbage found by now came before this frame on the line, so it is listed first.
                take_dropped();
                seen << "frame " + hex_of(*frame);
            }
        }
        // Picks up what was dropped after the last frame; for the unfinished frame it shows that
        // nothing was.
        take_dropped();
        QCOMPARE(seen, expected);
    }

    void answers_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        QTest::newRow("motion read: the 23-byte report of the initial values") << "" << motion_read << default_report;
        // The ten FF bytes are 3 + 1 + 2 + 4 bytes of threshold, light, delay and id, with the
        // zero byte before them unchanged.
        QTest::newRow("motion values from the command line")
            << "--motion 16777215,255,65535,4294967295" << motion_read
            << "3C 3A 17 FA 00 FF FF FF FF FF FF FF FF FF FF 00 00 00 00 00 00 3A 3E";
        // The write carries threshold 01 00 05 (65541), light 0A (10), delay 00 05 (5) and id 00
        // 01 00 01 (65537). The same bytes come back in the report, one place further on because
        // of its extra zero byte.
        QTest::newRow("motion write is stored, confirmed, and read back")
            << ""
            << "3C 3A 11 FD 01 00 05 0A 00 05 00 01 00 01 00 3A 3E " + motion_read
            << "3C 3A 06 FD 3A 3E | 3C 3A 17 FA 00 01 00 05 0A 00 05 00 01 00 01 00 00 00 00 00 00 3A 3E";
        QTest::newRow("motion write with --confirm-report: the report follows the confirmation")
            << "--confirm-report"
            << "3C 3A 11 FD 00 00 07 08 00 09 00 00 00 0A 00 3A 3E"
            << "3C 3A 06 FD 3A 3E | 3C 3A 17 FA 00 00 00 07 08 00 09 00 00 00 0A 00 00 00 00 00 00 3A 3E";
        QTest::newRow("motion frame without its tail is ignored") << ""
                                                                  << "3C 3A 06 FA 3A 3F"
                                                                  << "";
        QTest::newRow("motion read while simulating the hand-sweep module only") << "--only hand" << motion_read << "";

        QTest::newRow("hand read parameters: the 18-byte reply, stored last byte EB not judged")
            << "" << hand_read << default_hand_reply;
        // 10203 is 27DB hex, sent as 00 27 DB. The bytes before the checksum add up to 222 hex,
        // which leaves 22.
        QTest::newRow("hand read firmware: version 10203 in the three bytes before the checksum")
            << ""
            << "55 AA 01 06 03 A9 01 02 EC"
            << "55 AA 01 06 05 12 03 00 27 DB 22";
        // 123456 is 1E240 hex and needs the highest of the three bytes: 01 E2 40.
        QTest::newRow("hand firmware from the command line") << "--firmware 123456"
                                                             << "55 AA 01 06 03 A9 01 02 EC"
                                                             << "55 AA 01 06 05 12 03 01 E2 40 43";
        QTest::newRow("hand save: acknowledgement with sub-code 03 in byte 6") << ""
                                                                               << "55 AA 01 06 03 A9 01 03 ED"
                                                                               << "55 AA 01 06 02 A9 03 B4";
        QTest::newRow("hand read with --acks: acknowledgement 01 before the data")
            << "--acks" << hand_read << "55 AA 01 06 02 A9 01 B2 | " + default_hand_reply;
        QTest::newRow("hand firmware with --acks: acknowledgement 02 before the data")
            << "--acks"
            << "55 AA 01 06 03 A9 01 02 EC"
            << "55 AA 01 06 02 A9 02 B3 | 55 AA 01 06 05 12 03 00 27 DB 22";
        QTest::newRow("hand reads with --acks-only: acknowledgements and no data")
            << "--acks-only" << hand_read + " 55 AA 01 06 03 A9 01 02 EC"
            << "55 AA 01 06 02 A9 01 B2 | 55 AA 01 06 02 A9 02 B3";
        // Every field at its largest passes unchanged. The sum is B27 hex, so the checksum is 27.
        QTest::newRow("hand parameter frame is stored, answered with it, and read back")
            << ""
            << "55 AA 01 06 0C 15 0A FF FF FF FF FF FF FF FF FF FF 27 " + hand_read
            << "55 AA 01 06 0C 15 0A FF FF FF FF FF FF FF FF FF FF 27 | "
               "55 AA 01 06 0C 15 0A FF FF FF FF FF FF FF FF FF FF 27";
        // The checksum is one too high. The read that follows returns the initial values, which
        // proves that nothing was stored.
        QTest::newRow("hand parameter frame with a wrong checksum is ignored and stores nothing")
            << ""
            << "55 AA 01 06 0C 15 0A FF FF FF FF FF FF FF FF FF FF 28 " + hand_read << default_hand_reply;
        QTest::newRow("hand values from the command line")
            << "--hand 0,0,0,0,0,0,0" << hand_read << "55 AA 01 06 0C 15 0A 00 00 00 00 00 00 00 00 00 00 31";
        // Each checksum is one more than the right one: B2 becomes B3, A7 becomes A8 and B4
        // becomes B5. Acknowledgements are broken as well as data.
        QTest::newRow("--bad-checksum breaks every hand-sweep reply")
            << "--bad-checksum --acks" << hand_read + " 55 AA 01 06 03 A9 01 03 ED"
            << "55 AA 01 06 02 A9 01 B3 | 55 AA 01 06 0C 15 0A 01 01 F4 01 2C 14 05 08 00 32 A8 | "
               "55 AA 01 06 02 A9 03 B5";
        QTest::newRow("hand read while simulating the motion module only") << "--only motion" << hand_read << "";

        QTest::newRow("requests with garbage between them are all answered")
            << ""
            << "00 11 22 " + motion_read + " 00 11 22 " + hand_read + " 22"
            << default_report + " | " + default_hand_reply;
    }

    void answers() {
        QFETCH(QString, options);
        QFETCH(QString, input);
        QFETCH(QString, expected);

        QCOMPARE(joined(replies_to(options_of(options).module, bytes_of(input))), expected);
    }

    // The tool's own decoders are the judges of what the simulated module sends.
    void tool_accepts_answers_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<Frame>("request");
        QTest::addColumn<QString>("expected");

        QTest::newRow("motion read") << "" << MoveModel::read_all << "motion 1000 30 100 12345678 flag 1";
        // send_data takes the delay before the light, while the text below prints the light first:
        // 5, 10 goes in and "10 5" comes out. The two values differ so that a swap would show.
        QTest::newRow("motion write with --confirm-report completes the write")
            << "--confirm-report" << move.send_data(65541, 5, 10, 65537) << "motion 65541 10 5 65537 flag 1";
        QTest::newRow("hand read parameters")
            << "" << HandModel::read_general << "hand 1 500 300 20 5 2048 50 flag 1 | firmware  flag 0 | save 0";
        // The state must equal that of the row above: the acknowledgement of a read may neither
        // disturb the values nor raise the save flag.
        QTest::newRow("hand read parameters with --acks")
            << "--acks" << HandModel::read_general << "hand 1 500 300 20 5 2048 50 flag 1 | firmware  flag 0 | save 0";
        // The tool shows 10203 as V1.2.3. Where no firmware has come the text is empty, hence the
        // two spaces in the other hand rows.
        QTest::newRow("hand read firmware")
            << "" << HandModel::read_firmware << "hand 0 0 0 0 0 0 0 flag 0 | firmware V1.2.3 flag 1 | save 0";
        QTest::newRow("hand save is acknowledged")
            << "" << HandModel::save_data << "hand 0 0 0 0 0 0 0 flag 0 | firmware  flag 0 | save 1";
        QTest::newRow("hand write") << "" << hand.write_general(2, 600, 400, 30, 6, 1000, 60)
                                    << "hand 2 600 400 30 6 1000 60 flag 1 | firmware  flag 0 | save 0";
        // The fields keep the zeros they were reset to, so a rejected reply leaves no trace in
        // them.
        QTest::newRow("--bad-checksum: the tool rejects the reply")
            << "--bad-checksum" << HandModel::read_general << "hand 0 0 0 0 0 0 0 flag 0 | firmware  flag 0 | save 0";
    }

    void tool_accepts_answers() {
        QFETCH(QString, options);
        QFETCH(Frame, request);
        QFETCH(QString, expected);

        // Swallows what the decoders print, so that it does not mix with the test's own output.
        console_set_sink([](const std::string &) {});
        // `hand` and `move` are globals shared by all rows. Without this reset a row could pass on
        // the values and flags left by an earlier one.
        hand.firmware.set(QString());
        for (auto *field :
             {&hand.mode, &hand.mask_time, &hand.th_hand, &hand.frq_h, &hand.frq_l, &hand.direct, &hand.distance})
            field->store(0);
        for (ResultFlag *flag : {&hand.firmware_flag, &hand.general_flag, &hand.save_flag, &move.receive_flag})
            flag->clear();
        for (auto *field : {&move.th_move, &move.light, &move.delay, &move.id_num})
            field->store(0);

        for (const Bytes &reply : replies_to(options_of(options).module, request.bytes)) {
            // The first byte tells the two protocols apart: 3C starts a motion frame, and the
            // replies of the hand-sweep module start with 55.
            if (reply[0] == 0x3C)
                move.process(reply, reply.size());
            else
                hand.process(reply);
        }
        // Removed before the comparison, because a failing QCOMPARE returns from the function at
        // once.
        console_set_sink({});

        // The request picks the form of the text, not the replies, so there is a state to compare
        // even when no reply came.
        const QString state =
            request.bytes[0] == 0x3C
                ? QStringLiteral("motion %1 %2 %3 %4 flag %5")
                      .arg(move.th_move.load())
                      .arg(move.light.load())
                      .arg(move.delay.load())
                      .arg(move.id_num.load())
                      .arg(move.receive_flag.load())
                : QStringLiteral("hand %1 %2 %3 %4 %5 %6 %7 flag %8 | firmware %9 flag %10 | save %11")
                      .arg(hand.mode.load())
                      .arg(hand.mask_time.load())
                      .arg(hand.th_hand.load())
                      .arg(hand.frq_h.load())
                      .arg(hand.frq_l.load())
                      .arg(hand.direct.load())
                      .arg(hand.distance.load())
                      .arg(hand.general_flag.load())
                      .arg(hand.firmware.get())
                      .arg(hand.firmware_flag.load())
                      .arg(hand.save_flag.load());
        QCOMPARE(state, expected);
    }

    // Each row queues its frames at time 0 and steps a clock through the first 200 ms; the
    // transcript shows when each piece left.
    // The plug sends back what it receives; a bad line loses or inverts every N-th byte, counted
    // over the whole run and not per chunk.
    void loopback_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("back");

        QTest::newRow("whole") << "--echo" << QStringList{"00 01 02", "FF 3C"} << QStringList{"00 01 02", "FF 3C"};
        // 02 is the third byte and 05 the sixth, although they open and close the same chunk: the
        // count runs on from 00 01.
        QTest::newRow("every third lost") << "--echo --drop-every 3" << QStringList{"00 01", "02 03 04 05", "06"}
                                          << QStringList{"00 01", "03 04", "06"};
        // The second and fourth bytes are inverted bit by bit: 01 becomes FE and F0 becomes 0F.
        QTest::newRow("every second inverted")
            << "--echo --garble-every 2" << QStringList{"00 01 02", "F0"} << QStringList{"00 FE 02", "0F"};
        // Both counts go by bytes received, so a lost byte still counts for the other: 12 is third
        // and becomes ED, 13 is fourth and lost, and 15 is sixth and becomes EA.
        QTest::newRow("both") << "--echo --drop-every 4 --garble-every 3" << QStringList{"10 11 12 13 14 15"}
                              << QStringList{"10 11 ED 14 EA"};
    }
    void loopback() {
        QFETCH(QString, options);
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, back);

        const sim::SimOptions parsed = options_of(options);
        QVERIFY(parsed.echo);
        // One plug takes all chunks of a row, since it carries the byte count from one to the
        // next.
        sim::Loopback plug(parsed.drop_every, parsed.garble_every);
        QStringList got;
        for (const QString &chunk : chunks)
            got << hex_of(plug.pass(bytes_of(QString(chunk).remove(' '))));
        QCOMPARE(got, back);
    }

    void pacing_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("frames leave whole and at once")
            << "" << QStringList{"3C 3A 06 FD 3A 3E", "55 AA 01 06 02 A9 03 B4"}
            << QStringList{"0: 3C 3A 06 FD 3A 3E [tx 3C 3A 06 FD 3A 3E]",
                           "0: 55 AA 01 06 02 A9 03 B4 [tx 55 AA 01 06 02 A9 03 B4]"};
        QTest::newRow("a late answer waits for its delay")
            << "--delay 120" << QStringList{"3C 3A 06 FD 3A 3E"}
            << QStringList{"120: 3C 3A 06 FD 3A 3E [tx 3C 3A 06 FD 3A 3E]"};
        // Only the first piece of a frame has a log line, and it shows the whole frame, not just
        // the byte that left.
        QTest::newRow("split: one byte, then the pause")
            << "--split 7" << QStringList{"3C 3A 06"} << QStringList{"0: 3C [tx 3C 3A 06]", "7: 3A", "14: 06"};
        QTest::newRow("garbage before every frame")
            << "--garbage" << QStringList{"3C 3A 06 FD 3A 3E", "3C 3A 06 FD 3A 3E"}
            << QStringList{"0: 00 11 22 [tx-garbage 00 11 22]", "0: 3C 3A 06 FD 3A 3E [tx 3C 3A 06 FD 3A 3E]",
                           "0: 00 11 22 [tx-garbage 00 11 22]", "0: 3C 3A 06 FD 3A 3E [tx 3C 3A 06 FD 3A 3E]"};
        // Garbage is split like a frame, and the pause also lies between its last byte and the
        // first of the frame: 50, 60, 70, then 80 and 90.
        QTest::newRow("late, split and garbage together")
            << "--delay 50 --split 10 --garbage" << QStringList{"FD 3E"}
            << QStringList{"50: 00 [tx-garbage 00 11 22]", "60: 11", "70: 22", "80: FD [tx FD 3E]", "90: 3E"};
    }

    void pacing() {
        QFETCH(QString, options);
        QFETCH(QStringList, frames);
        QFETCH(QStringList, expected);

        const sim::SimOptions sim_options = options_of(options);
        sim::Outbox outbox(std::chrono::milliseconds(sim_options.split_ms),
                           sim_options.garbage ? Bytes{0x00, 0x11, 0x22} : Bytes{});
        // An invented time zero: the outbox is handed its times, so the test steps through 200 ms
        // without waiting for any of them.
        const sim::Outbox::Clock::time_point start{};
        std::vector<Bytes> queued;
        for (const QString &frame : frames)
            queued.push_back(bytes_of(frame));
        // All frames get the same earliest time; the delay is added here, while the pause between
        // bytes is the outbox's own work.
        outbox.queue(queued, start + std::chrono::milliseconds(sim_options.delay_ms));

        QStringList seen;
        // Steps of one millisecond give each piece its exact time in the transcript. The latest
        // piece in the table leaves at 120, well inside the range.
        for (int ms = 0; ms <= 200; ++ms) {
            for (const sim::Outbox::Piece &piece : outbox.due(start + std::chrono::milliseconds(ms))) {
                QString line = QStringLiteral("%1: %2").arg(ms).arg(hex_of(piece.bytes));
                if (!piece.log_line.empty())
                    line += QStringLiteral(" [%1]").arg(QString::fromStdString(piece.log_line));
                seen << line;
            }
        }
        QCOMPARE(seen, expected);
        // With nothing left to send there is no next time, so no piece is hiding beyond the 200
        // ms.
        QVERIFY(!outbox.next_due());
    }

    // The real program: a host opens the printed pseudo-terminal path and reads a report.
    void program_on_a_pseudo_terminal() {
        QProcess process;
        process.start(QStringLiteral(SENSORSIM_PATH), QStringList{});
        QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
        // A failed check returns from the function, and this guard then still stops the simulator,
        // before the QProcess itself is destroyed.
        auto stop = qScopeGuard([&] {
            process.terminate();
            process.waitForFinished(10000);
        });

        // Output may arrive in parts, so this waits for a whole line and not just for some bytes.
        while (!process.canReadLine())
            QVERIFY(process.waitForReadyRead(10000));
        const QString first = QString::fromUtf8(process.readLine()).trimmed();
        QVERIFY2(first.startsWith(QLatin1String("pty: /dev/pts/")), qPrintable(first));

        // Skips the five characters of "pty: " to leave the path.
        const int fd = ::open(first.mid(5).toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY2(fd >= 0, qPrintable(first));
        auto close_fd = qScopeGuard([fd] { ::close(fd); });
        termios settings{};
        QCOMPARE(tcgetattr(fd, &settings), 0);
        // In its usual mode a terminal holds input until a line end, echoes it and translates some
        // bytes; binary frames need all of that off.
        cfmakeraw(&settings);
        QCOMPARE(tcsetattr(fd, TCSANOW, &settings), 0);

        const Bytes request = bytes_of(motion_read);
        QCOMPARE(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));

        Bytes report;
        while (report.size() < 23) {
            pollfd ready{fd, POLLIN, 0};
            QVERIFY2(poll(&ready, 1, 10000) == 1, qPrintable("so far: " + hex_of(report)));
            std::uint8_t buffer[64];
            // Asks for more than the 23 bytes expected, so surplus bytes arriving with the report
            // make the comparison fail.
            const ssize_t length = ::read(fd, buffer, sizeof buffer);
            QVERIFY(length > 0);
            report.insert(report.end(), buffer, buffer + length);
        }
        QCOMPARE(hex_of(report), default_report);

        // The simulator logs a frame after it has sent it: the log line may come after the reply
        // has reached us, so it is waited for before the simulator is stopped.
        QString output;
        // The line end is part of the search, so a log line that has only half arrived does not
        // count.
        const auto logged = [&output] {
            return output.contains("rx " + motion_read + "\n") && output.contains("tx " + default_report + "\n");
        };
        // Ends without a verdict after ten seconds of silence; the checks at the end of the test
        // report what is missing.
        while (!logged() && process.waitForReadyRead(10000))
            output += QString::fromUtf8(process.readAll());
        // From here the test stops the program itself, because it wants to see how it exits.
        stop.dismiss();
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        // terminate() sends SIGTERM, whose default action would count as a crash. A normal exit
        // with code 0 shows that the program catches it and ends in its own way.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        output += QString::fromUtf8(process.readAll());
        QVERIFY2(output.contains("rx " + motion_read + "\n"), qPrintable(output));
        QVERIFY2(output.contains("tx " + default_report + "\n"), qPrintable(output));
    }

    // Two hosts open the line at once and one of them closes it: the kernel hands the simulator
    // the two opens as one event, and the one that stays must still get its answers.
    void quick_opens_keep_the_host_that_stays() {
        Simulator sim;
        QVERIFY(sim.start({}));
        int stays = -1;
        {
            // Both opens and the close happen inside this block; leaving it lets the simulator run
            // again, which it must before it can answer below.
            HeldStill held(sim);
            stays = open_line(sim);
            const int leaves = open_line(sim);
            QVERIFY(stays >= 0 && leaves >= 0);
            ::close(leaves);
        }
        auto close_stays = qScopeGuard([stays] { ::close(stays); });
        QCOMPARE(hex_of(ask(stays, motion_read, 23)), default_report);
        // Checked after the answer has come, when the simulator has already been running again and
        // had its chance to misread the close.
        QVERIFY2(!sim.noted("host closed " + sim.path), qPrintable(sim.output.join('\n')));

        // Once the last host has gone, it says so.
        close_stays.dismiss();
        ::close(stays);
        // The message comes from another process some time after the close, so the check is
        // repeated until it appears or ten seconds pass.
        QTRY_VERIFY2_WITH_TIMEOUT(sim.noted("host closed " + sim.path), qPrintable(sim.output.join('\n')), 10000);
    }

    // A host closes the line with an answer unread and the next one opens it before the
    // simulator looks: the next host reads its own answer first, not the one left behind.
    void reopened_line_drops_what_was_left_unread() {
        Simulator sim;
        QVERIFY(sim.start({}));
        const int first = open_line(sim);
        QVERIFY(first >= 0);
        auto close_first = qScopeGuard([first] { ::close(first); });
        const Bytes request = bytes_of(hand_read);
        QCOMPARE(::write(first, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        // The whole answer is paced out and waiting, and stays unread.
        const auto waiting = [first] {
            // FIONREAD tells how many bytes are waiting without taking them. On an error the
            // result is -1, which can never equal the expected length.
            int length = 0;
            return ioctl(first, FIONREAD, &length) == 0 ? length : -1;
        };
        // Closing before all 18 bytes are on the line would test a cut-off answer and not a
        // finished one left behind.
        QTRY_COMPARE_WITH_TIMEOUT(waiting(), static_cast<int>(bytes_of(default_hand_reply).size()), 10000);
        int next = -1;
        {
            HeldStill held(sim);
            close_first.dismiss();
            ::close(first);
            // Opened before the simulator resumes, so it has had no moment in which to see the
            // line without a host.
            next = open_line(sim);
            QVERIFY(next >= 0);
        }
        auto close_next = qScopeGuard([next] { ::close(next); });
        // The simulator learns of the close only when it next looks; a host that opened after it
        // is known once it is said.
        QTRY_COMPARE_WITH_TIMEOUT(sim.opens(), 2, 10000);
        // Three bytes are enough to decide: a motion report starts 3C 3A 17, the stale hand-sweep
        // answer 55 AA 01.
        QCOMPARE(hex_of(ask(next, motion_read, 3)), QStringLiteral("3C 3A 17"));
    }
};

// Creates an application object without a graphical interface, so the suite runs without a
// display.
QTEST_GUILESS_MAIN(TestSim)
#include "test_sim.moc"
