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
#include <unordered_map>
#include <vector>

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
// Modules. The server gives the totals, and the few attempts that the records join to another
// (a retry, whose id_before is the id_given of an earlier-recorded attempt; an attempt given an
// ID that was given before and is retried; a retry whose id_before is an ID reserved for a
// module whose batch ended before its result, which joins that reservation as the module's first
// attempt, one that did not pass) with that attempt or reservation; the modules among those are
// put together here, as the file report does, and every other attempt is a module of its own.
const char *const totals_sql = "SELECT count(*), count(*) FILTER (WHERE result = 'ok') FROM records"
                               " WHERE result <> 'reserved'";
const char *const joins_sql =
    "WITH attempts AS ("
    "  SELECT seq, at_ms, result = 'ok' AS ok, id_given, id_before FROM records WHERE result <> 'reserved'),"
    " first_given AS (SELECT id_given, min(seq) AS seq FROM attempts WHERE id_given IS NOT NULL GROUP BY id_given),"
    " retried AS (SELECT DISTINCT g.id_given FROM attempts a JOIN first_given g ON g.id_given = a.id_before),"
    " reserved AS (SELECT id_given, min(seq) AS seq FROM records"
    "  WHERE result = 'reserved' AND id_given IS NOT NULL GROUP BY id_given)"
    " SELECT a.seq, a.at_ms, a.ok, f.seq, f.at_ms, f.ok, TRUE FROM attempts a"
    "  JOIN first_given g ON g.id_given = a.id_before JOIN attempts f ON f.seq = g.seq"
    " UNION ALL"
    " SELECT a.seq, a.at_ms, a.ok, f.seq, f.at_ms, f.ok, TRUE FROM attempts a JOIN retried r ON r.id_given = a.id_given"
    "  JOIN first_given g ON g.id_given = a.id_given JOIN attempts f ON f.seq = g.seq WHERE a.seq <> g.seq"
    " UNION ALL"
    " SELECT a.seq, a.at_ms, a.ok, r.seq, 0, FALSE, FALSE FROM attempts a"
    "  JOIN reserved r ON r.id_given = a.id_before"
    "  WHERE NOT EXISTS (SELECT 1 FROM first_given g WHERE g.id_given = r.id_given)";
// Reservations that no attempt was given nor names as its id_before.
const char *const unknown_sql =
    "SELECT (SELECT count(*) FROM records WHERE result = 'reserved' AND id_given IS NULL) +"
    " (SELECT count(DISTINCT r.id_given) FROM records r WHERE r.result = 'reserved' AND r.id_given IS NOT NULL"
    "  AND NOT EXISTS (SELECT 1 FROM records a WHERE a.id_given = r.id_given AND a.result <> 'reserved')"
    "  AND NOT EXISTS (SELECT 1 FROM records a WHERE a.id_before = r.id_given AND a.result <> 'reserved')),"
    " (SELECT count(*) FROM records WHERE result = 'reserved')";

// The attempts joined to others, put together into modules.
class JoinedAttempts {
public:
    struct Attempt {
        qint64 seq;
        qint64 at_ms;
        bool ok;
        bool attempt; // false: a reservation a retry names, counted in no total
    };
    void join(const Attempt &a, const Attempt &b) {
        const std::size_t left = index(a), right = index(b);
        parent_[find(left)] = find(right);
    }
    // Adds the modules among the joined attempts to the totals over all attempts.
    void count(long attempts, long ok, long &modules, long &first_ok, long &final_ok) {
        std::unordered_map<std::size_t, std::pair<std::size_t, std::size_t>> ends; // root: first, last
        long joined = 0, joined_ok = 0;
        for (std::size_t i = 0; i < attempts_.size(); ++i) {
            joined += attempts_[i].attempt;
            joined_ok += attempts_[i].ok;
            const auto [found, added] = ends.try_emplace(find(i), i, i);
            if (added)
                continue;
            auto &[first, last] = found->second;
            if (earlier(attempts_[i], attempts_[first]))
                first = i;
            if (earlier(attempts_[last], attempts_[i]))
                last = i;
        }
        modules = attempts - joined + static_cast<long>(ends.size());
        first_ok = final_ok = ok - joined_ok;
        for (const auto &entry : ends) {
            first_ok += attempts_[entry.second.first].ok;
            final_ok += attempts_[entry.second.second].ok;
        }
    }

private:
    // A reservation before every attempt of its module, whatever the clocks say (a retry found
    // the module holding the ID it reserved); attempts by "time", equal times by the order
    // recorded.
    static bool earlier(const Attempt &a, const Attempt &b) {
        if (a.attempt != b.attempt)
            return !a.attempt;
        if (a.at_ms != b.at_ms)
            return a.at_ms < b.at_ms;
        return a.seq < b.seq;
    }
    std::size_t index(const Attempt &attempt) {
        const auto [found, added] = index_.try_emplace(attempt.seq, attempts_.size());
        if (added) {
            attempts_.push_back(attempt);
            parent_.push_back(found->second);
        }
        return found->second;
    }
    std::size_t find(std::size_t at) {
        while (parent_[at] != at)
            at = parent_[at] = parent_[parent_[at]];
        return at;
    }
    std::unordered_map<qint64, std::size_t> index_;
    std::vector<Attempt> attempts_;
    std::vector<std::size_t> parent_;
};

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
    if (!query.exec(QString::fromLatin1(totals_sql)) || !query.next())
        return query_failed(query, target), exit_database;
    const long attempts = static_cast<long>(query.value(0).toLongLong());
    const long ok = static_cast<long>(query.value(1).toLongLong());
    if (!query.exec(QString::fromLatin1(joins_sql)))
        return query_failed(query, target), exit_database;
    JoinedAttempts joined;
    while (query.next())
        joined.join({query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toBool(), true},
                    {query.value(3).toLongLong(), query.value(4).toLongLong(), query.value(5).toBool(),
                     query.value(6).toBool()});
    long modules = 0, first_ok = 0, final_ok = 0;
    joined.count(attempts, ok, modules, first_ok, final_ok);
    if (!query.exec(QString::fromLatin1(unknown_sql)) || !query.next())
        return query_failed(query, target), exit_database;
    summary.take_modules(modules, first_ok, final_ok, static_cast<long>(query.value(0).toLongLong()),
                         static_cast<long>(query.value(1).toLongLong()));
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
                std::vector<RefusedRow> refused; // the schema's import names them
                now_added = insert_rows(database, rows, refused, reason);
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
