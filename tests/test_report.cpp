// Reading what batches recorded: a record line checked and taken apart, sensorctl report over the
// record files of two stations (duplicated IDs, a cut line, time zones, records without a
// station), how attempts make modules and yields, text from files that must not reach the
// terminal raw nor merge, inputs that must not make the report grow or abort, the --station
// check, and sensorctl's bash completion, which must offer what the command table holds.

#include "ctl/cli/commandline.h"
#include "ctl/production/recordline.h"
#include "tests/ctl_process.h"
#include "tests/report_records.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The defaults are what a default-made value holds; bash() below fills all three members from a
// finished process, with both streams decoded as UTF-8.
struct Shell {
    int status = -1;
    QString out;
    QString err;
};

// `script` run by bash, with the completion file as $1.
Shell bash(const QString &script) {
    QProcess process;
    // With -c, the first argument after the script becomes $0 and the next one $1. The extra
    // "bash" fills $0; without it the completion file would land there and `source "$1"` would
    // have no file to read.
    process.start(QStringLiteral("bash"), {"-c", script, "bash", QStringLiteral(SENSORCTL_COMPLETION)});
    process.waitForFinished(30000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// What the completion offers when `line` has been typed (a trailing space starts a new word).
QStringList offered(const QString &line) {
    // Empty parts are kept on purpose: "sensorctl --baud " splits into "sensorctl", "--baud" and
    // "", and that last empty word is the one being completed.
    QStringList words = line.split(' ');
    QString script = QStringLiteral("source \"$1\"; COMP_WORDS=(");
    // Each word goes into the bash array between single quotes, so spaces are excluded by the
    // split and $ or * are not expanded. A word holding a single quote would end the quoting early
    // and must not be passed in.
    for (const QString &word : words)
        script += QStringLiteral("'%1' ").arg(word);
    // COMP_WORDS and COMP_CWORD are what bash itself sets before it calls a completion function,
    // and COMPREPLY is where the function leaves its answer. COMP_CWORD counts from 0, so three
    // words give 2, the last one. With no candidates printf still writes one empty line, which the
    // split below drops.
    script += QStringLiteral("); COMP_CWORD=%1; _sensorctl; printf '%s\\n' \"${COMPREPLY[@]}\"").arg(words.size() - 1);
    QStringList reply = bash(script).out.split('\n', Qt::SkipEmptyParts);
    // Sorted as text, so callers have to sort their expected list the same way before comparing.
    reply.sort();
    return reply;
}

// sensorctl --json report over `files`, as an object; a failing run shows what it said.
QJsonObject report_json(const QStringList &files) {
    const CtlRun run = run_sensorctl(QStringList{"--json", "report"} + files);
    // A failing run does not end the test here. Output that is no JSON gives an empty object,
    // whose counts read as 0, so the comparison in the caller fails and this warning tells why.
    if (run.status != 0)
        qWarning("sensorctl report: status %d: %s", run.status, qPrintable(run.err));
    return QJsonDocument::fromJson(run.out.toUtf8()).object();
}

// One record line as a batch writes it; an ID of -1 is left out.
QByteArray attempt(const char *result, qint64 id_given, qint64 id_before, int minute, int ms) {
    // The minute is padded to two digits, so 5 gives 08:05, and must stay below 60. Date, hour and
    // offset are the same in every record, so the minute alone sets the order in time.
    QJsonObject object{{"time", QStringLiteral("2026-03-02T08:%1:00.000+01:00").arg(minute, 2, 10, QLatin1Char('0'))},
                       {"station", "line3"},
                       {"port", "ttyUSB0"},
                       {"kind", "motion"},
                       {"result", result},
                       {"ms", ms}};
    if (id_given >= 0)
        object.insert("id_given", id_given);
    if (id_before >= 0)
        object.insert("id_before", id_before);
    // The line break belongs to the record, so that several calls can be joined with + into the
    // content of a file.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// The line a batch writes when it sets an ID aside, before the outcome is known: it has an
// id_given but neither ms nor id_before. The result line that follows is made with attempt() and
// the same id_given.
QByteArray reservation(qint64 id_given, int minute = 0) {
    return QByteArray(R"({"time":"2026-03-02T08:)") + QByteArray::number(minute).rightJustified(2, '0') +
           R"(:00.000+01:00","station":"line3","port":"ttyUSB0","kind":"motion",)" +
           "\"id_given\":" + QByteArray::number(id_given) + R"(,"result":"reserved"})" + '\n';
}

// The ID a new module answers with, the same on every one.
constexpr qint64 default_id = 12345678;

} // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data is
// not a test: it fills the table for the slot of the same name without the ending, which then runs
// once per row and reads its columns with QFETCH. Both names and column names have to match
// exactly. The slots share no members; those that write files do so in a temporary folder of their
// own.
class TestReport : public QObject {
    Q_OBJECT

private slots:
    void record_line_data();
    void record_line();
    void record_line_numbers_data();
    void record_line_numbers();
    void line_reader_bounds();

    void yields_data();
    void yields();
    void escaped_exact_keys();
    void hostile_inputs_data();
    void hostile_inputs();
    void station_refused_data();
    void station_refused();

    void report_over_two_stations();
    void report_of_a_file_that_cannot_be_read();
    void filters_equal_records_filtered_beforehand_data();
    void filters_equal_records_filtered_beforehand();
    void filter_values_refused_data();
    void filter_values_refused();
    void retry_outside_the_window();
    void times_of_ids_passed_twice_kept_data();
    void times_of_ids_passed_twice_kept();

    void completion_offers_the_command_table();
};

// Rows for record_line(). Where parses is false the remaining columns are only fillers, because
// the test stops before it reads them.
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
    // Both a "result" and an "id" stand deeper in the line, the first even ahead of the real
    // result. Only members of the outermost object may be taken, so the result is "mismatch" and
    // there is no ID, although 9 is written inside "values".
    QTest::newRow("nested members do not count")
        << QByteArray(
               R"({"differs":{"result":"x","id":{"written":1,"read":2}},"values":[{"id":9}],"result":"mismatch"})")
        << true << "mismatch"
        << "" << qint64(-1) << -1.0;
    QTest::newRow("escapes in a station name")
        << QByteArray(R"({"result":"ok","station":"St\u00e9 \"A\"\t2","ms":1.5e2})") << true << "ok"
        << QString::fromUtf8("Sté \"A\"\t2") << qint64(-1) << 150.0;
    // A bad number costs the record only that one value: the line still parses and keeps its
    // result.
    QTest::newRow("an ID that is no whole number") << QByteArray(R"({"result":"ok","id":1.5})") << true << "ok"
                                                   << "" << qint64(-1) << -1.0;
    // Spaces around every part are allowed, and members the report has no use for, here with the
    // values false and null, are passed over.
    QTest::newRow("spaces between the parts")
        << QByteArray(" { \"result\" : \"no-answer\" , \"id\" : 7 , \"saved\" : false , \"x\" : null } ") << true
        << "no-answer"
        << "" << qint64(7) << -1.0;
    // The brackets balance, so this is well-formed JSON and only the depth of 1000 arrays can be
    // the reason to refuse it.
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
    // The view is built from pointer and size, so the length is that of the byte array and does
    // not depend on a terminating NUL.
    QCOMPARE(record.parse(std::string_view(line.constData(), static_cast<std::size_t>(line.size()))), parses);
    if (!parses)
        return;
    QCOMPARE(QString::fromUtf8(record.result.data(), int(record.result.size())), result);
    QCOMPARE(QString::fromUtf8(record.station.data(), int(record.station.size())), station);
    // No row has an empty station name, so an empty expected station always means a record without
    // that member. A row with "station":"" would need a column of its own.
    QCOMPARE(record.has_station, !station.isEmpty());
    // A missing value is mapped to -1 to fit one column. That cannot hide a wrong value, as
    // negative numbers are themselves refused by the parser, which record_line_numbers checks.
    QCOMPARE(record.id ? qint64(*record.id) : qint64(-1), id);
    QCOMPARE(record.ms ? *record.ms : -1.0, ms);
}

