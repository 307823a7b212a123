// sensorctl with its records and module IDs in a real PostgreSQL server: the server the test
// command starts (tests/pg_server.sh) and names in SENSORCFG_TEST_PG; the real sensorctl against
// sensorsim on pseudo-terminals. Without SENSORCFG_TEST_PG every case is skipped.
#include "ctl_process.h"
#include "simulator.h"
#include "report_records.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// Upper limit in milliseconds for the waits of Running. A wait ends as soon as its text shows up
// or the process exits, so the full two minutes pass only when a case hangs.
constexpr int run_ms = 120000;

// Empty when the variable is not set; init() relies on that to skip.
QString admin_uri() {
    return qEnvironmentVariable("SENSORCFG_TEST_PG");
}

// The URI of database `name` on the test server: the admin URI with its database replaced.
QString uri_of(const QString &name) {
    QString uri = admin_uri();
    return uri.replace(QStringLiteral("/postgres?"), QStringLiteral("/%1?").arg(name));
}

// The server's folder, from its socket folder in the URI.
QString server_dir() {
    // The "host" parameter of the URI is a folder here, since the server listens on a Unix socket.
    // An absent parameter gives an empty string.
    const QUrlQuery query{QUrl(admin_uri())};
    return query.queryItemValue(QStringLiteral("host"));
}

// Blocks until the script has ended. A script that cannot be started or crashes gives a negative
// value from execute(), so it counts as false like a nonzero exit status.
bool server(const char *action) {
    return QProcess::execute(QStringLiteral("bash"),
                             {QStringLiteral(PG_SERVER_SCRIPT), QString::fromLatin1(action), server_dir()}) == 0;
}

// A connection of the test's own to database `name`.
class Sql {
public:
    // As the test's user, or as the login `user`.
    explicit Sql(const QString &name, const QString &user = {}) : name_(QStringLiteral("test-") + name + user) {
        const QUrl url(uri_of(name));
        const QUrlQuery query(url);
        database_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
        database_.setConnectOptions(
            QStringLiteral("host=%1 user=%2 dbname=%3")
                .arg(query.queryItemValue("host"), user.isEmpty() ? query.queryItemValue("user") : user, name));
    }
    ~Sql() {
        database_.close();
        database_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    bool open() { return database_.open() || database_.open(); }
    // The first column of the first row of `sql`.
    QVariant value(const QString &sql) {
        if (!open())
            return QStringLiteral("no connection: ") + database_.lastError().text();
        QSqlQuery query(database_);
        if (!query.exec(sql) || !query.next())
            return QStringLiteral("failed: ") + query.lastError().text();
        return query.value(0);
    }
    bool exec(const QString &sql) {
        QSqlQuery query(database_);
        return open() && query.exec(sql);
    }
    // Why `sql` failed, or "" when it did not.
    QString refusal(const QString &sql) {
        QSqlQuery query(database_);
        if (!open())
            return QStringLiteral("no connection: ") + database_.lastError().text();
        return query.exec(sql) ? QString() : query.lastError().databaseText();
    }
    // The rows of `sql`, each its columns joined by '|'.
    QStringList rows(const QString &sql) {
        QStringList rows;
        QSqlQuery query(database_);
        if (!open() || !query.exec(sql))
            return {QStringLiteral("failed: ") + query.lastError().text()};
        while (query.next()) {
            QStringList columns;
            for (int i = 0; i < query.record().count(); ++i)
                columns << query.value(i).toString();
            rows << columns.join('|');
        }
        return rows;
    }

private:
    // Kept because the destructor has to remove the connection by name after the handle is gone.
    QString name_;
    QSqlDatabase database_;
};

// A fresh database for one test.
QString fresh_database(const QString &name) {
    // A database can be neither dropped nor created through a connection to itself, so this goes
    // through the admin database.
    Sql admin(QStringLiteral("postgres"));
    // FORCE ends sessions that are still connected, which would otherwise make the drop fail. The
    // result is not looked at: if the old database is still there, the CREATE below fails.
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(name));
    // Ends the whole test program and not only the case, as this function has no way to fail a
    // case from inside.
    if (!admin.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name)))
        qFatal("cannot create the database %s", qPrintable(name));
    return uri_of(name);
}

