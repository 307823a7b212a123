// sensorctl report --html opened as a user opens it: in a browser (headless Chromium), whose DOM
// after loading is read back. The page's figures must be --json's, a record's text must stay
// text whatever it holds, the page must load without a console message, and it must hold its
// charts. Without chromium every case is skipped (scripts/setup.sh --tests installs it).

#include "tests/ctl_process.h"
#include "tests/report_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Limit in milliseconds for one whole browser run, from start to exit: two minutes. A run that
// passes it is killed and ends as an error in load().
constexpr int browser_ms = 120000;

// Either `error` is set and the other two are empty, or `error` is empty and `dom` holds the page.
// Test `error` first: a failed run also leaves `console` empty, which would look like a quiet
// page.
struct Loaded {
    QString dom;
    QStringList console; // the page's console messages
    QString error;
};

// `page` loaded in headless Chromium: the DOM it made, and what it said on its console.
Loaded load(const QString &browser, const QTemporaryDir &dir, const QString &page) {
    QProcess process;
    // The profile lies in the test's own temporary folder, so no user profile is read or changed.
    // --dump-dom writes to standard output and the enabled log to standard error, which keeps page
    // and messages apart.
    process.start(browser, {"--headless", "--disable-gpu", "--no-sandbox", "--no-first-run",
                            "--user-data-dir=" + dir.filePath("browser"), "--enable-logging=stderr", "--v=0",
                            "--dump-dom", QUrl::fromLocalFile(page).toString()});
    Loaded loaded;
    // waitForFinished is false on a timeout and also when the program could not start. Both, and a
    // non-zero exit code, take the same way out; the second wait collects the killed process
    // before its output is read.
    if (!process.waitForFinished(browser_ms) || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        loaded.error = QStringLiteral("chromium failed: ") + QString::fromUtf8(process.readAllStandardError());
        return loaded;
    }
    loaded.dom = QString::fromUtf8(process.readAllStandardOutput());
    // Standard error also carries the browser's own log, which says nothing about the page, so a
    // line counts only with the console mark.
    for (const QString &line : QString::fromUtf8(process.readAllStandardError()).split('\n'))
        if (line.contains(QLatin1String(":CONSOLE")))
            loaded.console << line;
    return loaded;
}

// `&amp;` has to come last. The text "&lt;" is written as "&amp;lt;" and must come back as "&lt;";
// with the ampersand first it would end as "<".
QString decoded(QString text) {
    return text.replace("&lt;", "<")
        .replace("&gt;", ">")
        .replace("&quot;", "\"")
        .replace("&#39;", "'")
        .replace("&amp;", "&");
}

// The member of `json` at `key`: names and array places joined by dots.
QJsonValue at(const QJsonObject &json, const QString &key) {
    // "yield_per_day.0.count" steps into the object, takes place 0 of the array and then the
    // member. A number is an index only while the value is an array, else a name. A missing member
    // or place gives an undefined value, which the caller's comparison rejects. A name with a dot
    // in it cannot be reached.
    QJsonValue value = json;
    for (const QString &part : key.split('.')) {
        bool is_index = false;
        const int index = part.toInt(&is_index);
        value = value.isArray() && is_index ? value.toArray().at(index) : value.toObject().value(part);
    }
    return value;
}

// sensorctl report over `file` in the form `form` ("--json" or "--html") under `language`.
CtlRun report(const QString &form, const QString &file, const QString &language) {
    return run_sensorctl({"report", form, file}, [&](QProcess &process) {
        // LC_ALL outranks LANG and the single LC_ variables. LANGUAGE can outrank LC_ALL for
        // message texts, so one set in the developer's shell would change the words that the rows
        // expect.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LC_ALL", language);
        environment.insert("LANG", language);
        environment.remove("LANGUAGE");
        process.setProcessEnvironment(environment);
    });
}

} // namespace

