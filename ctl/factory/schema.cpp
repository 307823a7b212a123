#include "ctl/factory/schema.h"

#include "ctl/factory/reportsql.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The advisory lock under which one sensorctl at a time creates or migrates the tables.
constexpr qint64 schema_lock = 0x73656e736f72; // "sensor"

// One step of the schema: the statements that lead from the version before to this one, and
// the privileges of what it made, which db init applies (after every step, in order) as owner
// and grants. A step once released never changes, since databases hold what it made: a new
// version appends a step, and its privileges may revoke what an earlier step granted.
struct Migration {
    std::vector<const char *> statements;
    std::vector<const char *> privileges;
};

// The index of a record's clock time holds the very expression the report's --since and
// --until compare (reportsql.h): the server uses an index only for the same text.
const std::string clock_index =
    "CREATE INDEX IF NOT EXISTS records_clock_ms ON records (" + record_clock_ms_sql().toStdString() + ")";

const Migration migrations[] = {
    // Version 1: the tables, the indexes and the view.
    {{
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
     },
     {
         "ALTER TABLE sensorctl_schema OWNER TO sensorctl_admin",
         "ALTER TABLE records OWNER TO sensorctl_admin",
         "ALTER TABLE id_blocks OWNER TO sensorctl_admin",
         "ALTER VIEW yield_by_day_station OWNER TO sensorctl_admin",
         "REVOKE ALL ON sensorctl_schema, records, id_blocks, yield_by_day_station FROM PUBLIC",
         "REVOKE ALL ON sensorctl_schema, records, id_blocks, yield_by_day_station FROM sensorctl_station",
         "REVOKE ALL ON sensorctl_schema, records, id_blocks, yield_by_day_station FROM sensorctl_report",
         "GRANT SELECT ON sensorctl_schema, records, id_blocks, yield_by_day_station TO sensorctl_report",
         // A station reads the version only; it appends records and reads none.
         "GRANT SELECT ON sensorctl_schema TO sensorctl_station",
         "GRANT INSERT (key, time, at, day, station, port, kind, result, id, id_given, id_before, ms, out_of_range,"
         " at_ms, line) ON records TO sensorctl_station",
         "GRANT USAGE ON SEQUENCE records_seq_seq TO sensorctl_station",
     }},
    // Version 2: least privilege (the 1000 in the function is max_id_block). Who delivered a record and took a block is
    // kept by the server
    // (a station may name any station in its lines); blocks are taken through one function, which
    // stations may call while they may not touch id_blocks, and no two blocks can overlap.
    {{
         "ALTER TABLE records ADD COLUMN delivered_by text",
         "ALTER TABLE records ALTER COLUMN delivered_by SET DEFAULT session_user",
         "ALTER TABLE id_blocks ADD COLUMN taken_by text",
         "ALTER TABLE id_blocks ALTER COLUMN taken_by SET DEFAULT session_user",
         // A database whose blocks overlap already (IDs given twice) is refused here, by name.
         "ALTER TABLE id_blocks ADD CONSTRAINT id_blocks_apart EXCLUDE USING gist (int8range(first, last, '[]') WITH "
         "&&)",
         // The function finds its tables in this schema only, and never in a temporary schema a
         // caller could fill with tables of the same names.
         "SELECT set_config('search_path', quote_ident(current_schema()) || ', pg_temp', true)",
         "CREATE FUNCTION sensorctl_take_block(range_first bigint, range_last bigint, for_station text, size integer)"
         " RETURNS TABLE (block_first bigint, block_last bigint)"
         " LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $body$"
         " DECLARE next_id bigint;"
         " BEGIN"
         "  IF range_first IS NULL OR range_last IS NULL OR for_station IS NULL OR size IS NULL"
         "   OR range_first < 0 OR range_last > 4294967295 OR range_first > range_last OR size < 1 OR size > 1000 THEN"
         "   RAISE EXCEPTION 'sensorctl_take_block takes a range within 0..4294967295, a station and a size of 1 to "
         "1000'"
         "    USING ERRCODE = 'invalid_parameter_value';"
         "  END IF;"
         // Readers go on; a second taker waits for this transaction's end.
         "  LOCK TABLE id_blocks IN SHARE ROW EXCLUSIVE MODE;"
         "  SELECT greatest(range_first, coalesce(max(b.last) + 1, range_first)) INTO next_id"
         "   FROM id_blocks b WHERE b.first <= range_last AND b.last >= range_first;"
         "  IF next_id > range_last THEN RETURN; END IF;"
         "  block_first := next_id;"
         "  block_last := least(next_id + size - 1, range_last);"
         "  INSERT INTO id_blocks (first, last, station, taken_by)"
         "   VALUES (block_first, block_last, for_station, session_user);"
         "  RETURN NEXT;"
         " END $body$",
         "REVOKE ALL ON FUNCTION sensorctl_take_block(bigint, bigint, text, integer) FROM PUBLIC",
     },
     {
         "ALTER FUNCTION sensorctl_take_block(bigint, bigint, text, integer) OWNER TO sensorctl_admin",
         "REVOKE ALL ON FUNCTION sensorctl_take_block(bigint, bigint, text, integer) FROM PUBLIC",
         "GRANT EXECUTE ON FUNCTION sensorctl_take_block(bigint, bigint, text, integer) TO sensorctl_station",
     }},
    // Version 3: what the report's filters look up. --since and --until compare the day, the
    // instant or the clock time; --station uses records_station_day of version 1. The indexes of
    // the IDs are made again holding what the report reads of each record found by its ID (the
    // result; for id_given and id_before also the order, the time, day and station that the
    // joins of attempts into modules carry), so that the joins, the unknown outcomes and the IDs
    // that passed twice read these narrow indexes alone (where the table was vacuumed) instead
    // of the records, each of which carries its whole line. Only indexes change, and the
    // planner's statistics are brought up to date so that the first report is planned on what
    // the table holds.
    {{
         "DROP INDEX IF EXISTS records_id",
         "CREATE INDEX records_id ON records (id) INCLUDE (result) WHERE id IS NOT NULL",
         "DROP INDEX IF EXISTS records_id_given",
         "CREATE INDEX records_id_given ON records (id_given) INCLUDE (result, seq, at_ms, day, station)"
         " WHERE id_given IS NOT NULL",
         "DROP INDEX IF EXISTS records_id_before",
         "CREATE INDEX records_id_before ON records (id_before) INCLUDE (result, seq, at_ms, day, station)"
         " WHERE id_before IS NOT NULL",
         "CREATE INDEX IF NOT EXISTS records_day ON records (day)",
         "CREATE INDEX IF NOT EXISTS records_at_ms ON records (at_ms)",
         clock_index.c_str(),
         "ANALYZE records",
     },
     {}},
};

