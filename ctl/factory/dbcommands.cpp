#include "ctl/factory/dbcommands.h"

#include "ctl/cli/output.h"
#include "ctl/factory/database.h"
#include "ctl/factory/records.h"
#include "ctl/factory/reportsql.h"
#include "ctl/factory/schema.h"
#include "ctl/production/recordline.h"
#include "ctl/production/report.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <algorithm>
#include <climits>
#include <functional>
#include <future>
#include <iterator>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// Lines per transaction on import: enough that a transaction costs little, few enough that the
// next lines are taken apart before the server is done with these, and a cut connection costs little.
constexpr int lines_per_import = 5000;

// The database of `uri`, connected and its tables ready; the exit status (0: ready), said.
int connect(const QString &uri, DatabaseTarget &target, Connection &connection) {
    QString error;
    if (!target.parse(uri, error)) {
        print_message(error);
        return exit_usage;
    }
    // The tables are seen to only once the connection is open, and before any caller starts a
    // transaction: the report's own is read only, so no table could be created inside it. Both
    // failures fill the same `error` and end in the same status.
    if (!connection.open(target, error) || !ensure_schema(connection.database(), target, error)) {
        print_message(error);
        return exit_database;
    }
    return exit_done;
}

// A null column comes out as an empty string.
std::string utf8(const QVariant &value) {
    return value.toString().toStdString();
}

// The figures of a report, each summed up by the server, over the records that the filter
// keeps: "{F}" in a query stands for the filter's condition on the records, "{F:a}" for the same
// on those named a. An attempt is a result line (any result but "reserved").
// The queries run side by side, each on a connection of its own, and each reads no more of the
// records than it needs: a whole pass only where every record counts (the two kinds of groups,
// which the server splits among its parallel workers), otherwise the narrow indexes of version 3
// (id, id_given and id_before, holding the columns read of the records found by ID), read alone
// where the table was vacuumed.
// Where the server's estimate of a group's size is far off (it guesses hundreds of thousands of
// IDs where a few hundred pass twice), LATERAL ... OFFSET 0 keeps the plan a look-up per ID in
// the index instead of a pass over the table.
// The records of each station, port, day and result, with the members of theirs left out for a
// value out of range (1 "id", 2 "id_given", 4 "id_before", 8 "ms"); the last column 1 for these rows.
const char *const groups_sql =
    "SELECT station, port, day, result, count(*), count(*) FILTER (WHERE out_of_range & 1 <> 0),"
    " count(*) FILTER (WHERE out_of_range & 2 <> 0), count(*) FILTER (WHERE out_of_range & 4 <> 0),"
    " count(*) FILTER (WHERE out_of_range & 8 <> 0), NULL::double precision, 1 FROM records WHERE {F}"
    " GROUP BY station, port, day, result";
// The attempts of each result and cycle time, in the same columns (the last 0 for these rows).
const char *const cycles_sql = "SELECT NULL::text, NULL::text, NULL::text, result, count(*), 0, 0, 0, 0, ms, 0"
                               " FROM records WHERE result <> 'reserved' AND ms IS NOT NULL AND {F}"
                               " GROUP BY result, ms";
