// A database batch as a factory's network and disks really fail: packets dropped (a proxy of the
// test's own that black-holes the traffic), a spool whose delivered mark lies, a spool deleted
// or cut while the batch runs, a full disk under it, a line the server refuses. The real
// sensorctl against the test server (SENSORCFG_TEST_PG) and sensorsim on pseudo-terminals;
// without SENSORCFG_TEST_PG every case is skipped.
#include "ctl_process.h"
#include "factory_support.h"
#include "simulator.h"
#include "tcp_proxy.h"

#include "ctl/factory/database.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <netinet/tcp.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int run_ms = 180000;

// The test server through the proxy, over TCP.
QString proxied_uri(const TcpProxy &proxy, const QString &database) {
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(server_user()).arg(proxy.port()).arg(database);
}

QString socket_of_server() {
    return server_dir() + QStringLiteral("/.s.PGSQL.5432");
}

bool is_record(const QByteArray &line) {
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    return object.value(QLatin1String("result")).isString();
}

// Every record line of the spool from line `first` (from 0) on is in the database exactly once;
// the lines that are not, named.
QString lines_not_once(Sql &sql, const QString &spool, int first = 0) {
    QString wrong;
    const QList<QByteArray> lines = file_lines(spool);
    for (int i = first; i < lines.size(); ++i)
        if (is_record(lines[i])) {
            const int times = times_in_database(sql, lines[i]);
            if (times != 1)
                wrong +=
                    QStringLiteral("line %1 (%2 times): %3\n").arg(i + 1).arg(times).arg(QString::fromUtf8(lines[i]));
        }
    return wrong;
}

// Module lines of a batch on several jigs ("PORT module N: ...").
int module_lines(const RunningCtl &batch) {
    return batch.lines().filter(QRegularExpression(QStringLiteral("module \\d+: "))).size();
}

bool wait_for_modules(RunningCtl &batch, int count, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (module_lines(batch) < count) {
        if (clock.elapsed() > ms || batch.process.state() == QProcess::NotRunning)
            return false;
        batch.wait_for_message(QStringLiteral("\x01"), 1, 200); // collects what came meanwhile
    }
    return true;
}

bool write_text(const QString &path, const QByteArray &text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The IDs given by the results in the database, each once.
bool ids_unique(Sql &sql) {
    return sql.value("SELECT count(*) FROM records WHERE result <> 'reserved'").toInt() ==
           sql.value("SELECT count(DISTINCT id_given) FROM records WHERE result <> 'reserved'").toInt();
}

// What an outage test runs its batch on: a fresh database reached through a proxy the test
// pauses, a spool and a profile in the test's folder, and a simulator per jig, cycling module IDs
// from 1, 1000, 2000, ...
struct OutageLine {
    TcpProxy proxy{socket_of_server()};
    QString uri, spool, profile;
    std::vector<std::unique_ptr<Simulator>> simulators;

    bool start(const QTemporaryDir &dir, const QString &database, int jigs) {
        fresh_database(database);
        if (!proxy.start())
            return false;
        uri = proxied_uri(proxy, database);
        spool = dir.filePath(database + QStringLiteral(".jsonl"));
        profile = write_file(dir, "profile.json", R"({"delay": 5})");
        for (int jig = 0; jig < jigs; ++jig) {
            simulators.push_back(cycling_simulator(jig == 0 ? 1 : 1000 * jig));
            if (!simulators.back())
                return false;
        }
        return true;
    }
    // A batch on every jig, recording through the proxy, IDs from 1.
    QStringList batch_arguments() const {
        QStringList arguments;
        for (const auto &simulator : simulators)
            arguments << "--port" << simulator->path;
        return arguments + QStringList{"--timeout", "400", "batch",   "motion", "--profile", profile,
                                       "--record",  uri,   "--spool", spool,    "--id-from", "1"};
    }
};

} // namespace

class TestFactoryFaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void sessions_bounded_data();
    void sessions_bounded();
    void mark_checked_at_start_data();
    void mark_checked_at_start();
    void refused_line_set_aside();
    void spool_deleted_and_cut_while_running();
    void network_silent_for_90s();
    void one_ctrl_c_during_an_outage();
    void disk_full_under_the_spool();

