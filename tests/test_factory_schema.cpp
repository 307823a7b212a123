// What sensorctl sends to a database, without one: record lines taken apart and checked for
// what the server's types refuse.
#include "ctl/factory/records.h"
#include "ctl/production/recordline.h"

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

QTEST_GUILESS_MAIN(TestFactorySchema)
#include "test_factory_schema.moc"
