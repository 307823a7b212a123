#pragma once
// Record sets for the report's tests: random ones as batches of several stations write them
// (retries, reservations, IDs given twice, stations in three time zones, a hostile station name),
// and the report's filters with a choice of records of the tests' own, made without the report's
// code, so that a filtered report can be checked against a report over the records filtered
// beforehand.

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>
#include <QStringList>

namespace report_records {

// A station name that would be markup if a page wrote it as it is.
inline const QString hostile_station = QStringLiteral("<img src=x onerror=alert(1)>");
inline const QString script_station = QStringLiteral("</script><script>alert(2)</script>");

// `count` record lines from `seed`: over three days, in +01:00, -05:00 and Z.
inline QByteArray random_records(quint32 seed, int count) {
    QRandomGenerator random(seed);
    const QStringList stations{"line1", "line2", hostile_station, script_station, QString()};
    const QStringList offsets{"+01:00", "-05:00", "Z"};
    const QStringList failures{"mismatch", "no-answer", "not-saved"};
    QList<qint64> given; // IDs handed out so far, which a retry may name
    qint64 next_id = 1000;
    QByteArray lines;
    for (int n = 0; n < count; ++n) {
        QJsonObject record;
        const int day = 1 + random.bounded(3);
        const QString offset = offsets[random.bounded(offsets.size())];
        record.insert("time", QStringLiteral("2026-03-%1T%2:%3:%4.%5%6")
                                  .arg(day, 2, 10, QLatin1Char('0'))
                                  .arg(random.bounded(24), 2, 10, QLatin1Char('0'))
                                  .arg(random.bounded(60), 2, 10, QLatin1Char('0'))
                                  .arg(random.bounded(60), 2, 10, QLatin1Char('0'))
                                  .arg(random.bounded(1000), 3, 10, QLatin1Char('0'))
                                  .arg(offset));
        const QString station = stations[random.bounded(stations.size())];
        if (!station.isEmpty())
            record.insert("station", station);
        record.insert("port", QStringLiteral("ttyUSB%1").arg(random.bounded(2)));
        const int kind = random.bounded(5);
        if (kind < 3)
            record.insert("kind", "motion");
        else if (kind == 3)
            record.insert("kind", "hand");
        const int what = random.bounded(10);
        if (what == 0) {
            // A reservation, mostly followed by nothing: its module's outcome is unknown.
            const qint64 id =
                random.bounded(4) == 0 && !given.isEmpty() ? given[random.bounded(given.size())] : next_id++;
            if (random.bounded(8) != 0)
                record.insert("id_given", id);
            record.insert("result", "reserved");
            given << id;
        } else {
            const bool failed = random.bounded(5) == 0;
            record.insert("result", failed ? failures[random.bounded(failures.size())] : QStringLiteral("ok"));
            record.insert("ms", 100 + random.bounded(40) * 5);
            if (random.bounded(4) != 0) {
                const qint64 id =
                    random.bounded(20) == 0 && !given.isEmpty() ? given[random.bounded(given.size())] : next_id++;
                record.insert("id_given", id);
                record.insert("id", id);
                given << id;
            }
            if (random.bounded(4) == 0 && !given.isEmpty())
                record.insert("id_before", given[random.bounded(given.size())]);
        }
        lines += QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    }
    return lines;
}

// A filter: its options on the command line, and which records it keeps, by the tests' reading.
struct Filter {
    QString name;
    QStringList options;
    QString since, until; // as given
    QStringList stations; // "-": records without one
    QString kind;
};

inline QList<Filter> filters() {
    return {
        {"no filter", {}, {}, {}, {}, {}},
        {"since a day", {"--since", "2026-03-02"}, "2026-03-02", {}, {}, {}},
        {"until a day", {"--until", "2026-03-02"}, {}, "2026-03-02", {}, {}},
        {"one day", {"--since", "2026-03-02", "--until", "2026-03-02"}, "2026-03-02", "2026-03-02", {}, {}},
        {"since an instant", {"--since", "2026-03-02T12:00:00+01:00"}, "2026-03-02T12:00:00+01:00", {}, {}, {}},
        {"until an instant in UTC", {"--until", "2026-03-02T09:30Z"}, {}, "2026-03-02T09:30Z", {}, {}},
        {"a shift on the stations' clocks",
         {"--since", "2026-03-02T06:00", "--until", "2026-03-02T14:00:00.500"},
         "2026-03-02T06:00",
         "2026-03-02T14:00:00.500",
         {},
         {}},
        {"two stations", {"--station", "line1", "--station", hostile_station}, {}, {}, {"line1", hostile_station}, {}},
        {"records without a station", {"--station", "-"}, {}, {}, {"-"}, {}},
        {"hand-sweep modules", {"--kind", "hand"}, {}, {}, {}, "hand"},
        {"one station, one day, motion",
         {"--station", "line2", "--since", "2026-03-02", "--until", "2026-03-02", "--kind", "motion"},
         "2026-03-02",
         "2026-03-02",
         {"line2"},
         "motion"},
    };
}

// ms since the epoch of a bound: with an offset the instant; without one, its clock read as UTC.
inline qint64 bound_ms(QString bound, bool &clock) {
    clock = !(bound.endsWith('Z') || bound.indexOf('+', 16) > 0 || bound.indexOf('-', 16) > 0);
    QDateTime time = QDateTime::fromString(clock ? bound + 'Z' : bound, Qt::ISODateWithMs);
    return time.toMSecsSinceEpoch();
}

inline bool keeps(const Filter &filter, const QByteArray &line) {
    const QJsonObject record = QJsonDocument::fromJson(line).object();
    if (!filter.kind.isEmpty() && record.value("kind").toString() != filter.kind)
        return false;
    if (!filter.stations.isEmpty() && !filter.stations.contains(record.value("station").toString("-")))
        return false;
    const QString time = record.value("time").toString();
    const QDateTime at = QDateTime::fromString(time, Qt::ISODateWithMs);
    const qint64 instant = at.toMSecsSinceEpoch();
    const qint64 clock_ms = instant + qint64(at.offsetFromUtc()) * 1000;
    const auto compare = [&](const QString &bound, bool since) {
        if (bound.isEmpty())
            return true;
        if (bound.size() == 10)
            return since ? time.left(10) >= bound : time.left(10) <= bound;
        bool clock = false;
        const qint64 ms = bound_ms(bound, clock);
        const qint64 of_record = clock ? clock_ms : instant;
        return since ? of_record >= ms : of_record < ms;
    };
    return compare(filter.since, true) && compare(filter.until, false);
}

inline QByteArray kept(const Filter &filter, const QByteArray &lines) {
    QByteArray out;
    for (const QByteArray &line : lines.split('\n'))
        if (!line.isEmpty() && keeps(filter, line))
            out += line + '\n';
    return out;
}

} // namespace report_records