// Modules. The server gives the few attempts that the records join to another (a retry, whose
// id_before is the id_given of an earlier-recorded attempt; an attempt given an ID that was given
// before and is retried; a retry whose id_before is an ID reserved for a module whose batch ended
// before its result, which joins that reservation as the module's first attempt, one that did
// not pass) with that attempt or reservation; the modules among those are put together here, as
// the file report does, and every other attempt is a module of its own.
// Only the IDs that some attempt names as its id_before can join anything ("named", from the
// index of id_before alone); of those only the ones some record was given ("owners", their
// records looked up by id_given); and only the retries naming those. The server sorts and hashes
// only these, a few per cent of the records.
const char *const joins_sql =
    "WITH named AS (SELECT DISTINCT id_before AS id FROM records"
    "  WHERE id_before IS NOT NULL AND result <> 'reserved' AND {F}),"
    " owners AS MATERIALIZED (SELECT o.* FROM named n CROSS JOIN LATERAL (SELECT r.seq, r.at_ms, r.result,"
    "  r.id_given, r.day, r.station FROM records r WHERE r.id_given = n.id AND {F:r} OFFSET 0) o),"
    " given AS MATERIALIZED (SELECT seq, at_ms, result = 'ok' AS ok, id_given, day, station FROM owners"
    "  WHERE result <> 'reserved'),"
    " first_given AS (SELECT DISTINCT ON (id_given) id_given, seq FROM given ORDER BY id_given, seq),"
    " reserved AS (SELECT o.id_given, min(o.seq) AS seq FROM owners o WHERE o.result = 'reserved'"
    "  AND NOT EXISTS (SELECT 1 FROM first_given g WHERE g.id_given = o.id_given) GROUP BY o.id_given),"
    " retries AS MATERIALIZED (SELECT t.* FROM (SELECT DISTINCT id_given FROM owners) l CROSS JOIN LATERAL"
    "  (SELECT a.seq, a.at_ms, a.result = 'ok' AS ok, a.id_before, a.day, a.station FROM records a"
    "  WHERE a.id_before = l.id_given AND a.result <> 'reserved' AND {F:a} OFFSET 0) t)"
    " SELECT a.seq, a.at_ms, a.ok, a.day, a.station, f.seq, f.at_ms, f.ok, TRUE, f.day, f.station FROM retries a"
    "  JOIN first_given g ON g.id_given = a.id_before JOIN given f ON f.seq = g.seq"
    " UNION ALL"
    " SELECT a.seq, a.at_ms, a.ok, a.day, a.station, f.seq, f.at_ms, f.ok, TRUE, f.day, f.station FROM given a"
    "  JOIN first_given g ON g.id_given = a.id_given JOIN given f ON f.seq = g.seq WHERE a.seq <> g.seq"
    " UNION ALL"
    " SELECT a.seq, a.at_ms, a.ok, a.day, a.station, r.seq, 0, FALSE, FALSE, '', '' FROM retries a"
    "  JOIN reserved r ON r.id_given = a.id_before";
// Reservations that no attempt was given nor names as its id_before: the first of each ID, the
// first few by ID with their count; then those without an ID, in the order recorded. The IDs
// whose records are all reservations come from the index of id_given alone, in its order.
const char *const unknown_sql =
    "WITH candidates AS MATERIALIZED (SELECT id_given FROM records WHERE id_given IS NOT NULL AND {F}"
    "  GROUP BY id_given HAVING bool_and(result = 'reserved')),"
    " unknown AS (SELECT u.* FROM candidates c CROSS JOIN LATERAL (SELECT r.id_given, r.station, r.day"
    "  FROM records r WHERE r.id_given = c.id_given AND r.result = 'reserved' AND {F:r} ORDER BY r.seq LIMIT 1) u"
    "  WHERE NOT EXISTS (SELECT 1 FROM records a WHERE a.id_before = c.id_given AND a.result <> 'reserved'"
    "  AND {F:a}))"
    " SELECT id_given, station, day, count(*) OVER () FROM unknown ORDER BY id_given LIMIT ?";
const char *const unknown_without_id_sql =
    "SELECT station, day, count(*) OVER () FROM records"
    " WHERE result = 'reserved' AND id_given IS NULL AND {F} ORDER BY seq LIMIT ?";
// Unknown-outcome modules listed, as the file report lists them.
constexpr int unknown_listed = 100;