// The group roles db init creates, and what each is for (said on the role, for \du).
struct Role {
    const char *name;
    const char *comment;
};
const Role roles[] = {
    {admin_role, "COMMENT ON ROLE sensorctl_admin IS 'sensorctl: owns the tables, migrates and imports'"},
    {station_role, "COMMENT ON ROLE sensorctl_station IS 'sensorctl: appends records and takes ID blocks'"},
    {report_role, "COMMENT ON ROLE sensorctl_report IS 'sensorctl: reads the records'"},
};

// Runs one statement on the shared query, whose result the caller can then fetch with next(). On
// failure it only fills the error: the transaction stays open and the caller has to roll it back.
bool run(QSqlQuery &query, const QString &statement, const DatabaseTarget &target, QString &error) {
    if (query.exec(statement))
        return true;
    error = QStringLiteral("the database %1 refused sensorctl's tables: %2")
                .arg(target.shown(), database_reason(target, query.lastError().databaseText()));
    return false;
}

bool run_bound(QSqlQuery &query, const QString &statement, const QVariantList &values, const DatabaseTarget &target,
               QString &error) {
    query.prepare(statement);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (query.exec())
        return true;
    error = QStringLiteral("the database %1 refused sensorctl's tables: %2")
                .arg(target.shown(), database_reason(target, query.lastError().databaseText()));
    return false;
}

