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

// Records without a station name count under this, as in the file report.
const QString no_station = QStringLiteral("-");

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

std::optional<qint64> whole_member(const QJsonObject &object, const char *name) {
    const QJsonValue value = object.value(QLatin1String(name));
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || number != std::floor(number))
        return std::nullopt;
    return static_cast<qint64>(number);
}

} // namespace

bool RecordRow::read(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    RecordLine fields;
    if (!fields.parse(text) || !fields.has_result)
        return false;
    line = QByteArray(text.data(), static_cast<int>(text.size()));
    key = QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex();
    time = text_of(fields.time);
    day = text_of(fields.time.substr(0, 10));
    station = fields.has_station ? text_of(fields.station) : no_station;
    port = text_of(fields.port);
    result = text_of(fields.result);
    id = fields.id ? std::optional<qint64>(*fields.id) : std::nullopt;
    ms = fields.ms ? std::optional<qint64>(std::lround(*fields.ms)) : std::nullopt;
    at_ms = record_epoch_ms(fields.time);
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    kind = object.value(QLatin1String("kind")).toString();
    id_given = whole_member(object, "id_given");
    id_before = whole_member(object, "id_before");
    return true;
}

long insert_rows(QSqlDatabase &database, const std::vector<RecordRow> &rows, QString &reason) {
    if (rows.empty())
        return 0;
    QString sql = QStringLiteral("INSERT INTO records (key, time, at, day, station, port, kind, result, id, id_given, "
                                 "id_before, ms, at_ms, line) VALUES ");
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
        append_number(sql, row.ms);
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
        return -1;
    }
    return query.numRowsAffected();
}