// A summary's "name=N" line.
int summary_value(const QString &out, const QString &name) {
    // With the multiline option ^ and $ match at each line, so the name has to fill the line up to
    // the "=". For "done=25\nundelivered=0", "done" gives 25 and "undelivered" gives 0. A missing
    // line gives -1, which no expected count equals.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^%1=(\\d+)$").arg(name), QRegularExpression::MultilineOption).match(out);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// A motion simulator whose modules come and go on their own.
std::unique_ptr<Simulator> cycling_simulator(int first_id) {
    // The caller has to check for null, which means the simulator did not start. first_id goes in
    // as the last of the four --motion values, so simulators running side by side can be given
    // different ones.
    auto sim = std::make_unique<Simulator>();
    if (!sim->start(
            {"--only", "motion", "--present-cycle", "700,300", "--motion", QStringLiteral("50,5,2,%1").arg(first_id)}))
        return nullptr;
    return sim;
}

// Record lines of two stations over two days: an ID read back twice, a hand-sweep module without
// an ID, a record without a station, times in two zones, reservations with and without their
// result, a retry of a retry (id_before), an ID given twice (two stations on one range) and then
// retried, a module retried after its batch ended between its reservation and its result (the
// reserving station's clock ahead), a value out of range, escapes in a station's name.
const QByteArray sample_records =
    R"({"time":"2025-03-01T09:30:12.345+01:00","station":"line3","sensorctl":"0.2.0","port":"ttyUSB0","kind":"motion","id":100,"id_given":100,"result":"mismatch","ms":812})"
    "\n"
    R"({"time":"2025-03-01T09:31:00.000+01:00","station":"line3","sensorctl":"0.2.0","port":"ttyUSB0","kind":"motion","id":100,"result":"ok","ms":640})"
    "\n"
    R"({"time":"2025-03-01T09:32:00.000+01:00","station":"line3","sensorctl":"0.2.0","port":"ttyUSB1","kind":"motion","id":101,"id_given":101,"result":"ok","ms":655})"
    "\n"
    R"({"time":"2025-03-01T08:33:00.000Z","station":"line4","sensorctl":"0.2.0","port":"ttyUSB0","kind":"motion","id":101,"result":"ok","ms":700})"
    "\n"
    R"({"time":"2025-03-02T10:00:00.000+01:00","station":"line4","sensorctl":"0.2.0","port":"ttyUSB0","kind":"hand","values":{"mode":1},"result":"ok","saved":true,"ms":1200.4})"
    "\n"
    R"({"time":"2025-03-02T10:01:00.000+01:00","station":"line4","sensorctl":"0.2.0","port":"ttyUSB0","kind":"hand","result":"not-saved","saved":false,"ms":1300})"
    "\n"
    R"({"time":"2025-03-02T10:02:00.000+01:00","sensorctl":"0.1.0","port":"ttyUSB0","kind":"motion","id":102,"result":"no-answer","ms":3000})"
    "\n"
    R"({"time":"2025-03-02T09:00:00.000+01:00","station":"line5","sensorctl":"0.3.0","port":"ttyUSB0","kind":"motion","id":101,"id_given":101,"result":"mismatch","ms":640})"
    "\n"
    R"({"time":"2025-03-02T09:05:00.000+01:00","station":"line5","sensorctl":"0.3.0","port":"ttyUSB0","kind":"motion","id":107,"id_given":107,"id_before":101,"result":"ok","ms":641})"
    "\n"
    R"({"time":"2025-03-02T11:00:00.000+01:00","station":"line4","sensorctl":"0.3.0","port":"ttyUSB0","kind":"motion","id_given":104,"result":"reserved"})"
    "\n"
    R"({"time":"2025-03-02T11:01:00.000+01:00","station":"line4","sensorctl":"0.3.0","port":"ttyUSB1","kind":"motion","id_given":105,"result":"reserved"})"
    "\n"
    R"({"time":"2025-03-02T11:02:00.000+01:00","station":"line4","sensorctl":"0.3.0","port":"ttyUSB1","kind":"motion","id":105,"id_given":105,"id_before":100,"result":"ok","ms":500})"
    "\n"
    R"({"time":"2025-03-02T11:03:00.000+01:00","station":"line4","sensorctl":"0.3.0","port":"ttyUSB1","kind":"motion","id":106,"id_given":106,"id_before":105,"result":"mismatch","ms":1e12})"
    "\n"
    R"({"time":"2025-03-02T12:40:00.000+01:00","station":"line4","sensorctl":"0.3.0","port":"ttyUSB0","kind":"motion","id_given":110,"result":"reserved"})"
    "\n"
    R"({"time":"2025-03-02T12:30:00.000+01:00","station":"line4","sensorctl":"0.3.0","port":"ttyUSB0","kind":"motion","id":111,"id_given":111,"id_before":110,"result":"ok","ms":520})"
    "\n"
    "{\"time\":\"2025-03-02T10:03:00.000+01:00\",\"station\":\"line\\\"4\\u00e9\",\"sensorctl\":\"0.2.0\",\"port\":"
    "\"ttyUSB2\",\"kind\":\"motion\",\"id\":103,\"id_given\":103,\"result\":\"ok\"}\n";

// Text that is not a JSON object gives an empty object rather than an error. Two such results
// would compare equal, so callers also check that something is in it.
QJsonObject json_of(const QString &text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// A login of the test's own, a member of the group role `role` that db init made. (The names are
// the test's constants.)
void login_in(const QString &login, const QString &role) {
    Sql admin(QStringLiteral("postgres"));
    admin.exec(QStringLiteral("DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '%1') THEN CREATE ROLE "
                              "%1 LOGIN; END IF; END$$")
                   .arg(login));
    admin.exec(QStringLiteral("GRANT %1 TO %2").arg(role, login));
}

// The URI of database `name` as the login `user`.
QString uri_as(const QString &name, const QString &user) {
    return uri_of(name).replace(QRegularExpression("user=[^&]*"), "user=" + user);
}

// A record line with the texts given, as a batch writes one.
QByteArray record_line(const QString &station, const QString &port, int id) {
    const QJsonObject line{{"time", "2025-03-04T10:00:00.000+01:00"},
                           {"station", station},
                           {"sensorctl", "0.3.0"},
                           {"port", port},
                           {"kind", "motion"},
                           {"id", id},
                           {"id_given", id},
                           {"result", "ok"},
                           {"ms", 600}};
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

// Version 1 as sensorctl 0.3 made it, frozen: what a database of that version holds.
const char *const version_1[] = {
    "CREATE TABLE sensorctl_schema (version integer NOT NULL)",
    "INSERT INTO sensorctl_schema (version) VALUES (1)",
    "CREATE TABLE records (key text PRIMARY KEY, seq bigserial UNIQUE, time text NOT NULL, at timestamptz,"
    " day text NOT NULL, station text NOT NULL, port text NOT NULL, kind text, result text NOT NULL, id bigint,"
    " id_given bigint, id_before bigint, ms double precision, out_of_range smallint NOT NULL DEFAULT 0,"
    " at_ms bigint NOT NULL, line jsonb NOT NULL, delivered timestamptz NOT NULL DEFAULT now())",
    "CREATE INDEX records_id ON records (id) WHERE id IS NOT NULL",
    "CREATE INDEX records_id_given ON records (id_given) WHERE id_given IS NOT NULL",
    "CREATE INDEX records_id_before ON records (id_before) WHERE id_before IS NOT NULL",
    "CREATE INDEX records_station_day ON records (station, day)",
    "CREATE TABLE id_blocks (first bigint PRIMARY KEY, last bigint NOT NULL, station text NOT NULL,"
    " taken timestamptz NOT NULL DEFAULT now(), CHECK (first <= last))",
    "CREATE INDEX id_blocks_last ON id_blocks (last)",
    "CREATE VIEW yield_by_day_station AS SELECT day, station, count(*) AS attempts,"
    " count(*) FILTER (WHERE result = 'ok') AS ok,"
    " round(100.0 * count(*) FILTER (WHERE result = 'ok') / count(*), 2) AS percent_ok"
    " FROM records WHERE result <> 'reserved' GROUP BY day, station",
    "INSERT INTO id_blocks (first, last, station) VALUES (1, 20, 'old'), (21, 40, 'old')",
};

} // namespace

class TestFactory : public QObject {
    Q_OBJECT

private slots:
    void init();
    void import_twice_and_report_as_files();
    void errors_are_one_line_without_the_password_data();
    void errors_are_one_line_without_the_password();
    void password_hidden_from_the_process_list();
    void three_stations_one_range();
    void server_stopped_mid_batch();
    void killed_before_delivery();
    void range_used_up_across_stations();
    void json_lines_say_what_waits();
    void hostile_names_stored_verbatim();
    void import_sets_refused_lines_aside();
    void columns_are_what_the_server_reads();
    void station_and_reader_may_only_what_they_use_data();
    void station_and_reader_may_only_what_they_use();
    void station_takes_blocks_and_records_only_through_its_rights();
    void version_1_migrated_in_place();
    void filters_in_the_database_data();
    void filters_in_the_database();
    void version_2_database_gets_the_report_indexes();

private:
    // One folder for all cases, removed with the object. Spool names therefore have to differ from
    // case to case, or a batch would find lines left by another one. Several cases write
    // profile.json, with the same text each time.
    QTemporaryDir dir_;
};

void TestFactory::init() {
    if (admin_uri().isEmpty())
        QSKIP(
            "SENSORCFG_TEST_PG is not set: no PostgreSQL server (scripts/test.sh starts one with tests/pg_server.sh)");
}

// Files brought in twice add their lines once, and the server's figures are those of the files.
void TestFactory::import_twice_and_report_as_files() {
    const QString uri = fresh_database(QStringLiteral("import"));
    const QString first =
        write_file(dir_, "line3.jsonl", sample_records.left(sample_records.indexOf("\n{\"time\":\"2025-03-02")) + '\n');
    const QString second =
        write_file(dir_, "line4.jsonl", sample_records.mid(sample_records.indexOf("{\"time\":\"2025-03-02")));

    const CtlRun imported = run_sensorctl({"import", first, second, "--to", uri});
    QVERIFY2(imported.status == 0, qPrintable(imported.err));
    QVERIFY2(imported.out.contains(first + ": 4 record(s), 4 added, 0 already in the database\n"),
             qPrintable(imported.out));
    QVERIFY2(imported.out.contains(second + ": 12 record(s), 12 added, 0 already in the database\n"),
             qPrintable(imported.out));
    const CtlRun again = run_sensorctl({"import", second, first, "--to", uri});
    QVERIFY2(again.status == 0, qPrintable(again.err));
    QVERIFY2(again.out.contains(first + ": 4 record(s), 0 added, 4 already in the database\n"), qPrintable(again.out));
    Sql sql(QStringLiteral("import"));
    QCOMPARE(sql.value("SELECT count(*) FROM records").toInt(), 16);

    const CtlRun from_files = run_sensorctl({"--json", "report", first, second});
    const CtlRun from_database = run_sensorctl({"--json", "report", uri});
    QVERIFY2(from_database.status == 0, qPrintable(from_database.err));
    QJsonObject files = json_of(from_files.out);
    QJsonObject database = json_of(from_database.out);
    QVERIFY(!database.isEmpty());
    QCOMPARE(database.value("files").toArray().first().toString(), uri);
    files.remove("files");
    database.remove("files");
    QCOMPARE(QJsonDocument(database).toJson(), QJsonDocument(files).toJson());

    // The text too, but for its first line, which names where the records are.
    const CtlRun text_files = run_sensorctl({"report", first, second});
    const CtlRun text_database = run_sensorctl({"report", uri});
    QCOMPARE(text_database.out.section('\n', 1), text_files.out.section('\n', 1));
    QCOMPARE(text_database.out.section('\n', 0, 0), QStringLiteral("attempts: 13 in the database ") + uri);
    // What the sample holds shows in both.
    QVERIFY2(text_files.out.contains("unknown outcome: 1 module(s)"), qPrintable(text_files.out));
    QVERIFY2(text_files.out.contains("modules: 9 "), qPrintable(text_files.out));
    QVERIFY2(text_files.out.contains("\"ms\" 1"), qPrintable(text_files.out));
}

// Qt Test finds this table by the "_data" ending and runs the case once per row. The column names
// have to match the QFETCH names there.
void TestFactory::errors_are_one_line_without_the_password_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("shown");  // the database as the message names it
    QTest::addColumn<QString>("reason"); // part of the message

    const QString dir = server_dir();
    // The user stays in the message and only the password goes, together with its colon.
    QTest::newRow("wrong password")
        << QStringLiteral("postgresql://sensorcfg-pw:wrong-secret@/postgres?host=%1").arg(dir)
        << QStringLiteral("postgresql://sensorcfg-pw@/postgres?host=%1").arg(dir)
        << "password authentication failed for user \"sensorcfg-pw\"";
    // The folder "none" does not exist, so no socket is found and no server is asked. The password
    // is a parameter here, and the message has to drop it whole, with its "&".
    QTest::newRow("password as a parameter, refused connection")
        << QStringLiteral("postgresql:///postgres?host=%1/none&password=wrong-secret").arg(dir)
        << QStringLiteral("postgresql:///postgres?host=%1/none").arg(dir) << "No such file or directory";
    // No password in this one, so the URI has to be shown exactly as it was given.
    QTest::newRow("missing database") << uri_of("no_such_database") << uri_of("no_such_database")
                                      << "database \"no_such_database\" does not exist";
}

// Each failure to reach the database: status 7, one line naming it, and no password.
void TestFactory::errors_are_one_line_without_the_password() {
    QFETCH(QString, uri);
    QFETCH(QString, shown);
    QFETCH(QString, reason);
    const QString profile = write_file(dir_, "profile.json", R"({"delay": 5})");
    const QString spool = dir_.filePath("errors.jsonl");
    // All four ways into the database are tried. /dev/null is no folder, so the batch's port
    // cannot exist, and a profile is no record file; status 7 with the database's message thus
    // shows that the database failure is the one reported.
    const QList<QStringList> commands{
        {"report", uri},
        {"import", profile, "--to", uri},
        {"db", "init", uri},
        {"--port", "/dev/null/none", "batch", "motion", "--profile", profile, "--record", uri, "--spool", spool}};
    for (const QStringList &command : commands) {
        const CtlRun run = run_sensorctl(command);
        QVERIFY2(run.status == 7, qPrintable(command.join(' ') + ": " + run.err));
        QVERIFY2(run.err.startsWith("sensorctl: cannot reach the database " + shown + ": "), qPrintable(run.err));
        QVERIFY2(run.err.contains(reason), qPrintable(run.err));
        QVERIFY2(!run.err.contains("wrong-secret") && !run.out.contains("wrong-secret"), qPrintable(run.err));
    }
    QVERIFY(!QFile::exists(spool) || QFileInfo(spool).size() == 0); // nothing was sent, nothing recorded
}

// A password given on the command line is blanked in the process's own arguments while it runs.
void TestFactory::password_hidden_from_the_process_list() {
    fresh_database(QStringLiteral("hidden"));
    Simulator sim;
    QVERIFY(sim.start({"--only", "motion"}));
    const QString profile = write_file(dir_, "profile.json", R"({"delay": 5})");
    // The password is right: the batch runs and waits at its jig.
    QString uri = uri_of("hidden");
    uri.replace("postgresql://", "postgresql://sensorcfg-pw:right-secret@")
        .replace(QRegularExpression("&user=[^&]*"), "");
    Sql admin(QStringLiteral("postgres"));
    QVERIFY(admin.exec("GRANT ALL ON DATABASE hidden TO \"sensorcfg-pw\""));
    Sql hidden(QStringLiteral("hidden"));
    QVERIFY(hidden.exec("GRANT ALL ON SCHEMA public TO \"sensorcfg-pw\""));
    RunningCtl batch;
    batch.start({"--port", sim.path, "batch", "motion", "--profile", profile, "--record", uri, "--spool",
                 dir_.filePath("hidden.jsonl"), "--station", "hidden"});
    QVERIFY2(batch.wait_for_message("waiting for", 1, run_ms), qPrintable(batch.err));
    QFile command_line(QStringLiteral("/proc/%1/cmdline").arg(batch.process.processId()));
    QVERIFY(command_line.open(QIODevice::ReadOnly));
    const QByteArray seen = command_line.readAll();
    QVERIFY2(!seen.contains("right-secret"), seen.constData());
    QVERIFY(seen.contains("postgresql://sensorcfg-pw:xxxxxxxxxxxx@"));
    QVERIFY2(!batch.err.contains("right-secret"), qPrintable(batch.err));
    batch.signal(SIGINT);
    QCOMPARE(batch.finish(run_ms), 0);
    QVERIFY(!batch.out.contains("right-secret") && !batch.err.contains("right-secret"));
}

// Three stations, two of them with two jigs, take IDs from one range: every ID once, every
// module one row.
void TestFactory::three_stations_one_range() {
    const QString uri = fresh_database(QStringLiteral("stations"));
    const QString profile = write_file(dir_, "profile.json", R"({"delay": 5})");
    std::vector<std::unique_ptr<Simulator>> sims;
    // The modules arrive holding IDs outside the range: one that held an ID given at another
    // station would be that module retried there, joined across stations within milliseconds,
    // where the records' order (the files' or the server's) decides which station it counts at.
    for (int i = 0; i < 5; ++i) {
        sims.push_back(cycling_simulator(100000 + i * 1000));
        QVERIFY(sims.back());
    }
    const QList<QStringList> ports{{"--port", sims[0]->path, "--port", sims[1]->path},
                                   {"--port", sims[2]->path, "--port", sims[3]->path},
                                   {"--port", sims[4]->path}};
    std::vector<std::unique_ptr<RunningCtl>> stations;
    for (int i = 0; i < 3; ++i) {
        stations.push_back(std::make_unique<RunningCtl>());
        stations.back()->start(ports[i] + QStringList{"--timeout", "400", "batch", "motion", "--profile", profile,
                                                      "--record", uri, "--spool",
                                                      dir_.filePath(QStringLiteral("station%1.jsonl").arg(i)),
                                                      "--station", QStringLiteral("station%1").arg(i), "--count", "25",
                                                      "--id-from", "5000", "--id-to", "5999"});
    }
    int modules = 0;
    for (auto &station : stations) {
        const int status = station->finish(run_ms);
        QVERIFY2(status == 0 || status == 4, qPrintable(station->err));
        QCOMPARE(summary_value(station->out, "done"), 25);
        QCOMPARE(summary_value(station->out, "undelivered"), 0);
        modules += summary_value(station->out, "done");
    }
    Sql sql(QStringLiteral("stations"));
    QCOMPARE(sql.value("SELECT count(*) FROM records WHERE result <> 'reserved'").toInt(), modules);
    QCOMPARE(sql.value("SELECT count(DISTINCT id_given) FROM records WHERE result <> 'reserved'").toInt(), modules);
    QCOMPARE(sql.value("SELECT count(*) FROM records WHERE result <> 'reserved' AND (id_given < 5000 OR "
                       "id_given > 5999 OR id_given IS NULL)")
                 .toInt(),
             0);
    // The blocks of the three never overlap.
    QCOMPARE(sql.value("SELECT count(*) FROM id_blocks a JOIN id_blocks b ON a.first < b.first AND b.first <= a.last")
                 .toInt(),
             0);
    QCOMPARE(sql.value("SELECT count(DISTINCT station) FROM id_blocks").toInt(), 3);

    // The three spools, read as record files, give the figures the server gives.
    const CtlRun from_files = run_sensorctl({"--json", "report", dir_.filePath("station0.jsonl"),
                                             dir_.filePath("station1.jsonl"), dir_.filePath("station2.jsonl")});
    const CtlRun from_database = run_sensorctl({"--json", "report", uri});
    QJsonObject files = json_of(from_files.out);
    QJsonObject database = json_of(from_database.out);
    QCOMPARE(database.value("attempts").toInt(), modules);
    files.remove("files");
    database.remove("files");
    // Figure by figure, so that a difference is named whole.
    QStringList keys = files.keys() + database.keys();
    keys.removeDuplicates();
    for (const QString &key : keys) {
        const QByteArray in_files = QJsonDocument(QJsonObject{{key, files.value(key)}}).toJson();
        const QByteArray in_database = QJsonDocument(QJsonObject{{key, database.value(key)}}).toJson();
        QVERIFY2(in_database == in_files, qPrintable("database: " + in_database + "files: " + in_files));
    }
}

// The server stopped in the middle of a batch and started again: the batch goes on, and each
// module is one row.
void TestFactory::server_stopped_mid_batch() {
    const QString uri = fresh_database(QStringLiteral("outage"));
    const QString profile = write_file(dir_, "profile.json", R"({"delay": 5})");
    auto sim = cycling_simulator(1);
    QVERIFY(sim);
    RunningCtl batch;
    batch.start({"--port", sim->path, "--timeout", "400", "batch", "motion", "--profile", profile, "--record", uri,
                 "--spool", dir_.filePath("outage.jsonl"), "--count", "8", "--id-from", "1", "--id-to", "100000"});
    QVERIFY2(batch.wait_for_lines("module 2: ", 1, run_ms), qPrintable(batch.out + batch.err));
    QVERIFY(server("stop"));
    const bool went_on = batch.wait_for_lines("module 5: ", 1, run_ms);
    const bool said = batch.err.contains("the database " + uri + " is away (");
    QVERIFY(server("start"));
    QVERIFY2(went_on, qPrintable(batch.out + batch.err));
    QVERIFY2(said, qPrintable(batch.err));
    QVERIFY2(batch.out.contains(QRegularExpression("module 5: .*undelivered [1-9]")), qPrintable(batch.out));
    const int status = batch.finish(run_ms);
    QVERIFY2(status == 0 || status == 4, qPrintable(batch.err));
    QCOMPARE(summary_value(batch.out, "done"), 8);
    QCOMPARE(summary_value(batch.out, "undelivered"), 0);
    QVERIFY2(batch.err.contains("the database " + uri + " is back"), qPrintable(batch.err));
    Sql sql(QStringLiteral("outage"));
    QCOMPARE(sql.value("SELECT count(*) FROM records WHERE result <> 'reserved'").toInt(), 8);
    QCOMPARE(sql.value("SELECT count(DISTINCT id_given) FROM records WHERE result <> 'reserved'").toInt(), 8);
}

// A station killed while its lines wait for the database delivers them at its next start, each
// once; a note of what was delivered that is lost costs nothing.
void TestFactory::killed_before_delivery() {
    const QString uri = fresh_database(QStringLiteral("killed"));
    const QString profile = write_file(dir_, "profile.json", R"({"delay": 5})");
    const QString spool = dir_.filePath("killed.jsonl");
    auto sim = cycling_simulator(1);
    QVERIFY(sim);
    const QStringList arguments{"--port",    sim->path, "--timeout", "400",   "batch",   "motion",
                                "--profile", profile,   "--record",  uri,     "--spool", spool,
                                "--id-from", "1",       "--id-to",   "100000"};
    {
        RunningCtl batch;
        batch.start(arguments);
        QVERIFY2(batch.wait_for_lines("module 1: ", 1, run_ms), qPrintable(batch.out + batch.err));
        QVERIFY(server("stop"));
        const bool spooled = batch.wait_for_lines("module 3: ", 1, run_ms);
        batch.signal(SIGKILL);
        batch.finish(run_ms);
        QVERIFY(server("start"));
        QVERIFY2(sim->without_host(run_ms), qPrintable(sim->path + " still held"));
        QVERIFY2(spooled, qPrintable(batch.out + batch.err));
    }
    Sql sql(QStringLiteral("killed"));
    const auto spool_lines = [&spool] {
        QFile file(spool);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : -1;
    };
    const int before = sql.value("SELECT count(*) FROM records").toInt();
    const int lines = spool_lines();
    QVERIFY2(before < lines, qPrintable(QStringLiteral("%1 of %2").arg(before).arg(lines)));

    // Every line of the spool is in the database once: those of the killed run and the new ones.
    const CtlRun next = run_sensorctl(arguments + QStringList{"--count", "1"});
    QVERIFY2(next.status == 0 || next.status == 4, qPrintable(next.err));
    QVERIFY2(next.err.contains(
                 QStringLiteral("%1 record(s) of an earlier run wait in the spool %2").arg(lines - before).arg(spool)),
             qPrintable(next.err));
    QCOMPARE(summary_value(next.out, "undelivered"), 0);
    QVERIFY(spool_lines() > lines);
    QCOMPARE(sql.value("SELECT count(*) FROM records").toInt(), spool_lines());

    // The note lost: everything is delivered again, and nothing is added twice.
    QVERIFY(QFile::remove(spool + ".delivered"));
    const CtlRun again = run_sensorctl(arguments + QStringList{"--count", "1"});
    QVERIFY2(again.status == 0 || again.status == 4, qPrintable(again.err));
    QCOMPARE(sql.value("SELECT count(*) FROM records").toInt(), spool_lines());
    QCOMPARE(sql.value("SELECT count(*) FROM records WHERE result <> 'reserved'").toInt(),
             sql.value("SELECT count(DISTINCT id_given) FROM records WHERE result <> 'reserved'").toInt());
    // And the spool imported as a file adds nothing either.
    const CtlRun imported = run_sensorctl({"import", spool, "--to", uri});
    QVERIFY2(imported.out.contains(QStringLiteral(", 0 added, ")), qPrintable(imported.out));
}

// The range used up by other stations ends the batch with status 2 before anything is sent.
void TestFactory::range_used_up_across_stations() {
    const QString uri = fresh_database(QStringLiteral("usedup"));
    Sql sql(QStringLiteral("usedup"));
    QCOMPARE(run_sensorctl({"db", "init", uri}).status, 0);
    QVERIFY(sql.exec("INSERT INTO id_blocks (first, last, station) VALUES (10, 19, 'other')"));
    Simulator sim;
    QVERIFY(sim.start({"--only", "motion"}));
    const QString profile = write_file(dir_, "profile.json", R"({"delay": 5})");
    const CtlRun run = run_sensorctl({"--port", sim.path, "batch", "motion", "--profile", profile, "--record", uri,
                                      "--spool", dir_.filePath("usedup.jsonl"), "--id-from", "12", "--id-to", "19"});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("every module ID from 12 to 19 has been given (see the database " + uri + ")"),
             qPrintable(run.err));
    QVERIFY(sim.received().isEmpty());

    // A newer sensorctl's tables are not touched.
    QVERIFY(sql.exec("UPDATE sensorctl_schema SET version = 99"));
    const CtlRun newer = run_sensorctl({"report", uri});
    QCOMPARE(newer.status, 7);
    QVERIFY2(newer.err.contains("holds sensorctl's tables of version 99; this sensorctl knows up to version "),
             qPrintable(newer.err));
}