// Rows for lines that all parse but may hold numbers outside what a record can mean. Such a number
// is left out and its member flagged in out_of_range, so that the report can count what it
// ignored.
void TestReport::record_line_numbers_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint64>("id_given"); // -1: none
    QTest::addColumn<qint64>("id_before");
    QTest::addColumn<double>("ms"); // -1: none
    QTest::addColumn<uint>("out_of_range");

    QTest::newRow("a result line with both IDs")
        << QByteArray(R"({"result":"ok","id":1002,"id_given":1002,"id_before":12345678,"ms":190})") << qint64(1002)
        << qint64(12345678) << 190.0 << 0u;
    // IDs have 32 bits: 4294967295 is 2^32 - 1 and is kept, while 4294967296 in the next row is
    // one too many and must be flagged, not wrapped round to 0.
    QTest::newRow("the largest ID") << QByteArray(R"({"result":"ok","id_given":4294967295})") << qint64(4294967295)
                                    << qint64(-1) << -1.0 << 0u;
    QTest::newRow("an ID past 32 bits") << QByteArray(R"({"result":"ok","id_given":4294967296})") << qint64(-1)
                                        << qint64(-1) << -1.0 << uint(RecordLine::member_id_given);
    QTest::newRow("a negative ID") << QByteArray(R"({"result":"ok","id_before":-1})") << qint64(-1) << qint64(-1)
                                   << -1.0 << uint(RecordLine::member_id_before);
    // 1e3 equals the whole number 1000, yet an ID has to be written in plain digits. The flag
    // concerns "id" alone: id_given 5 in the same line is kept.
    QTest::newRow("an ID with an exponent") << QByteArray(R"({"result":"ok","id":1e3,"id_given":5})") << qint64(5)
                                            << qint64(-1) << -1.0 << uint(RecordLine::member_id);
    // A value of the wrong type is flagged like a number out of range, not passed over as if the
    // member were absent.
    QTest::newRow("an ID as a string") << QByteArray(R"({"result":"ok","id_given":"7"})") << qint64(-1) << qint64(-1)
                                       << -1.0 << uint(RecordLine::member_id_given);
    // 1e300 still fits a double and is refused by the limit on ms. 1e400 in the next row does not
    // fit one, so the conversion itself overflows; both have to end the same way.
    QTest::newRow("ms far too large") << QByteArray(R"({"result":"ok","ms":1e300})") << qint64(-1) << qint64(-1) << -1.0
                                      << uint(RecordLine::member_ms);
    QTest::newRow("ms past a double") << QByteArray(R"({"result":"ok","ms":1e400})") << qint64(-1) << qint64(-1) << -1.0
                                      << uint(RecordLine::member_ms);
    QTest::newRow("negative ms") << QByteArray(R"({"result":"ok","ms":-5})") << qint64(-1) << qint64(-1) << -1.0
                                 << uint(RecordLine::member_ms);
    // The limit is inclusive: 24 * 60 * 60 * 1000 = 86400000 is kept, and one more is refused in
    // the next row.
    QTest::newRow("a day of ms is the most")
        << QByteArray(R"({"result":"ok","ms":86400000})") << qint64(-1) << qint64(-1) << 86400000.0 << 0u;
    QTest::newRow("ms past a day") << QByteArray(R"({"result":"ok","ms":86400001})") << qint64(-1) << qint64(-1) << -1.0
                                   << uint(RecordLine::member_ms);
    // Minus zero is not below zero in a comparison, so it passes a check for negative values. It
    // has to be stored as plain zero, or its sign could show up in the output; the test looks at
    // the sign bit for this.
    QTest::newRow("minus zero is zero") << QByteArray(R"({"result":"ok","ms":-0.0})") << qint64(-1) << qint64(-1)
                                        << 0.0 << 0u;
    QTest::newRow("a fraction of a ms") << QByteArray(R"({"result":"ok","ms":12.5})") << qint64(-1) << qint64(-1)
                                        << 12.5 << 0u;
}

