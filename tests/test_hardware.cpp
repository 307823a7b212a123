// Checking real hardware: sensorctl detect finds a module's baud rate, and sensorctl selftest
// checks a port through a loopback plug. Both run as the real binary against sensorsim on a
// pseudo-terminal, which carries the rate the host sets (so sensorsim --baud answers at one
// rate only) but not its timing.
//
// What sensorctl sent is taken from its own log (--verbose), not from what the simulator
// received: a pseudo-terminal's path is the machine's, and a host of another program (a batch
// elsewhere waiting for its vanished port to come back under the same name) may open it between
// two of sensorctl's opens and add frames of its own. The simulator's side is checked only for
// what such a host cannot take away.

#include "tests/ctl_process.h"
#include "tests/simulator.h"

#include "link/platform/serialport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// The rates in the order sensorctl tries them.
const QStringList all_rates{"9600", "14400", "19200", "38400", "57600", "115200", "256000"};

// The frames a read-only detect may send: the motion read and the hand-sweep firmware read.
bool only_reads(const QStringList &frames) {
    for (const QString &frame : frames)
        if (frame != QLatin1String("3C 3A 06 FA 3A 3E") && !frame.startsWith(QLatin1String("55 AA 01 06 03 A9 01 02")))
            return false;
    return true;
}

// The table row of `baud`, split into its cells.
QStringList row_of(const QString &table, const QString &baud) {
    for (const QString &line : table.split('\n'))
        if (line.startsWith(baud + QLatin1Char(' ')))
            return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return {};
}

// The frames a sensorctl run sent, from its log on standard error ("PC --> MCU: ['3C', '3A']"),
// as the simulator prints them ("3C 3A").
QStringList sent_frames(const QString &log) {
    QStringList frames;
    const QString mark = QStringLiteral("PC --> MCU: ");
    for (const QString &line : log.split('\n'))
        if (line.startsWith(mark))
            frames << line.mid(mark.size()).remove(QRegularExpression("[\\[\\]',]"));
    return frames;
}

// Whether `all` holds every item of `part` in the same order (others may come between).
bool holds_in_order(const QStringList &all, const QStringList &part) {
    int next = 0;
    for (const QString &item : all)
        if (next < part.size() && item == part[next])
            ++next;
    return next == part.size();
}

// The rates a verbose detect tried, from its lines "9600 bit/s, motion module: no answer".
QStringList rates_tried(const QString &log) {
    QStringList rates;
    const QRegularExpression tried("^sensorctl: (\\d+) bit/s, \\w+ module: ");
    for (const QString &line : log.split('\n')) {
        const QRegularExpressionMatch match = tried.match(line);
        if (match.hasMatch() && !rates.contains(match.captured(1)))
            rates << match.captured(1);
    }
    return rates;
}