// With --json each live line is the record with the count of lines waiting for delivery, which
// the record itself does not carry; the summary has it too.
void TestFactory::json_lines_say_what_waits() {
    const QString uri = fresh_database(QStringLiteral("json"));
    const QString spool = dir_.filePath("json.jsonl");
    auto sim = cycling_simulator(1);
    QVERIFY(sim);
    const QString profile = write_file(dir_, "profile.json", R"({"delay": 5})");
    const CtlRun run = run_sensorctl({"--port", sim->path, "--timeout", "400", "--json", "batch", "motion", "--profile",
                                      profile, "--record", uri, "--spool", spool, "--count", "2", "--id-from", "1"});
    QVERIFY2(run.status == 0 || run.status == 4, qPrintable(run.err));
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    // One line for each of the two modules and the summary last.
    QCOMPARE(lines.size(), 3);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject live = json_of(lines[i]);
        // isDouble() is false for a missing key, so this checks that both are there and are
        // numbers.
        QVERIFY2(live.value("undelivered").isDouble() && live.value("id_given").isDouble(), qPrintable(lines[i]));
    }
    // The default of -1 keeps a summary without the key from passing as 0.
    QCOMPARE(json_of(lines[2]).value("undelivered").toInt(-1), 0);
    QFile file(spool);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray spooled = file.readAll();
    QCOMPARE(spooled.count('\n'), 4); // two reservations, two results
    QVERIFY(!spooled.contains("undelivered"));
}

