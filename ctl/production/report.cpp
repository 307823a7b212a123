#include "ctl/production/report.h"

#include "ctl/cli/output.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Records without a station name (written before stations were named) count under this.
constexpr std::string_view no_station = "-";
// Skipped lines named one by one, before only the count goes on.
constexpr std::size_t skipped_named = 10;
// Records of one duplicated ID listed in the text, before only the count goes on.
constexpr std::size_t duplicates_listed = 10;
constexpr qint64 read_block = 1 << 22;
// The key of a station and port; a tab never stands in either.
constexpr char key_separator = '\t';

QString text_of(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(int year, int month, int day) {
    year -= month <= 2;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int year_of_era = year - era * 400;
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
}

// The digits at [from, from + count) of `text` as a number, or -1.
int digits(std::string_view text, std::size_t from, std::size_t count) {
    if (from + count > text.size())
        return -1;
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "2025-03-01T09:30:12.345+01:00" (or with Z, or without milliseconds) as ms since the epoch,
// so that the records of stations in other time zones compare; a time that does not parse
// sorts last.
std::int64_t epoch_ms(std::string_view time) {
    constexpr std::int64_t unknown = INT64_MAX;
    if (time.size() < 20 || time[4] != '-' || time[7] != '-' || time[10] != 'T' || time[13] != ':' || time[16] != ':')
        return unknown;
    const int year = digits(time, 0, 4), month = digits(time, 5, 2), day = digits(time, 8, 2);
    const int hour = digits(time, 11, 2), minute = digits(time, 14, 2), second = digits(time, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || minute < 0 || second < 0)
        return unknown;
    std::size_t at = 19;
    int ms = 0;
    if (time[at] == '.') {
        ms = digits(time, at + 1, 3);
        if (ms < 0)
            return unknown;
        at += 4;
    }
    int offset_minutes = 0;
    if (at < time.size() && (time[at] == '+' || time[at] == '-')) {
        const int hours = digits(time, at + 1, 2), minutes = digits(time, at + 4, 2);
        if (hours < 0 || minutes < 0 || time.size() != at + 6)
            return unknown;
        offset_minutes = (hours * 60 + minutes) * (time[at] == '-' ? -1 : 1);
    } else if (at + 1 != time.size() || time[at] != 'Z') {
        return unknown;
    }
    const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                                 static_cast<std::int64_t>(offset_minutes) * 60;
    return seconds * 1000 + ms;
}

// "ok" first, then the other results by name.
template <typename Counts> std::vector<std::pair<std::string, long>> ordered(const Counts &counts) {
    std::vector<std::pair<std::string, long>> list(counts.begin(), counts.end());
    std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        if ((a.first == "ok") != (b.first == "ok"))
            return a.first == "ok";
        return a.first < b.first;
    });
    return list;
}

template <typename Counts> QString counts_text(const Counts &counts) {
    QStringList parts;
    for (const auto &[result, count] : ordered(counts))
        parts << QStringLiteral("%1 %2").arg(text_of(result)).arg(count);
    return parts.join(QLatin1String("  "));
}

template <typename Counts> QJsonObject counts_json(const Counts &counts) {
    QJsonObject object;
    for (const auto &[result, count] : counts)
        object.insert(text_of(result), static_cast<qint64>(count));
    return object;
}

QString percent(long part, long whole) {
    return whole == 0 ? QStringLiteral("-") : QString::number(100.0 * part / whole, 'f', 2) + QStringLiteral(" %");
}

// "station\tport" back into its two parts.
std::pair<QString, QString> station_and_port(const std::string &key) {
    const std::size_t cut = key.find(key_separator);
    return {text_of(std::string_view(key).substr(0, cut)), text_of(std::string_view(key).substr(cut + 1))};
}

} // namespace

std::int64_t record_epoch_ms(std::string_view time) {
    return epoch_ms(time);
}

RecordSummary::Counts &RecordSummary::CountTable::at(std::string_view key) {
    if (last_ && key == last_key_)
        return *last_;
    last_key_ = std::string(key);
    last_ = &table_[last_key_];
    return *last_;
}

void RecordSummary::count(Counts &counts, std::string_view result, long number) {
    for (auto &[name, counted] : counts)
        if (name == result) {
            counted += number;
            return;
        }
    counts.emplace_back(std::string(result), number);
}

void RecordSummary::take_group(std::string_view station, std::string_view port, std::string_view day,
                               std::string_view result, long number) {
    records_ += number;
    count(results_, result, number);
    std::string place;
    place.append(station).append(1, key_separator).append(port);
    count(by_station_port_.at(place), result, number);
    count(by_day_.at(day), result, number);
}

void RecordSummary::take_yield(long modules, long first_ok) {
    given_yield_ = Yield{modules, first_ok};
}

void RecordSummary::take_cycle(long records, long median, long p95) {
    given_cycle_ = Cycle{records, median, p95};
}

void RecordSummary::take_repeated_ok(std::int64_t id, std::string_view station, std::string_view time) {
    ok_records_.push_back({id, station_index(station), times_.size(), time.size()});
    times_.append(time);
}

