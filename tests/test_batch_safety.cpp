// A production batch as a factory meets it: killed at any moment and started again, two batches
// on one record file and one ID range, a jig process that dies, the terminal that closes, ports
// given twice or past the limit, a standard output that fails. The real sensorctl against
// sensorsim on pseudo-terminals; no module ID may ever reach two modules.

#include "ctl/production/givenids.h"
#include "ctl/production/jigmessage.h"
#include "tests/ctl_process.h"
#include "tests/simulator.h"

#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int run_ms = 60000; // one batch, with generous room for a loaded machine
// A line free again once its host is gone: the simulator takes a few milliseconds to see the
// close and take back a killed host's claim; the rest is room for a loaded machine.
constexpr int port_free_ms = 5000;

using Sims = std::vector<std::unique_ptr<Simulator>>;

// `count` simulators of motion modules, each taking its module off and putting the next on
// in a cycle; extra options for all of them.
bool start_sims(Sims &sims, int count, const QStringList &options = {}) {
    for (int i = 0; i < count; ++i) {
        sims.push_back(std::make_unique<Simulator>());
        if (!sims.back()->start(QStringList{"--only", "motion"} + options))
            return false;
    }
    return true;
}

QStringList port_options(const Sims &sims) {
    QStringList options;
    for (const auto &sim : sims)
        options << "--port" << sim->path;
    return options;
}

// The write frames the simulators' modules received, in the order each received them.
QStringList write_frames(Sims &sims) {
    QStringList frames;
    for (const auto &sim : sims)
        for (const QString &frame : sim->received())
            if (frame.split(' ').size() == 17 && frame.startsWith("3C 3A 11 FD"))
                frames << frame;
    return frames;
}

// The ID a write frame carries (its bytes 10 to 13).
std::uint32_t id_of_write(const QString &frame) {
    const QStringList bytes = frame.split(' ');
    std::uint32_t id = 0;
    for (int i = 10; i < 14; ++i)
        id = (id << 8) | bytes[i].toUInt(nullptr, 16);
    return id;
}

// The IDs the host wrote to the simulators' modules, in the order each received them.
std::vector<std::uint32_t> ids_written(Sims &sims) {
    std::vector<std::uint32_t> ids;
    for (const QString &frame : write_frames(sims))
        ids.push_back(id_of_write(frame));
    return ids;
}

// The IDs that occur more than once, for the failure message.
QString repeated(const std::vector<std::uint32_t> &ids) {
    std::map<std::uint32_t, int> seen;
    QStringList twice;
    for (const std::uint32_t id : ids)
        if (++seen[id] == 2)
            twice << QString::number(id);
    return twice.join(',');
}

QList<QJsonObject> with_result(const QList<QJsonObject> &records, bool reserved) {
    QList<QJsonObject> chosen;
    for (const QJsonObject &record : records)
        if ((record.value("result").toString() == "reserved") == reserved)
            chosen << record;
    return chosen;
}

std::vector<std::uint32_t> ids_given(const QList<QJsonObject> &records) {
    std::vector<std::uint32_t> ids;
    for (const QJsonObject &record : records)
        if (record.contains("id_given"))
            ids.push_back(static_cast<std::uint32_t>(record.value("id_given").toDouble()));
    return ids;
}

// The processes whose parent is `parent` (from /proc).
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == parent)
            children.push_back(pid);
    }
    return children;
}

