// What sensorctl sends to a database: record lines taken apart and checked for what the server's
// types refuse, without a database; and insert_rows against the server the test command starts
// (SENSORCFG_TEST_PG, tests/pg_server.sh), as the deliverer and import call it.
#include "ctl/factory/database.h"
#include "ctl/factory/records.h"
#include "ctl/factory/schema.h"
#include "ctl/production/recordline.h"

#include <QSqlQuery>
#include <QtTest>

#include <string>

using namespace std::string_literals;

class TestFactorySchema : public QObject {
    Q_OBJECT

private slots:
    void escapes_data();
    void escapes();
    void unstorable_data();
    void unstorable();
    void insert_rows_sets_refused_rows_aside_data();
    void insert_rows_sets_refused_rows_aside();
};

void TestFactorySchema::escapes_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QByteArray>("station"); // decoded, when it parses

    const auto row = [](const char *name, const std::string &line, bool parses, const QByteArray &station) {
        QTest::newRow(name) << QByteArray(line.data(), static_cast<int>(line.size())) << parses << station;
    };
    // strchr finds the terminator: a backslash before a NUL byte passed as an escape, and the
    // decoder then read the byte before its table.
    row("backslash before a NUL", "{\"result\":\"ok\",\"station\":\"a\\\0b\"}"s, false, {});
    row("backslash before a NUL at the end", "{\"result\":\"ok\",\"station\":\"a\\\0"s, false, {});
    row("backslash before an unknown letter", R"({"result":"ok","station":"a\qb"})", false, {});
    row("every one-letter escape", R"({"result":"ok","station":"\"\\\/\b\f\n\r\t"})", true, "\"\\/\b\f\n\r\t");
    row("an escaped backslash before u0000", R"({"result":"ok","station":"\\u0000"})", true, "\\u0000");
    row("a \\u escape", R"({"result":"ok","station":"\u0041\u00e9"})", true, "A\xc3\xa9");
}

void TestFactorySchema::escapes() {
    QFETCH(QByteArray, line);
    QFETCH(bool, parses);
    QFETCH(QByteArray, station);
    RecordLine fields;
    const bool parsed = fields.parse(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    QCOMPARE(parsed, parses);
    if (parses)
        QCOMPARE(QByteArray(fields.station.data(), static_cast<int>(fields.station.size())), station);
}

void TestFactorySchema::unstorable_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("why"); // the start of RecordRow::unstorable; empty: storable

    QTest::newRow("plain") << QByteArray(R"({"result":"ok","station":"line3"})") << QString();
    QTest::newRow("NUL escape in a member nobody reads")
        << QByteArray(R"({"result":"ok","note":{"deep":["\u0000"]}})") << "a \\u0000 escape";
    QTest::newRow("NUL escape in the station")
        << QByteArray(R"({"result":"ok","station":"a\u0000"})") << "a \\u0000 escape";
    QTest::newRow("escaped backslash, then u0000 as text")
        << QByteArray(R"({"result":"ok","station":"\\u0000"})") << QString();
    QTest::newRow("surrogate pair") << QByteArray(R"({"result":"ok","station":"\ud83d\ude00"})") << QString();
    QTest::newRow("lone high surrogate") << QByteArray(R"({"result":"ok","station":"\ud800x"})")
                                         << "a lone surrogate escape \\ud800";
    QTest::newRow("lone high surrogate at the end")
        << QByteArray(R"({"result":"ok","station":"\uD83D"})") << "a lone surrogate escape \\ud83d";
    QTest::newRow("two high surrogates") << QByteArray(R"({"result":"ok","station":"\ud800\ud800"})")
                                         << "a lone surrogate escape \\ud800";
    QTest::newRow("lone low surrogate") << QByteArray(R"({"result":"ok","station":"\udc00"})")
                                        << "a lone surrogate escape \\udc00";
    QTest::newRow("bytes that are not UTF-8")
        << QByteArray("{\"result\":\"ok\",\"station\":\"\xff\"}") << "the line is not UTF-8";
}

