#pragma once
// What the tests of the database mode share: the test server of tests/pg_server.sh (named in
// SENSORCFG_TEST_PG), a connection of the test's own, fresh databases, summaries.

#include "simulator.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <memory>

inline QString admin_uri() {
    return qEnvironmentVariable("SENSORCFG_TEST_PG");
}

// The URI of database `name` on the test server: the admin URI with its database replaced.
inline QString uri_of(const QString &name) {
    QString uri = admin_uri();
    return uri.replace(QStringLiteral("/postgres?"), QStringLiteral("/%1?").arg(name));
}

// The server's folder, from its socket folder in the URI.
inline QString server_dir() {
    const QUrlQuery query{QUrl(admin_uri())};
    return query.queryItemValue(QStringLiteral("host"));
}

inline QString server_user() {
    const QUrlQuery query{QUrl(admin_uri())};
    return query.queryItemValue(QStringLiteral("user"));
}

// A connection of the test's own to database `name`.
class Sql {
public:
    explicit Sql(const QString &name) : name_(QStringLiteral("test-") + name) {
        database_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
        database_.setConnectOptions(QStringLiteral("host=%1 user=%2 dbname=%3").arg(server_dir(), server_user(), name));
    }
    ~Sql() {
        database_.close();
        database_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    bool open() { return database_.isOpen() || database_.open() || database_.open(); }
    // The first column of the first row of `sql`, with `bound` bound to its placeholders.
    QVariant value(const QString &sql, const QVariantList &bound = {}) {
        if (!open())
            return QStringLiteral("no connection: ") + database_.lastError().text();
        QSqlQuery query(database_);
        query.prepare(sql);
        for (const QVariant &value : bound)
            query.addBindValue(value);
        if (!query.exec() || !query.next())
            return QStringLiteral("failed: ") + query.lastError().text();
        return query.value(0);
    }
    bool exec(const QString &sql) {
        QSqlQuery query(database_);
        return open() && query.exec(sql);
    }

private:
    QString name_;
    QSqlDatabase database_;
};

// A fresh database for one test.
inline QString fresh_database(const QString &name) {
    Sql admin(QStringLiteral("postgres"));
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(name));
    if (!admin.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name)))
        qFatal("cannot create the database %s", qPrintable(name));
    return uri_of(name);
}

// A summary's "name=N" line.
inline int summary_value(const QString &out, const QString &name) {
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^%1=(\\d+)$").arg(name), QRegularExpression::MultilineOption).match(out);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// A motion simulator whose modules come and go on their own, each a new module: the first holds
// the ID `first_id`, the next `first_id` + 1, and so on, whatever IDs they were given.
inline std::unique_ptr<Simulator> cycling_simulator(int first_id) {
    auto sim = std::make_unique<Simulator>();
    if (!sim->start(
            {"--only", "motion", "--present-cycle", "700,300", "--motion", QStringLiteral("50,5,2,%1").arg(first_id)}))
        return nullptr;
    return sim;
}

// The lines of a spool (or any record file) as written, without their line breaks.
inline QList<QByteArray> file_lines(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// How often the database holds the line (by its key, the hash of the line as written).
inline int times_in_database(Sql &sql, const QByteArray &line) {
    const QString key = QString::fromLatin1(QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex());
    return sql.value(QStringLiteral("SELECT count(*) FROM records WHERE key = ?"), {key}).toInt();
}