// Whether `pid` is gone: ended, or a zombie that holds nothing any more.
bool gone(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

class TestBatchSafety : public QObject {
    Q_OBJECT
private slots:
    void killed_at_any_moment_and_resumed();
    void two_batches_on_one_file_and_range();
    void resumed_after_data();
    void resumed_after();
    void batch_ended_by_a_signal_data();
    void batch_ended_by_a_signal();
    void killed_jig_is_named();
    void refused_before_anything_starts_data();
    void refused_before_anything_starts();
    void failed_output_said_once();
    void jig_messages_data();
    void jig_messages();
    void what_a_record_proves_data();
    void what_a_record_proves();
};

// SIGKILL of a two-jig batch at 24 different moments (waiting for a module, between its
// reservation and its result, while it is taken off), each followed by the next batch on the same
// record file: no ID reaches two modules, and every line of the file is whole.
//
// A kill in the middle of a write frame (sent a byte a millisecond) leaves its first bytes in
// the module, which collects a frame by its length: the next batch's first read request
// completes it (the module may store an ID made of frame bytes, until that batch writes the
// module's own). A torn write whose ID is not of the range took its ID's last bytes from the
// next host, so it holds the start of that read request.
void TestBatchSafety::killed_at_any_moment_and_resumed() {
    Sims sims;
    // Slow answers widen the time between a module's reservation and its result line.
    QVERIFY(start_sims(sims, 2, {"--present-cycle", "1500,1100", "--delay", "150"}));
    QTemporaryDir dir;
    const QString profile = write_file(dir, "profile.json", R"({"delay": 60})");
    const QString record = dir.filePath("line.jsonl");
    const QStringList arguments =
        port_options(sims) + QStringList{"--timeout", "1000", "batch",     "motion", "--profile", profile,
                                         "--record",  record, "--id-from", "1000",   "--id-to",   "1999"};
    constexpr int kills = 24;
    for (int i = 0; i < kills; ++i) {
        RunningCtl batch;
        batch.start(arguments);
        QVERIFY(batch.process.waitForStarted(run_ms));
        // 0.1 s to 3.9 s in steps that fall at every phase of the 2.6 s cycle.
        QTest::qWait(100 + (i * 733) % 3800);
        const std::vector<pid_t> jigs = children_of(static_cast<pid_t>(batch.process.processId()));
        if (!batch.signal(SIGKILL)) {
            batch.finish();
            QFAIL(qPrintable(QString("batch %1 of %2 ended before it was killed (%3 %4):\n")
                                 .arg(i + 1)
                                 .arg(kills)
                                 .arg(batch.process.exitStatus() == QProcess::NormalExit ? "status" : "signal")
                                 .arg(batch.process.exitCode()) +
                             batch.out + batch.err));
        }
        QVERIFY(batch.process.waitForFinished(run_ms));
        // Its jigs end with it, so that the next batch finds the ports free.
        for (const pid_t jig : jigs)
            QVERIFY2(QTest::qWaitFor([&] { return gone(jig); }, run_ms),
                     qPrintable(QString("jig %1 lives on").arg(jig)));
        for (const auto &sim : sims)
            QVERIFY2(sim->without_host(port_free_ms), qPrintable(sim->path + " still held"));
    }
    // The last one runs to the end of its count. A module may fail there (status 4): the modules
    // come and go on their own cycle, and on a loaded machine one can be taken off before its
    // read-back; what counts here is that it ran its count without giving an ID twice.
    const CtlRun last = run_sensorctl(arguments + QStringList{"--count", "2"}, {}, run_ms);
    QVERIFY2(last.status == 0 || last.status == 4, qPrintable(last.out + last.err));
    QVERIFY2(last.out.contains(QRegularExpression("^done=2$", QRegularExpression::MultilineOption)),
             qPrintable(last.out + last.err));

    std::vector<std::uint32_t> written;
    for (const QString &frame : write_frames(sims)) {
        const std::uint32_t id = id_of_write(frame);
        if (id >= 1000 && id <= 1999)
            written.push_back(id);
        else
            QVERIFY2(frame.indexOf(" 3C 3A 06 FA") > 0, qPrintable("a write of no ID of the range: " + frame));
    }
    QVERIFY2(repeated(written).isEmpty(), qPrintable("IDs written twice: " + repeated(written)));
    const QList<QJsonObject> lines = record_lines(record);
    QVERIFY(!lines.isEmpty()); // each line whole
    const std::vector<std::uint32_t> reserved = ids_given(with_result(lines, true));
    QVERIFY2(repeated(reserved).isEmpty(), qPrintable("IDs reserved twice: " + repeated(reserved)));
    // Every ID written was reserved before.
    const std::set<std::uint32_t> reserved_set(reserved.begin(), reserved.end());
    for (const std::uint32_t id : written)
        QVERIFY2(reserved_set.count(id), qPrintable(QString("%1 written, never reserved").arg(id)));
    QVERIFY(written.size() >= 2);
}

// Two batches of two jigs each, started together on one record file with one range: each ID
// goes to one module only, reserved once and recorded once.
void TestBatchSafety::two_batches_on_one_file_and_range() {
    Sims first;
    Sims second;
    QVERIFY(start_sims(first, 2, {"--present-cycle", "1500,600"}));
    QVERIFY(start_sims(second, 2, {"--present-cycle", "1500,600"}));
    QTemporaryDir dir;
    const QString profile = write_file(dir, "profile.json", R"({"delay": 60})");
    const QString record = dir.filePath("line.jsonl");
    const QStringList batch{"batch", "motion",    "--profile", profile,   "--record",
                            record,  "--id-from", "300",       "--count", "6"};
    RunningCtl one;
    RunningCtl two;
    one.start(port_options(first) + batch);
    two.start(port_options(second) + batch);
    QCOMPARE(one.finish(run_ms), 0);
    QCOMPARE(two.finish(run_ms), 0);

    const QList<QJsonObject> lines = record_lines(record);
    const std::vector<std::uint32_t> results = ids_given(with_result(lines, false));
    QCOMPARE(results.size(), std::size_t(12));
    QVERIFY2(repeated(results).isEmpty(), qPrintable("IDs recorded twice: " + repeated(results)));
    QVERIFY2(repeated(ids_given(with_result(lines, true))).isEmpty(), "IDs reserved twice");
    std::vector<std::uint32_t> written = ids_written(first);
    const std::vector<std::uint32_t> also = ids_written(second);
    written.insert(written.end(), also.begin(), also.end());
    QCOMPARE(written.size(), std::size_t(12));
    QVERIFY2(repeated(written).isEmpty(), qPrintable("IDs written twice: " + repeated(written)));
}

// What a record file left behind proves about the IDs of 8000 to 8999, and where the next batch
// goes on: a reservation without a result, lines cut in the middle of their number.
void TestBatchSafety::resumed_after_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("given"); // the ID the next module gets

    const QByteArray result = R"({"id_given":8001,"kind":"motion","result":"ok"})"
                              "\n";
    QTest::newRow("result line") << result << 0 << "module IDs go on after 8001"
                                 << "8002";
    QTest::newRow("reservations without a result")
        << result + R"({"id_given":8002,"kind":"motion","result":"reserved"})"
                    "\n"
                    R"({"id_given":8003,"kind":"motion","result":"reserved"})"
                    "\n"
        << 0 << "has 2 reserved ID(s) with no result: modules of unknown outcome"
        << "8004";
    QTest::newRow("reservation with its result") << R"({"id_given":8001,"result":"reserved"})"
                                                    "\n" +
                                                        result
                                                 << 0 << "module IDs go on after 8001"
                                                 << "8002";
    // 80 may have been 8001 or 8099: every ID that starts so counts as given.
    QTest::newRow("cut in the middle of the number")
        << QByteArray(R"({"id_given":80)") << 0 << "module IDs go on after 8099"
        << "8100";
    QTest::newRow("cut after the number, healed since") << QByteArray(R"({"id_given":8001)"
                                                                      "\n")
                                                        << 0 << "module IDs go on after 8001"
                                                        << "8002";
    QTest::newRow("cut before the number")
        << QByteArray(R"({"id":5,"id_given":)") << 2 << "every module ID from 8000 to 8999 has been given"
        << "";
    QTest::newRow("NUL bytes after a cut number")
        << QByteArray(R"({"id_given":81)") + QByteArray(300, '\0') << 0 << "module IDs go on after 8199"
        << "8200";
}