// The attempts joined to others, put together into modules.
class JoinedAttempts {
public:
    struct Attempt {
        qint64 seq;
        qint64 at_ms;
        bool ok;
        bool attempt; // false: a reservation a retry names, counted in no total
        std::string day, station;
    };
    void join(const Attempt &a, const Attempt &b) {
        const std::size_t left = index(a), right = index(b);
        parent_[find(left)] = find(right);
    }
    // Each module among the joined attempts, added to `yield` at its last attempt's day and
    // station, and each joined attempt taken out of it, where it counted as a module of its own.
    template <class Yield> void count(Yield yield) {
        std::unordered_map<std::size_t, std::pair<std::size_t, std::size_t>> ends; // root: first, last
        for (std::size_t i = 0; i < attempts_.size(); ++i) {
            if (attempts_[i].attempt)
                yield(attempts_[i].day, attempts_[i].station, -1, -long(attempts_[i].ok), -long(attempts_[i].ok));
            const auto [found, added] = ends.try_emplace(find(i), i, i);
            if (added)
                continue;
            auto &[first, last] = found->second;
            if (earlier(attempts_[i], attempts_[first]))
                first = i;
            if (earlier(attempts_[last], attempts_[i]))
                last = i;
        }
        for (const auto &entry : ends) {
            const Attempt &first = attempts_[entry.second.first], &last = attempts_[entry.second.second];
            yield(last.day, last.station, 1, long(first.ok), long(last.ok));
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

// The passes of each ID that passed more than once, from the index of id alone.
const char *const repeated_sql =
    "WITH twice AS MATERIALIZED (SELECT id FROM records WHERE result = 'ok' AND id IS NOT NULL AND {F}"
    "  GROUP BY id HAVING count(*) > 1)"
    " SELECT p.id, p.station, p.time FROM twice t CROSS JOIN LATERAL (SELECT r.id, r.station, r.time, r.seq"
    "  FROM records r WHERE r.id = t.id AND r.result = 'ok' AND {F:r} OFFSET 0) p ORDER BY p.id, p.seq";

// The filter as SQL on the records' indexed columns, its values bound, never written into the text.
class SqlFilter {
public:
    explicit SqlFilter(const ReportFilter &filter) : filter_(filter) {}
    // `sql` with each "{F}" and "{F:x}" replaced, and the values of each in `values`, in order.
    QString apply(const char *sql, QVariantList &values) const {
        QString text = QString::fromLatin1(sql);
        for (int at = text.indexOf(QLatin1String("{F")); at >= 0; at = text.indexOf(QLatin1String("{F"), at)) {
            const int end = text.indexOf(QLatin1Char('}'), at);
            const QString prefix = text.mid(at + 2, end - at - 2).remove(QLatin1Char(':'));
            const QString condition = this->condition(prefix.isEmpty() ? QString() : prefix + QLatin1Char('.'), values);
            text.replace(at, end - at + 1, condition);
            at += condition.size();
        }
        return text;
    }

private:
    QString condition(const QString &p, QVariantList &values) const {
        using Bound = ReportFilter::Bound;
        QStringList parts;
        if (!filter_.kind.empty()) {
            parts << p + QStringLiteral("kind = ?");
            values << QString::fromStdString(filter_.kind);
        }
        if (!filter_.stations.empty()) {
            QStringList marks;
            for (const std::string &station : filter_.stations) {
                marks << QStringLiteral("?");
                values << QString::fromStdString(station);
            }
            parts << p + QStringLiteral("station IN (") + marks.join(QLatin1String(", ")) + QLatin1Char(')');
        }
        if (filter_.since_kind != Bound::None || filter_.until_kind != Bound::None) {
            // A record whose "time" does not read is in no window.
            parts << p + QStringLiteral("at_ms <> ?");
            values << qint64(INT64_MAX);
        }
        const auto bound = [&](Bound kind, const std::string &day, std::int64_t ms, bool since) {
            if (kind == Bound::None)
                return;
            const QString column = kind == Bound::Day       ? p + QStringLiteral("day")
                                   : kind == Bound::Instant ? p + QStringLiteral("at_ms")
                                                            : record_clock_ms_sql(p);
            const QString compare = since                ? QStringLiteral(" >= ?")
                                    : kind == Bound::Day ? QStringLiteral(" <= ?")
                                                         : QStringLiteral(" < ?");
            parts << column + compare;
            if (kind == Bound::Day)
                values << QString::fromStdString(day);
            else
                values << qint64(ms);
        };
        bound(filter_.since_kind, filter_.since_day, filter_.since_ms, true);
        bound(filter_.until_kind, filter_.until_day, filter_.until_ms, false);
        return parts.isEmpty() ? QStringLiteral("TRUE")
                               : QLatin1Char('(') + parts.join(QLatin1String(" AND ")) + QLatin1Char(')');
    }
    const ReportFilter &filter_;
};

// Only prints the reason; callers discard the result with a comma and return exit_database.
bool query_failed(QSqlQuery &query, const DatabaseTarget &target) {
    print_message(QStringLiteral("the database %1 could not sum up the records: %2")
                      .arg(target.shown(), database_reason(target, query.lastError().databaseText())));
    return true;
}

// Runs `sql` with the filter's values and then `extra`, forward only.
bool run_filtered(QSqlQuery &query, const SqlFilter &filter, const char *sql, const QVariantList &extra = {}) {
    QVariantList values;
    const QString text = filter.apply(sql, values);
    query.setForwardOnly(true);
    if (!query.prepare(text))
        return false;
    for (const QVariant &value : values + extra)
        query.addBindValue(value);
    return query.exec();
}

// The settings of each of the report's transactions. Its hash joins and aggregates hold a few
// dozen bytes per record: with the server's default of 4 MB they spill to temporary files; and
// a just-in-time compilation costs more than it saves on queries this simple.
const char *const report_settings[] = {"SET LOCAL jit = off", "SET LOCAL work_mem = '256MB'"};

// One query of the report with its rows, run on a connection of its own in the transaction
// snapshot of the report's first connection: the figures are of one moment, while stations go
// on delivering, and the server works on the queries side by side.
struct SnapshotQuery {
    const char *sql;
    QVariantList extra;
    std::vector<QVector<QVariant>> rows;
    QString error; // empty: done

    void run(const DatabaseTarget &target, const QString &snapshot, const SqlFilter &filter, int number) {
        Connection connection(QStringLiteral("sensorctl-report-%1").arg(number));
        if (!connection.open(target, error))
            return;
        QSqlQuery query(connection.database());
        // The snapshot's name is the server's own (checked to be one when it came): it cannot be
        // bound, as SET TRANSACTION takes no parameter.
        QStringList statements{QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"),
                               QStringLiteral("SET TRANSACTION SNAPSHOT '%1'").arg(snapshot)};
        for (const char *setting : report_settings)
            statements << QString::fromLatin1(setting);
        for (const QString &statement : statements)
            if (!query.exec(statement))
                return fail(target, query);
        if (!run_filtered(query, filter, sql, extra))
            return fail(target, query);
        while (query.next()) {
            QVector<QVariant> row(query.record().count());
            for (int i = 0; i < row.size(); ++i)
                row[i] = query.value(i);
            rows.push_back(std::move(row));
        }
        query.exec(QStringLiteral("COMMIT"));
    }
    void fail(const DatabaseTarget &target, QSqlQuery &query) {
        error = QStringLiteral("the database %1 could not sum up the records: %2")
                    .arg(target.shown(), database_reason(target, query.lastError().databaseText()));
    }
};

// The threads of the queries, each joined before its query is read or goes away.
class QueryThreads {
public:
    ~QueryThreads() { join(); }
    void start(std::function<void()> work) { threads_.emplace_back(std::move(work)); }
    void join() {
        for (std::thread &thread : threads_)
            if (thread.joinable())
                thread.join();
    }

private:
    std::vector<std::thread> threads_;
};

} // namespace

int run_database_report(const Invocation &invocation) {
    ReportFilter filter;
    if (const QString error = ReportFilter::from(invocation, filter); !error.isEmpty()) {
        print_message(error);
        return exit_usage;
    }
    DatabaseTarget target;
    Connection connection(QStringLiteral("sensorctl-report"));
    if (const int status = connect(invocation.files.first(), target, connection))
        return status;
    QSqlQuery query(connection.database());
    // The snapshot every query of the report reads, held open until they are done.
    if (!query.exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) ||
        !query.exec(QStringLiteral("SELECT pg_export_snapshot()")) || !query.next())
        return query_failed(query, target), exit_database;
    const QString snapshot = query.value(0).toString();
    if (!QRegularExpression(QStringLiteral("^[0-9A-F]+-[0-9A-F]+-[0-9]+$")).match(snapshot).hasMatch()) {
        print_message(QStringLiteral("the database %1 gave no snapshot sensorctl knows: %2")
                          .arg(target.shown(), printable(snapshot)));
        return exit_database;
    }
    const SqlFilter sql(filter);
    SnapshotQuery groups{groups_sql, {}, {}, {}}, cycles{cycles_sql, {}, {}, {}}, joins{joins_sql, {}, {}, {}},
        unknown_query{unknown_sql, {unknown_listed}, {}, {}},
        without_id_query{unknown_without_id_sql, {unknown_listed}, {}, {}}, repeated{repeated_sql, {}, {}, {}};
    SnapshotQuery *const queries[] = {&groups, &cycles, &joins, &unknown_query, &without_id_query, &repeated};
    {
        QueryThreads threads;
        for (int i = 0; i < int(std::size(queries)); ++i)
            threads.start([&, i] { queries[i]->run(target, snapshot, sql, i); });
        threads.join();
    }
    query.exec(QStringLiteral("COMMIT"));
    for (const SnapshotQuery *done : queries)
        if (!done->error.isEmpty()) {
            print_message(done->error);
            return exit_database;
        }

    RecordSummary summary;
    // Every attempt is a module of its own but for those the joins put together.
    struct Yields {
        std::unordered_map<std::string, ReportFigures::Yield> per_day, per_station;
        ReportFigures::Yield total;
        void add(const std::string &day, const std::string &station, long modules, long first_ok, long final_ok) {
            for (ReportFigures::Yield *yield : {&total, &per_day[day], &per_station[station]}) {
                yield->modules += modules;
                yield->first_ok += first_ok;
                yield->final_ok += final_ok;
            }
        }
    } yields;
    long reservations = 0, out_of_range[4] = {};
    groups.rows.insert(groups.rows.end(), std::make_move_iterator(cycles.rows.begin()),
                       std::make_move_iterator(cycles.rows.end()));
    for (const QVector<QVariant> &row : groups.rows) {
        const std::string result = utf8(row[3]);
        const long count = static_cast<long>(row[4].toLongLong());
        if (row[10].toInt() == 0) {
            // The cycle times, worked out from these as from a file's.
            if (result != "reserved" && !row[9].isNull())
                summary.take_cycle(row[9].toDouble(), count);
            continue;
        }
        for (int member = 0; member < 4; ++member)
            out_of_range[member] += static_cast<long>(row[5 + member].toLongLong());
        if (result == "reserved") {
            reservations += count;
            continue;
        }
        const std::string station = utf8(row[0]), day = utf8(row[2]);
        summary.take_attempts(station, utf8(row[1]), day, result, count);
        const long ok = result == "ok" ? count : 0;
        yields.add(day, station, count, ok, ok);
    }
    for (int member = 0; member < 4; ++member)
        summary.take_out_of_range(member, out_of_range[member]);

    JoinedAttempts joined;
    for (const QVector<QVariant> &row : joins.rows)
        joined.join(
            {row[0].toLongLong(), row[1].toLongLong(), row[2].toBool(), true, utf8(row[3]), utf8(row[4])},
            {row[5].toLongLong(), row[6].toLongLong(), row[7].toBool(), row[8].toBool(), utf8(row[9]), utf8(row[10])});
    joined.count([&](const std::string &day, const std::string &station, long modules, long first_ok, long final_ok) {
        yields.add(day, station, modules, first_ok, final_ok);
    });
    for (const auto &[day, yield] : yields.per_day)
        if (yield.modules > 0)
            summary.take_module_yield(true, day, yield.modules, yield.first_ok, yield.final_ok);
    for (const auto &[station, yield] : yields.per_station)
        if (yield.modules > 0)
            summary.take_module_yield(false, station, yield.modules, yield.first_ok, yield.final_ok);

    // Those with an ID by their ID, then those without in the order recorded: the first few.
    long unknown = 0, without_id = 0, listed = 0;
    for (const QVector<QVariant> &row : unknown_query.rows) {
        summary.take_unknown(static_cast<std::uint32_t>(row[0].toLongLong()), utf8(row[1]), utf8(row[2]));
        unknown = static_cast<long>(row[3].toLongLong());
        ++listed;
    }
    for (const QVector<QVariant> &row : without_id_query.rows) {
        if (listed++ < unknown_listed)
            summary.take_unknown(std::nullopt, utf8(row[0]), utf8(row[1]));
        without_id = static_cast<long>(row[2].toLongLong());
    }
    summary.take_modules(yields.total.modules, yields.total.first_ok, yields.total.final_ok, unknown + without_id,
                         reservations);
    for (const QVector<QVariant> &row : repeated.rows)
        summary.take_ok_attempt(static_cast<std::uint32_t>(row[0].toLongLong()), utf8(row[1]), utf8(row[2]));
    const QStringList sources{target.shown()};
    print_result(QString::fromStdString(
        rendered_report(summary.figures(), invocation, sources, "the database " + target.shown().toStdString())));
    return exit_done;
}

namespace {

// Lines of a record file taken apart, for one transaction.
struct ImportChunk {
    std::vector<RecordRow> rows;
    std::vector<long> numbers; // of rows, in the file
    long skipped = 0;
    bool last = false; // the file ends here
};

} // namespace

int run_import(const Invocation &invocation) {
    DatabaseTarget target;
    Connection connection(QStringLiteral("sensorctl-import"));
    if (const int status = connect(invocation.to, target, connection))
        return status;
    QSqlDatabase &database = connection.database();
    long refused_in_all = 0, added_in_all = 0;
    for (const QString &path : invocation.files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            print_message(
                QStringLiteral("cannot read the record file %1: %2").arg(printable(path), file.errorString()));
            return exit_usage;
        }
        long records = 0, added = 0, skipped = 0, refused_here = 0;
        // Read as the report reads: a line too long, cut, or not a record is skipped and counted.
        RecordLineReader reader(file);
        const auto read_chunk = [&reader]() {
            ImportChunk chunk;
            while (static_cast<int>(chunk.rows.size()) < lines_per_import) {
                const std::optional<RecordLineReader::Line> line = reader.next();
                if (!line) {
                    chunk.last = true;
                    break;
                }
                RecordRow row;
                if (!line->too_long && row.read(line->text)) {
                    chunk.rows.push_back(std::move(row));
                    chunk.numbers.push_back(line->number);
                } else if (line->too_long || line->text.find_first_not_of(" \t\r") != std::string_view::npos) {
                    ++chunk.skipped;
                }
            }
            return chunk;
        };
        ImportChunk chunk = read_chunk();
        std::vector<RefusedRow> refused;
        for (;;) {
            // The next lines are read and taken apart while the server takes these: the import
            // goes at the server's speed. The future's end waits for that reader, on every path.
            std::future<ImportChunk> next;
            if (!chunk.last)
                next = std::async(std::launch::async, read_chunk);
            records += static_cast<long>(chunk.rows.size());
            skipped += chunk.skipped;
            // A transaction per chunk: what one added stays when a later one fails.
            QString reason;
            const long now_added = insert_rows(database, chunk.rows, refused, reason);
            if (now_added < 0) {
                print_message(QStringLiteral("the database %1 failed during the import of %2 (%3): the lines before "
                                             "line %4 are in; import the file again to add the rest")
                                  .arg(target.shown(), printable(path), database_reason(target, reason))
                                  .arg(chunk.numbers.empty() ? 1 : chunk.numbers.front()));
                return exit_database;
            }
            for (const RefusedRow &row : refused)
                print_message(QStringLiteral("%1:%2: the database refused the record: %3")
                                  .arg(printable(path))
                                  .arg(chunk.numbers[row.index])
                                  .arg(database_reason(target, row.reason)));
            added += now_added;
            refused_here += static_cast<long>(refused.size());
            if (chunk.last)
                break;
            chunk = next.get();
        }
        if (reader.failed()) {
            print_message(
                QStringLiteral("cannot read the record file %1: %2").arg(printable(path), file.errorString()));
            return exit_usage;
        }
        QString line = QStringLiteral("%1: %2 record(s), %3 added, %4 already in the database")
                           .arg(printable(path))
                           .arg(records)
                           .arg(added)
                           .arg(records - added - refused_here);
        if (refused_here > 0)
            line += QStringLiteral(", %1 refused by the database (named above; importing again does not add them)")
                        .arg(refused_here);
        if (skipped > 0)
            line += QStringLiteral(", %1 line(s) skipped (not a JSON record)").arg(skipped);
        print_result(line + QLatin1Char('\n'));
        refused_in_all += refused_here;
        added_in_all += added;
    }
    // The report reads the narrow indexes of version 3 alone only where the server knows the
    // table's pages to be all visible: a vacuum after an import marks them (and brings the
    // planner's statistics up to date), at once instead of when autovacuum comes. It runs
    // outside a transaction, and only for a login with the owner's rights (the server would
    // skip it for anyone else with a warning): without it the report is slower, never other.
    if (added_in_all > 0) {
        QSqlQuery vacuum(database);
        if (vacuum.exec(QStringLiteral("SELECT pg_has_role(current_user, relowner, 'USAGE') FROM pg_class"
                                       " WHERE oid = to_regclass('records')")) &&
            vacuum.next() && vacuum.value(0).toBool())
            // The statistics of the columns the report's plans depend on only: the lines
            // (jsonb) would cost as much again.
            vacuum.exec(QStringLiteral("VACUUM (ANALYZE) records (station, port, day, kind, result, id, id_given,"
                                       " id_before, ms, at_ms)"));
    }
    // Every other line is in; the refused ones are for someone to look at.
    return refused_in_all > 0 ? exit_mismatch : exit_done;
}

int run_database_init(const Invocation &invocation) {
    DatabaseTarget target;
    Connection connection(QStringLiteral("sensorctl-init"));
    QString error;
    if (!target.parse(invocation.files.first(), error)) {
        print_message(error);
        return exit_usage;
    }
    if (!connection.open(target, error) || !administer_schema(connection.database(), target, error)) {
        print_message(error);
        return exit_database;
    }
    print_result(QStringLiteral("the database %1 holds sensorctl's tables, version %2, owned by %3; grant %4 to the "
                                "stations' logins and %5 to the report readers'\n")
                     .arg(target.shown())
                     .arg(schema_version)
                     .arg(QLatin1String(admin_role), QLatin1String(station_role), QLatin1String(report_role)));
    return exit_done;
}