// initTestCase runs once before the rows, and a skip there skips them too, so load() is not
// reached with an empty `browser_`.
class TestReportHtml : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void page_figures_equal_json_data();
    void page_figures_equal_json();

private:
    QString browser_;
};

void TestReportHtml::initTestCase() {
    browser_ = QStandardPaths::findExecutable("chromium");
    if (browser_.isEmpty())
        QSKIP("chromium is not installed (scripts/setup.sh --tests installs it)");
}

// `heading` and `cycle` are words of the row's language, so a row also fails when the report comes
// out in another one.
void TestReportHtml::page_figures_equal_json_data() {
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("cycle");
    QTest::newRow("random records, English") << report_records::random_records(4, 500) << "en_US.UTF-8"
                                             << "Yield per day"
                                             << "Cycle time";
    QTest::newRow("random records, Chinese") << report_records::random_records(5, 500) << "zh_CN.UTF-8"
                                             << "每日良率"
                                             << "节拍时间";
    // Only the hostile names, as stations and as ports and results, in every table of the page.
    const QByteArray hostile = report_records::hostile_station.toUtf8(),
                     script = report_records::script_station.toUtf8();
    // Two names with three records each, six lines in all. One object is changed between the
    // writes, so a later line keeps whatever was not replaced or removed.
    QByteArray lines;
    for (const QByteArray &name : {hostile, script}) {
        QJsonObject record{{"time", "2026-03-02T08:00:00.000+01:00"},
                           {"station", QString(name)},
                           {"port", QString(name)},
                           {"kind", "motion"},
                           {"id_given", 7},
                           {"result", "reserved"}};
        // Compact output has no line breaks of its own, which keeps one record to one line.
        lines += QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
        // With the name as its result, the markup also lands in a JSON member name and from there
        // in a data-key attribute, not just in cell text.
        record.insert("result", QString(name));
        record.insert("ms", 150);
        record.insert("id", 9);
        record.remove("id_given");
        lines += QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
        record.insert("result", "ok");
        lines += QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    }
    QTest::newRow("markup in every text") << lines << "en_US.UTF-8"
                                          << "Yield per day"
                                          << "Cycle time";
}