void TestBatchSafety::resumed_after() {
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, given);

    Simulator sim;
    QVERIFY(sim.start({"--only", "motion"}));
    QTemporaryDir dir;
    const QString profile = write_file(dir, "profile.json", R"({"delay": 60})");
    const QString record = write_file(dir, "line.jsonl", content);
    const CtlRun run = run_sensorctl({"--port", sim.path, "batch", "motion", "--profile", profile, "--record", record,
                                      "--id-from", "8000", "--id-to", "8999", "--count", "1"},
                                     {}, run_ms);
    QVERIFY2(run.status == status, qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    if (given.isEmpty())
        return;
    QVERIFY2(run.out.startsWith("module 1: ok id=" + given + " "), qPrintable(run.out));
}

// SIGKILL of the batch: no jig outlives it and every port can be opened at once by the next
// program. SIGTERM and SIGHUP (the terminal closed) end it as Ctrl-C does: the modules in hand
// finished and recorded, the summary, no jig left.
void TestBatchSafety::batch_ended_by_a_signal_data() {
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGKILL") << int(SIGKILL);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestBatchSafety::batch_ended_by_a_signal() {
    QFETCH(int, signal_number);
    Sims sims;
    QVERIFY(start_sims(sims, 3));
    QTemporaryDir dir;
    const QString profile = write_file(dir, "profile.json", R"({"delay": 60})");
    const QString record = dir.filePath("line.jsonl");
    RunningCtl batch;
    batch.start(port_options(sims) +
                QStringList{"batch", "motion", "--profile", profile, "--record", record, "--id-from", "10"});
    for (const auto &sim : sims)
        QVERIFY2(batch.wait_for_lines(sim->path + " module 1: ok", 1, run_ms), qPrintable(batch.out + batch.err));
    const std::vector<pid_t> jigs = children_of(static_cast<pid_t>(batch.process.processId()));
    QCOMPARE(jigs.size(), sims.size());

    batch.signal(signal_number);
    if (signal_number == SIGKILL) {
        QVERIFY(batch.process.waitForFinished(run_ms));
    } else {
        QCOMPARE(batch.finish(run_ms), 0);
        QVERIFY2(batch.out.endsWith("done=3\npassed=3\nfailed=0\n"), qPrintable(batch.out));
    }
    for (const pid_t jig : jigs)
        QVERIFY2(QTest::qWaitFor([&] { return gone(jig); }, run_ms), qPrintable(QString("jig %1 lives on").arg(jig)));
    // Free once the simulator has seen its host go (a few milliseconds), and then the first try
    // opens each port.
    for (const auto &sim : sims)
        QVERIFY2(sim->without_host(port_free_ms), qPrintable(sim->path + " still held"));
    for (const auto &sim : sims) {
        const CtlRun read = run_sensorctl({"--port", sim->path, "motion", "read"}, {}, run_ms);
        QVERIFY2(read.status == 0, qPrintable(read.err));
    }
}