void TestReport::record_line_numbers() {
    QFETCH(QByteArray, line);
    QFETCH(qint64, id_given);
    QFETCH(qint64, id_before);
    QFETCH(double, ms);
    QFETCH(uint, out_of_range);

    RecordLine record;
    // Parsing has to succeed for every row, as a number out of range must not cost the attempt its
    // place in the counts.
    QVERIFY(record.parse(std::string_view(line.constData(), static_cast<std::size_t>(line.size()))));
    QCOMPARE(record.id_given ? qint64(*record.id_given) : qint64(-1), id_given);
    QCOMPARE(record.id_before ? qint64(*record.id_before) : qint64(-1), id_before);
    QCOMPARE(record.ms ? *record.ms : -1.0, ms);
    QVERIFY(!record.ms || !std::signbit(*record.ms)); // which QCOMPARE does not tell
    // The whole set of flags is compared, so a flag raised for a second member fails the row too.
    QCOMPARE(record.out_of_range, out_of_range);
}

// The reader cuts input into lines, treats NUL bytes as the end of a piece, and reports for each
// piece its line number and the offset just after it. The explicit length 13 keeps the NUL bytes
// in the literal, which would otherwise end it after "b".
void TestReport::line_reader_bounds() {
    // Handed over a few bytes at a time, so that lines cross every read.
    const QByteArray input =
        "a\n" + QByteArray(3 * int(RecordLineReader::max_line), 'x') + QByteArray("\nb\0\0\0c\n\0\0{cut", 13);
    int at = 0;
    // Stands in for a read from a file: at most 7 bytes a call, never more than the reader asks
    // for, and 0 once the input is used up, which is how the end is told.
    RecordLineReader reader([&](char *buffer, std::size_t size) {
        const int count = std::min({int(size), 7, int(input.size()) - at});
        std::memcpy(buffer, input.constData() + at, std::size_t(count));
        at += count;
        return static_cast<long long>(count);
    });
    QStringList lines;
    // Each piece becomes one string such as "1:a@2": line number, text, offset of its end. The two
    // marks in brackets appear only for a last line without a break and for text longer than
    // max_line; the second is never expected, since even an overlong line must not be held whole.
    while (const auto line = reader.next())
        lines << QStringLiteral("%1:%2%3%4@%5")
                     .arg(line->number)
                     .arg(line->too_long ? QStringLiteral("(too long)")
                                         : QString::fromUtf8(line->text.data(), int(line->text.size())))
                     .arg(QString(line->whole ? "" : " (no line break)"))
                     .arg(QString(line->text.size() > RecordLineReader::max_line ? " (kept too much)" : ""))
                     .arg(line->end);
    // A last line without a line break is an ordinary end of the input, not a failed read.
    QVERIFY(!reader.failed());
    const qint64 long_end = 2 + 3 * qint64(RecordLineReader::max_line) + 1;
    QCOMPARE(lines, (QStringList{"1:a@2", QStringLiteral("2:(too long)@%1").arg(long_end),
                                 QStringLiteral("3:b@%1").arg(long_end + 2), QStringLiteral("3:c@%1").arg(long_end + 6),
                                 QStringLiteral("4:@%1").arg(long_end + 7),
                                 QStringLiteral("4:{cut (no line break)@%1").arg(input.size())}));
}

// Rows for yields(), each a small set of records with the figures expected from it. Attempts are
// joined into one module when the id_before of one is the id_given of another; first_ok and
// final_ok then look at the first and last attempt of each module.
void TestReport::yields_data() {
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("modules");
    QTest::addColumn<int>("first_ok");
    QTest::addColumn<int>("final_ok");
    QTest::addColumn<int>("unknown");
    QTest::addColumn<double>("median");
    QTest::addColumn<QString>("text_line"); // a line the text must hold

    // All six were found with the same default ID, but no attempt gave that ID out, so it joins
    // nothing and six modules remain. The failed ones have times too: of 100 to 600 ms the middle
    // two are 300 and 400, so the median is 350.
    QByteArray six;
    for (int n = 0; n < 6; ++n)
        six += attempt(n % 2 ? "no-answer" : "ok", 1000 + n, default_id, n, 100 * (n + 1));
    QTest::newRow("six modules, three failing with the default ID")
        << six << 6 << 6 << 3 << 3 << 0 << 350.0
        << "first-pass yield: 50.00 % (3 of 6 modules passed at their first attempt)";
    // The second attempt found ID 1001, which the first had given, so both are one module: not
    // passed at first, passed at last. The median is over attempts, (100 + 200) / 2 = 150.
    QTest::newRow("a module failed, then passed on its retry")
        << attempt("mismatch", 1001, default_id, 0, 100) + attempt("ok", 1002, 1001, 1, 200) << 2 << 1 << 0 << 1 << 0
        << 150.0 << "first-pass yield: 0.00 % (0 of 1 modules passed at their first attempt)";
    // The file holds the attempts at minutes 2, 1 and 0. The chain 1001, 1002, 1003 has to come
    // from the IDs, so the pass written first in the file still counts as the last attempt.
    QTest::newRow("a retry of a retry, recorded out of order")
        << attempt("ok", 1003, 1002, 2, 100) + attempt("no-answer", 1002, 1001, 1, 300) +
               attempt("no-answer", 1001, default_id, 0, 200)
        << 3 << 1 << 0 << 1 << 0 << 200.0 << "final yield: 100.00 % (1 of 1 modules passed at their last attempt)";
    // The final yield follows the last attempt, not the best one: a pass that is followed by a
    // mismatch leaves final_ok at 0 while first_ok stays 1.
    QTest::newRow("passed, then failed when tried again")
        << attempt("ok", 1001, default_id, 0, 100) + attempt("mismatch", 1002, 1001, 1, 100) << 2 << 1 << 1 << 0 << 0
        << 100.0 << "final yield: 0.00 % (0 of 1 modules passed at their last attempt)";
    // These records have only "id", neither id_given nor id_before, so nothing joins them and the
    // equal 1001 leaves two modules.
    QTest::newRow("the same ID read back proves nothing")
        << QByteArray(R"({"id":1001,"result":"mismatch","ms":100}
{"id":1001,"result":"ok","ms":100}
)") << 2 << 2
        << 1 << 1 << 0 << 100.0
        << "modules: 2 (an attempt whose id_before is the id_given of another, or an ID reserved for one, belongs to "
           "its module)";
    // Without any ID there is nothing to join by either: two silent attempts stay two modules, and
    // do not merge into one for lack of a value.
    QTest::newRow("modules that never answered")
        << attempt("no-answer", -1, -1, 0, 3000) + attempt("no-answer", -1, -1, 1, 3000) << 2 << 2 << 0 << 0 << 0
        << 3000.0 << "attempts per result: no-answer 2";
    // The reservation of 1001 is settled by its result line, that of 1002 is not, so one outcome
    // is unknown out of two reservations. A reservation is no attempt, and the open one is not
    // among the modules the yields are divided by: 1 of 1 passed.
    QTest::newRow("a reservation without its result line")
        << reservation(1001) + reservation(1002) + attempt("ok", 1001, default_id, 0, 100) << 1 << 1 << 1 << 1 << 1
        << 100.0 << "unknown outcome: 1 module(s) reserved an ID and have no result line (2 reservations)";
    // No result line has id_given 1001, but a later attempt found 1001 on the module. That settles
    // the reservation, so nothing is unknown, and it belongs to the same module as the two
    // attempts.
    QTest::newRow("retried after its batch ended between the reservation and the result")
        << reservation(1001) + attempt("mismatch", 1002, 1001, 1, 100) + attempt("ok", 1003, 1002, 2, 300) << 2 << 1
        << 0 << 1 << 0 << 200.0
        << "unknown outcome: 0 module(s) reserved an ID and have no result line (1 reservations)";
    // The only result line is a pass, yet first_ok is 0: the reservation of 1001 stands for an
    // earlier attempt that did not finish. Its time is minute 30, after the pass at minute 1, so
    // the IDs and not the clocks have to decide which came first.
    QTest::newRow("retried, the reserving station's clock ahead")
        << attempt("ok", 1002, 1001, 1, 100) + reservation(1001, 30) << 1 << 1 << 0 << 1 << 0 << 100.0
        << "final yield: 100.00 % (1 of 1 modules passed at their last attempt)";
    // Recorded unsorted as 300, 100, 400, 200. Sorted, the middle two give (200 + 300) / 2 = 250.
    // The 95th percentile is by nearest rank: 0.95 * 4 = 3.8, rounded up to the 4th value, 400.
    QTest::newRow("cycle times 100 200 300 400")
        << attempt("ok", 1, -1, 0, 300) + attempt("ok", 2, -1, 0, 100) + attempt("ok", 3, -1, 0, 400) +
               attempt("ok", 4, -1, 0, 200)
        << 4 << 4 << 4 << 4 << 0 << 250.0 << "cycle time: median 250 ms, 95th percentile 400 ms (4 attempts)";
}