// The same records go through both forms, and the JSON is the yardstick. The comparison runs both
// ways: what the page marks must be in the JSON, and a list built from the JSON must be on the
// page.
void TestReportHtml::page_figures_equal_json() {
    QFETCH(QByteArray, records);
    QFETCH(QString, language);
    QFETCH(QString, heading);
    QFETCH(QString, cycle);
    QTemporaryDir dir;
    const QString file = write_file(dir, "records.jsonl", records);
    const CtlRun json_run = report("--json", file, language);
    QVERIFY2(json_run.status == 0, qPrintable(json_run.err));
    const QJsonObject json = QJsonDocument::fromJson(json_run.out.toUtf8()).object();
    const CtlRun html_run = report("--html", file, language);
    QVERIFY2(html_run.status == 0, qPrintable(html_run.err));
    const QString page = write_file(dir, "report.html", html_run.out.toUtf8());

    const Loaded loaded = load(browser_, dir, page);
    QVERIFY2(loaded.error.isEmpty(), qPrintable(loaded.error));
    QVERIFY2(loaded.console.isEmpty(), qPrintable(loaded.console.join('\n')));

    // No element but the page's own: the records' texts are text.
    const QRegularExpression elements(QStringLiteral("<([a-zA-Z][a-zA-Z0-9]*)"));
    QSet<QString> made;
    for (QRegularExpressionMatchIterator each = elements.globalMatch(loaded.dom); each.hasNext();)
        made.insert(each.next().captured(1).toLower());
    // What the browser made is checked, not what the report wrote, so elements added by the parser
    // belong here too. `img` and `script` are absent, so one name taken as markup fails the row. A
    // new element in the report needs an entry.
    const QSet<QString> page_elements{"html", "head", "meta", "title",   "style", "body",  "h1",
                                      "h2",   "p",    "code", "section", "table", "tbody", "tr",
                                      "th",   "td",   "span", "svg",     "line",  "text",  "rect"};
    QVERIFY2((made - page_elements).isEmpty(), qPrintable(QStringList((made - page_elements).values()).join(' ')));
    // The element check would also pass if the names had been dropped; this shows that they are
    // there as text.
    if (records.contains("onerror")) {
        QVERIFY(loaded.dom.contains("&lt;img src=x onerror=alert(1)&gt;"));
        QVERIFY(loaded.dom.contains("&lt;/script&gt;&lt;script&gt;alert(2)&lt;/script&gt;"));
    }

    // Every figure the page marks is the JSON's, and the main ones are all there.
    const QRegularExpression figure(QStringLiteral("<span data-key=\"([^\"]*)\" data-value=\"([^\"]*)\">"));
    QSet<QString> keys;
    for (QRegularExpressionMatchIterator each = figure.globalMatch(loaded.dom); each.hasNext();) {
        const QRegularExpressionMatch match = each.next();
        const QString key = decoded(match.captured(1)), value = decoded(match.captured(2));
        keys.insert(key);
        const QJsonValue expected = at(json, key);
        // Numbers are compared as doubles, so their spelling may differ. A key unknown to the JSON
        // is neither string nor double and fails here.
        if (expected.isString())
            QCOMPARE(value, expected.toString());
        else
            QVERIFY2(expected.isDouble() && value.toDouble() == expected.toDouble(),
                     qPrintable(key + ": page " + value + ", JSON " + QJsonDocument(QJsonArray{expected}).toJson()));
    }
    // The loop above is content with a page that marks nothing; this list is what makes a left-out
    // figure fail.
    QStringList wanted{"attempts",         "modules.count",           "modules.first_pass_ok",
                       "modules.final_ok", "modules.unknown_outcome", "cycle_ms.median",
                       "cycle_ms.p95",     "cycle_ms.attempts"};
    // Two days, for instance, add ten keys, from yield_per_day.0.count to
    // yield_per_day.1.final_percent.
    for (const char *list : {"yield_per_day", "yield_per_station"})
        for (int i = 0; i < json.value(list).toArray().size(); ++i)
            for (const char *member : {"count", "first_pass_ok", "first_pass_percent", "final_ok", "final_percent"})
                wanted << QStringLiteral("%1.%2.%3").arg(list).arg(i).arg(member);
    for (int i = 0; i < json.value("cycle_histogram").toArray().size(); ++i)
        wanted << QStringLiteral("cycle_histogram.%1.attempts").arg(i);
    for (const QString &key : json.value("attempts_per_result").toObject().keys())
        wanted << "attempts_per_result." + key;
    for (const QString &key : wanted)
        QVERIFY2(keys.contains(key), qPrintable(key + " is not on the page"));
    // With no days the loop above would have asked for nothing.
    QVERIFY(json.value("yield_per_day").toArray().size() > 0);

    // The charts, by their titles, and the page in the user's language.
    QVERIFY2(loaded.dom.contains("<h2>" + heading + "</h2>\n<svg"), qPrintable(loaded.dom.left(2000)));
    QVERIFY2(loaded.dom.contains("<title>" + cycle + "</title>"), qPrintable(loaded.dom));
    QVERIFY2(loaded.dom.count("<svg") == 3, qPrintable(loaded.dom));
    // The inner group advances one character at a time and stops at </svg>, so title and bar must
    // belong to the same chart. The option lets it cross line breaks.
    QVERIFY(loaded.dom.contains(QRegularExpression("<svg[^>]*><title>[^<]+</title>(?:(?!</svg>).)*<rect",
                                                   QRegularExpression::DotMatchesEverythingOption)));
}

// Runs without a display: the only graphical part is the separate headless browser.
QTEST_GUILESS_MAIN(TestReportHtml)

#include "test_report_html.moc"
