#include "ctl/factory/dbcommands.h"

#include "ctl/cli/output.h"
#include "ctl/factory/database.h"
#include "ctl/factory/records.h"
#include "ctl/factory/schema.h"
#include "ctl/production/report.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Lines per transaction on import: large enough to go quickly, small enough that a cut
// connection costs little.
constexpr int lines_per_import = 1000;

// The database of `uri`, connected and its tables ready; the exit status (0: ready), said.
int connect(const QString &uri, DatabaseTarget &target, Connection &connection) {
    QString error;
    if (!target.parse(uri, error)) {
        print_message(error);
        return exit_usage;
    }
    if (!connection.open(target, error) || !ensure_schema(connection.database(), target, error)) {
        print_message(error);
        return exit_database;
    }
    return exit_done;
}

std::string utf8(const QVariant &value) {
    return value.toString().toStdString();
}

// The figures of a report, each summed up by the server.
const char *const groups_sql = "SELECT station, port, day, result, count(*) FROM records GROUP BY 1, 2, 3, 4";
// A module is an ID, or a record without one; its first record is its earliest ("time", then
// the order recorded).
const char *const yield_sql =
    "SELECT (SELECT count(*) FROM records WHERE id IS NULL) + (SELECT count(DISTINCT id) FROM records),"
    " (SELECT count(*) FROM records WHERE id IS NULL AND result = 'ok') +"
    " (SELECT count(*) FROM (SELECT DISTINCT ON (id) result FROM records WHERE id IS NOT NULL"
    "  ORDER BY id, at_ms, seq) AS first WHERE result = 'ok')";
// Nearest rank, as the file report takes it.
const char *const cycle_sql = "SELECT count(ms), percentile_disc(0.5) WITHIN GROUP (ORDER BY ms),"
                              " percentile_disc(0.95) WITHIN GROUP (ORDER BY ms) FROM records";
const char *const repeated_sql =
    "SELECT id, station, time FROM records WHERE result = 'ok' AND id IN"
    " (SELECT id FROM records WHERE result = 'ok' AND id IS NOT NULL GROUP BY id HAVING count(*) > 1)"
    " ORDER BY id, seq";

bool query_failed(QSqlQuery &query, const DatabaseTarget &target) {
    print_message(QStringLiteral("the database %1 could not sum up the records: %2")
                      .arg(target.shown(), database_reason(target, query.lastError().databaseText())));
    return true;
}

} // namespace

int run_database_report(const Invocation &invocation) {
    DatabaseTarget target;
    Connection connection(QStringLiteral("sensorctl-report"));
    if (const int status = connect(invocation.files.first(), target, connection))
        return status;
    QSqlDatabase &database = connection.database();
    QSqlQuery query(database);
    // One snapshot for every figure, while stations go on delivering.
    if (!query.exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")))
        return query_failed(query, target), exit_database;
    query.setForwardOnly(true);
    RecordSummary summary;
    if (!query.exec(QString::fromLatin1(groups_sql)))
        return query_failed(query, target), exit_database;
    while (query.next())
        summary.take_group(utf8(query.value(0)), utf8(query.value(1)), utf8(query.value(2)), utf8(query.value(3)),
                           static_cast<long>(query.value(4).toLongLong()));
    if (!query.exec(QString::fromLatin1(yield_sql)) || !query.next())
        return query_failed(query, target), exit_database;
    summary.take_yield(static_cast<long>(query.value(0).toLongLong()), static_cast<long>(query.value(1).toLongLong()));
    if (!query.exec(QString::fromLatin1(cycle_sql)) || !query.next())
        return query_failed(query, target), exit_database;
    summary.take_cycle(static_cast<long>(query.value(0).toLongLong()), static_cast<long>(query.value(1).toLongLong()),
                       static_cast<long>(query.value(2).toLongLong()));
    if (!query.exec(QString::fromLatin1(repeated_sql)))
        return query_failed(query, target), exit_database;
    while (query.next())
        summary.take_repeated_ok(query.value(0).toLongLong(), utf8(query.value(1)), utf8(query.value(2)));
    query.exec(QStringLiteral("COMMIT"));
    const QStringList sources{target.shown()};
    if (invocation.json)
        print_result(QString::fromUtf8(summary.json(sources)));
    else
        print_result(summary.text(sources, QStringLiteral("the database %1").arg(target.shown())));
    return exit_done;
}

int run_import(const Invocation &invocation) {
    DatabaseTarget target;
    Connection connection(QStringLiteral("sensorctl-import"));
    if (const int status = connect(invocation.to, target, connection))
        return status;
    QSqlDatabase &database = connection.database();
    for (const QString &path : invocation.files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            print_message(QStringLiteral("cannot read the record file %1: %2").arg(printable(path), file.errorString()));
            return exit_usage;
        }
        long records = 0, added = 0, skipped = 0, number = 0;
        std::vector<RecordRow> rows;
        auto flush = [&]() {
            QString reason;
            long now_added = -1;
            if (database.transaction()) {
                now_added = insert_rows(database, rows, reason);
                if (now_added < 0 || !database.commit()) {
                    database.rollback();
                    now_added = -1;
                }
            } else {
                reason = database.lastError().text();
            }
            if (now_added < 0) {
                print_message(QStringLiteral("the database %1 failed during the import of %2 (%3): the lines before "
                                             "line %4 are in; import the file again to add the rest")
                                  .arg(target.shown(), printable(path), database_reason(target, reason))
                                  .arg(number - static_cast<long>(rows.size()) + 1));
                return false;
            }
            added += now_added;
            rows.clear();
            return true;
        };
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            ++number;
            RecordRow row;
            if (row.read(std::string_view(line.constData(), static_cast<std::size_t>(line.size())))) {
                ++records;
                rows.push_back(std::move(row));
            } else if (!line.trimmed().isEmpty()) {
                ++skipped;
            }
            if (static_cast<int>(rows.size()) >= lines_per_import && !flush())
                return exit_database;
        }
        if (!flush())
            return exit_database;
        QString line = QStringLiteral("%1: %2 record(s), %3 added, %4 already in the database")
                           .arg(printable(path))
                           .arg(records)
                           .arg(added)
                           .arg(records - added);
        if (skipped > 0)
            line += QStringLiteral(", %1 line(s) skipped (not a JSON record)").arg(skipped);
        print_result(line + QLatin1Char('\n'));
    }
    return exit_done;
}

int run_database_init(const Invocation &invocation) {
    DatabaseTarget target;
    Connection connection(QStringLiteral("sensorctl-init"));
    if (const int status = connect(invocation.files.first(), target, connection))
        return status;
    print_result(QStringLiteral("the database %1 holds sensorctl's tables, version %2\n")
                     .arg(target.shown())
                     .arg(schema_version));
    return exit_done;
}
