/*
 * Sums up record files of JSON lines and prints the result as text or as one JSON object.
 * run_report() has each file cut into lines, and take_line() adds every line to running counts as
 * it comes. Yield, cycle times and repeated IDs are worked out from those counts only when text()
 * or json() asks, so all lines must be taken first. Files are known by their index in the
 * invocation's list, and stations by their index in stations_.
 */
#include "report.h"

#include "output.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace {

// Records without a station name (written before stations were named) count under this.
const QString no_station = QStringLiteral("-");
// Skipped lines named one by one, before only the count goes on.
constexpr std::size_t skipped_named = 10;
// Records of one duplicated ID listed in the text, before only the count goes on.
constexpr std::size_t duplicates_listed = 10;
// Bytes asked for in one read, 4 MiB; a longer line still works, since its pieces are gathered
// across blocks.
constexpr int read_block = 1 << 22;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(int year, int month, int day) {
    // Years are counted from March, which puts the leap day at the very end; January and February
    // belong to the year before.
    year -= month <= 2;
    // Subtracting 399 rounds down for negative years: January of year 0 becomes year -1, and (-1 -
    // 399) / 400 gives era -1, not 0.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int year_of_era = year - era * 400;
    // Days since 1 March, which is 0; 1 January is (153 * 10 + 2) / 5 = 306.
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146097 days. 1970-01-01 falls in era 4 on day 135080, and 584388 +
    // 135080 - 719468 is 0.
    return static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
}

// Digits at [from, from + count) of `text`, or -1.
int digits(const QString &text, int from, int count) {
    // The caller makes sure that the whole range lies within the text; it is not checked here.
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const QChar c = text.at(i);
        if (!c.isDigit())
            return -1;
        value = value * 10 + c.digitValue();
    }
    return value;
}

// "2025-03-01T09:30:12.345+01:00" (or with Z, or without milliseconds) as ms since the epoch,
// so that records of stations in other time zones compare; a time that does not parse sorts last.
std::int64_t epoch_ms(const QString &time) {
    constexpr std::int64_t unknown = INT64_MAX;
    // The shortest time taken is 19 characters of date and time plus Z, so the fixed positions
    // read below all exist.
    if (time.size() < 20 || time.at(4) != '-' || time.at(7) != '-' || time.at(10) != 'T' || time.at(13) != ':' ||
        time.at(16) != ':')
        return unknown;
    const int year = digits(time, 0, 4), month = digits(time, 5, 2), day = digits(time, 8, 2);
    const int hour = digits(time, 11, 2), minute = digits(time, 14, 2), second = digits(time, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || minute < 0 || second < 0)
        return unknown;
    int at = 19;
    int ms = 0;
    if (time.at(at) == '.') {
        ms = digits(time, at + 1, 3);
        if (ms < 0)
            return unknown;
        at += 4;
    }
    int offset_minutes = 0;
    // An offset needs its sign and five more characters, which keeps both digits() calls inside
    // the text.
    if (at < time.size() && (time.at(at) == '+' || time.at(at) == '-') && time.size() >= at + 6) {
        const int hours = digits(time, at + 1, 2), minutes = digits(time, at + 4, 2);
        if (hours < 0 || minutes < 0)
            return unknown;
        // The sign covers hours and minutes together: -01:30 is -90.
        offset_minutes = (hours * 60 + minutes) * (time.at(at) == '-' ? -1 : 1);
    } else if (at >= time.size() || time.at(at) != 'Z') {
        return unknown;
    }
    // Local time minus its offset is UTC: 09:30:12+01:00 becomes 08:30:12.
    const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                                 static_cast<std::int64_t>(offset_minutes) * 60;
    return seconds * 1000 + ms;
}

// "ok" first, then the other results by name.
std::vector<std::pair<QString, long>> ordered(const std::map<QString, long> &counts) {
    // The map is already sorted by name, and the stable partition keeps that order on both sides:
    // a, ok, z becomes ok, a, z.
    std::vector<std::pair<QString, long>> list(counts.begin(), counts.end());
    std::stable_partition(list.begin(), list.end(), [](const auto &entry) { return entry.first == "ok"; });
    return list;
}

// Gives "ok 12  a 3", say, or an empty string when nothing was counted.
QString counts_text(const std::map<QString, long> &counts) {
    QStringList parts;
    for (const auto &[result, count] : ordered(counts))
        parts << QStringLiteral("%1 %2").arg(result).arg(count);
    return parts.join(QLatin1String("  "));
}