// One jig process is killed while its module is in hand: it is named with its port, how it
// ended and the module's reserved ID; the module counts as failed, and the other jig still
// makes up the count.
void TestBatchSafety::killed_jig_is_named() {
    Simulator held;
    // Its module is pulled as the host writes it: the jig waits for an answer until it is killed.
    QVERIFY(held.start({"--only", "motion", "--pull-on-write", "1"}));
    Sims others;
    QVERIFY(start_sims(others, 1, {"--present-cycle", "1500,600"}));
    QTemporaryDir dir;
    const QString profile = write_file(dir, "profile.json", R"({"delay": 60})");
    const QString record = dir.filePath("line.jsonl");
    RunningCtl batch;
    batch.start(QStringList{"--port", held.path} + port_options(others) +
                QStringList{"--timeout", "30000", "batch", "motion", "--profile", profile, "--record", record,
                            "--id-from", "40", "--count", "3"});
    QVERIFY(QTest::qWaitFor([&] { return held.noted("module 1 taken off the jig while it was written: not answered"); },
                            run_ms));
    // The jig on `held`: the one whose reservation names that port.
    std::optional<std::uint32_t> in_hand;
    for (const QJsonObject &line : with_result(record_lines(record), true))
        if (line.value("port").toString() == held.path)
            in_hand = static_cast<std::uint32_t>(line.value("id_given").toDouble());
    QVERIFY(in_hand);
    pid_t held_jig = -1;
    // Each jig holds its own port open.
    for (const pid_t jig : children_of(static_cast<pid_t>(batch.process.processId())))
        for (const QString &fd : QDir(QStringLiteral("/proc/%1/fd").arg(jig)).entryList(QDir::System))
            if (QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(jig).arg(fd)) == held.path)
                held_jig = jig;
    QVERIFY(held_jig > 0);
    ::kill(held_jig, SIGKILL);

    QCOMPARE(batch.finish(run_ms), 4);
    const QString named = QStringLiteral("the jig on %1 ended (killed by signal %2 (%3)) with a module in hand (ID %4 "
                                         "reserved, no result recorded); it counts as failed")
                              .arg(held.path)
                              .arg(SIGKILL)
                              .arg(QString::fromLocal8Bit(::strsignal(SIGKILL)))
                              .arg(*in_hand);
    QVERIFY2(batch.err.contains(named), qPrintable(batch.err));
    QVERIFY2(batch.out.contains(held.path + ": done=1 passed=0 failed=1 ended: killed by signal"),
             qPrintable(batch.out));
    QVERIFY2(batch.out.endsWith("done=3\npassed=2\nfailed=1\n"), qPrintable(batch.out));
    // Its reservation stays without a result: the next batch says so and goes on after it.
    QCOMPARE(with_result(record_lines(record), false).size(), 2);
}