private:
    QTemporaryDir dir_;
};

void TestFactoryFaults::init() {
    if (admin_uri().isEmpty())
        QSKIP(
            "SENSORCFG_TEST_PG is not set: no PostgreSQL server (scripts/test.sh starts one with tests/pg_server.sh)");
}

void TestFactoryFaults::sessions_bounded_data() {
    QTest::addColumn<QString>("parameters"); // added to the URI
    QTest::addColumn<int>("session");        // Session
    QTest::addColumn<QString>("statement_timeout");
    QTest::addColumn<QString>("lock_timeout");
    QTest::addColumn<int>("user_timeout_ms");

    QTest::newRow("station") << "" << int(Session::Station) << "10s"
                             << "5s" << 10000;
    QTest::newRow("command: no statement time-out") << "" << int(Session::Command) << "0"
                                                    << "0" << 10000;
    QTest::newRow("the URI's options win")
        << "?options=-c%20statement_timeout%3D0&tcp_user_timeout=30000" << int(Session::Station) << "0"
        << "5s" << 30000;
}

// A station's sessions carry sensorctl's bounds, on the socket and on the server; the URI's own
// parameters win.
void TestFactoryFaults::sessions_bounded() {
    QFETCH(QString, parameters);
    QFETCH(int, session);
    QFETCH(QString, statement_timeout);
    QFETCH(QString, lock_timeout);
    QFETCH(int, user_timeout_ms);
    TcpProxy proxy(socket_of_server());
    QVERIFY(proxy.start());
    DatabaseTarget target;
    QString error;
    QVERIFY2(target.parse(proxied_uri(proxy, QStringLiteral("postgres")) + parameters, error), qPrintable(error));
    Connection connection(QStringLiteral("bounded"));
    QVERIFY2(connection.open(target, error, static_cast<Session>(session)), qPrintable(error));
    const auto shown = [&](const char *setting) {
        QSqlQuery query(connection.database());
        return query.exec(QStringLiteral("SHOW %1").arg(QLatin1String(setting))) && query.next()
                   ? query.value(0).toString()
                   : query.lastError().text();
    };
    QCOMPARE(shown("statement_timeout"), statement_timeout);
    QCOMPARE(shown("lock_timeout"), lock_timeout);
    const int socket = connection_socket(connection.database());
    QVERIFY(socket >= 0);
    int value = 0;
    socklen_t size = sizeof value;
    QVERIFY(::getsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &value, &size) == 0);
    QCOMPARE(value, 1);
    QVERIFY(::getsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &value, &size) == 0);
    QCOMPARE(value, user_timeout_ms);
    QVERIFY(::getsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &value, &size) == 0);
    QCOMPARE(value, 5);
}

void TestFactoryFaults::mark_checked_at_start_data() {
    QTest::addColumn<QByteArray>("mark"); // "END+N": N past the end; "LINE": inside the third line
    QTest::addColumn<bool>("cut");        // the spool cut inside its fourth line between the runs
    QTest::addColumn<QString>("said");

    QTest::newRow("past the end") << QByteArray("END+100") << false << "points past the end of the spool";
    QTest::newRow("inside a line") << QByteArray("LINE") << false << "points inside a line of the spool";
    QTest::newRow("huge") << QByteArray("99999999999999999") << false << "points past the end of the spool";
    QTest::newRow("negative") << QByteArray("-5") << false << "holds no offset in the spool";
    QTest::newRow("garbage") << QByteArray("x12") << false << "holds no offset in the spool";
    QTest::newRow("empty") << QByteArray("") << false << "holds no offset in the spool";
    QTest::newRow("spool cut between runs") << QByteArray() << true << "points past the end of the spool";
}