int RecordSummary::station_index(std::string_view station) {
    if (last_station_index_ >= 0 && station == last_station_)
        return last_station_index_;
    last_station_ = std::string(station);
    const auto found = std::find(stations_.begin(), stations_.end(), last_station_);
    last_station_index_ = static_cast<int>(found - stations_.begin());
    if (found == stations_.end())
        stations_.push_back(last_station_);
    return last_station_index_;
}

void RecordSummary::take_line(std::string_view line, int file, long number) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos)
        return; // an empty line is no record, and no harm
    if (!line_.parse(line) || !line_.has_result) {
        // A line cut short by a power failure, or one that is no record.
        ++skipped_;
        if (skipped_places_.size() < skipped_named)
            skipped_places_.push_back({file, number});
        return;
    }
    ++records_;
    const std::string_view station = line_.has_station ? line_.station : no_station;
    count(results_, line_.result);
    std::string place;
    place.reserve(station.size() + 1 + line_.port.size());
    place.append(station).append(1, key_separator).append(line_.port);
    count(by_station_port_.at(place), line_.result);
    count(by_day_.at(line_.time.substr(0, 10)), line_.result);
    if (line_.ms)
        cycle_ms_.push_back(std::lround(*line_.ms));

    const bool ok = line_.result == "ok";
    if (!line_.id) {
        ++without_id_;
        without_id_ok_ += ok;
        return;
    }
    const std::int64_t at = epoch_ms(line_.time);
    const auto [first, inserted] = first_by_id_.try_emplace(*line_.id, FirstRecord{at, ok});
    if (!inserted && at < first->second.at_ms)
        first->second = {at, ok};
    if (ok) {
        ok_records_.push_back({*line_.id, station_index(station), times_.size(), line_.time.size()});
        times_.append(line_.time);
    }
}

RecordSummary::Yield RecordSummary::yield() const {
    if (given_yield_)
        return *given_yield_;
    Yield yield;
    yield.modules = without_id_ + static_cast<long>(first_by_id_.size());
    yield.first_ok = without_id_ok_;
    for (const auto &entry : first_by_id_)
        yield.first_ok += entry.second.ok;
    return yield;
}

RecordSummary::Cycle RecordSummary::cycle() const {
    if (given_cycle_)
        return *given_cycle_;
    Cycle cycle;
    std::vector<long> ms = cycle_ms_;
    cycle.records = static_cast<long>(ms.size());
    if (ms.empty())
        return cycle;
    // Nearest rank: the least value that this share of the records does not exceed.
    auto rank = [&](double share) {
        const auto index = static_cast<std::size_t>(std::ceil(share * static_cast<double>(ms.size()))) - 1;
        std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(index), ms.end());
        return ms[index];
    };
    cycle.median = rank(0.5);
    cycle.p95 = rank(0.95);
    return cycle;
}

std::vector<RecordSummary::Duplicate> RecordSummary::duplicates() const {
    std::vector<const OkRecord *> sorted;
    sorted.reserve(ok_records_.size());
    for (const OkRecord &record : ok_records_)
        sorted.push_back(&record);
    std::stable_sort(sorted.begin(), sorted.end(), [](const OkRecord *a, const OkRecord *b) { return a->id < b->id; });
    std::vector<Duplicate> list;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t end = i + 1;
        while (end < sorted.size() && sorted[end]->id == sorted[i]->id)
            ++end;
        if (end - i > 1)
            list.push_back(
                {sorted[i]->id, std::vector<const OkRecord *>(sorted.begin() + static_cast<std::ptrdiff_t>(i),
                                                              sorted.begin() + static_cast<std::ptrdiff_t>(end))});
        i = end;
    }
    return list;
}

QString RecordSummary::time_of(const OkRecord &record) const {
    return text_of(std::string_view(times_).substr(record.time_at, record.time_size));
}