QJsonObject json_of(const QString &text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

class TestHardware : public QObject {
    Q_OBJECT

private slots:
    void detect_finds_the_rate_data();
    void detect_finds_the_rate();
    void detect_when_nothing_answers();
    void detect_on_a_port_held();

    void selftest_through_a_loopback();
    void selftest_on_a_bad_line_data();
    void selftest_on_a_bad_line();
    void selftest_refusals_data();
    void selftest_refusals();
};

void TestHardware::detect_finds_the_rate_data() {
    QTest::addColumn<QStringList>("sim");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("out");

    QTest::newRow("both kinds at 57600")
        << QStringList{"--baud", "57600"} << QStringList{}
        << "kind=motion baud=57600 id=12345678\nkind=hand baud=57600 firmware=V1.2.3\n";
    QTest::newRow("hand only at 14400") << QStringList{"--only", "hand", "--baud", "14400", "--firmware", "123456"}
                                        << QStringList{} << "kind=hand baud=14400 firmware=V12.34.56\n";
    QTest::newRow("motion only at the last rate")
        << QStringList{"--only", "motion", "--baud", "256000", "--motion", "1000,30,100,77"} << QStringList{}
        << "kind=motion baud=256000 id=77\n";
    QTest::newRow("one rate asked, the module's")
        << QStringList{"--baud", "19200"} << QStringList{"--baud", "19200"}
        << "kind=motion baud=19200 id=12345678\nkind=hand baud=19200 firmware=V1.2.3\n";
}

void TestHardware::detect_finds_the_rate() {
    QFETCH(QStringList, sim);
    QFETCH(QStringList, options);
    QFETCH(QString, out);

    Simulator module;
    QVERIFY(module.start(sim));
    // Far more time for each try than the simulator needs, so that a loaded machine never makes
    // the module miss its rate; every rate that does not answer costs that time, though.
    const QStringList slow_machine{"--timeout", "1000"};
    const CtlRun run =
        run_sensorctl(QStringList{"--port", module.path, "--verbose"} + slow_machine + options + QStringList{"detect"});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QCOMPARE(run.out, out);
    const QStringList frames = sent_frames(run.err);
    QVERIFY2(!frames.isEmpty() && only_reads(frames), qPrintable(run.err));
    const QString found = out.section(QLatin1String("baud="), 1, 1).section(QLatin1Char(' '), 0, 0);
    const bool one_rate = options.contains(QLatin1String("--baud"));
    const bool both = !sim.contains(QLatin1String("--only"));
    const QStringList tried = rates_tried(run.err);
    if (one_rate) {
        QCOMPARE(tried, QStringList{found});
    } else {
        // Once both kinds answered, no other rate is tried; one kind alone leaves the other to look for.
        QCOMPARE(tried, both ? QStringList(all_rates.mid(0, all_rates.indexOf(found) + 1)) : all_rates);
        // The first rate tried is 9600, which the module did not understand.
        if (found != QLatin1String("9600"))
            QVERIFY2(module.noted(
                         QLatin1String("the host set 9600 bit/s, the module runs at %1: not understood").arg(found)),
                     qPrintable(module.output.join('\n')));
    }

    const CtlRun json = run_sensorctl(QStringList{"--port", module.path, "--json", "--baud", found} + slow_machine +
                                      QStringList{"detect"});
    QCOMPARE(json.status, 0);
    const QJsonArray modules = json_of(json.out).value("modules").toArray();
    QCOMPARE(modules.size(), both ? 2 : 1);
    QCOMPARE(modules.at(0).toObject().value("baud").toInt(), found.toInt());
}

void TestHardware::detect_when_nothing_answers() {
    Simulator module;
    QVERIFY(module.start({"--silent"}));
    const CtlRun run = run_sensorctl({"--port", module.path, "--verbose", "detect"});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.contains(QLatin1String("no module answered on %1 at %2 bit/s")
                                  .arg(module.path, all_rates.join(QLatin1String(", ")))),
             qPrintable(run.err));
    const QStringList frames = sent_frames(run.err);
    QCOMPARE(frames.size(), 2 * all_rates.size()); // every rate, both kinds
    QVERIFY(only_reads(frames));
    QCOMPARE(rates_tried(run.err), all_rates);
    QVERIFY2(holds_in_order(module.received(), frames), qPrintable(module.output.join('\n')));

    const CtlRun json = run_sensorctl({"--port", module.path, "--json", "--baud", "9600", "detect"});
    QCOMPARE(json.status, 1);
    QCOMPARE(json_of(json.out).value("modules").toArray().size(), 0);
}

void TestHardware::detect_on_a_port_held() {
    Simulator module;
    QVERIFY(module.start({}));
    const std::shared_ptr<PortHandle> holder = make_platform_facility()->open(module.path, 9600);
    const CtlRun run = run_sensorctl({"--port", module.path, "detect"});
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains(QLatin1String("cannot open %1: another program holds the port").arg(module.path)),
             qPrintable(run.err));
    QVERIFY(module.received().isEmpty());
}

