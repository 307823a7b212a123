#include "ctl/factory/records.h"

#include "ctl/production/recordline.h"
#include "ctl/production/report.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDriver>
#include <QVariant>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <libpq-fe.h>

namespace {

QByteArray bytes_of(std::string_view text) {
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

bool is_utf8(const QByteArray &bytes) {
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// The rows go straight into records by COPY, as fast as the server loads anything; when a key
// is there already (a line delivered again, imported twice) that COPY fails as a whole, and the
// rows go through a staging table of the session's own and one INSERT ... SELECT that skips them.
// The staging table's rows go at each commit.
const char *const copy_records = "COPY records (key, time, at, day, station, port, kind, result, id, id_given,"
                                 " id_before, ms, out_of_range, at_ms, line) FROM STDIN";
// (The server's notice that the table is there already would reach standard error through the
// driver.)
const char *const create_incoming =
    "SET LOCAL client_min_messages = warning;"
    " CREATE TEMPORARY TABLE IF NOT EXISTS sensorctl_incoming (ord integer NOT NULL, key text NOT NULL,"
    " time text NOT NULL, at timestamptz, day text NOT NULL, station text NOT NULL, port text NOT NULL, kind text,"
    " result text NOT NULL, id bigint, id_given bigint, id_before bigint, ms double precision,"
    " out_of_range smallint NOT NULL, at_ms bigint NOT NULL, line jsonb NOT NULL) ON COMMIT DELETE ROWS";
const char *const copy_incoming = "COPY sensorctl_incoming FROM STDIN";
// In the order of the lines, so that seq is their order. The conflict is the key's (seq comes
// from its sequence); naming the key would take the right to read it, which a station has not.
const char *const insert_incoming =
    "INSERT INTO records (key, time, at, day, station, port, kind, result, id, id_given, id_before, ms,"
    " out_of_range, at_ms, line)"
    " SELECT key, time, at, day, station, port, kind, result, id, id_given, id_before, ms, out_of_range, at_ms, line"
    " FROM sensorctl_incoming ORDER BY ord ON CONFLICT DO NOTHING";

// The instant of `ms` since 1970 as timestamptz reads it, in UTC; "\N" (none) outside years
// 1 to 9999 and for INT64_MAX, which stands for a "time" that does not read.
void append_instant(QByteArray &out, qint64 ms) {
    constexpr qint64 first = -62135596800000; // 0001-01-01T00:00:00Z
    constexpr qint64 last = 253402300799999;  // 9999-12-31T23:59:59.999Z
    if (ms < first || ms > last) {
        out += "\\N";
        return;
    }
    const qint64 days = (ms >= 0 ? ms : ms - 86399999) / 86400000;
    const qint64 of_day = ms - days * 86400000;
    // Days to the civil date (the proleptic Gregorian calendar), after H. Hinnant.
    const qint64 z = days + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 day = doy - (153 * mp + 2) / 5 + 1;
    const qint64 month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = yoe + era * 400 + (month <= 2);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(of_day / 3600000),
                  static_cast<long long>(of_day / 60000 % 60), static_cast<long long>(of_day / 1000 % 60),
                  static_cast<long long>(of_day % 1000));
    out += text;
}

// The top-level member "kind" when it is a text, as jsonb's ->> gives it (the last of several);
// empty otherwise. `line` is valid JSON. A line with escapes in a member name of its own or in
// "kind" (no batch writes one) is left to the general parser.
QByteArray top_level_kind(std::string_view line) {
    const auto parsed = [line] {
        const QJsonValue kind =
            QJsonDocument::fromJson(QByteArray(line.data(), static_cast<int>(line.size()))).object().value("kind");
        return kind.isString() ? kind.toString().toUtf8() : QByteArray();
    };
    QByteArray kind;
    int depth = 0;
    bool expect_key = false;
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '{') {
            ++depth;
            expect_key = depth == 1;
        } else if (c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',') {
            expect_key = depth == 1;
        } else if (c == '"') {
            const std::size_t begin = at + 1;
            std::size_t end = begin;
            bool escaped = false;
            while (end < line.size() && line[end] != '"') {
                escaped = escaped || line[end] == '\\';
                end += line[end] == '\\' ? 2 : 1;
            }
            const bool key = expect_key;
            expect_key = false;
            at = end;
            if (key && escaped)
                return parsed();
            if (!key || line.substr(begin, end - begin) != "kind")
                continue;
            std::size_t value = end + 1;
            while (value < line.size() && (line[value] == ' ' || line[value] == ':' || line[value] == '\t' ||
                                           line[value] == '\r' || line[value] == '\n'))
                ++value;
            kind.clear();
            if (value >= line.size() || line[value] != '"')
                continue;
            std::size_t value_end = value + 1;
            bool value_escaped = false;
            while (value_end < line.size() && line[value_end] != '"') {
                value_escaped = value_escaped || line[value_end] == '\\';
                value_end += line[value_end] == '\\' ? 2 : 1;
            }
            if (value_escaped)
                return parsed();
            kind = QByteArray(line.data() + value + 1, static_cast<int>(value_end - value - 1));
            at = value_end;
        }
    }
    return kind;
}