// A JSON object sorts its keys itself, so ordered() would change nothing here.
QJsonObject counts_json(const std::map<QString, long> &counts) {
    QJsonObject object;
    for (const auto &[result, count] : counts)
        object.insert(result, static_cast<qint64>(count));
    return object;
}

// 1 of 3 gives "33.33 %"; a whole of zero gives "-" instead of a division by zero.
QString percent(long part, long whole) {
    return whole == 0 ? QStringLiteral("-") : QString::number(100.0 * part / whole, 'f', 2) + QStringLiteral(" %");
}

} // namespace

// Numbers a station when it is first seen, so that ok records carry an int instead of the name.
// Names are only ever appended, so a number given out stays valid.
int RecordSummary::station_index(const QString &station) {
    const auto found = station_numbers_.find(station);
    if (found != station_numbers_.end())
        return found->second;
    stations_ << station;
    station_numbers_.emplace(station, stations_.size() - 1);
    return stations_.size() - 1;
}

void RecordSummary::take_line(const QByteArray &line, int file, long number) {
    if (line.trimmed().isEmpty())
        return; // not a record, and no harm
    // A line that does not parse gives a null document, whose object() is empty; the lookup finds
    // nothing and the test below rejects the line.
    const QJsonDocument document = QJsonDocument::fromJson(line);
    const QJsonObject record = document.object();
    const QJsonValue result_value = record.value(QLatin1String("result"));
    if (!document.isObject() || !result_value.isString()) {
        // A line cut by a power failure, or one that is no record.
        ++skipped_;
        // Only the places stop at the limit; skipped_ counts on, and text() works out the rest
        // from the difference.
        if (skipped_places_.size() < skipped_named)
            skipped_places_.push_back({file, number});
        return;
    }
    ++records_;
    const QString result = result_value.toString();
    const QJsonValue station_value = record.value(QLatin1String("station"));
    const QString station = station_value.isString() ? station_value.toString() : no_station;
    // A missing time becomes an empty string: the record counts under an empty day and sorts last
    // in epoch_ms().
    const QString time = record.value(QLatin1String("time")).toString();
    ++results_[result];
    ++by_station_port_[{station, record.value(QLatin1String("port")).toString()}][result];
    // The day is the date as the station wrote it, not converted to UTC, so 00:30+01:00 stays on
    // its local day.
    ++by_day_[time.left(10)][result];
    // Records without a numeric "ms" are left out, so the cycle figures may rest on fewer records
    // than records_.
    const QJsonValue ms = record.value(QLatin1String("ms"));
    if (ms.isDouble())
        cycle_ms_.push_back(ms.toInt());

    const bool ok = result == QLatin1String("ok");
    const QJsonValue id_value = record.value(QLatin1String("id"));
    // Without an ID a repeat cannot be recognised, so each such record counts as a module of its
    // own.
    if (!id_value.isDouble()) {
        ++without_id_;
        without_id_ok_ += ok;
        return;
    }
    const auto id = static_cast<std::int64_t>(id_value.toDouble());
    const std::int64_t at = epoch_ms(time);
    // The earliest time decides, whatever order the files are read in: an ok at 10:00 gives way to
    // a failure at 09:00 read later. Equal times keep the record read first, and a known time
    // replaces one that did not parse.
    const auto [first, inserted] = first_by_id_.try_emplace(id, FirstRecord{at, ok});
    if (!inserted && at < first->second.at_ms)
        first->second = {at, ok};
    if (ok)
        ok_records_.push_back({id, station_index(station), time.toLatin1()});
}

RecordSummary::Yield RecordSummary::yield() const {
    Yield yield;
    // Three records without an ID, two of them ok, plus two IDs of which one was ok at first, give
    // 3 of 5 modules.
    yield.modules = without_id_ + static_cast<long>(first_by_id_.size());
    yield.first_ok = without_id_ok_;
    for (const auto &entry : first_by_id_)
        yield.first_ok += entry.second.ok;
    return yield;
}

RecordSummary::Cycle RecordSummary::cycle() const {
    Cycle cycle;
    // A copy, because nth_element reorders the values and this method is const.
    std::vector<int> ms = cycle_ms_;
    cycle.records = static_cast<long>(ms.size());
    if (ms.empty())
        return cycle;
    // Nearest rank: the smallest value that this share of the records does not exceed.
    auto rank = [&](double share) {
        // With 10 values, 0.5 gives index 4 and 0.95 gives ceil(9.5) - 1 = 9, the largest. The
        // empty case has returned above, so the index never drops below 0.
        const auto index = static_cast<std::size_t>(std::ceil(share * ms.size())) - 1;
        std::nth_element(ms.begin(), ms.begin() + index, ms.end());
        return ms[index];
    };
    cycle.median = rank(0.5);
    cycle.p95 = rank(0.95);
    return cycle;
}