// A mark that the spool does not bear out: delivery starts again from the last line it proves
// delivered, and no line after it is skipped.
void TestFactoryFaults::mark_checked_at_start() {
    QFETCH(QByteArray, mark);
    QFETCH(bool, cut);
    QFETCH(QString, said);
    const QString uri = fresh_database(QStringLiteral("marks"));
    const QString spool =
        dir_.filePath(QStringLiteral("marks-%1.jsonl").arg(QTest::currentDataTag()).replace(' ', '-'));
    const QString profile = write_file(dir_, "profile.json", R"({"delay": 5})");
    auto sim = cycling_simulator(1);
    QVERIFY(sim);
    const QStringList batch{"--port", sim->path,  "--timeout", "400",     "batch", "motion",    "--profile",
                            profile,  "--record", uri,         "--spool", spool,   "--id-from", "1"};
    const CtlRun first = run_sensorctl(batch + QStringList{"--count", "3"}, {}, run_ms);
    QVERIFY2(first.status == 0 || first.status == 4, qPrintable(first.err));
    QCOMPARE(summary_value(first.out, "undelivered"), 0);
    // As if none of it had reached the database: only what the mark proves is not sent again.
    Sql sql(QStringLiteral("marks"));
    QVERIFY(sql.exec("DELETE FROM records"));
    const QList<QByteArray> lines = file_lines(spool);
    QCOMPARE(lines.size(), 6);
    int first_due = 0;
    if (cut) {
        QFile file(spool);
        QVERIFY(file.resize(lines[0].size() + lines[1].size() + lines[2].size() + 3 + lines[3].size() / 2));
    } else if (mark == "LINE") {
        first_due = 2;
        const qint64 inside = lines[0].size() + lines[1].size() + 2 + lines[2].size() / 2;
        QVERIFY(write_text(spool + ".delivered", QByteArray::number(inside) + '\n'));
    } else if (mark.startsWith("END+")) {
        QVERIFY(write_text(spool + ".delivered", QByteArray::number(QFileInfo(spool).size() + 100) + '\n'));
    } else {
        QVERIFY(write_text(spool + ".delivered", mark));
    }
    const CtlRun next = run_sensorctl(batch + QStringList{"--count", "2"}, {}, run_ms);
    QVERIFY2(next.status == 0 || next.status == 4, qPrintable(next.err));
    QVERIFY2(next.err.contains(said), qPrintable(next.err));
    QCOMPARE(summary_value(next.out, "undelivered"), 0);
    const QString wrong = lines_not_once(sql, spool, first_due);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong + next.err));
    QVERIFY(ids_unique(sql));
    // The mark now written names the last line delivered, whole.
    const QByteArray written = file_lines(spool + ".delivered").value(0);
    QCOMPARE(written.split(' ').value(0).toLongLong(), QFileInfo(spool).size());
    QCOMPARE(written.split(' ').value(1).size(), 64);
}

// A line the server's jsonb refuses (a \u0000 escape) is set aside with the reason; the lines
// around it and after it go in.
void TestFactoryFaults::refused_line_set_aside() {
    const QString uri = fresh_database(QStringLiteral("refused"));
    const QString spool = dir_.filePath("refused.jsonl");
    const QByteArray good1 =
        R"({"time":"2025-03-01T09:30:12.345+01:00","station":"line3","port":"ttyUSB0","kind":"motion","id":100,"result":"ok","ms":812})";
    const QByteArray bad =
        R"({"time":"2025-03-01T09:31:00.000+01:00","station":"line3","port":"ttyUSB0","kind":"motion","id":101,"values":{"note":"a\u0000b"},"result":"ok"})";
    const QByteArray good2 =
        R"({"time":"2025-03-01T09:32:00.000+01:00","station":"line3","port":"ttyUSB1","kind":"motion","id":102,"result":"ok","ms":655})";
    QVERIFY(write_text(spool, good1 + '\n' + bad + '\n' + good2 + '\n'));
    auto sim = cycling_simulator(1);
    QVERIFY(sim);
    const QString profile = write_file(dir_, "profile.json", R"({"delay": 5})");
    const CtlRun run = run_sensorctl({"--port", sim->path, "--timeout", "400", "batch", "motion", "--profile", profile,
                                      "--record", uri, "--spool", spool, "--count", "2"},
                                     {}, run_ms);
    QVERIFY2(run.status == 0 || run.status == 4, qPrintable(run.err));
    QCOMPARE(summary_value(run.out, "set_aside"), 1);
    QCOMPARE(summary_value(run.out, "undelivered"), 0);
    QVERIFY2(run.err.contains(QStringLiteral("refused the record line %1:2 (").arg(spool)), qPrintable(run.err));
    QVERIFY2(run.err.contains("1 record(s) refused by the database"), qPrintable(run.err));
    Sql sql(QStringLiteral("refused"));
    QCOMPARE(times_in_database(sql, good1), 1);
    QCOMPARE(times_in_database(sql, good2), 1);
    QCOMPARE(times_in_database(sql, bad), 0);
    QCOMPARE(sql.value("SELECT count(*) FROM records").toInt(), 4);
    // Set aside as it was, after a line that says why (which readers of record files skip).
    const QList<QByteArray> aside = file_lines(spool + ".refused");
    QCOMPARE(aside.size(), 2);
    QCOMPARE(aside[1], bad);
    const QJsonObject why = QJsonDocument::fromJson(aside[0]).object();
    // The reason is sensorctl's own: the line is known to be one jsonb cannot hold before it is sent.
    QVERIFY2(why.value("refused").toString().contains("\\u0000"), aside[0].constData());
    QCOMPARE(why.value("line").toInt(), 2);
    QVERIFY(!why.contains("result"));
}