// The group roles, created where missing, and this login a member of sensorctl_admin, so that
// it may give the tables to that role.
bool ensure_roles(QSqlQuery &query, const DatabaseTarget &target, QString &error) {
    for (const Role &role : roles) {
        const QString name = QString::fromLatin1(role.name);
        if (!run_bound(query, QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ?"), {name}, target, error))
            return false;
        if (query.next())
            continue;
        // The names are sensorctl's own, fixed: no value of anyone's goes into this text.
        if (!run(query, QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(name), target, error) ||
            !run(query, QString::fromLatin1(role.comment), target, error))
            return false;
    }
    if (!run_bound(query, QStringLiteral("SELECT pg_has_role(current_user, ?, 'MEMBER')"),
                   {QString::fromLatin1(admin_role)}, target, error) ||
        !query.next())
        return false;
    if (!query.value(0).toBool() && !run(query, QStringLiteral("GRANT sensorctl_admin TO CURRENT_USER"), target, error))
        return false;
    // The owner of the tables must be allowed to create in their schema (the server checks it
    // when they are given to it), and its members then create a later version's tables as it.
    // The schema's name is the server's own, quoted by the server.
    return run(query,
               QStringLiteral("DO $$BEGIN IF NOT has_schema_privilege('sensorctl_admin', current_schema(), 'CREATE')"
                              " THEN EXECUTE format('GRANT USAGE, CREATE ON SCHEMA %I TO sensorctl_admin',"
                              " current_schema()); END IF; END$$"),
               target, error);
}

// The steps after `version` up to schema_version, and the version row set to it.
bool migrate(QSqlQuery &query, int version, const DatabaseTarget &target, QString &error) {
    for (int step = version; step < schema_version; ++step)
        for (const char *statement : migrations[step].statements)
            if (!run(query, QString::fromLatin1(statement), target, error))
                return false;
    return version == schema_version ||
           run_bound(query, QStringLiteral("UPDATE sensorctl_schema SET version = ?"), {schema_version}, target, error);
}

bool apply_privileges(QSqlQuery &query, const DatabaseTarget &target, QString &error) {
    for (const Migration &migration : migrations)
        for (const char *statement : migration.privileges)
            if (!run(query, QString::fromLatin1(statement), target, error))
                return false;
    return true;
}

bool prepare(QSqlDatabase &database, bool administer, const DatabaseTarget &target, QString &error) {
    QSqlQuery query(database);
    // One sensorctl at a time creates or migrates the tables; the others wait here and then find them.
    if (!database.transaction()) {
        error = QStringLiteral("cannot reach the database %1: %2")
                    .arg(target.shown(), database_reason(target, database.lastError().databaseText()));
        return false;
    }
    const auto fail = [&database]() {
        database.rollback();
        return false;
    };
    if (!run_bound(query, QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {schema_lock}, target, error))
        return fail();
    if (administer && !ensure_roles(query, target, error))
        return fail();
    if (!run(query, QStringLiteral("SELECT to_regclass('sensorctl_schema') IS NOT NULL"), target, error))
        return fail();
    query.next();
    int version = 0;
    if (query.value(0).toBool()) {
        if (!run(query, QStringLiteral("SELECT max(version) FROM sensorctl_schema"), target, error))
            return fail();
        query.next();
        version = query.value(0).toInt();
    }
    if (version > schema_version) {
        error = QStringLiteral("the database %1 holds sensorctl's tables of version %2; this sensorctl knows up to "
                               "version %3: use a newer sensorctl")
                    .arg(target.shown())
                    .arg(version)
                    .arg(schema_version);
        return fail();
    }
    if (version == schema_version && !administer) {
        database.rollback(); // nothing to change
        return true;
    }
    if (!migrate(query, version, target, error)) {
        if (!administer)
            error += version > 0 ? QStringLiteral(" (the tables are of version %1: sensorctl db init as the database's "
                                                  "administrator migrates them)")
                                       .arg(version)
                                 : QStringLiteral(" (sensorctl db init as the database's administrator creates them)");
        return fail();
    }
    if (administer && !apply_privileges(query, target, error))
        return fail();
    if (!database.commit()) {
        error = QStringLiteral("the database %1 refused sensorctl's tables: %2")
                    .arg(target.shown(), database_reason(target, database.lastError().databaseText()));
        return false;
    }
    return true;
}

} // namespace

const int schema_version = static_cast<int>(std::size(migrations));

bool ensure_schema(QSqlDatabase &database, const DatabaseTarget &target, QString &error) {
    return prepare(database, false, target, error);
}

bool administer_schema(QSqlDatabase &database, const DatabaseTarget &target, QString &error) {
    return prepare(database, true, target, error);
}