void TestReport::yields() {
    QFETCH(QByteArray, records);
    QFETCH(int, attempts);
    QFETCH(int, modules);
    QFETCH(int, first_ok);
    QFETCH(int, final_ok);
    QFETCH(int, unknown);
    QFETCH(double, median);
    QFETCH(QString, text_line);

    QTemporaryDir dir;
    const QString file = write_file(dir, "records.jsonl", records);
    const QJsonObject report = report_json({file});
    QCOMPARE(report.value("attempts").toInt(), attempts);
    const QJsonObject counted = report.value("modules").toObject();
    QCOMPARE(counted.value("count").toInt(), modules);
    QCOMPARE(counted.value("first_pass_ok").toInt(), first_ok);
    QCOMPARE(counted.value("final_ok").toInt(), final_ok);
    // The expected percentage is worked out from the row's own counts, for example 100 * 3 / 6 =
    // 50. Every row therefore needs at least one module, as 0 would divide by zero.
    QCOMPARE(counted.value("first_pass_percent").toDouble(), 100.0 * first_ok / modules);
    QCOMPARE(counted.value("unknown_outcome").toInt(), unknown);
    QCOMPARE(report.value("cycle_ms").toObject().value("median").toDouble(), median);

    const CtlRun text = run_sensorctl({"report", file});
    QCOMPARE(text.status, 0);
    // A whole line has to match, so a figure with extra digits or text around it is not accepted.
    QVERIFY2(text.out.split('\n').contains(text_line), qPrintable(text_line + "\nnot in:\n" + text.out));
}