// Lines wait while the network is silent; the spool is deleted, cut, then replaced under the batch: each is
// said as what it is, the spool written again from what the batch holds, and once the network is
// back every module is in the database once.
void TestFactoryFaults::spool_deleted_and_cut_while_running() {
    OutageLine line;
    QVERIFY(line.start(dir_, QStringLiteral("spoolgone"), 1));
    RunningCtl batch;
    batch.start(line.batch_arguments());
    QVERIFY2(batch.wait_for_lines("module 2: ", 1, run_ms), qPrintable(batch.out + batch.err));
    // The spool is this batch's alone.
    const CtlRun second = run_sensorctl({"--port", "/dev/null/none", "batch", "motion", "--profile", line.profile,
                                         "--record", line.uri, "--spool", line.spool},
                                        {}, run_ms);
    QCOMPARE(second.status, 2);
    QVERIFY2(second.err.contains("the spool " + line.spool + " is in use by another batch (process "),
             qPrintable(second.err));
    line.proxy.pause();
    QVERIFY2(batch.wait_for_lines("module 4: ", 1, run_ms), qPrintable(batch.out + batch.err));
    QVERIFY(QFile::remove(line.spool));
    QVERIFY2(batch.wait_for_message("the spool " + line.spool + " was deleted while the batch ran: it is written again",
                                    1, run_ms),
             qPrintable(batch.err));
    QVERIFY(QFile::exists(line.spool));
    QVERIFY2(batch.wait_for_lines("module 6: ", 1, run_ms), qPrintable(batch.out + batch.err));
    QVERIFY(QFile(line.spool).resize(QFileInfo(line.spool).size() / 2));
    QVERIFY2(batch.wait_for_message("the spool " + line.spool + " was cut to ", 1, run_ms), qPrintable(batch.err));
    QVERIFY2(batch.wait_for_lines("module 7: ", 1, run_ms), qPrintable(batch.out + batch.err));
    // Another file put in its place is kept aside, not overwritten.
    const QByteArray foreign =
        R"({"time":"2025-03-01T09:30:12.345+01:00","station":"other","port":"ttyUSB9","kind":"motion","id":9,"result":"ok"})";
    QVERIFY(write_text(line.spool + ".other", foreign + '\n'));
    QVERIFY(::rename(QFile::encodeName(line.spool + ".other").constData(), QFile::encodeName(line.spool).constData()) ==
            0);
    QVERIFY2(batch.wait_for_message("the spool " + line.spool +
                                        " was replaced by another file while the batch ran: it "
                                        "is written again",
                                    1, run_ms),
             qPrintable(batch.err));
    QVERIFY2(batch.err.contains("(the other file is kept as " + line.spool + ".replaced)"), qPrintable(batch.err));
    QCOMPARE(file_lines(line.spool + ".replaced"), QList<QByteArray>{foreign});
    QVERIFY2(batch.wait_for_lines("module 8: ", 1, run_ms), qPrintable(batch.out + batch.err));
    line.proxy.go_on();
    QVERIFY2(batch.wait_for_message("is back", 1, run_ms), qPrintable(batch.err));
    batch.signal(SIGINT);
    const int status = batch.finish(run_ms);
    QVERIFY2(status == 0 || status == 4, qPrintable(batch.err));
    QCOMPARE(summary_value(batch.out, "undelivered"), 0);
    const int done = summary_value(batch.out, "done");
    Sql sql(QStringLiteral("spoolgone"));
    QCOMPARE(sql.value("SELECT count(*) FROM records WHERE result <> 'reserved'").toInt(), done);
    QVERIFY(ids_unique(sql));
    QVERIFY2(!batch.err.contains("QPSQL") && !batch.err.contains("QFile"), qPrintable(batch.err));
}