std::vector<RecordSummary::Duplicate> RecordSummary::duplicates() const {
    // Pointers spare copying the records, but they hold only until take_line() adds to ok_records_
    // again.
    std::vector<const OkRecord *> sorted;
    sorted.reserve(ok_records_.size());
    for (const OkRecord &record : ok_records_)
        sorted.push_back(&record);
    // Stable, so records of one ID stay in the order they were read.
    std::stable_sort(sorted.begin(), sorted.end(), [](const OkRecord *a, const OkRecord *b) { return a->id < b->id; });
    std::vector<Duplicate> list;
    // Equal IDs now lie side by side, and each pass handles one run of them: 7, 7, 9 gives one
    // entry for 7 with two records and none for 9.
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t end = i + 1;
        while (end < sorted.size() && sorted[end]->id == sorted[i]->id)
            ++end;
        if (end - i > 1)
            list.push_back({sorted[i]->id, std::vector<const OkRecord *>(sorted.begin() + i, sorted.begin() + end)});
        i = end;
    }
    return list;
}

QString RecordSummary::text(const QStringList &files) const {
    QString text;
    text +=
        QStringLiteral("records: %1 in %2 file(s); lines skipped: %3\n").arg(records_).arg(files.size()).arg(skipped_);
    // value() gives an empty name for an index outside the list, where at() would not be allowed.
    for (const Place &place : skipped_places_)
        text +=
            QStringLiteral("  skipped %1 line %2: not a JSON record\n").arg(files.value(place.file)).arg(place.line);
    if (skipped_ > static_cast<long>(skipped_places_.size()))
        text += QStringLiteral("  and %1 more\n").arg(skipped_ - static_cast<long>(skipped_places_.size()));
    text += QStringLiteral("results: %1\n").arg(counts_text(results_));
    const Yield first_pass = yield();
    text += QStringLiteral("first-pass yield: %1 (%2 of %3 modules ok at their first record)\n")
                .arg(percent(first_pass.first_ok, first_pass.modules))
                .arg(first_pass.first_ok)
                .arg(first_pass.modules);
    const Cycle times = cycle();
    // Without any cycle time the line is left out, rather than showing zeros as if measured.
    if (times.records > 0)
        text += QStringLiteral("cycle time: median %1 ms, 95th percentile %2 ms (%3 records)\n")
                    .arg(times.median)
                    .arg(times.p95)
                    .arg(times.records);
    text += QStringLiteral("by station and port:\n");
    for (const auto &[place, counts] : by_station_port_)
        text += QStringLiteral("  %1 %2: %3\n").arg(place.first, place.second, counts_text(counts));
    text += QStringLiteral("by day:\n");
    for (const auto &[day, counts] : by_day_)
        text += QStringLiteral("  %1: %2\n").arg(day.isEmpty() ? no_station : day, counts_text(counts));
    const std::vector<Duplicate> twice = duplicates();
    text += QStringLiteral("IDs recorded ok more than once: %1\n").arg(twice.size());
    for (const Duplicate &duplicate : twice) {
        QStringList where;
        for (std::size_t i = 0; i < duplicate.records.size() && i < duplicates_listed; ++i)
            where << QStringLiteral("%1 %2").arg(stations_.at(duplicate.records[i]->station),
                                                 QString::fromLatin1(duplicate.records[i]->time));
        // With 12 records of one ID, ten are listed, then "and 2 more".
        if (duplicate.records.size() > duplicates_listed)
            where << QStringLiteral("and %1 more").arg(duplicate.records.size() - duplicates_listed);
        text += QStringLiteral("  %1: %2\n").arg(duplicate.id).arg(where.join(QLatin1String("; ")));
    }
    return text;
}