// Values that look alike once escaped, or that would be the same if bad bytes were replaced, have
// to stay apart in the counts, and nothing may reach the output raw. The \xff and \xfe bytes stand
// in ordinary literals between the raw ones, because a raw literal would keep the backslash
// instead of making the byte. Eleven lines are records; the twelfth is cut.
void TestReport::escaped_exact_keys() {
    QTemporaryDir dir;
    const QString file = write_file(dir, QString::fromUtf8("rec\x1b]0;owned\x07.jsonl"),
                                    QByteArray(
                                        R"({"result":"ok","station":"a\tb","port":"p"}
{"result":"ok","station":"a","port":"b\tp"}
{"result":"\u001b[2Jwiped","station":"line\nsplit","port":"p"}
{"result":"\\x1b","station":"\ud800","port":"p"}
{"result":"r)"
                                        "\xff"
                                        R"(","station":"a","port":"p"}
{"result":"r)"
                                        "\xfe"
                                        R"(","station":"a","port":"p"}
{"result":"r)"
                                        "\xff"
                                        R"(","station":"a","port":"p"}
{"result":"ok","station":"a b","port":"p"}
{"result":"ok","station":"a","port":"b p"}
{"result":"","station":"\"q","port":"p"}
{"result":"ok\u200b","station":"zw","port":"\ud804\udcbd"}
{"result":"cut)"));

    const QJsonObject report = report_json({file});
    QCOMPARE(report.value("attempts").toInt(), 11);
    // A real escape byte shows as \x1b, while a record that holds those four characters as text
    // shows with its backslash doubled, so the two keys cannot meet. The bytes ff and fe, neither
    // valid UTF-8, give separate counts of 2 and 1.
    QCOMPARE(
        report.value("attempts_per_result").toObject(),
        (QJsonObject{
            {"ok", 4}, {"\\x1b[2Jwiped", 1}, {"\\\\x1b", 1}, {"r\\xff", 2}, {"r\\xfe", 1}, {"", 1}, {"ok\\u200b", 1}}));
    QStringList places;
    for (const QJsonValue &place : report.value("attempts_per_station_port").toArray())
        places << place["station"].toString() + '|' + place["port"].toString() + '|' +
                      QJsonDocument(place["results"].toObject()).toJson(QJsonDocument::Compact);
    // Sorted by their bytes.
    QCOMPARE(places, (QStringList{R"("q|p|{"":1})", R"(a|b\x09p|{"ok":1})", R"(a|b p|{"ok":1})",
                                  R"(a|p|{"r\\xfe":1,"r\\xff":2})", R"(a\x09b|p|{"ok":1})", R"(a b|p|{"ok":1})",
                                  R"(line\x0asplit|p|{"\\x1b[2Jwiped":1})", R"(zw|\U000110bd|{"ok\\u200b":1})",
                                  R"(\xed\xa0\x80|p|{"\\\\x1b":1})"}));
    // File names are escaped like values from records: here the name itself holds an escape byte
    // and a bell. The same form has to appear in the list of files and in the entry for the
    // skipped line.
    const QString shown_file = dir.path() + "/rec\\x1b]0;owned\\x07.jsonl";
    QCOMPARE(report.value("files").toArray(), QJsonArray{shown_file});
    QCOMPARE(report.value("skipped").toObject().value("lines").toArray().at(0)["file"].toString(), shown_file);

    const CtlRun text = run_sensorctl({"report", file});
    QCOMPARE(text.status, 0);
    // The whole text is scanned, not just the lines expected below, so a control character in any
    // part of the report fails the test.
    for (const QChar c : text.out)
        QVERIFY2(c == '\n' || c.unicode() >= 0x20,
                 qPrintable(QStringLiteral("U+%1 in:\n").arg(c.unicode(), 4, 16) + text.out));
    // Between station and port the text has only a space, so a station "a b" with port "p" and a
    // station "a" with port "b p" would read the same without the quotes.
    for (const QString &line :
         {QString("  a\\x09b p: ok 1"), QString("  a b\\x09p: ok 1"), QString("  line\\x0asplit p: \\x1b[2Jwiped 1"),
          QString("  a p: r\\xfe 1  r\\xff 2"), QString("  skipped: %1 line 12, not a JSON record").arg(shown_file),
          // Where one value ends stays plain: quoted when empty, with a space or a quote first.
          QString(R"(  "a b" p: ok 1)"), QString(R"(  a "b p": ok 1)"), QString(R"(  "\"q" p: "" 1)"),
          QString("  zw \\U000110bd: ok\\u200b 1")})
        QVERIFY2(text.out.split('\n').contains(line), qPrintable(line + "\nnot in:\n" + text.out));
}

void TestReport::hostile_inputs_data() {
    // Run by bash with $1 the sensorctl binary and $2 a folder of the test's own; the report runs
    // under a 300 MB address space limit, far below what a report that grows with its input
    // would take.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said"); // in standard output, or standard error

    // The limit holds for sensorctl alone, since prlimit starts only that program; the shell and
    // the other commands of a pipe run outside it. The string ends after "report " so that each
    // row can add its input.
    const QString limited = QStringLiteral("prlimit --as=300000000 -- \"$1\" report ");
    QTest::newRow("/dev/zero is refused")
        << limited + "/dev/zero" << 2 << "cannot read the record file /dev/zero: it is a device, not a file";
    // truncate lengthens the file with a hole that reads as zeros, so it takes hardly any disk
    // space. The zeros must count neither as a line skipped nor as text to be kept in memory.
    QTest::newRow("a record, then 300 MB of NUL bytes")
        << "printf '{\"result\":\"ok\"}\\n' > \"$2/r\" && truncate -s 300M \"$2/r\" && " + limited + "\"$2/r\"" << 0
        << "attempts: 1 in 1 file(s); lines skipped: 0";
    // A pipe has no size to look at beforehand, so the length shows only while reading. The limit
    // in the message is 1048576 bytes, 2^20, and the line is named by its number and then passed
    // over.
    QTest::newRow("a 300 MB line through a pipe")
        << "{ printf '{\"result\":\"ok\"}\\n'; head -c 300000000 /dev/zero | tr '\\0' x; "
           "printf '\\n{\"result\":\"no-answer\"}\\n'; } | " +
               limited + "/dev/stdin"
        << 0 << "  skipped: /dev/stdin line 2, longer than 1048576 bytes";
    // Zeros in front of a record must not spoil it: the three NULs are dropped and the second line
    // still counts, which makes two attempts.
    QTest::newRow("a hole of zeros between records")
        << "printf '{\"result\":\"ok\"}\\n\\0\\0\\0{\"result\":\"no-answer\"}\\n' > \"$2/r\" && " + limited + "\"$2/r\""
        << 0 << "attempts: 2 in 1 file(s); lines skipped: 0";
    // 1e300 and -5 are left out of the cycle times, which leaves 150 and 250: median 200, and by
    // nearest rank 0.95 * 2 = 1.9, rounded up to the 2nd value, 250. The id_given of 1e3 does not
    // cost its line the 250.
    QTest::newRow("numbers out of range")
        << "printf '%s\\n' '{\"result\":\"ok\",\"ms\":1e300}' '{\"result\":\"ok\",\"ms\":-5}' "
           "'{\"result\":\"ok\",\"ms\":150}' '{\"result\":\"ok\",\"ms\":250,\"id_given\":1e3}' > \"$2/r\" && " +
               limited + "\"$2/r\""
        << 0 << "cycle time: median 200 ms, 95th percentile 250 ms (2 attempts)";
    // The counts are kept per member: both bad ms values fall under "ms", and the exponent in 1e3
    // puts one under "id_given".
    QTest::newRow("numbers out of range are counted")
        << "printf '%s\\n' '{\"result\":\"ok\",\"ms\":1e300}' '{\"result\":\"ok\",\"ms\":-5}' "
           "'{\"result\":\"ok\",\"ms\":250,\"id_given\":1e3}' > \"$2/r\" && " +
               limited + "\"$2/r\""
        << 0 << "values out of range, left out: \"id\" 0, \"id_given\" 1, \"id_before\" 0, \"ms\" 2";
}

void TestReport::hostile_inputs() {
    QFETCH(QString, script);
    QFETCH(int, status);
    QFETCH(QString, said);

    QTemporaryDir dir;
    const CtlRun run = run_program(QStringLiteral("bash"),
                                   {"-c", script, "bash", QStringLiteral(SENSORCTL_PATH), dir.path()}, {}, 120000);
    QVERIFY2(run.status == status, qPrintable(QStringLiteral("status %1: %2").arg(run.status).arg(run.err)));
    // Lines of a report have to match whole. An error message is preceded by the program's name,
    // so for it the error output has to start with that prefix and hold the text somewhere after
    // it.
    QVERIFY2((run.out + run.err).split('\n').contains(said) ||
                 (run.err.startsWith("sensorctl: ") && run.err.contains(said)),
             qPrintable(said + "\nnot in:\n" + run.out + run.err));
}

void TestReport::station_refused_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("refusal"); // empty: taken

    QTest::newRow("an escape sequence") << "line3\x1b[31m"
                                        << "--station must not hold control characters (U+001B)";
    QTest::newRow("a newline") << "line\n3"
                               << "--station must not hold control characters (U+000A)";
    QTest::newRow("a tab") << "line\t3"
                           << "--station must not hold control characters (U+0009)";
    // Added as a QChar because the string literal is read as UTF-8, in which a lone byte 85 is not
    // a character.
    QTest::newRow("a C1 control") << QString("line") + QChar(0x85)
                                  << "--station must not hold control characters (U+0085)";
    // U+2028 is not a control character in Unicode's own classes, but it does break lines, so it
    // is refused with the same message.
    QTest::newRow("a line separator") << QString("line") + QChar(0x2028)
                                      << "--station must not hold control characters (U+2028)";
    // One more than the limit, so the boundary itself is tested; the row with 64 accented
    // characters below is the other side of it.
    QTest::newRow("65 characters") << QString(65, 'x') << "--station takes at most 64 characters, not 65";
    QTest::newRow("100,000 characters") << QString(100000, 'x') << "--station takes at most 64 characters, not 100000";
    // The limit counts characters, not bytes: these 64 take 128 bytes in UTF-8 and are still
    // accepted.
    QTest::newRow("64 accented characters") << QString(64, QChar(0xE9)) << "";
    QTest::newRow("spaces and signs") << "Line 3 / jig A (night)"
                                      << "";
}