// Packets dropped for 90 s in the middle of a two-jig batch: the jigs go on while IDs are in
// hand, the outage is said, and so is the wait for IDs once they run out; once the network is
// back the batch goes on, and every line is in the database once.
void TestFactoryFaults::network_silent_for_90s() {
    OutageLine line;
    QVERIFY(line.start(dir_, QStringLiteral("silent"), 2));
    RunningCtl batch;
    batch.start(line.batch_arguments() + QStringList{"--id-to", "100000"});
    // The first block is in hand once it records: from here on the database gives nothing.
    QVERIFY2(batch.wait_for_message("recording into the database", 1, run_ms), qPrintable(batch.err));
    line.proxy.pause();
    QElapsedTimer outage;
    outage.start();
    QVERIFY2(batch.wait_for_message(" is away (", 1, run_ms), qPrintable(batch.err));
    const qint64 away_ms = outage.elapsed();
    QVERIFY2(batch.wait_for_message("module IDs are used up", 1, run_ms), qPrintable(batch.err));
    const qint64 used_up_ms = outage.elapsed();
    const int configured = module_lines(batch);
    QVERIFY2(configured >= 10, qPrintable(batch.out)); // the jigs went on while IDs were in hand
    while (outage.elapsed() < 90000)
        QVERIFY(!batch.wait_for_message("is back", 1, 1000));
    // Nothing went out without a reserved ID: the 20 IDs of the one block in hand, at most.
    const int in_outage = module_lines(batch);
    QVERIFY2(in_outage <= 20, qPrintable(batch.out));
    line.proxy.go_on();
    QElapsedTimer back;
    back.start();
    QVERIFY2(batch.wait_for_message("is back", 1, run_ms), qPrintable(batch.err));
    const qint64 back_ms = back.elapsed();
    QVERIFY2(wait_for_modules(batch, in_outage + 4, run_ms), qPrintable(batch.out + batch.err));
    batch.signal(SIGINT);
    const int status = batch.finish(run_ms);
    QVERIFY2(status == 0 || status == 4, qPrintable(batch.err));
    QCOMPARE(summary_value(batch.out, "undelivered"), 0);
    Sql sql(QStringLiteral("silent"));
    const QString wrong = lines_not_once(sql, line.spool);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(sql.value("SELECT count(*) FROM records WHERE result <> 'reserved'").toInt(),
             summary_value(batch.out, "done"));
    QVERIFY(ids_unique(sql));
    QVERIFY2(!batch.err.contains("QPSQL"), qPrintable(batch.err));
    qInfo("away said %lld ms after the network went silent; IDs used up after %lld ms (%d modules, %d in the outage); "
          "back said %lld ms after it returned",
          away_ms, used_up_ms, configured, in_outage, back_ms);
}