// A text in COPY's text format: the four bytes that mean something there escaped.
void append_text(QByteArray &out, const QByteArray &text) {
    const char *data = text.constData();
    const char *const end = data + text.size();
    while (data < end) {
        const char *special = data;
        while (special < end && *special != '\\' && *special != '\n' && *special != '\r' && *special != '\t')
            ++special;
        out.append(data, static_cast<int>(special - data));
        if (special == end)
            break;
        out += '\\';
        out += *special == '\\' ? '\\' : *special == '\n' ? 'n' : *special == '\r' ? 'r' : 't';
        data = special + 1;
    }
}

void append_number(QByteArray &out, const std::optional<qint64> &number) {
    if (number)
        out += QByteArray::number(*number);
    else
        out += "\\N";
}

// One row of COPY data in the columns of copy_records, after its place `ord` for the staging table.
void append_row(QByteArray &out, std::optional<int> ord, const RecordRow &row) {
    if (ord) {
        out += QByteArray::number(*ord);
        out += '\t';
    }
    for (const QByteArray *text : {&row.key, &row.time}) {
        append_text(out, *text);
        out += '\t';
    }
    append_instant(out, row.at_ms);
    out += '\t';
    for (const QByteArray *text : {&row.day, &row.station, &row.port}) {
        append_text(out, *text);
        out += '\t';
    }
    if (row.kind.isEmpty())
        out += "\\N";
    else
        append_text(out, row.kind);
    out += '\t';
    append_text(out, row.result);
    out += '\t';
    append_number(out, row.id);
    out += '\t';
    append_number(out, row.id_given);
    out += '\t';
    append_number(out, row.id_before);
    out += '\t';
    // Locale-free, and exact: 17 digits give the double back.
    out += row.ms ? QByteArray::number(*row.ms, 'g', 17) : QByteArray("\\N");
    out += '\t';
    out += QByteArray::number(row.out_of_range);
    out += '\t';
    out += QByteArray::number(row.at_ms);
    out += '\t';
    append_text(out, row.line);
    out += '\n';
}


// What came of one exchange with the server.
enum class Outcome { Done, Refused, Failed };

// The exchanges of one insert_rows on one connection; `reason` holds the server's last word.
class Exchange {
public:
    explicit Exchange(PGconn *connection) : connection_(connection) {}

    // A statement without values; its rows affected in `affected`.
    Outcome exec(const char *sql, long *affected = nullptr) { return finish(PQexec(connection_, sql), affected); }

    // The rows `which` of `rows` through COPY: into records, or into the staging table.
    Outcome copy(const std::vector<RecordRow> &rows, const std::vector<std::size_t> &which, bool staged) {
        PGresult *started = PQexec(connection_, staged ? copy_incoming : copy_records);
        if (PQresultStatus(started) != PGRES_COPY_IN)
            return finish(started, nullptr);
        PQclear(started);
        QByteArray data;
        constexpr int chunk = 1 << 20;
        data.reserve(chunk + 4096);
        for (const std::size_t index : which) {
            append_row(data, staged ? std::optional<int>(static_cast<int>(index)) : std::nullopt, rows[index]);
            if (data.size() >= chunk) {
                if (PQputCopyData(connection_, data.constData(), data.size()) != 1)
                    break;
                data.clear();
            }
        }
        if (!data.isEmpty())
            PQputCopyData(connection_, data.constData(), data.size());
        if (PQputCopyEnd(connection_, nullptr) != 1) {
            // The connection is gone: libpq would go on saying the COPY runs.
            reason = QString::fromUtf8(PQerrorMessage(connection_)).simplified();
            return Outcome::Failed;
        }
        // The COPY's result, then the end of its results.
        Outcome outcome = Outcome::Done;
        bool first = true;
        while (PGresult *result = PQgetResult(connection_)) {
            if (PQresultStatus(result) == PGRES_COPY_IN) {
                PQclear(result);
                reason = QString::fromUtf8(PQerrorMessage(connection_)).simplified();
                return Outcome::Failed;
            }
            const Outcome now = finish(result, nullptr);
            if (first || now != Outcome::Done)
                outcome = now;
            first = false;
        }
        if (first) {
            reason = QString::fromUtf8(PQerrorMessage(connection_)).simplified();
            return Outcome::Failed;
        }
        return outcome;
    }