void TestReport::station_refused() {
    QFETCH(QString, station);
    QFETCH(QString, refusal);

    // Nothing is opened: the port does not exist and the profile is missing, read first.
    QTemporaryDir dir;
    const CtlRun run =
        run_sensorctl({"--port", "/nonexistent/tty", "batch", "motion", "--profile", dir.filePath("missing.json"),
                       "--record", dir.filePath("r.jsonl"), "--station", station});
    // Both outcomes end with status 2, as even an accepted station is followed by the missing
    // profile. Only the error text tells them apart.
    QCOMPARE(run.status, 2);
    if (refusal.isEmpty()) {
        QVERIFY2(!run.err.contains("--station"), qPrintable(run.err));
        // The complaint about the profile proves that the run got past the check of the station.
        QVERIFY2(run.err.contains("missing.json"), qPrintable(run.err));
    } else {
        // The line break right after the expected text makes sure that nothing follows on that
        // line, such as the refused value itself.
        QVERIFY2(run.err.startsWith("sensorctl: " + refusal + '\n'), qPrintable(run.err));
    }
    QCOMPARE(run.out, QString());
    // The record file must not be created either, not even empty, when the command line is
    // refused.
    QVERIFY(!QFile::exists(dir.filePath("r.jsonl")));
}

void TestReport::report_over_two_stations() {
    QTemporaryDir dir;
    // Station a: 1001 fails first and passes later; 1002 passes; 1003 passes at 08:30 UTC,
    // after station b failed it at 08:00 UTC (10:00+02:00); a hand-sweep module passes; a line in
    // the middle is noise; the last line was cut by a power failure.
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
    // Five records from a and three from b. The two 1003 attempts and the three hand or repeated
    // ones all count, each as one attempt.
    QCOMPARE(report.value("attempts").toInt(), 8);
    const QJsonObject skipped = report.value("skipped").toObject();
    QCOMPARE(skipped.value("count").toInt(), 2);
    QCOMPARE(QJsonDocument(skipped.value("lines").toArray()).toJson(QJsonDocument::Compact),
             QJsonDocument(QJsonArray{QJsonObject{{"file", a}, {"line", 4}, {"why", "not a record"}},
                                      QJsonObject{{"file", a}, {"line", 7}, {"why", "not a record"}}})
                 .toJson(QJsonDocument::Compact));
    QCOMPARE(report.value("attempts_per_result").toObject(),
             (QJsonObject{{"ok", 5}, {"mismatch", 1}, {"no-answer", 2}}));
    // Records of old batches name no id_before: nothing proves that two are one module, even
    // where the ID read back is the same.
    QCOMPARE(report.value("modules").toObject(), (QJsonObject{{"count", 8},
                                                              {"first_pass_ok", 5},
                                                              {"first_pass_percent", 62.5},
                                                              {"final_ok", 5},
                                                              {"final_percent", 62.5},
                                                              {"unknown_outcome", 0}}));
    // Cycle times 100 110 120 130 140 150 160 3000: the mean of the two middle ones; the 95th
    // percentile by nearest rank.
    QCOMPARE(report.value("cycle_ms").toObject(), (QJsonObject{{"attempts", 8}, {"median", 135}, {"p95", 3000}}));

    // A record without a station is listed under "-", apart from every named one, and comes first
    // because "-" sorts before letters.
    QStringList places;
    for (const QJsonValue &place : report.value("attempts_per_station_port").toArray())
        places << place["station"].toString() + ' ' + place["port"].toString() + ' ' +
                      QJsonDocument(place["results"].toObject()).toJson(QJsonDocument::Compact);
    QCOMPARE(places, (QStringList{R"(- ttyUSB9 {"no-answer":1})", R"(a ttyUSB0 {"mismatch":1,"ok":2})",
                                  R"(a ttyUSB1 {"ok":2})", R"(b COM3 {"no-answer":1,"ok":1})"}));
    // Results inside a day come out in alphabetical order here because QJsonObject keeps its keys
    // sorted; the text form checked further down puts ok first.
    QStringList days;
    for (const QJsonValue &day : report.value("attempts_per_day").toArray())
        days << day["day"].toString() + ' ' + QJsonDocument(day["results"].toObject()).toJson(QJsonDocument::Compact);
    QCOMPARE(days, (QStringList{R"(2025-03-01 {"mismatch":1,"no-answer":1,"ok":3})",
                                R"(2025-03-02 {"no-answer":1,"ok":2})"}));

    // Only passes count: 1002 passed at both stations and is listed, while 1001 and 1003 also
    // occur twice but passed just once each. The times keep the offset they were written with.
    const QJsonArray twice = report.value("ok_more_than_once").toArray();
    QCOMPARE(twice.size(), 1);
    QCOMPARE(twice.at(0)["id"].toInt(), 1002);
    QCOMPARE(twice.at(0)["attempts"].toArray(),
             (QJsonArray{QJsonObject{{"station", "a"}, {"time", "2025-03-01T09:10:00.000+01:00"}},
                         QJsonObject{{"station", "b"}, {"time", "2025-03-02T10:00:00.000+02:00"}}}));

    // The same figures as text.
    const CtlRun text = run_sensorctl({"report", a, b});
    QCOMPARE(text.status, 0);
    for (const QString &line : {QString("attempts: 8 in 2 file(s); lines skipped: 2"),
                                QString("  skipped: %1 line 7, not a JSON record").arg(a),
                                QString("attempts per result: ok 5  mismatch 1  no-answer 2"),
                                QString("first-pass yield: 62.50 % (5 of 8 modules passed at their first attempt)"),
                                QString("cycle time: median 135 ms, 95th percentile 3000 ms (8 attempts)"),
                                QString("  - ttyUSB9: no-answer 1"), QString("  2025-03-02: ok 2  no-answer 1"),
                                QString("IDs read back from modules that passed, in more than one attempt: 1"),
                                QString("  1002: a 2025-03-01T09:10:00.000+01:00; b 2025-03-02T10:00:00.000+02:00")})
        QVERIFY2(text.out.split('\n').contains(line), qPrintable(line + "\nnot in:\n" + text.out));
}