// Texts that would break out of an SQL literal, with standard_conforming_strings off and
// backslash_quote on (where a backslash escapes a quote), stored exactly as given: station and
// port names of imported lines, and the station of a batch that takes IDs.
void TestFactory::hostile_names_stored_verbatim() {
    const QString uri = fresh_database(QStringLiteral("hostile"));
    Sql admin(QStringLiteral("postgres"));
    QVERIFY(admin.exec("ALTER DATABASE hostile SET standard_conforming_strings = off"));
    QVERIFY(admin.exec("ALTER DATABASE hostile SET backslash_quote = on"));
    QVERIFY(admin.exec("ALTER DATABASE hostile SET escape_string_warning = off"));
    const QStringList hostile{
        "x'); DROP TABLE records; --",
        "\\'); CREATE TABLE pwned_a (a int); --",
        "a\\\\'b\\'c''d",
        "$$ || (SELECT 1) || $$; CREATE TABLE pwned_b (); $$",
        "tab\there\nnew line\\r\\n\\t",
        "E'\\x41' ? :name $1 %s \\N \\.",
        QString::fromUtf8("线3 – Prüfplatz \"quoted\" `back`"),
    };
    QByteArray lines;
    for (int i = 0; i < hostile.size(); ++i)
        lines += record_line(hostile[i], hostile[hostile.size() - 1 - i], 200 + i);
    const QString file = write_file(dir_, "hostile.jsonl", lines);
    const CtlRun imported = run_sensorctl({"import", file, "--to", uri});
    QVERIFY2(imported.status == 0, qPrintable(imported.err));
    QCOMPARE(imported.err, QString()); // no warning of the driver's either

    auto sim = cycling_simulator(1);
    QVERIFY(sim);
    const QString profile = write_file(dir_, "profile.json", R"({"delay": 5})");
    const QString batch_station = "\\'); CREATE TABLE pwned_c (a int); -- '' \\\\";
    const CtlRun batch = run_sensorctl({"--port",    sim->path,     "--timeout", "400",
                                        "batch",     "motion",      "--profile", profile,
                                        "--record",  uri,           "--spool",   dir_.filePath("hostile-spool.jsonl"),
                                        "--station", batch_station, "--count",   "1",
                                        "--id-from", "7000",        "--id-to",   "7999"},
                                       {}, run_ms);
    QVERIFY2(batch.status == 0 || batch.status == 4, qPrintable(batch.err));
    QCOMPARE(summary_value(batch.out, "undelivered"), 0);

    Sql sql(QStringLiteral("hostile"));
    QStringList expected;
    for (int i = 0; i < hostile.size(); ++i)
        expected << hostile[i] + '|' + hostile[hostile.size() - 1 - i];
    QCOMPARE(sql.rows("SELECT station, port FROM records WHERE id_given < 7000 ORDER BY seq"), expected);
    QCOMPARE(sql.rows("SELECT DISTINCT station FROM records WHERE id_given >= 7000"), QStringList{batch_station});
    QCOMPARE(sql.rows("SELECT station FROM id_blocks"), QStringList{batch_station});
    QCOMPARE(sql.value("SELECT count(*) FROM pg_class WHERE relname LIKE 'pwned%'").toInt(), 0);
    QCOMPARE(sql.value("SELECT count(*) FROM records WHERE line ->> 'station' = station").toInt(), hostile.size() + 2);
}

