#include "ctl/factory/records.h"

#include "ctl/production/recordline.h"
#include "ctl/production/report.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <climits>
#include <cmath>

namespace {

QString text_of(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// A text as an SQL literal (standard-conforming strings: only the quote is doubled).
void append_text(QString &sql, const QString &text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    sql += QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

void append_number(QString &sql, const std::optional<qint64> &number) {
    sql += number ? QString::number(*number) : QStringLiteral("NULL");
}

} // namespace

bool RecordRow::read(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    RecordLine fields;
    if (!fields.parse(text) || !fields.has_result)
        return false;
    line = QByteArray(text.data(), static_cast<int>(text.size()));
    // Texts go into the database as they are, or the line is not taken.
    const auto exact_text = [](std::string_view bytes, QString &into) {
        into = text_of(bytes);
        return into.toUtf8() == QByteArray(bytes.data(), static_cast<int>(bytes.size())) && !into.contains(QChar(0));
    };
    if (QString::fromUtf8(line).toUtf8() != line || !exact_text(fields.time, time) ||
        !exact_text(fields.has_station ? fields.station : std::string_view("-"), station) ||
        !exact_text(fields.port, port) || !exact_text(fields.result, result))
        return false;
    key = QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex();
    day = text_of(fields.time.substr(0, 10));
    id = fields.id ? std::optional<qint64>(*fields.id) : std::nullopt;
    id_given = fields.id_given ? std::optional<qint64>(*fields.id_given) : std::nullopt;
    id_before = fields.id_before ? std::optional<qint64>(*fields.id_before) : std::nullopt;
    ms = fields.ms;
    out_of_range = static_cast<int>(fields.out_of_range);
    at_ms = record_epoch_ms(fields.time);
    kind = QJsonDocument::fromJson(line).object().value(QLatin1String("kind")).toString();
    return true;
}

namespace {

long insert_in_one(QSqlDatabase &database, const std::vector<RecordRow> &rows, QString &reason, bool &refused) {
    if (rows.empty())
        return 0;
    QString sql = QStringLiteral("INSERT INTO records (key, time, at, day, station, port, kind, result, id, id_given, "
                                 "id_before, ms, out_of_range, at_ms, line) VALUES ");
    sql.reserve(static_cast<int>(rows.size()) * 600);
    bool first = true;
    for (const RecordRow &row : rows) {
        sql += first ? QStringLiteral("(") : QStringLiteral(",(");
        first = false;
        append_text(sql, QString::fromLatin1(row.key));
        sql += QLatin1Char(',');
        append_text(sql, row.time);
        sql += row.at_ms == INT64_MAX ? QStringLiteral(",NULL,")
                                      : QStringLiteral(",to_timestamp(%1/1000.0),").arg(row.at_ms);
        append_text(sql, row.day);
        sql += QLatin1Char(',');
        append_text(sql, row.station);
        sql += QLatin1Char(',');
        append_text(sql, row.port);
        sql += QLatin1Char(',');
        if (row.kind.isEmpty())
            sql += QStringLiteral("NULL");
        else
            append_text(sql, row.kind);
        sql += QLatin1Char(',');
        append_text(sql, row.result);
        sql += QLatin1Char(',');
        append_number(sql, row.id);
        sql += QLatin1Char(',');
        append_number(sql, row.id_given);
        sql += QLatin1Char(',');
        append_number(sql, row.id_before);
        sql += QLatin1Char(',');
        sql += row.ms ? QString::number(*row.ms, 'g', 17) : QStringLiteral("NULL");
        sql += QLatin1Char(',') + QString::number(row.out_of_range);
        sql += QLatin1Char(',') + QString::number(row.at_ms) + QLatin1Char(',');
        append_text(sql, QString::fromUtf8(row.line));
        sql += QStringLiteral("::jsonb)");
    }
    sql += QStringLiteral(" ON CONFLICT (key) DO NOTHING");
    QSqlQuery query(database);
    if (!query.exec(sql)) {
        reason = query.lastError().databaseText().simplified();
        if (reason.isEmpty())
            reason = query.lastError().text().simplified();
        // What the rows hold (data exceptions, constraints, limits), not the database's state.
        const QString state = query.lastError().nativeErrorCode();
        refused = state.startsWith(QLatin1String("22")) || state.startsWith(QLatin1String("23")) ||
                  state.startsWith(QLatin1String("54"));
        return -1;
    }
    return query.numRowsAffected();
}

} // namespace

long insert_rows(QSqlDatabase &database, const std::vector<RecordRow> &rows, std::vector<RefusedRow> &refused,
                 QString &reason) {
    bool by_rows = false;
    const long added = insert_in_one(database, rows, reason, by_rows);
    if (added >= 0 || !by_rows)
        return added;
    // Some row is refused: each is tried alone, so that one line never blocks the others.
    long each = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        bool this_refused = false;
        QString why;
        const long one = insert_in_one(database, {rows[i]}, why, this_refused);
        if (one >= 0) {
            each += one;
        } else if (this_refused) {
            refused.push_back({i, why});
        } else {
            reason = why;
            return -1;
        }
    }
    return each;
}