void TestHardware::selftest_through_a_loopback() {
    Simulator plug;
    QVERIFY(plug.start({"--echo"}));
    const CtlRun run = run_sensorctl({"--port", plug.path, "selftest"});
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    // A pseudo-terminal takes any rate and carries bytes at none: the read-back rate is shown
    // but not judged. Every other column is checked here.
    qInfo("rate read back not judged on a pseudo-terminal; real adapters fill that column");
    QVERIFY2(run.out.contains(QLatin1String("read back: skipped: %1: a pseudo-terminal").arg(plug.path)),
             qPrintable(run.out));
    for (const QString &rate : all_rates) {
        const QStringList cells = row_of(run.out, rate);
        // baud open rate "skip" echo(256 in order) 2nd-open median min mean byte-time pause verdict
        QVERIFY2(cells.size() == 14, qPrintable(run.out));
        QCOMPARE(cells[1], QString("pass"));
        QCOMPARE(cells[2], rate);
        QCOMPARE(cells[3], QString("skip"));
        QCOMPARE(cells.mid(4, 3).join(' '), QString("256 in order"));
        QCOMPARE(cells[7], QString("refused"));
        // The sender pauses 1 ms after each byte, and the echo shows it (the median, or the mean
        // when a loaded machine held the echo up).
        QVERIFY2(std::max(cells[8].toDouble(), cells[10].toDouble()) >= 0.9, qPrintable(run.out));
        QCOMPARE(cells[11], QString::number(10000.0 / rate.toInt(), 'f', 2));
        QCOMPARE(cells[12], QString("pass"));
        QCOMPARE(cells[13], QString("PASS"));
    }
    // The plug sent back the 256 byte values once per rate, each run whole: sensorctl holds the
    // line alone while it sends them, so bytes of another host can come only between two runs.
    plug.received(); // its output settled
    const QString echoed = plug.output.filter(QRegularExpression("^echo ")).join(' ').remove(QLatin1String("echo "));
    QStringList values;
    for (int value = 0; value < 256; ++value)
        values << QString::asprintf("%02X", value);
    QCOMPARE(echoed.count(values.join(' ')), all_rates.size());

    const CtlRun json = run_sensorctl({"--port", plug.path, "--baud", "115200", "--json", "selftest"});
    QCOMPARE(json.status, 0);
    const QJsonObject result = json_of(json.out);
    QCOMPARE(result.value("passed").toBool(), true);
    const QJsonObject row = result.value("rows").toArray().at(0).toObject();
    QCOMPARE(row.value("baud").toInt(), 115200);
    QCOMPARE(row.value("rate").toString(), QString("skip"));
    QCOMPARE(row.value("echo_received").toInt(), 256);
    QCOMPARE(row.value("second_open").toString(), QString("pass"));
    const QJsonObject gaps = row.value("gap_ms").toObject();
    QVERIFY(std::max(gaps.value("mean").toDouble(), gaps.value("median").toDouble()) >= 0.9);
}

void TestHardware::selftest_on_a_bad_line_data() {
    QTest::addColumn<QStringList>("sim");
    QTest::addColumn<QString>("echo");
    QTest::addColumn<QString>("note");

    QTest::newRow("bytes lost") << QStringList{"--echo", "--drop-every", "100"} << "254 of 256 bad"
                                << "9600 bit/s: echo: byte 99 sent 63, came back 64";
    QTest::newRow("bytes garbled") << QStringList{"--echo", "--garble-every", "50"} << "256 of 256 bad"
                                   << "9600 bit/s: echo: byte 49 sent 31, came back CE";
    QTest::newRow("nothing comes back") << QStringList{"--silent"} << "0 of 256 bad"
                                        << "9600 bit/s: echo: 0 of 256 bytes came back";
}

void TestHardware::selftest_on_a_bad_line() {
    QFETCH(QStringList, sim);
    QFETCH(QString, echo);
    QFETCH(QString, note);

    Simulator line;
    QVERIFY(line.start(sim));
    const CtlRun run = run_sensorctl({"--port", line.path, "--baud", "9600", "selftest"});
    QCOMPARE(run.status, 4);
    const QStringList cells = row_of(run.out, "9600");
    QVERIFY2(cells.size() >= 8, qPrintable(run.out));
    QCOMPARE(cells.mid(4, 4).join(' '), echo);
    QCOMPARE(cells.last(), QString("FAIL"));
    QVERIFY2(run.out.contains(note), qPrintable(run.out));
}

void TestHardware::selftest_refusals_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("no port named") << QStringList{"selftest"} << 2
                                   << "selftest needs --port P, the port with the loopback plug";
    QTest::newRow("a time-out it has no use for") << QStringList{"--port", "held", "--timeout", "100", "selftest"} << 2
                                                  << "--timeout is not an option of selftest";
    QTest::newRow("port held by another program")
        << QStringList{"--port", "held", "selftest"} << 3 << "held by another program";
    QTest::newRow("port that does not exist")
        << QStringList{"--port", "/dev/pts/no-such-port", "selftest"} << 3 << "cannot open /dev/pts/no-such-port";
}

void TestHardware::selftest_refusals() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);

    Simulator plug;
    QVERIFY(plug.start({"--echo"}));
    std::shared_ptr<PortHandle> holder;
    const int held = arguments.indexOf(QLatin1String("held"));
    if (held >= 0) {
        arguments[held] = plug.path;
        holder = make_platform_facility()->open(plug.path, 9600);
    }
    const CtlRun run = run_sensorctl(arguments);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QVERIFY(plug.output.filter(QRegularExpression("^echo ")).isEmpty());
}

QTEST_GUILESS_MAIN(TestHardware)
#include "test_hardware.moc"