// Lines the server's types refuse are named with their reason and set aside; every other line
// goes in, and importing again adds nothing and says the same.
void TestFactory::import_sets_refused_lines_aside() {
    const QString uri = fresh_database(QStringLiteral("refused"));
    const QByteArray lines =
        record_line("line3", "ttyUSB0", 1) +
        R"({"time":"2025-03-04T10:01:00.000+01:00","station":"nul\u0000here","port":"ttyUSB0","result":"ok"})"
        "\n"
        R"({"time":"2025-03-04T10:02:00.000+01:00","station":"line3","port":"ttyUSB0","result":"ok","note":"\ud800x"})"
        "\n"
        R"({"time":"2025-03-04T10:03:00.000+01:00","station":"line3","port":"ttyUSB0","result":"ok","x":1e1000000})"
        "\n"
        "not a record\n" +
        record_line("line3", "ttyUSB0", 2) +
        "{\"time\":\"2025-03-04T10:04:00.000+01:00\",\"station\":\"bad\xff\",\"port\":\"ttyUSB0\",\"result\":\"ok\"}"
        "\n" +
        record_line("line3", "ttyUSB0", 3);
    const QString file = write_file(dir_, "refused.jsonl", lines);
    for (const QString &added : {QStringLiteral("3 added, 0 already"), QStringLiteral("0 added, 3 already")}) {
        const CtlRun run = run_sensorctl({"import", file, "--to", uri});
        QCOMPARE(run.status, 4);
        QVERIFY2(run.out.contains(file + ": 7 record(s), " + added +
                                  " in the database, 4 refused by the database (named above; importing again does "
                                  "not add them), 1 line(s) skipped (not a JSON record)\n"),
                 qPrintable(run.out));
        const QStringList said = run.err.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(said.size(), 4);
        QVERIFY2(said[0].startsWith("sensorctl: " + file + ":2: the database refused the record: a \\u0000 escape"),
                 qPrintable(run.err));
        QVERIFY2(said[1].startsWith("sensorctl: " + file +
                                    ":3: the database refused the record: a lone surrogate "
                                    "escape \\ud800"),
                 qPrintable(run.err));
        QVERIFY2(said[2].startsWith("sensorctl: " + file +
                                    ":4: the database refused the record: value overflows "
                                    "numeric format"),
                 qPrintable(run.err));
        QVERIFY2(
            said[3].startsWith("sensorctl: " + file + ":7: the database refused the record: the line is not UTF-8"),
            qPrintable(run.err));
    }
    Sql sql(QStringLiteral("refused"));
    QCOMPARE(sql.rows("SELECT id FROM records ORDER BY seq"), (QStringList{"1", "2", "3"}));
}