void TestReport::report_of_a_file_that_cannot_be_read() {
    const CtlRun missing = run_sensorctl({"report", "/nonexistent/records.jsonl"});
    // A file that cannot be opened ends the whole run with status 2 and an empty standard output,
    // so no partial report can be taken for a full one.
    QCOMPARE(missing.status, 2);
    QVERIFY2(missing.err.contains("cannot read the record file /nonexistent/records.jsonl"), qPrintable(missing.err));
    QCOMPARE(missing.out, QString());
    const CtlRun none = run_sensorctl({"report"});
    QCOMPARE(none.status, 2);
    QVERIFY2(none.err.contains("report needs one or more record files"), qPrintable(none.err));
}

void TestReport::completion_offers_the_command_table() {
    // bash -n only checks the syntax, source then runs the file, and complete -p prints what it
    // registered. Joined by &&, the first step that fails gives the status.
    const Shell checked = bash(QStringLiteral("bash -n \"$1\" && source \"$1\" && complete -p sensorctl"));
    QVERIFY2(checked.status == 0, qPrintable(checked.err));
    QCOMPARE(checked.out, QString("complete -F _sensorctl sensorctl\n"));

    // Built the same way as the installed file: what the program prints is what was installed.
    QFile file(QStringLiteral(SENSORCTL_COMPLETION));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), run_sensorctl({"--completion", "bash"}).out);

    QStringList first_words;
    for (const CommandSyntax &command : command_syntax()) {
        // Commands of two words may share their first one, which must be expected only once in the
        // list.
        if (!first_words.contains(command.words.first()))
            first_words << command.words.first();
        // After the command's words, "--" offers exactly its options, and --help and --version.
        QStringList options{"--help", "--version"};
        for (const OptionSyntax &option : command.options)
            options << option.name;
        options.sort();
        const QString typed = QStringLiteral("sensorctl ") + command.words.join(' ');
        // The expected options come from the same table the program parses with, so an option
        // added there but not offered, or offered but gone from the table, fails here.
        QCOMPARE(offered(typed + " --"), options);
        if (command.words.size() == 2) {
            // Contained, not equal: other commands may begin with the same word, and then their
            // second words are offered as well.
            const QStringList next = offered(QStringLiteral("sensorctl ") + command.words.first() + ' ');
            QVERIFY2(next.contains(command.words[1]), qPrintable(typed + ": " + next.join(' ')));
        }
    }
    first_words.sort();
    // The value after --port must not be taken for the command, so the first words are still what
    // is offered next.
    QCOMPARE(offered("sensorctl --port /dev/ttyUSB0 "), first_words);
    QStringList rates;
    for (const int rate : known_baud_rates())
        rates << QString::number(rate);
    // Sorted as text, like the reply: 115200 comes before 9600.
    rates.sort();
    QCOMPARE(offered("sensorctl --baud "), rates);
}

// The JSON of a report without "files", which names where the records came from.
QJsonObject figures_of(const CtlRun &run) {
    QJsonObject object = QJsonDocument::fromJson(run.out.toUtf8()).object();
    // The two reports that are compared read files with different names, so this member would
    // differ even where every figure agrees.
    object.remove("files");
    return object;
}

void TestReport::filters_equal_records_filtered_beforehand_data() {
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("filter");
    const QList<report_records::Filter> filters = report_records::filters();
    // A row carries only the index of its filter, and the test calls filters() again to look it
    // up. This needs filters() to return the same list in the same order each time.
    for (const quint32 seed : {1u, 7u})
        for (int i = 0; i < filters.size(); ++i)
            QTest::addRow("%s, records of seed %u", qPrintable(filters[i].name), seed) << seed << i;
}