QString RecordSummary::text(const QStringList &files, const QString &source) const {
    QString text =
        source.isEmpty()
            ? QStringLiteral("records: %1 in %2 file(s); lines skipped: %3\n").arg(records_).arg(files.size()).arg(skipped_)
            : QStringLiteral("records: %1 in %2\n").arg(records_).arg(source);
    for (const Place &place : skipped_places_)
        text +=
            QStringLiteral("  skipped: %1 line %2, not a JSON record\n").arg(files.value(place.file)).arg(place.line);
    if (skipped_ > static_cast<long>(skipped_places_.size()))
        text += QStringLiteral("  and %1 more\n").arg(skipped_ - static_cast<long>(skipped_places_.size()));
    text += QStringLiteral("results: %1\n").arg(counts_text(results_));
    const Yield first_pass = yield();
    text += QStringLiteral("first-pass yield: %1 (%2 of %3 modules ok at their first record)\n")
                .arg(percent(first_pass.first_ok, first_pass.modules))
                .arg(first_pass.first_ok)
                .arg(first_pass.modules);
    const Cycle times = cycle();
    if (times.records > 0)
        text += QStringLiteral("cycle time: median %1 ms, 95th percentile %2 ms (%3 records)\n")
                    .arg(times.median)
                    .arg(times.p95)
                    .arg(times.records);
    text += QStringLiteral("by station and port:\n");
    for (const auto &[key, counts] : by_station_port_.all()) {
        const auto [station, port] = station_and_port(key);
        text += QStringLiteral("  %1 %2: %3\n").arg(station, port, counts_text(counts));
    }
    text += QStringLiteral("by day:\n");
    for (const auto &[day, counts] : by_day_.all())
        text += QStringLiteral("  %1: %2\n").arg(day.empty() ? QStringLiteral("-") : text_of(day), counts_text(counts));
    const std::vector<Duplicate> twice = duplicates();
    text += QStringLiteral("IDs recorded ok more than once: %1\n").arg(twice.size());
    for (const Duplicate &duplicate : twice) {
        QStringList where;
        for (std::size_t i = 0; i < duplicate.records.size() && i < duplicates_listed; ++i)
            where << QStringLiteral("%1 %2").arg(
                text_of(stations_.at(static_cast<std::size_t>(duplicate.records[i]->station))),
                time_of(*duplicate.records[i]));
        if (duplicate.records.size() > duplicates_listed)
            where << QStringLiteral("and %1 more").arg(duplicate.records.size() - duplicates_listed);
        text += QStringLiteral("  %1: %2\n").arg(duplicate.id).arg(where.join(QLatin1String("; ")));
    }
    return text;
}

QByteArray RecordSummary::json(const QStringList &files) const {
    QJsonArray skipped_lines;
    for (const Place &place : skipped_places_)
        skipped_lines.append(QJsonObject{{QStringLiteral("file"), files.value(place.file)},
                                         {QStringLiteral("line"), static_cast<qint64>(place.line)}});
    QJsonArray stations;
    for (const auto &[key, counts] : by_station_port_.all()) {
        const auto [station, port] = station_and_port(key);
        stations.append(QJsonObject{{QStringLiteral("station"), station},
                                    {QStringLiteral("port"), port},
                                    {QStringLiteral("results"), counts_json(counts)}});
    }
    QJsonArray days;
    for (const auto &[day, counts] : by_day_.all())
        days.append(
            QJsonObject{{QStringLiteral("day"), text_of(day)}, {QStringLiteral("results"), counts_json(counts)}});
    QJsonArray twice;
    for (const Duplicate &duplicate : duplicates()) {
        QJsonArray records;
        for (const OkRecord *record : duplicate.records)
            records.append(QJsonObject{
                {QStringLiteral("station"), text_of(stations_.at(static_cast<std::size_t>(record->station)))},
                {QStringLiteral("time"), time_of(*record)}});
        twice.append(QJsonObject{{QStringLiteral("id"), static_cast<qint64>(duplicate.id)},
                                 {QStringLiteral("records"), records}});
    }
    const Yield first_pass = yield();
    const Cycle times = cycle();
    QJsonObject cycle_object{{QStringLiteral("records"), static_cast<qint64>(times.records)}};
    if (times.records > 0) {
        cycle_object.insert(QStringLiteral("median"), static_cast<qint64>(times.median));
        cycle_object.insert(QStringLiteral("p95"), static_cast<qint64>(times.p95));
    }
    QJsonObject yield_object{{QStringLiteral("modules"), static_cast<qint64>(first_pass.modules)},
                             {QStringLiteral("first_pass_ok"), static_cast<qint64>(first_pass.first_ok)}};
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
    std::string pending; // the start of a line whose end is in the next block
    long number = 0;
    QByteArray block(static_cast<int>(read_block), Qt::Uninitialized);
    for (;;) {
        const qint64 size = file.read(block.data(), read_block);
        if (size < 0) {
            error = QStringLiteral("cannot read the record file %1: %2").arg(path, file.errorString());
            return false;
        }
        if (size == 0)
            break;
        const std::string_view data(block.constData(), static_cast<std::size_t>(size));
        std::size_t from = 0;
        for (std::size_t end; (end = data.find('\n', from)) != std::string_view::npos; from = end + 1) {
            ++number;
            if (pending.empty()) {
                summary.take_line(data.substr(from, end - from), index, number);
            } else {
                pending.append(data.substr(from, end - from));
                summary.take_line(pending, index, number);
                pending.clear();
            }
        }
        pending.append(data.substr(from));
    }
    if (!pending.empty())
        summary.take_line(pending, index, ++number); // a last line without its line break
    return true;
}

} // namespace

int run_report(const Invocation &invocation) {
    RecordSummary summary;
    for (int i = 0; i < invocation.files.size(); ++i) {
        QString error;
        if (!read_records(invocation.files[i], i, summary, error)) {
            print_message(error);
            return exit_usage;
        }
    }
    if (invocation.json)
        print_result(QString::fromUtf8(summary.json(invocation.files)));
    else
        print_result(summary.text(invocation.files));
    return exit_done;
}