// The columns sensorctl fills from a line are those the server reads from it: "kind" however it
// is written, the instant of "time" in any zone or none.
void TestFactory::columns_are_what_the_server_reads() {
    const QString uri = fresh_database(QStringLiteral("columns"));
    const QByteArray lines = R"({"time":"2025-03-04T10:00:00.000+01:00","result":"ok","kind":"motion"})"
                             "\n"
                             R"({"time":"2025-03-04T23:59:59.999-12:00","result":"ok","kind":"hand","x":{"kind":"no"}})"
                             "\n"
                             R"({"time":"1969-12-31T23:59:59.001Z","result":"ok","values":{"kind":"motion"}})"
                             "\n"
                             R"({"time":"0001-01-01T00:00:00.000Z","result":"ok","kind":5})"
                             "\n"
                             R"({"time":"not a time","result":"ok","kind":""})"
                             "\n"
                             R"({ "result" : "ok" , "kind" : "hand" , "kind" : "motion" })"
                             "\n"
                             R"({"result":"ok","kind":"\u006dotion"})"
                             "\n"
                             R"({"result":"ok","\u006bind":"hand","station":"a\"kind\":\"b"})"
                             "\n"
                             R"({"result":"ok","list":["kind","x"],"kind":"motion"})"
                             "\n";
    const CtlRun run = run_sensorctl({"import", write_file(dir_, "columns.jsonl", lines), "--to", uri});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    Sql sql(QStringLiteral("columns"));
    QCOMPARE(sql.rows("SELECT seq, kind, at FROM records WHERE"
                      " at IS DISTINCT FROM (CASE WHEN at_ms = 9223372036854775807 THEN NULL"
                      "  ELSE to_timestamp(at_ms / 1000.0) END)"
                      " OR kind IS DISTINCT FROM"
                      "  NULLIF(CASE WHEN jsonb_typeof(line -> 'kind') = 'string' THEN line ->> 'kind' END, '')"),
             QStringList{});
    QCOMPARE(sql.value("SELECT count(*) FROM records").toInt(), 9);
    QCOMPARE(sql.value("SELECT count(kind) FROM records").toInt(), 6);
}

void TestFactory::station_and_reader_may_only_what_they_use_data() {
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("statement");
    const QString station = QStringLiteral("station_a"), reader = QStringLiteral("reader_a");
    QTest::newRow("station moves a block") << station << "UPDATE id_blocks SET last = first";
    QTest::newRow("station deletes a block") << station << "DELETE FROM id_blocks";
    QTest::newRow("station inserts a block") << station
                                             << "INSERT INTO id_blocks (first, last, station) VALUES "
                                                "(1000000, 4294967295, 'all of it')";
    QTest::newRow("station changes a record") << station << "UPDATE records SET result = 'ok'";
    QTest::newRow("station deletes records") << station << "DELETE FROM records";
    QTest::newRow("station empties records") << station << "TRUNCATE records";
    QTest::newRow("station reads records") << station << "SELECT count(*) FROM records";
    QTest::newRow("station reads blocks") << station << "SELECT count(*) FROM id_blocks";
    QTest::newRow("station sets who delivered")
        << station
        << "INSERT INTO records (key, time, day, station, port, result, at_ms, line, delivered_by) VALUES "
           "('k', '', '', 's', '', 'ok', 0, '{}', 'someone else')";
    QTest::newRow("station changes the version") << station << "UPDATE sensorctl_schema SET version = 1";
    QTest::newRow("reader adds a record")
        << reader
        << "INSERT INTO records (key, time, day, station, port, result, at_ms, line) VALUES "
           "('k', '', '', 's', '', 'ok', 0, '{}')";
    QTest::newRow("reader changes a record") << reader << "UPDATE records SET result = 'ok'";
    QTest::newRow("reader deletes a block") << reader << "DELETE FROM id_blocks";
    QTest::newRow("reader takes a block") << reader << "SELECT * FROM sensorctl_take_block(1, 100, 'r', 20)";
}