// Refused with status 2 before any port is opened: more ports than a batch runs, one device
// given under two names, IDs reserved in a record that keeps no line (each batch would give the
// same IDs again) or never ends.
void TestBatchSafety::refused_before_anything_starts_data() {
    QTest::addColumn<QString>("ports");  // SIM: the simulator's path, LINK: a link to it
    QTest::addColumn<QString>("record"); // FILE: a file of the test's own
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    QTest::newRow("a link to a port given")
        << "SIM LINK"
        << "FILE" << QStringList() << "--port SIM and --port LINK are the same device";
    QTest::newRow("past the most ports") << "257"
                                         << "FILE" << QStringList() << "257 ports given; a batch runs at most 256 jigs";
    QTest::newRow("IDs reserved in /dev/null")
        << "SIM"
        << "/dev/null" << QStringList{"--id-from", "1"}
        << "the record /dev/null is not a file: --id-from reserves each ID in it";
    QTest::newRow("IDs reserved in /dev/zero")
        << "SIM"
        << "/dev/zero" << QStringList{"--id-from", "1"}
        << "the record /dev/zero is not a file: --id-from reserves each ID in it";
}

void TestBatchSafety::refused_before_anything_starts() {
    QFETCH(QString, ports);
    QFETCH(QString, record);
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    Simulator sim;
    QVERIFY(sim.start({"--only", "motion"}));
    QTemporaryDir dir;
    const QString link = dir.filePath("by-id-link");
    QVERIFY(QFile::link(sim.path, link));
    QStringList port_options;
    if (ports == "257") {
        for (int i = 0; i < 257; ++i)
            port_options << "--port" << dir.filePath(QStringLiteral("port-%1").arg(i));
    } else {
        for (const QString &port : ports.split(' '))
            port_options << "--port" << (port == "SIM" ? sim.path : link);
    }
    const QString profile = write_file(dir, "profile.json", R"({"delay": 60})");
    if (record == "FILE")
        record = dir.filePath("line.jsonl");
    const CtlRun run = run_sensorctl(
        port_options + QStringList{"batch", "motion", "--profile", profile, "--record", record} + options, {}, run_ms);
    QCOMPARE(run.status, 2);
    message.replace("SIM", sim.path).replace("LINK", link);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    if (record.startsWith(dir.path()))
        QVERIFY(!QFile::exists(record));
    QCOMPARE(sim.opens(), 0);
}

// Two jigs writing to /dev/full: the failure is said once for the batch, which ends with status 6.
void TestBatchSafety::failed_output_said_once() {
    Sims sims;
    QVERIFY(start_sims(sims, 2));
    QTemporaryDir dir;
    const QString profile = write_file(dir, "profile.json", R"({"delay": 60})");
    const QString record = dir.filePath("line.jsonl");
    const CtlRun run = run_sensorctl(
        port_options(sims) + QStringList{"batch", "motion", "--profile", profile, "--record", record, "--count", "2"},
        [](QProcess &process) { process.setStandardOutputFile("/dev/full"); }, run_ms);
    QCOMPARE(run.status, 6);
    QCOMPARE(run.err.count("cannot write to standard output"), 1);
    QCOMPARE(with_result(record_lines(record), false).size(), 2);
}

// The messages between a jig and its parent arrive whole whatever their size, and a stream
// that carries no message is seen as such.
void TestBatchSafety::jig_messages_data() {
    QTest::addColumn<QByteArray>("sent");     // framed by send_message; empty: `raw` instead
    QTest::addColumn<QByteArray>("raw");      // bytes put on the stream as they are
    QTest::addColumn<QByteArray>("received"); // empty: no message
    const QByteArray line = 'R' + QByteArray(200 * 1024, 's');
    QTest::newRow("one byte") << QByteArray("T") << QByteArray() << QByteArray("T");
    QTest::newRow("a record line of 200 KiB") << line << QByteArray() << line;
    const std::uint32_t zero = 0;
    QTest::newRow("length 0") << QByteArray() << QByteArray(reinterpret_cast<const char *>(&zero), 4) << QByteArray();
    const std::uint32_t huge = largest_jig_message + 1;
    QTest::newRow("length past the bound")
        << QByteArray() << QByteArray(reinterpret_cast<const char *>(&huge), 4) + "R" << QByteArray();
    const std::uint32_t ten = 10;
    QTest::newRow("cut in the middle") << QByteArray() << QByteArray(reinterpret_cast<const char *>(&ten), 4) + "R{\"a"
                                       << QByteArray();
}