// One Ctrl-C during an outage ends the batch at once: the lines left wait in the spool, their
// count said, and the next batch delivers them.
void TestFactoryFaults::one_ctrl_c_during_an_outage() {
    OutageLine line;
    QVERIFY(line.start(dir_, QStringLiteral("ctrlc"), 2));
    const QStringList arguments = line.batch_arguments();
    {
        RunningCtl batch;
        batch.start(arguments);
        QVERIFY2(wait_for_modules(batch, 2, run_ms), qPrintable(batch.out + batch.err));
        line.proxy.pause();
        QVERIFY2(batch.wait_for_message(" is away (", 1, run_ms), qPrintable(batch.err));
        // A line that came during the outage waits for certain.
        QVERIFY2(wait_for_modules(batch, module_lines(batch) + 1, run_ms), qPrintable(batch.out + batch.err));
        QElapsedTimer ending;
        ending.start();
        QVERIFY(batch.signal(SIGINT));
        const int status = batch.finish(run_ms);
        const qint64 took = ending.elapsed();
        QVERIFY2(status == 0 || status == 4, qPrintable(batch.err));
        QVERIFY2(took < 30000, qPrintable(QString::number(took)));
        QVERIFY(summary_value(batch.out, "undelivered") > 0);
        QVERIFY2(batch.err.contains(QStringLiteral("record(s) wait in the spool %1").arg(line.spool)),
                 qPrintable(batch.err));
        QVERIFY2(!batch.err.contains("QPSQL"), qPrintable(batch.err));
        qInfo("one SIGINT during the outage: the batch ended %lld ms later", took);
    }
    line.proxy.go_on();
    const CtlRun next = run_sensorctl(arguments + QStringList{"--count", "1"}, {}, run_ms);
    QVERIFY2(next.status == 0 || next.status == 4, qPrintable(next.err));
    QCOMPARE(summary_value(next.out, "undelivered"), 0);
    Sql sql(QStringLiteral("ctrlc"));
    const QString wrong = lines_not_once(sql, line.spool);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY(ids_unique(sql));
}

// A full disk under the spool: the batch stops taking modules, delivers what it holds from
// memory, and ends with a status of its own; every module it configured is in the database once.
void TestFactoryFaults::disk_full_under_the_spool() {
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (::geteuid() != 0 || unshare.isEmpty())
        QSKIP("needs root and unshare for a small tmpfs in a private mount namespace");
    if (QProcess::execute(unshare, {"-m", "--propagation", "private", "true"}) != 0)
        QSKIP("unshare -m is not allowed here");
    const QString uri = fresh_database(QStringLiteral("diskfull"));
    const QString folder = dir_.filePath("small");
    QVERIFY(QDir().mkpath(folder));
    const QString profile = write_file(dir_, "profile.json", R"({"delay": 5})");
    auto sim = cycling_simulator(1);
    QVERIFY(sim);
    // A tmpfs of 16 pages, 12 of them filled (it counts whole pages): room for about 30 lines and the
    // mark, in a namespace of this run only.
    const QString script =
        QStringLiteral("mount -t tmpfs -o size=64k tmpfs '%1' && head -c 49152 /dev/zero > '%1/filler' || exit 99; "
                       "'%2' \"$@\"; status=$?; echo \"mark=$(cat '%1/spool.jsonl.delivered') "
                       "size=$(stat -c %s '%1/spool.jsonl')\" >&2; exit $status")
            .arg(folder, QStringLiteral(SENSORCTL_PATH));
    const QString spool = folder + QStringLiteral("/spool.jsonl");
    const CtlRun run = run_program(unshare, {"-m",     "--propagation", "private", "sh",        "-c",  script,
                                             "sh",     "--port",        sim->path, "--timeout", "400", "batch",
                                             "motion", "--profile",     profile,   "--record",  uri,   "--spool",
                                             spool,    "--id-from",     "1",       "--count",   "40"},
                                   {}, run_ms);
    QVERIFY2(run.status == 8, qPrintable(QString::number(run.status) + run.err));
    QVERIFY2(run.err.contains("cannot write to the spool " + spool + ": No space left on device"), qPrintable(run.err));
    const int done = summary_value(run.out, "done");
    QVERIFY2(done > 0 && done < 40, qPrintable(run.out));
    QCOMPARE(summary_value(run.out, "undelivered"), 0);
    Sql sql(QStringLiteral("diskfull"));
    QCOMPARE(sql.value("SELECT count(*) FROM records WHERE result <> 'reserved'").toInt(), done);
    // The mark on the full disk is whole: an offset within the spool and the key of a line.
    const QRegularExpressionMatch mark =
        QRegularExpression(QStringLiteral("mark=(\\d+) ([0-9a-f]{64}) size=(\\d+)")).match(run.err);
    QVERIFY2(mark.hasMatch(), qPrintable(run.err));
    QVERIFY(mark.captured(1).toLongLong() > 0 && mark.captured(1).toLongLong() <= mark.captured(3).toLongLong());
    QVERIFY(ids_unique(sql));
}

QTEST_GUILESS_MAIN(TestFactoryFaults)
#include "test_factory_faults.moc"