    QString reason;
    QByteArray state; // the SQLSTATE of the last failure

private:
    Outcome finish(PGresult *result, long *affected) {
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            if (affected)
                *affected = std::atol(PQcmdTuples(result));
            PQclear(result);
            return Outcome::Done;
        }
        const char *message = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        const char *code = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        state = code ? QByteArray(code) : QByteArray();
        reason = QString::fromUtf8(message ? message : PQerrorMessage(connection_)).simplified();
        PQclear(result);
        // A data exception (22), an integrity constraint (23) or a limit of the server (54, a
        // text too long for an index) is the row's; anything else is the database's.
        if (PQstatus(connection_) == CONNECTION_OK &&
            (state.startsWith("22") || state.startsWith("23") || state.startsWith("54")))
            return Outcome::Refused;
        return Outcome::Failed;
    }

    PGconn *connection_;
};

// Adds `which` of `rows` through the staging table, each unless there; when the server refuses
// them, halves them until the refused rows stand alone. The rows added, or -1.
long add_staged(Exchange &exchange, const std::vector<RecordRow> &rows, const std::vector<std::size_t> &which,
                std::vector<RefusedRow> &refused) {
    if (which.empty())
        return 0;
    if (exchange.exec("SAVEPOINT sensorctl_rows") != Outcome::Done)
        return -1;
    long added = 0;
    Outcome outcome = exchange.copy(rows, which, true);
    if (outcome == Outcome::Done)
        outcome = exchange.exec(insert_incoming, &added);
    if (outcome == Outcome::Done)
        outcome = exchange.exec("TRUNCATE sensorctl_incoming");
    if (outcome == Outcome::Done)
        return exchange.exec("RELEASE SAVEPOINT sensorctl_rows") == Outcome::Done ? added : -1;
    if (outcome == Outcome::Failed)
        return -1;
    const QString why = exchange.reason;
    if (exchange.exec("ROLLBACK TO SAVEPOINT sensorctl_rows") != Outcome::Done ||
        exchange.exec("RELEASE SAVEPOINT sensorctl_rows") != Outcome::Done)
        return -1;
    if (which.size() == 1) {
        refused.push_back({which.front(), why});
        return 0;
    }
    const auto middle = which.begin() + static_cast<std::ptrdiff_t>(which.size() / 2);
    const long first = add_staged(exchange, rows, std::vector<std::size_t>(which.begin(), middle), refused);
    if (first < 0)
        return -1;
    const long second = add_staged(exchange, rows, std::vector<std::size_t>(middle, which.end()), refused);
    return second < 0 ? -1 : first + second;
}

// Adds `which` of `rows` straight into records, or through the staging table when that fails
// for a row's sake (a key there already, a value refused). The rows added, or -1.
long add(Exchange &exchange, const std::vector<RecordRow> &rows, const std::vector<std::size_t> &which,
         std::vector<RefusedRow> &refused) {
    if (exchange.exec("SAVEPOINT sensorctl_rows") != Outcome::Done)
        return -1;
    const Outcome outcome = exchange.copy(rows, which, false);
    if (outcome == Outcome::Done)
        return exchange.exec("RELEASE SAVEPOINT sensorctl_rows") == Outcome::Done ? static_cast<long>(which.size())
                                                                                  : -1;
    if (outcome == Outcome::Failed || exchange.exec("ROLLBACK TO SAVEPOINT sensorctl_rows") != Outcome::Done ||
        exchange.exec("RELEASE SAVEPOINT sensorctl_rows") != Outcome::Done ||
        exchange.exec(create_incoming) != Outcome::Done)
        return -1;
    return add_staged(exchange, rows, which, refused);
}

} // namespace