void TestBatchSafety::jig_messages() {
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, received);
    int pair[2];
    QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
    QByteArray got;
    // The writer on a thread of its own: a large message fills the socket's buffer.
    std::thread writer([&] {
        if (!sent.isEmpty())
            send_message(pair[0], sent);
        else
            (void)!::write(pair[0], raw.constData(), static_cast<std::size_t>(raw.size()));
        ::close(pair[0]);
    });
    got = receive_message(pair[1]);
    writer.join();
    ::close(pair[1]);
    QCOMPARE(got, received);
}

// What record bytes prove about the IDs of a range, fed in pieces of every size: the highest ID
// that may have been given, and the reservations without a result.
void TestBatchSafety::what_a_record_proves_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<uint>("from");
    QTest::addColumn<uint>("to");
    QTest::addColumn<QString>("highest"); // "none" when no ID of the range may have been given
    QTest::addColumn<int>("unresolved");

    QTest::newRow("nothing") << QByteArray() << 1u << 9u << "none" << 0;
    QTest::newRow("outside the range") << QByteArray("{\"id_given\":50,\"result\":\"ok\"}\n") << 1u << 9u << "none"
                                       << 0;
    QTest::newRow("a key in a string is no key")
        << QByteArray("{\"station\":\"\\\"id_given\\\":7\",\"result\":\"ok\"}\n") << 1u << 9u << "none" << 0;
    QTest::newRow("reservation then result")
        << QByteArray("{\"id_given\":3,\"result\":\"reserved\"}\n{\"id_given\":3,\"result\":\"ok\"}\n") << 1u << 9u
        << "3" << 0;
    QTest::newRow("reservation, then its module retried")
        << QByteArray("{\"id_given\":3,\"result\":\"reserved\"}\n{\"id_given\":4,\"result\":\"reserved\"}\n"
                      "{\"id_before\":3,\"id_given\":4,\"result\":\"ok\"}\n")
        << 1u << 9u << "4" << 0;
    QTest::newRow("an id_before is no ID given")
        << QByteArray("{\"id_before\":7,\"result\":\"ok\"}\n{\"id_before\":8") << 1u << 9u << "none" << 0;
    QTest::newRow("reservation alone") << QByteArray("{\"id_given\":3,\"result\":\"reserved\"}\n") << 1u << 9u << "3"
                                       << 1;
    QTest::newRow("cut number at the end") << QByteArray("{\"id_given\":4") << 1u << 4999u << "4999" << 0;
    QTest::newRow("cut number, range ends below its longest")
        << QByteArray("{\"id_given\":42") << 1u << 4250u << "4250" << 0;
    QTest::newRow("cut at the largest ID")
        << QByteArray("{\"id_given\":429496729") << 0u << 4294967295u << "4294967295" << 0;
    QTest::newRow("cut zero is zero") << QByteArray("{\"id_given\":0") << 0u << 9u << "0" << 0;
    QTest::newRow("cut before the digits: the whole range")
        << QByteArray("{\"id_given\":") << 100u << 200u << "200" << 0;
    QTest::newRow("no ID of the range starts so") << QByteArray("{\"id_given\":7") << 100u << 200u << "none" << 0;
    QTest::newRow("a space before the number")
        << QByteArray("{\"id_given\": 5 ,\"result\":\"ok\"}\n") << 1u << 9u << "5" << 0;
}

void TestBatchSafety::what_a_record_proves() {
    QFETCH(QByteArray, content);
    QFETCH(uint, from);
    QFETCH(uint, to);
    QFETCH(QString, highest);
    QFETCH(int, unresolved);
    for (const int piece : {1, 3, 1 << 16}) {
        GivenIds seen(from, to);
        for (int at = 0; at < content.size(); at += piece)
            seen.feed(content.constData() + at, static_cast<std::size_t>(std::min(piece, int(content.size()) - at)));
        seen.finish();
        QCOMPARE(seen.highest() ? QString::number(*seen.highest()) : QStringLiteral("none"), highest);
        QCOMPARE(int(seen.unresolved()), unresolved);
    }
}

QTEST_GUILESS_MAIN(TestBatchSafety)
#include "test_batch_safety.moc"