QByteArray RecordSummary::json(const QStringList &files) const {
    QJsonArray skipped_lines;
    // Holds the first few places only, as in the text; "count" below has the full number.
    for (const Place &place : skipped_places_)
        skipped_lines.append(QJsonObject{{QStringLiteral("file"), files.value(place.file)},
                                         {QStringLiteral("line"), static_cast<qint64>(place.line)}});
    QJsonArray stations;
    for (const auto &[place, counts] : by_station_port_)
        stations.append(QJsonObject{{QStringLiteral("station"), place.first},
                                    {QStringLiteral("port"), place.second},
                                    {QStringLiteral("results"), counts_json(counts)}});
    QJsonArray days;
    for (const auto &[day, counts] : by_day_)
        days.append(QJsonObject{{QStringLiteral("day"), day}, {QStringLiteral("results"), counts_json(counts)}});
    QJsonArray twice;
    // Unlike the text, this lists every record of a repeated ID.
    for (const Duplicate &duplicate : duplicates()) {
        QJsonArray records;
        for (const OkRecord *record : duplicate.records)
            records.append(QJsonObject{{QStringLiteral("station"), stations_.at(record->station)},
                                       {QStringLiteral("time"), QString::fromLatin1(record->time)}});
        twice.append(QJsonObject{{QStringLiteral("id"), static_cast<qint64>(duplicate.id)},
                                 {QStringLiteral("records"), records}});
    }
    const Yield first_pass = yield();
    const Cycle times = cycle();
    QJsonObject cycle_object{{QStringLiteral("records"), static_cast<qint64>(times.records)}};
    // "median" and "p95" are absent when no record had a cycle time, so a reader of the JSON must
    // allow for that.
    if (times.records > 0) {
        cycle_object.insert(QStringLiteral("median"), times.median);
        cycle_object.insert(QStringLiteral("p95"), times.p95);
    }
    QJsonObject yield_object{{QStringLiteral("modules"), static_cast<qint64>(first_pass.modules)},
                             {QStringLiteral("first_pass_ok"), static_cast<qint64>(first_pass.first_ok)}};
    // Absent without modules, which also avoids dividing by zero; the value is not rounded as in
    // the text.
    if (first_pass.modules > 0)
        yield_object.insert(QStringLiteral("percent"), 100.0 * first_pass.first_ok / first_pass.modules);
    const QJsonObject object{
        {QStringLiteral("files"), QJsonArray::fromStringList(files)},
        {QStringLiteral("records"), static_cast<qint64>(records_)},
        {QStringLiteral("skipped"), QJsonObject{{QStringLiteral("count"), static_cast<qint64>(skipped_)},
                                                {QStringLiteral("lines"), skipped_lines}}},
        {QStringLiteral("results"), counts_json(results_)},
        {QStringLiteral("first_pass_yield"), yield_object},
        {QStringLiteral("cycle_ms"), cycle_object},
        {QStringLiteral("by_station_port"), stations},
        {QStringLiteral("by_day"), days},
        {QStringLiteral("ok_more_than_once"), twice},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

namespace {

// Feeds every line of `path` to `summary`; false with `error` set when the file cannot be read.
bool read_records(const QString &path, int index, RecordSummary &summary, QString &error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the record file %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray pending; // the start of a line whose end is in the next block
    long number = 0;
    for (;;) {
        const QByteArray block = file.read(read_block);
        // An empty block means the end of the file or a failed read; error() tells them apart
        // after the loop.
        if (block.isEmpty())
            break;
        int from = 0;
        for (int end; (end = block.indexOf('\n', from)) >= 0; from = end + 1) {
            ++number;
            if (pending.isEmpty()) {
                // Wraps the bytes in the block without copying them. That works because
                // take_line() keeps nothing that points into the line, and the block outlives the
                // call.
                summary.take_line(QByteArray::fromRawData(block.constData() + from, end - from), index, number);
            } else {
                // The line began in an earlier block: its end completes what was kept, which must
                // then be cleared before the next line.
                pending.append(block.constData() + from, end - from);
                summary.take_line(pending, index, number);
                pending.clear();
            }
        }
        // Keeps what follows the last line break, which is nothing when the block ends with one
        // and the whole block when it has none.
        pending.append(block.constData() + from, block.size() - from);
    }
    // Checked before the remainder is taken, so a line cut short by a read error is not counted as
    // a skipped one.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot read the record file %1: %2").arg(path, file.errorString());
        return false;
    }
    if (!pending.isEmpty())
        summary.take_line(pending, index, ++number); // a last line without its line break
    return true;
}

} // namespace

int run_report(const Invocation &invocation) {
    RecordSummary summary;
    // The index passed on is how the summary names a file later, so text() and json() must get
    // this same list.
    for (int i = 0; i < invocation.files.size(); ++i) {
        QString error;
        // One unreadable file ends the run before anything is printed, so no summary appears that
        // silently lacks a file.
        if (!read_records(invocation.files[i], i, summary, error)) {
            print_message(error);
            return exit_usage;
        }
    }
    if (invocation.json)
        print_result(QString::fromUtf8(summary.json(invocation.files)));
    else
        print_result(summary.text(invocation.files));
    // Skipped lines do not change the exit code; they show only in the summary.
    return exit_done;
}