QString unstorable_escape(std::string_view line) {
    for (std::size_t at = line.find('\\'); at != std::string_view::npos; at = line.find('\\', at)) {
        if (at + 1 >= line.size())
            break;
        if (line[at + 1] != 'u' || at + 6 > line.size()) {
            at += 2; // "\\" and the other one-letter escapes: the next byte is no escape's start
            continue;
        }
        const std::uint32_t code = json_escape_code(line.data() + at + 2);
        if (code == 0)
            return QStringLiteral("a \\u0000 escape, which the database's jsonb cannot hold");
        if (code >= 0xD800 && code < 0xDC00) {
            const bool low_follows = at + 12 <= line.size() && line[at + 6] == '\\' && line[at + 7] == 'u' &&
                                     json_escape_code(line.data() + at + 8) >= 0xDC00 && json_escape_code(line.data() + at + 8) < 0xE000;
            if (!low_follows)
                return QStringLiteral("a lone surrogate escape \\u%1, which the database's jsonb cannot hold")
                    .arg(code, 4, 16, QLatin1Char('0'));
            at += 12;
            continue;
        }
        if (code >= 0xDC00 && code < 0xE000)
            return QStringLiteral("a lone surrogate escape \\u%1, which the database's jsonb cannot hold")
                .arg(code, 4, 16, QLatin1Char('0'));
        at += 6;
    }
    return {};
}

bool RecordRow::read(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    RecordLine fields;
    if (!fields.parse(text) || !fields.has_result)
        return false;
    line = bytes_of(text);
    key = QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex();
    // A line of valid UTF-8 without those escapes decodes into texts of valid UTF-8 without a NUL.
    unstorable = is_utf8(line) ? unstorable_escape(text) : QStringLiteral("the line is not UTF-8");
    time = bytes_of(fields.time);
    day = bytes_of(fields.time.substr(0, 10));
    station = fields.has_station ? bytes_of(fields.station) : QByteArray("-");
    port = bytes_of(fields.port);
    result = bytes_of(fields.result);
    id = fields.id ? std::optional<qint64>(*fields.id) : std::nullopt;
    id_given = fields.id_given ? std::optional<qint64>(*fields.id_given) : std::nullopt;
    id_before = fields.id_before ? std::optional<qint64>(*fields.id_before) : std::nullopt;
    ms = fields.ms;
    out_of_range = static_cast<int>(fields.out_of_range);
    at_ms = record_epoch_ms(fields.time);
    kind = top_level_kind(text);
    return true;
}

long insert_rows(QSqlDatabase &database, const std::vector<RecordRow> &rows, std::vector<RefusedRow> &refused,
                 QString &reason) {
    refused.clear();
    std::vector<std::size_t> storable;
    storable.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].unstorable.isEmpty())
            storable.push_back(i);
        else
            refused.push_back({i, rows[i].unstorable});
    }
    if (storable.empty())
        return 0;
    PGconn *const connection = libpq_connection(database);
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
        reason = connection == nullptr && database.isOpen()
                     ? QStringLiteral("Qt's PostgreSQL driver gives no libpq connection to send records through")
                     : QStringLiteral("no connection to the database");
        return -1;
    }
    Exchange exchange(connection);
    const PGTransactionStatusType state = PQtransactionStatus(connection);
    if (state != PQTRANS_IDLE && state != PQTRANS_INTRANS) {
        reason = state == PQTRANS_INERROR ? QStringLiteral("an earlier statement of the transaction failed")
                                          : QStringLiteral("the connection is busy");
        return -1;
    }
    const bool own = state == PQTRANS_IDLE;
    if (own && exchange.exec("BEGIN") != Outcome::Done) {
        reason = exchange.reason;
        return -1;
    }
    const std::size_t before = refused.size();
    long added = add(exchange, rows, storable, refused);
    if (added >= 0 && own && exchange.exec("COMMIT") != Outcome::Done)
        added = -1;
    if (added < 0) {
        reason = exchange.reason.isEmpty() ? QStringLiteral("the server went away") : exchange.reason;
        if (own)
            PQclear(PQexec(connection, "ROLLBACK"));
        refused.resize(before);
        return -1;
    }
    std::sort(refused.begin(), refused.end(),
              [](const RefusedRow &a, const RefusedRow &b) { return a.index < b.index; });
    return added;
}
