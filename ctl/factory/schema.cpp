#include "ctl/factory/schema.h"

#include "ctl/factory/reportsql.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

// The advisory lock under which one sensorctl at a time creates or migrates the tables.
constexpr qint64 schema_lock = 0x73656e736f72; // "sensor"

// Version 1, created in one transaction.
const char *const create_version_1[] = {
    "CREATE TABLE sensorctl_schema (version integer NOT NULL)",
    "INSERT INTO sensorctl_schema (version) VALUES (1)",
    "CREATE TABLE records ("
    " key text PRIMARY KEY,"
    " seq bigserial UNIQUE,"
    " time text NOT NULL,"
    " at timestamptz,"
    " day text NOT NULL,"
    " station text NOT NULL,"
    " port text NOT NULL,"
    " kind text,"
    " result text NOT NULL,"
    " id bigint,"
    " id_given bigint,"
    " id_before bigint,"
    " ms double precision,"
    " out_of_range smallint NOT NULL DEFAULT 0,"
    " at_ms bigint NOT NULL,"
    " line jsonb NOT NULL,"
    " delivered timestamptz NOT NULL DEFAULT now())",
    "CREATE INDEX records_id ON records (id) WHERE id IS NOT NULL",
    "CREATE INDEX records_id_given ON records (id_given) WHERE id_given IS NOT NULL",
    "CREATE INDEX records_id_before ON records (id_before) WHERE id_before IS NOT NULL",
    "CREATE INDEX records_station_day ON records (station, day)",
    "CREATE TABLE id_blocks ("
    " first bigint PRIMARY KEY,"
    " last bigint NOT NULL,"
    " station text NOT NULL,"
    " taken timestamptz NOT NULL DEFAULT now(),"
    " CHECK (first <= last))",
    "CREATE INDEX id_blocks_last ON id_blocks (last)",
    "CREATE VIEW yield_by_day_station AS"
    " SELECT day, station,"
    "  count(*) AS attempts,"
    "  count(*) FILTER (WHERE result = 'ok') AS ok,"
    "  round(100.0 * count(*) FILTER (WHERE result = 'ok') / count(*), 2) AS percent_ok"
    " FROM records WHERE result <> 'reserved'"
    " GROUP BY day, station",
};

bool run(QSqlQuery &query, const QString &statement, const DatabaseTarget &target, QString &error) {
    if (query.exec(statement))
        return true;
    error = QStringLiteral("the database %1 refused sensorctl's tables: %2")
                .arg(target.shown(), database_reason(target, query.lastError().databaseText()));
    return false;
}

// Version 3: what the report's filters look up. --since and --until compare the day, the
// instant or the clock time; --station uses records_station_day of version 1. The rows are
// kept as they are; only indexes are added, and the planner's statistics brought up to date
// so that its first report is planned on what the table holds.
bool report_indexes_step(QSqlQuery &query, const DatabaseTarget &target, QString &error) {
    const QString statements[] = {
        QStringLiteral("CREATE INDEX IF NOT EXISTS records_day ON records (day)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS records_at_ms ON records (at_ms)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS records_clock_ms ON records (%1)").arg(record_clock_ms_sql()),
        QStringLiteral("ANALYZE records"),
        QStringLiteral("UPDATE sensorctl_schema SET version = 3"),
    };
    for (const QString &statement : statements)
        if (!run(query, statement, target, error))
            return false;
    return true;
}

} // namespace

bool ensure_schema(QSqlDatabase &database, const DatabaseTarget &target, QString &error) {
    QSqlQuery query(database);
    // One sensorctl at a time creates the tables; the others wait here and then find them.
    if (!database.transaction()) {
        error = QStringLiteral("cannot reach the database %1: %2")
                    .arg(target.shown(), database_reason(target, database.lastError().databaseText()));
        return false;
    }
    if (!run(query, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(schema_lock), target, error)) {
        database.rollback();
        return false;
    }
    if (!run(query, QStringLiteral("SELECT to_regclass('sensorctl_schema') IS NOT NULL"), target, error)) {
        database.rollback();
        return false;
    }
    query.next();
    if (!query.value(0).toBool()) {
        for (const char *statement : create_version_1)
            if (!run(query, QString::fromLatin1(statement), target, error)) {
                database.rollback();
                return false;
            }
        if (!report_indexes_step(query, target, error)) {
            database.rollback();
            return false;
        }
        return database.commit();
    }
    if (!run(query, QStringLiteral("SELECT max(version) FROM sensorctl_schema"), target, error)) {
        database.rollback();
        return false;
    }
    query.next();
    const int version = query.value(0).toInt();
    if (version > schema_version) {
        database.rollback();
        error = QStringLiteral("the database %1 holds sensorctl's tables of version %2; this sensorctl knows up to "
                               "version %3: use a newer sensorctl")
                    .arg(target.shown())
                    .arg(version)
                    .arg(schema_version);
        return false;
    }
    // Each migration from an older version in this transaction, under the lock: a failed one
    // leaves the tables as they were.
    if (version < 3 && !report_indexes_step(query, target, error)) {
        database.rollback();
        return false;
    }
    if (version == schema_version) {
        database.rollback();
        return true;
    }
    if (!database.commit()) {
        error = QStringLiteral("the database %1 refused sensorctl's tables: %2")
                    .arg(target.shown(), database_reason(target, database.lastError().databaseText()));
        return false;
    }
    return true;
}