// A line the server's jsonb or text refuses is known before it is sent, and said.
void TestFactorySchema::unstorable() {
    QFETCH(QByteArray, line);
    QFETCH(QString, why);
    RecordRow row;
    QVERIFY(row.read(std::string_view(line.constData(), static_cast<std::size_t>(line.size()))));
    if (why.isEmpty())
        QVERIFY2(row.unstorable.isEmpty(), qPrintable(row.unstorable));
    else
        QVERIFY2(row.unstorable.startsWith(why), qPrintable(row.unstorable));
    QCOMPARE(row.key.size(), 64);
}

void TestFactorySchema::insert_rows_sets_refused_rows_aside_data() {
    QTest::addColumn<bool>("in_transaction"); // the caller's, as the deliverer holds one
    QTest::newRow("in the caller's transaction") << true;
    QTest::newRow("in a transaction of its own") << false;
}

// Rows already there, rows the server refuses and rows never sent, among rows that go in: the
// count added, the refused ones by index with the server's reason, and the rest in, in order.
void TestFactorySchema::insert_rows_sets_refused_rows_aside() {
    QFETCH(bool, in_transaction);
    const QString admin = qEnvironmentVariable("SENSORCFG_TEST_PG");
    if (admin.isEmpty())
        QSKIP(
            "SENSORCFG_TEST_PG is not set: no PostgreSQL server (scripts/test.sh starts one with tests/pg_server.sh)");
    const QString name = in_transaction ? QStringLiteral("rows_caller") : QStringLiteral("rows_own");
    QString error;
    DatabaseTarget server;
    QVERIFY2(server.parse(admin, error), qPrintable(error));
    {
        Connection setup(QStringLiteral("setup"));
        QVERIFY2(setup.open(server, error), qPrintable(error));
        QSqlQuery query(setup.database());
        query.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        QVERIFY(query.exec(QStringLiteral("CREATE DATABASE %1").arg(name)));
    }
    DatabaseTarget target;
    QVERIFY(
        target.parse(QString(admin).replace(QStringLiteral("/postgres?"), QStringLiteral("/%1?").arg(name)), error));
    Connection connection(QStringLiteral("rows"));
    QVERIFY2(connection.open(target, error) && ensure_schema(connection.database(), target, error), qPrintable(error));

    const auto line = [](int id, const char *extra = "") {
        return QByteArray(R"({"time":"2025-03-04T10:00:00.000+01:00","station":"s","port":"p","result":"ok","id":)") +
               QByteArray::number(id) + extra + "}";
    };
    const QList<QByteArray> lines{
        line(1),
        line(2, R"(,"x":1e1000000)"), // jsonb: out of numeric's range
        line(3),
        line(4, R"(,"x":"\u0000")"), // never sent
        line(1),                     // the key of the first: nothing added
        line(5, R"(,"x":-1e1000000)"),
        line(6),
    };
    std::vector<RecordRow> rows(static_cast<std::size_t>(lines.size()));
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY(rows[static_cast<std::size_t>(i)].read(std::string_view(lines[i].constData(), lines[i].size())));
    // One line there already, before.
    std::vector<RefusedRow> refused;
    QString reason;
    QCOMPARE(insert_rows(connection.database(), {rows[2]}, refused, reason), 1L);

    QSqlDatabase &database = connection.database();
    if (in_transaction)
        QVERIFY(database.transaction());
    QCOMPARE(insert_rows(database, rows, refused, reason), 2L); // 1 and 6
    if (in_transaction)
        QVERIFY(database.commit());
    QCOMPARE(refused.size(), std::size_t(3));
    QCOMPARE(refused[0].index, std::size_t(1));
    QVERIFY2(refused[0].reason.contains("value overflows numeric format"), qPrintable(refused[0].reason));
    QCOMPARE(refused[1].index, std::size_t(3));
    QVERIFY2(refused[1].reason.contains("\\u0000"), qPrintable(refused[1].reason));
    QCOMPARE(refused[2].index, std::size_t(5));
    QSqlQuery query(database);
    QVERIFY(query.exec(QStringLiteral("SELECT string_agg(id::text, ',' ORDER BY seq) FROM records")) && query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("3,1,6"));
}

QTEST_GUILESS_MAIN(TestFactorySchema)
#include "test_factory_schema.moc"