// Each filter gives the figures of a report over the records it keeps, chosen beforehand here.
void TestReport::filters_equal_records_filtered_beforehand() {
    QFETCH(quint32, seed);
    QFETCH(int, filter);
    const report_records::Filter chosen = report_records::filters().at(filter);
    QTemporaryDir dir;
    const QByteArray records = report_records::random_records(seed, 600);
    const QByteArray kept = report_records::kept(chosen, records);
    const QString all = write_file(dir, "all.jsonl", records);
    const QString beforehand = write_file(dir, "kept.jsonl", kept);

    // The left side lets sensorctl filter all the records, the right side reads a file already
    // filtered by the helper without any option. The comparison therefore rests on two separate
    // ways of choosing records.
    const CtlRun filtered = run_sensorctl(QStringList{"--json", "report"} + chosen.options + QStringList{all});
    QVERIFY2(filtered.status == 0, qPrintable(filtered.err));
    const CtlRun over_kept = run_sensorctl({"--json", "report", beforehand});
    QVERIFY2(over_kept.status == 0, qPrintable(over_kept.err));
    const QJsonObject figures = figures_of(filtered);
    QCOMPARE(QJsonDocument(figures).toJson(), QJsonDocument(figures_of(over_kept)).toJson());
    // Not a filter that keeps everything or nothing, which would prove little.
    QVERIFY(chosen.options.isEmpty() || (kept.count('\n') > 10 && kept.count('\n') < records.count('\n')));
    // Every kept line has to turn up either as an attempt or as a reservation. This ties the
    // figures to the helper's own line count, so two reports that lose the same lines do not pass
    // just by agreeing.
    QCOMPARE(figures.value("attempts").toInt() + figures.value("reservations").toInt(), int(kept.count('\n')));
}

void TestReport::filter_values_refused_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    QTest::newRow("a month 13") << QStringList{"--since", "2026-13-01"} << "--since must be a day";
    QTest::newRow("a day 32") << QStringList{"--until", "2026-01-32"} << "--until must be a day";
    QTest::newRow("words") << QStringList{"--since", "yesterday"} << "not yesterday";
    QTest::newRow("an hour without minutes") << QStringList{"--until", "2026-03-02T08"} << "--until must be";
    QTest::newRow("a bad offset") << QStringList{"--since", "2026-03-02T08:00+1"} << "--since must be";
    QTest::newRow("a kind") << QStringList{"--kind", "door"} << "--kind must be motion or hand, not door";
    // Each option is valid by itself; it is the pair that is refused.
    QTest::newRow("json and html") << QStringList{"--json", "--html"} << "choose one";
}

void TestReport::filter_values_refused() {
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // The records are good, so the status of 2 can only come from the options.
    const QString file = write_file(dir, "a.jsonl", report_records::random_records(3, 20));
    const CtlRun run = run_sensorctl(QStringList{"report"} + options + QStringList{file});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
}

// A retry inside the window whose first attempt is outside it is a module of its own: the
// report reads only the records that match.
void TestReport::retry_outside_the_window() {
    QTemporaryDir dir;
    // The attempts are at 08:10 and 08:20, on either side of the 08:15 used below. Read together
    // they are one module that failed at first, because the second found the ID the first had
    // given.
    const QString file = write_file(dir, "a.jsonl",
                                    attempt("mismatch", 5001, default_id, 10, 150) + attempt("ok", 5001, 5001, 20, 160));
    const QJsonObject all = report_json({file});
    QCOMPARE(all.value("modules").toObject().value("count").toInt(), 1);
    QCOMPARE(all.value("modules").toObject().value("first_pass_ok").toInt(), 0);
    const CtlRun late = run_sensorctl({"--json", "report", "--since", "2026-03-02T08:15", file});
    QVERIFY2(late.status == 0, qPrintable(late.err));
    const QJsonObject modules = QJsonDocument::fromJson(late.out.toUtf8()).object().value("modules").toObject();
    QCOMPARE(modules.value("count").toInt(), 1);
    // With the 08:10 attempt left out, the pass is the first attempt the report knows of. It names
    // 5001 both as the ID found and as the ID given, and must not be taken for its own
    // predecessor.
    QCOMPARE(modules.value("first_pass_ok").toInt(), 1);
}

// Several rows are no valid times, such as a 30th of February or offset minutes of 75. A time that
// is parsed and written out again would be changed or lost in such rows, and so would "-00:00" if
// it came back as "+00:00".
void TestReport::times_of_ids_passed_twice_kept_data() {
    QTest::addColumn<QString>("time");
    QTest::newRow("with milliseconds and an offset") << "2026-03-02T08:00:00.120+01:00";
    QTest::newRow("without milliseconds, west of UTC") << "2026-03-02T08:00:00-05:30";
    QTest::newRow("in UTC") << "2026-12-31T23:59:59.999Z";
    QTest::newRow("minus zero hours") << "2026-03-02T08:00:00.000-00:00";
    QTest::newRow("a second 60") << "2026-06-30T23:59:60.000Z";
    QTest::newRow("a 30th of February") << "2026-02-30T08:00:00.000+01:00";
    QTest::newRow("offset minutes past 59") << "2026-03-02T08:00:00.000+01:75";
    QTest::newRow("the year 1") << "0001-01-01T00:00:00.000+00:00";
    QTest::newRow("no time at all") << "yesterday";
    // The doubled backslash puts a JSON escape into the file, so the value that has to come back
    // is the decoded letter and not the six characters written.
    QTest::newRow("an escaped letter") << "2026-03-02\\u00e9T08";
}

// The times of the attempts that read back the same ID come back as written, whatever they hold.
void TestReport::times_of_ids_passed_twice_kept() {
    QFETCH(QString, time);
    QTemporaryDir dir;
    QByteArray lines;
    // Two passes with the same ID are needed, as only IDs that passed more than once are listed
    // with the times of their attempts.
    for (const char *station : {"a", "b"})
        lines += QStringLiteral(R"({"id":77,"result":"ok","station":"%1","time":"%2"})").arg(station, time).toUtf8() +
                 '\n';
    const QString file = write_file(dir, "a.jsonl", lines);
    const QJsonArray twice = report_json({file}).value("ok_more_than_once").toArray();
    QCOMPARE(twice.size(), 1);
    const QJsonArray attempts = twice.at(0)["attempts"].toArray();
    QCOMPARE(attempts.size(), 2);
    // The expected time is decoded from the record by Qt's own JSON parser, because the column is
    // not yet unescaped. Both lines hold the same time, so the first serves for both attempts.
    const QString expected = QJsonDocument::fromJson(lines.split('\n').first()).object().value("time").toString();
    QCOMPARE(attempts.at(0)["time"].toString(), expected);
    QCOMPARE(attempts.at(1)["time"].toString(), expected);
}

// The guiless main sets up only a QCoreApplication, so the tests run without a display. The class
// is declared in a .cpp file, so the output of moc has to be included after it for its slots to be
// found.
QTEST_GUILESS_MAIN(TestReport)
#include "test_report.moc"
