#include "ctl/factory/dbcommands.h"

#include "ctl/cli/output.h"
#include "ctl/factory/database.h"
#include "ctl/factory/records.h"
#include "ctl/factory/schema.h"
#include "ctl/production/recordline.h"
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

// The figures of a report, each summed up by the server. An attempt is a result line (any
// result but "reserved").
const char *const groups_sql = "SELECT station, port, day, result, count(*) FROM records WHERE result <> 'reserved'"
                               " GROUP BY 1, 2, 3, 4";
// Modules: an attempt whose id_before is the id_given of an earlier-recorded attempt belongs to
// that attempt's module, and so on down the chain; each module's first and last attempt by
// "time", equal times by the order recorded.
const char *const modules_sql =
    "WITH RECURSIVE attempts AS ("
    "  SELECT seq, at_ms, result = 'ok' AS ok, id_given, id_before FROM records WHERE result <> 'reserved'),"
    " first_given AS ("
    "  SELECT DISTINCT ON (id_given) id_given, seq FROM attempts WHERE id_given IS NOT NULL ORDER BY id_given, seq),"
    " parent AS ("
    "  SELECT a.seq, g.seq AS up FROM attempts a JOIN first_given g ON g.id_given = a.id_before WHERE g.seq <> a.seq),"
    " walk AS ("
    "  SELECT seq, seq AS root FROM attempts a WHERE NOT EXISTS (SELECT 1 FROM parent p WHERE p.seq = a.seq)"
    "  UNION ALL SELECT p.seq, w.root FROM parent p JOIN walk w ON p.up = w.seq),"
    " modules AS ("
    "  SELECT (array_agg(a.ok ORDER BY a.at_ms, a.seq))[1] AS first_ok,"
    "   (array_agg(a.ok ORDER BY a.at_ms DESC, a.seq DESC))[1] AS last_ok"
    "  FROM walk w JOIN attempts a ON a.seq = w.seq GROUP BY w.root)"
    " SELECT count(*), count(*) FILTER (WHERE first_ok), count(*) FILTER (WHERE last_ok),"
    "  (SELECT count(*) FROM records WHERE result = 'reserved' AND id_given IS NULL) +"
    "  (SELECT count(DISTINCT r.id_given) FROM records r WHERE r.result = 'reserved' AND r.id_given IS NOT NULL"
    "   AND NOT EXISTS (SELECT 1 FROM records a WHERE a.id_given = r.id_given AND a.result <> 'reserved')),"
    "  (SELECT count(*) FROM records WHERE result = 'reserved')"
    " FROM modules";
// The usual median (the mean of the two middle values of an even count) and the nearest-rank
// 95th percentile, as the file report takes them.
const char *const cycle_sql = "WITH timed AS (SELECT ms, row_number() OVER (ORDER BY ms) AS rank, count(*) OVER () AS n"
                              "  FROM records WHERE result <> 'reserved' AND ms IS NOT NULL)"
                              " SELECT (SELECT count(*) FROM timed),"
                              "  (SELECT avg(ms) FROM timed WHERE rank IN ((n + 1) / 2, (n + 2) / 2)),"
                              "  (SELECT ms FROM timed WHERE rank = ceil(0.95::float8 * n))";
const char *const out_of_range_sql =
    "SELECT count(*) FILTER (WHERE out_of_range & 1 <> 0), count(*) FILTER (WHERE out_of_range & 2 <> 0),"
    " count(*) FILTER (WHERE out_of_range & 4 <> 0), count(*) FILTER (WHERE out_of_range & 8 <> 0) FROM records";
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
        summary.take_attempts(utf8(query.value(0)), utf8(query.value(1)), utf8(query.value(2)), utf8(query.value(3)),
                              static_cast<long>(query.value(4).toLongLong()));
    if (!query.exec(QString::fromLatin1(modules_sql)) || !query.next())
        return query_failed(query, target), exit_database;
    summary.take_modules(static_cast<long>(query.value(0).toLongLong()), static_cast<long>(query.value(1).toLongLong()),
                         static_cast<long>(query.value(2).toLongLong()), static_cast<long>(query.value(3).toLongLong()),
                         static_cast<long>(query.value(4).toLongLong()));
    if (!query.exec(QString::fromLatin1(cycle_sql)) || !query.next())
        return query_failed(query, target), exit_database;
    summary.take_cycle(static_cast<long>(query.value(0).toLongLong()), query.value(1).toDouble(),
                       query.value(2).toDouble());
    if (!query.exec(QString::fromLatin1(out_of_range_sql)) || !query.next())
        return query_failed(query, target), exit_database;
    for (int member = 0; member < 4; ++member)
        summary.take_out_of_range(member, static_cast<long>(query.value(member).toLongLong()));
    if (!query.exec(QString::fromLatin1(repeated_sql)))
        return query_failed(query, target), exit_database;
    while (query.next())
        summary.take_ok_attempt(static_cast<std::uint32_t>(query.value(0).toLongLong()), utf8(query.value(1)),
                                utf8(query.value(2)));
    query.exec(QStringLiteral("COMMIT"));
    const QStringList sources{target.shown()};
    print_result(QString::fromStdString(invocation.json
                                            ? summary.json(sources)
                                            : summary.text(sources, "the database " + target.shown().toStdString())));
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
            print_message(
                QStringLiteral("cannot read the record file %1: %2").arg(printable(path), file.errorString()));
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
        // Read as the report reads: a line too long, cut, or not a record is skipped and counted.
        RecordLineReader reader(file);
        while (const std::optional<RecordLineReader::Line> line = reader.next()) {
            number = line->number;
            RecordRow row;
            if (!line->too_long && row.read(line->text)) {
                ++records;
                rows.push_back(std::move(row));
            } else if (line->too_long || line->text.find_first_not_of(" \t\r") != std::string_view::npos) {
                ++skipped;
            }
            if (static_cast<int>(rows.size()) >= lines_per_import && !flush())
                return exit_database;
        }
        if (reader.failed()) {
            print_message(
                QStringLiteral("cannot read the record file %1: %2").arg(printable(path), file.errorString()));
            return exit_usage;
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
