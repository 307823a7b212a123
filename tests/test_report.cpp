// Reading what batches recorded: a record line checked and taken apart, sensorctl report over the
// record files of two stations (duplicated IDs, a cut line, time zones, records without a
// station), and sensorctl's bash completion, which must offer what the command table holds.

#include "ctl/cli/commandline.h"
#include "ctl/production/recordline.h"
#include "tests/ctl_process.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Shell {
    int status = -1;
    QString out;
    QString err;
};

// `script` run by bash, with the completion file as $1.
Shell bash(const QString &script) {
    QProcess process;
    process.start(QStringLiteral("bash"), {"-c", script, "bash", QStringLiteral(SENSORCTL_COMPLETION)});
    process.waitForFinished(30000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// What the completion offers when `line` has been typed (a trailing space starts a new word).
QStringList offered(const QString &line) {
    QStringList words = line.split(' ');
    QString script = QStringLiteral("source \"$1\"; COMP_WORDS=(");
    for (const QString &word : words)
        script += QStringLiteral("'%1' ").arg(word);
    script += QStringLiteral("); COMP_CWORD=%1; _sensorctl; printf '%s\\n' \"${COMPREPLY[@]}\"").arg(words.size() - 1);
    QStringList reply = bash(script).out.split('\n', Qt::SkipEmptyParts);
    reply.sort();
    return reply;
}

} // namespace

class TestReport : public QObject {
    Q_OBJECT

private slots:
    void record_line_data();
    void record_line();

    void report_over_two_stations();
    void report_of_a_file_that_cannot_be_read();

    void completion_offers_the_command_table();
};

void TestReport::record_line_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("station");
    QTest::addColumn<qint64>("id"); // -1: none
    QTest::addColumn<double>("ms"); // -1: none

    QTest::newRow("a whole record")
        << QByteArray(R"({"id":65537,"kind":"motion","ms":186,"port":"/dev/ttyUSB0","result":"ok","station":"line3",)"
                      R"("time":"2025-03-01T09:30:12.345+01:00","values":{"delay":60,"id":65537}})")
        << true << "ok"
        << "line3" << qint64(65537) << 186.0;
    QTest::newRow("cut by a power failure")
        << QByteArray(R"({"id":65537,"kind":"motion","ms":186,"port)") << false << ""
        << "" << qint64(-1) << -1.0;
    QTest::newRow("two lines glued") << QByteArray(R"({"result":"ok","id":1}{"result":"ok","id":2})") << false << ""
                                     << "" << qint64(-1) << -1.0;
    QTest::newRow("text after the object") << QByteArray(R"({"result":"ok"} x)") << false << ""
                                           << "" << qint64(-1) << -1.0;
    QTest::newRow("an array") << QByteArray("[1,2]") << false << ""
                              << "" << qint64(-1) << -1.0;
    QTest::newRow("a string cut short") << QByteArray(R"({"result":"o)") << false << ""
                                        << "" << qint64(-1) << -1.0;
    QTest::newRow("nested members do not count")
        << QByteArray(
               R"({"differs":{"result":"x","id":{"written":1,"read":2}},"values":[{"id":9}],"result":"mismatch"})")
        << true << "mismatch"
        << "" << qint64(-1) << -1.0;
    QTest::newRow("escapes in a station name")
        << QByteArray(R"({"result":"ok","station":"St\u00e9 \"A\"\t2","ms":1.5e2})") << true << "ok"
        << QString::fromUtf8("Sté \"A\"\t2") << qint64(-1) << 150.0;
    QTest::newRow("an ID that is no whole number") << QByteArray(R"({"result":"ok","id":1.5})") << true << "ok"
                                                   << "" << qint64(-1) << -1.0;
    QTest::newRow("spaces between the parts")
        << QByteArray(" { \"result\" : \"no-answer\" , \"id\" : 7 , \"saved\" : false , \"x\" : null } ") << true
        << "no-answer"
        << "" << qint64(7) << -1.0;
    QTest::newRow("nested too deep for a record")
        << QByteArray("{\"result\":\"ok\",\"x\":" + QByteArray(1000, '[') + QByteArray(1000, ']') + "}") << false << ""
        << "" << qint64(-1) << -1.0;
}