// The group roles of db init: a station and a report reader are refused everything they do not
// use.
void TestFactory::station_and_reader_may_only_what_they_use() {
    QFETCH(QString, login);
    QFETCH(QString, statement);
    static const bool ready = [] {
        const QString uri = fresh_database(QStringLiteral("roles"));
        if (run_sensorctl({"db", "init", uri}).status != 0)
            return false;
        login_in(QStringLiteral("station_a"), QStringLiteral("sensorctl_station"));
        login_in(QStringLiteral("reader_a"), QStringLiteral("sensorctl_report"));
        Sql admin(QStringLiteral("roles"));
        return admin.exec("INSERT INTO id_blocks (first, last, station) VALUES (1, 20, 'admin')");
    }();
    QVERIFY(ready);
    Sql sql(QStringLiteral("roles"), login);
    const QString refusal = sql.refusal(statement);
    QVERIFY2(refusal.contains("permission denied"), qPrintable(statement + " gave: " + refusal));
}

// What a station does use: a batch that takes IDs, an import; blocks after every block given,
// of a bounded size; and a block that overlaps one given is refused whoever inserts it.
void TestFactory::station_takes_blocks_and_records_only_through_its_rights() {
    const QString uri = fresh_database(QStringLiteral("rights"));
    const CtlRun init = run_sensorctl({"db", "init", uri});
    QVERIFY2(init.status == 0, qPrintable(init.err));
    QVERIFY2(init.out.contains("grant sensorctl_station to the stations' logins and sensorctl_report to the report "
                               "readers'"),
             qPrintable(init.out));
    QCOMPARE(run_sensorctl({"db", "init", uri}).status, 0); // again: nothing changes
    login_in(QStringLiteral("station_b"), QStringLiteral("sensorctl_station"));
    login_in(QStringLiteral("reader_b"), QStringLiteral("sensorctl_report"));
    const QString station_uri = uri_as(QStringLiteral("rights"), QStringLiteral("station_b"));

    auto sim = cycling_simulator(1);
    QVERIFY(sim);
    const QString profile = write_file(dir_, "profile.json", R"({"delay": 5})");
    const CtlRun batch =
        run_sensorctl({"--port",    sim->path, "--timeout", "400",       "batch",     "motion",
                       "--profile", profile,   "--record",  station_uri, "--spool",   dir_.filePath("rights.jsonl"),
                       "--station", "line9",   "--count",   "2",         "--id-from", "100",
                       "--id-to",   "199"},
                      {}, run_ms);
    QVERIFY2(batch.status == 0 || batch.status == 4, qPrintable(batch.err));
    QCOMPARE(summary_value(batch.out, "undelivered"), 0);
    const QString file = write_file(dir_, "rights-import.jsonl", sample_records);
    const CtlRun imported = run_sensorctl({"import", file, "--to", station_uri});
    QVERIFY2(imported.status == 0, qPrintable(imported.err));
    QVERIFY2(imported.out.contains("16 added"), qPrintable(imported.out));

    Sql station(QStringLiteral("rights"), QStringLiteral("station_b"));
    QCOMPARE(station.rows("SELECT * FROM sensorctl_take_block(100, 199, 'line9', 50)"), QStringList{"120|169"});
    QCOMPARE(station.rows("SELECT * FROM sensorctl_take_block(150, 250, 'line9', 1000)"), QStringList{"170|250"});
    QCOMPARE(station.rows("SELECT * FROM sensorctl_take_block(100, 250, 'line9', 20)"), QStringList{});
    QVERIFY(station.refusal("SELECT * FROM sensorctl_take_block(300, 400000, 'line9', 1001)")
                .contains("size of 1 to 1000"));
    QVERIFY(
        station.refusal("SELECT * FROM sensorctl_take_block(300, 4294967296, 'line9', 10)").contains("0..4294967295"));

    Sql admin(QStringLiteral("rights"));
    QVERIFY(admin.refusal("INSERT INTO id_blocks (first, last, station) VALUES (160, 300, 'x')")
                .contains("id_blocks_apart"));
    QCOMPARE(admin.value("SELECT count(*) FROM records WHERE delivered_by = 'station_b'").toInt(), 4 + 16);
    QCOMPARE(admin.rows("SELECT DISTINCT taken_by FROM id_blocks"), QStringList{"station_b"});
    // The tables are the admin role's, so any of its members migrates them.
    QCOMPARE(admin.rows("SELECT DISTINCT tableowner FROM pg_tables WHERE tablename IN ('records', 'id_blocks', "
                        "'sensorctl_schema')"),
             QStringList{"sensorctl_admin"});

    const CtlRun report =
        run_sensorctl({"--json", "report", uri_as(QStringLiteral("rights"), QStringLiteral("reader_b"))});
    QVERIFY2(report.status == 0, qPrintable(report.err));
    QCOMPARE(json_of(report.out).value("attempts").toInt(), 13 + 2);
}

// A database of version 1 with its records and blocks: db init migrates it in place, rows intact,
// and a station then takes its block after the old ones.
void TestFactory::version_1_migrated_in_place() {
    const QString uri = fresh_database(QStringLiteral("version1"));
    Sql admin(QStringLiteral("version1"));
    for (const char *statement : version_1)
        QVERIFY2(admin.exec(statement), statement);
    // Lines as version 1 stored them: brought in by this sensorctl's import into a copy of
    // its table would be the same rows, so they are inserted here by hand.
    QVERIFY(admin.exec(
        "INSERT INTO records (key, time, at, day, station, port, kind, result, id, id_given, ms, at_ms, line) VALUES"
        " ('k1', '2025-03-01T09:30:12.345+01:00', '2025-03-01T08:30:12.345Z', '2025-03-01', 'line3', 'ttyUSB0', "
        "'motion', 'ok', 5, 5, 640, 1740817812345, '{\"result\":\"ok\",\"id\":5}'),"
        " ('k2', '2025-03-01T09:31:00.000+01:00', '2025-03-01T08:31:00Z', '2025-03-01', 'line3', 'ttyUSB0', "
        "'motion', 'reserved', NULL, 6, NULL, 1740817860000, '{\"result\":\"reserved\",\"id_given\":6}')"));
    const QString columns = "key, seq, time, at, day, station, port, kind, result, id, id_given, id_before, ms, "
                            "out_of_range, at_ms, line, delivered";
    const QStringList records = admin.rows("SELECT " + columns + " FROM records ORDER BY seq");
    const QStringList blocks = admin.rows("SELECT first, last, station, taken FROM id_blocks ORDER BY first");

    // A station's login cannot migrate it: it is told who can.
    login_in(QStringLiteral("station_c"), QStringLiteral("sensorctl_station"));
    const CtlRun station = run_sensorctl({"report", uri_as(QStringLiteral("version1"), QStringLiteral("station_c"))});
    QCOMPARE(station.status, 7);

    const CtlRun init = run_sensorctl({"db", "init", uri});
    QVERIFY2(init.status == 0, qPrintable(init.err));
    QVERIFY2(admin.value("SELECT version FROM sensorctl_schema").toInt() >= 2, qPrintable(init.out));
    QCOMPARE(admin.value("SELECT count(*) FROM sensorctl_schema").toInt(), 1);
    QCOMPARE(admin.rows("SELECT " + columns + " FROM records ORDER BY seq"), records);
    QCOMPARE(admin.rows("SELECT first, last, station, taken FROM id_blocks ORDER BY first"), blocks);
    Sql as_station(QStringLiteral("version1"), QStringLiteral("station_c"));
    QCOMPARE(as_station.rows("SELECT * FROM sensorctl_take_block(1, 1000, 'line3', 20)"), QStringList{"41|60"});
    const CtlRun report = run_sensorctl({"--json", "report", uri});
    QVERIFY2(report.status == 0, qPrintable(report.err));
    QCOMPARE(json_of(report.out).value("attempts").toInt(), 1);

    // One whose blocks overlap (IDs given twice, as the old grants let a station do) is left as it
    // is, and the constraint it breaks is named.
    const QString overlapping = fresh_database(QStringLiteral("overlapping"));
    Sql old(QStringLiteral("overlapping"));
    for (const char *statement : version_1)
        QVERIFY2(old.exec(statement), statement);
    QVERIFY(old.exec("UPDATE id_blocks SET last = 30 WHERE first = 1"));
    const CtlRun refused = run_sensorctl({"db", "init", overlapping});
    QCOMPARE(refused.status, 7);
    QVERIFY2(refused.err.contains("id_blocks_apart"), qPrintable(refused.err));
    QCOMPARE(old.value("SELECT version FROM sensorctl_schema").toInt(), 1);
    QCOMPARE(old.value("SELECT count(*) FROM information_schema.columns WHERE column_name = 'taken_by'").toInt(), 0);
}