void TestReport::record_line() {
    QFETCH(QByteArray, line);
    QFETCH(bool, parses);
    QFETCH(QString, result);
    QFETCH(QString, station);
    QFETCH(qint64, id);
    QFETCH(double, ms);

    RecordLine record;
    QCOMPARE(record.parse(std::string_view(line.constData(), static_cast<std::size_t>(line.size()))), parses);
    if (!parses)
        return;
    QCOMPARE(QString::fromUtf8(record.result.data(), int(record.result.size())), result);
    QCOMPARE(QString::fromUtf8(record.station.data(), int(record.station.size())), station);
    QCOMPARE(record.has_station, !station.isEmpty());
    QCOMPARE(record.id ? qint64(*record.id) : qint64(-1), id);
    QCOMPARE(record.ms ? *record.ms : -1.0, ms);
}

void TestReport::report_over_two_stations() {
    QTemporaryDir dir;
    // Station a: 1001 fails first and passes later (not first pass); 1002 passes; 1003 passes at
    // 08:30 UTC, after station b failed it at 08:00 UTC (10:00+02:00); a hand-sweep module
    // passes; a line in the middle is noise; the last line was cut by a power failure.
    const QString a = write_file(
        dir, "a.jsonl",
        R"({"id":1001,"kind":"motion","ms":100,"port":"ttyUSB0","result":"mismatch","station":"a","time":"2025-03-01T09:00:00.000+01:00"}
{"id":1001,"kind":"motion","ms":110,"port":"ttyUSB0","result":"ok","station":"a","time":"2025-03-01T09:05:00.000+01:00"}
{"id":1002,"kind":"motion","ms":120,"port":"ttyUSB0","result":"ok","station":"a","time":"2025-03-01T09:10:00.000+01:00"}
not a record
{"id":1003,"kind":"motion","ms":130,"port":"ttyUSB1","result":"ok","station":"a","time":"2025-03-01T09:30:00.000+01:00"}
{"kind":"hand","ms":140,"port":"ttyUSB1","result":"ok","station":"a","time":"2025-03-02T09:00:00.000+01:00","saved":true}
{"id":1004,"kind":"motion","ms":1)");
    // Station b, and an older record from before stations were named: 1002 given again; 1003
    // failed; a hand-sweep module that did not answer.
    const QString b = write_file(
        dir, "b.jsonl",
        R"({"id":1002,"kind":"motion","ms":150,"port":"COM3","result":"ok","station":"b","time":"2025-03-02T10:00:00.000+02:00"}
{"id":1003,"kind":"motion","ms":3000,"port":"COM3","result":"no-answer","station":"b","time":"2025-03-01T10:00:00.000+02:00"}

{"kind":"hand","ms":160,"port":"ttyUSB9","result":"no-answer","time":"2025-03-02T11:00:00.000+01:00"}
)");

    const CtlRun run = run_sensorctl({"--json", "report", a, b});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QJsonObject report = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(report.value("records").toInt(), 8);
    const QJsonObject skipped = report.value("skipped").toObject();
    QCOMPARE(skipped.value("count").toInt(), 2);
    QCOMPARE(QJsonDocument(skipped.value("lines").toArray()).toJson(QJsonDocument::Compact),
             QJsonDocument(QJsonArray{QJsonObject{{"file", a}, {"line", 4}}, QJsonObject{{"file", a}, {"line", 7}}})
                 .toJson(QJsonDocument::Compact));
    QCOMPARE(report.value("results").toObject(), (QJsonObject{{"ok", 5}, {"mismatch", 1}, {"no-answer", 2}}));
    QCOMPARE(report.value("first_pass_yield").toObject(),
             (QJsonObject{{"modules", 5}, {"first_pass_ok", 2}, {"percent", 40.0}}));
    // Cycle times 100 110 120 130 140 150 160 3000: nearest rank.
    QCOMPARE(report.value("cycle_ms").toObject(), (QJsonObject{{"records", 8}, {"median", 130}, {"p95", 3000}}));

    QStringList places;
    for (const QJsonValue &place : report.value("by_station_port").toArray())
        places << place["station"].toString() + ' ' + place["port"].toString() + ' ' +
                      QJsonDocument(place["results"].toObject()).toJson(QJsonDocument::Compact);
    QCOMPARE(places, (QStringList{R"(- ttyUSB9 {"no-answer":1})", R"(a ttyUSB0 {"mismatch":1,"ok":2})",
                                  R"(a ttyUSB1 {"ok":2})", R"(b COM3 {"no-answer":1,"ok":1})"}));
    QStringList days;
    for (const QJsonValue &day : report.value("by_day").toArray())
        days << day["day"].toString() + ' ' + QJsonDocument(day["results"].toObject()).toJson(QJsonDocument::Compact);
    QCOMPARE(days, (QStringList{R"(2025-03-01 {"mismatch":1,"no-answer":1,"ok":3})",
                                R"(2025-03-02 {"no-answer":1,"ok":2})"}));

    const QJsonArray twice = report.value("ok_more_than_once").toArray();
    QCOMPARE(twice.size(), 1);
    QCOMPARE(twice.at(0)["id"].toInt(), 1002);
    QCOMPARE(twice.at(0)["records"].toArray(),
             (QJsonArray{QJsonObject{{"station", "a"}, {"time", "2025-03-01T09:10:00.000+01:00"}},
                         QJsonObject{{"station", "b"}, {"time", "2025-03-02T10:00:00.000+02:00"}}}));

    // The same figures as text.
    const CtlRun text = run_sensorctl({"report", a, b});
    QCOMPARE(text.status, 0);
    for (const QString &line :
         {QString("records: 8 in 2 file(s); lines skipped: 2"),
          QString("  skipped: %1 line 7, not a JSON record").arg(a), QString("results: ok 5  mismatch 1  no-answer 2"),
          QString("first-pass yield: 40.00 % (2 of 5 modules ok at their first record)"),
          QString("cycle time: median 130 ms, 95th percentile 3000 ms (8 records)"),
          QString("  - ttyUSB9: no-answer 1"), QString("  2025-03-02: ok 2  no-answer 1"),
          QString("IDs recorded ok more than once: 1"),
          QString("  1002: a 2025-03-01T09:10:00.000+01:00; b 2025-03-02T10:00:00.000+02:00")})
        QVERIFY2(text.out.split('\n').contains(line), qPrintable(line + "\nnot in:\n" + text.out));
}

void TestReport::report_of_a_file_that_cannot_be_read() {
    const CtlRun missing = run_sensorctl({"report", "/nonexistent/records.jsonl"});
    QCOMPARE(missing.status, 2);
    QVERIFY2(missing.err.contains("cannot read the record file /nonexistent/records.jsonl"), qPrintable(missing.err));
    QCOMPARE(missing.out, QString());
    const CtlRun none = run_sensorctl({"report"});
    QCOMPARE(none.status, 2);
    QVERIFY2(none.err.contains("report needs one or more record files"), qPrintable(none.err));
}

void TestReport::completion_offers_the_command_table() {
    const Shell checked = bash(QStringLiteral("bash -n \"$1\" && source \"$1\" && complete -p sensorctl"));
    QVERIFY2(checked.status == 0, qPrintable(checked.err));
    QCOMPARE(checked.out, QString("complete -F _sensorctl sensorctl\n"));

    // Built the same way as the installed file: what the program prints is what was installed.
    QFile file(QStringLiteral(SENSORCTL_COMPLETION));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), run_sensorctl({"--completion", "bash"}).out);

    QStringList first_words;
    for (const CommandSyntax &command : command_syntax()) {
        if (!first_words.contains(command.words.first()))
            first_words << command.words.first();
        // After the command's words, "--" offers exactly its options, and --help and --version.
        QStringList options{"--help", "--version"};
        for (const OptionSyntax &option : command.options)
            options << option.name;
        options.sort();
        const QString typed = QStringLiteral("sensorctl ") + command.words.join(' ');
        QCOMPARE(offered(typed + " --"), options);
        if (command.words.size() == 2) {
            const QStringList next = offered(QStringLiteral("sensorctl ") + command.words.first() + ' ');
            QVERIFY2(next.contains(command.words[1]), qPrintable(typed + ": " + next.join(' ')));
        }
    }
    first_words.sort();
    QCOMPARE(offered("sensorctl --port /dev/ttyUSB0 "), first_words);
    QStringList rates;
    for (const int rate : known_baud_rates())
        rates << QString::number(rate);
    rates.sort();
    QCOMPARE(offered("sensorctl --baud "), rates);
}

QTEST_GUILESS_MAIN(TestReport)
#include "test_report.moc"