void TestFactory::filters_in_the_database_data() {
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("filter");
    const QList<report_records::Filter> filters = report_records::filters();
    for (const quint32 seed : {2u, 9u})
        for (int i = 0; i < filters.size(); ++i)
            QTest::addRow("%s, records of seed %u", qPrintable(filters[i].name), seed) << seed << i;
}

// Random record sets in the database: each filter gives there the figures that the file report
// gives over the records the test kept beforehand, in JSON and in text, so that the two ways of
// joining attempts into modules cannot drift apart.
void TestFactory::filters_in_the_database() {
    QFETCH(quint32, seed);
    QFETCH(int, filter);
    const report_records::Filter chosen = report_records::filters().at(filter);
    // The second set is large enough for the file report to sort its IDs and times by radix.
    const QByteArray records = report_records::random_records(seed, seed == 9 ? 12000 : 800);
    const QString name = QStringLiteral("filters%1").arg(seed);
    static QSet<quint32> imported; // one import per record set, for all its filters
    if (!imported.contains(seed)) {
        const QString uri = fresh_database(name);
        const QString all = write_file(dir_, name + ".jsonl", records);
        const CtlRun run = run_sensorctl({"import", all, "--to", uri});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        imported.insert(seed);
    }
    const QString uri = uri_of(name);
    const QString kept = write_file(dir_, name + "-kept.jsonl", report_records::kept(chosen, records));

    const CtlRun database = run_sensorctl(QStringList{"--json", "report"} + chosen.options + QStringList{uri});
    QVERIFY2(database.status == 0, qPrintable(database.err));
    const CtlRun files = run_sensorctl({"--json", "report", kept});
    QJsonObject from_database = json_of(database.out), from_files = json_of(files.out);
    QVERIFY(!from_database.isEmpty());
    from_database.remove("files");
    from_files.remove("files");
    QCOMPARE(QJsonDocument(from_database).toJson(), QJsonDocument(from_files).toJson());

    const CtlRun text_database = run_sensorctl(QStringList{"report"} + chosen.options + QStringList{uri});
    const CtlRun text_files = run_sensorctl({"report", kept});
    QCOMPARE(text_database.out.section('\n', 1), text_files.out.section('\n', 1));

    // The page too, but for the line that names where the records came from.
    const auto page = [](const CtlRun &run) {
        return run.out.section("<h1>", 0, 0) + run.out.section("</p>", 1);
    };
    const CtlRun html_database = run_sensorctl(QStringList{"report", "--html"} + chosen.options + QStringList{uri});
    const CtlRun html_files = run_sensorctl({"report", "--html", kept});
    QVERIFY2(html_database.status == 0, qPrintable(html_database.err));
    QVERIFY(html_files.out.contains("<svg"));
    QCOMPARE(page(html_database), page(html_files));
}

// A database of version 2 (the tables without the report's indexes, the IDs' indexes without the
// result) gets them on first use, its rows as they were, and reports what the files say.
void TestFactory::version_2_database_gets_the_report_indexes() {
    const QString uri = fresh_database(QStringLiteral("version1"));
    const QString file = write_file(dir_, "version1.jsonl", sample_records);
    const CtlRun imported = run_sensorctl({"import", file, "--to", uri});
    QVERIFY2(imported.status == 0, qPrintable(imported.err));
    Sql sql(QStringLiteral("version1"));
    // Back to version 2 as it was created.
    for (const char *statement :
         {"DROP INDEX records_day", "DROP INDEX records_at_ms", "DROP INDEX records_clock_ms", "DROP INDEX records_id",
          "DROP INDEX records_id_given", "DROP INDEX records_id_before", version_1[3], version_1[4], version_1[5],
          "UPDATE sensorctl_schema SET version = 2"})
        QVERIFY2(sql.exec(statement), statement);
    const QString rows_before =
        sql.value("SELECT string_agg(key || seq || line::text, ',' ORDER BY seq) FROM records").toString();
    QVERIFY(!rows_before.isEmpty());

    const CtlRun from_database = run_sensorctl({"--json", "report", "--since", "2025-03-02", uri});
    QVERIFY2(from_database.status == 0, qPrintable(from_database.err));
    const CtlRun from_files = run_sensorctl({"--json", "report", "--since", "2025-03-02", file});
    QJsonObject database = json_of(from_database.out), files = json_of(from_files.out);
    database.remove("files");
    files.remove("files");
    QCOMPARE(QJsonDocument(database).toJson(), QJsonDocument(files).toJson());

    QCOMPARE(sql.value("SELECT max(version) FROM sensorctl_schema").toInt(), 3);
    QCOMPARE(sql.value("SELECT count(*) FROM pg_indexes WHERE tablename = 'records' AND indexname IN "
                       "('records_day', 'records_at_ms', 'records_clock_ms')")
                 .toInt(),
             3);
    QCOMPARE(sql.value("SELECT count(*) FROM pg_indexes WHERE tablename = 'records' AND indexname IN "
                       "('records_id', 'records_id_given', 'records_id_before') AND indexdef LIKE '%INCLUDE (result%'")
                 .toInt(),
             3);
    QCOMPARE(sql.value("SELECT string_agg(key || seq || line::text, ',' ORDER BY seq) FROM records").toString(),
             rows_before);
}

// No window is needed, so the program runs without a display. The class with Q_OBJECT is defined
// in a .cpp file, which is why moc's output has to be included after it.
QTEST_GUILESS_MAIN(TestFactory)
#include "test_factory.moc"
