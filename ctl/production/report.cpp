#include "ctl/production/report.h"

#include "ctl/cli/bytetext.h"
#include "ctl/cli/output.h"

#include <QFile>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// Records without a station name (written before stations were named) count under this.
constexpr std::string_view no_station = "-";
// Skipped lines named one by one, before only the count goes on.
constexpr std::size_t skipped_named = 10;
// Records of one duplicated ID listed in the text, before only the count goes on.
constexpr std::size_t duplicates_listed = 10;
constexpr std::string_view ok_result = "ok";
constexpr const char *member_names[] = {"id", "id_given", "id_before", "ms"};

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

std::string shown(const QString &text) {
    return shown_bytes(QFile::encodeName(text).toStdString());
}

// A file's name among the other words of a line.
std::string shown_name(const QString &text) {
    return shown_field(QFile::encodeName(text).toStdString());
}

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string percent(long part, long whole) {
    if (whole == 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// Attempts joined into modules: each set is one module.
class DisjointSets {
public:
    explicit DisjointSets(std::size_t size) : parent_(size) { std::iota(parent_.begin(), parent_.end(), 0u); }
    std::uint32_t find(std::uint32_t at) {
        while (parent_[at] != at)
            at = parent_[at] = parent_[parent_[at]];
        return at;
    }
    void join(std::uint32_t a, std::uint32_t b) { parent_[find(a)] = find(b); }

private:
    std::vector<std::uint32_t> parent_;
};

} // namespace

std::size_t IdHash::operator()(std::uint32_t id) const {
    static const std::uint64_t seed = [] {
        std::random_device device;
        return std::uint64_t(device()) << 32 | device();
    }();
    // splitmix64's finaliser: every bit of the seeded ID reaches every bit of the hash.
    std::uint64_t x = id ^ seed;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(x ^ (x >> 31));
}

std::uint32_t Interned::index(std::string_view text) {
    const auto [found, added] = indices_.try_emplace(std::string(text), static_cast<std::uint32_t>(texts_.size()));
    if (added)
        texts_.push_back(&found->first);
    return found->second;
}

std::vector<std::uint32_t> Interned::ranks(std::string_view first) const {
    std::vector<std::uint32_t> order(texts_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::string &left = *texts_[a], &right = *texts_[b];
        if ((left == first) != (right == first))
            return left == first;
        return left < right;
    });
    std::vector<std::uint32_t> ranks(texts_.size());
    for (std::uint32_t place = 0; place < order.size(); ++place)
        ranks[order[place]] = place;
    return ranks;
}

std::vector<std::vector<std::pair<std::uint32_t, long>>> RecordSummary::Tally::by_group(std::size_t groups) const {
    std::vector<std::vector<std::pair<std::uint32_t, long>>> list(groups);
    for (const auto &[key, count] : counts)
        list[static_cast<std::size_t>(key >> 32)].emplace_back(static_cast<std::uint32_t>(key), count);
    return list;
}

void RecordSummary::skip(const RecordLineReader::Line &line, int file, Skip why) {
    ++skipped_;
    too_long_ += why == Skip::TooLong;
    if (skipped_lines_.size() < skipped_named)
        skipped_lines_.push_back({file, line.number, why});
}

void RecordSummary::take_line(const RecordLineReader::Line &line, int file) {
    if (line.too_long) {
        skip(line, file, Skip::TooLong);
        return;
    }
    if (line.text.find_first_not_of(" \t\r") == std::string_view::npos)
        return; // an empty line is no record, and no harm
    if (!line_.parse(line.text) || !line_.has_result) {
        // A line cut short by a power failure, or one that is no record.
        skip(line, file, Skip::NotARecord);
        return;
    }
    for (int i = 0; i < 4; ++i)
        out_of_range_[i] += (line_.out_of_range & (1u << i)) != 0;
    if (line_.is_reservation()) {
        ++reservations_;
        if (line_.id_given)
            reserved_.insert(*line_.id_given);
        else
            ++reservations_without_id_;
        return;
    }
    take_attempt();
}

void RecordSummary::take_attempt() {
    const std::uint32_t result = texts_.index(line_.result);
    if (result >= per_result_.size())
        per_result_.resize(result + 1);
    ++per_result_[result];

    const std::uint32_t station = texts_.index(line_.has_station ? line_.station : no_station);
    const std::uint32_t port = texts_.index(line_.port);
    const auto [group, new_group] =
        group_of_.try_emplace(std::uint64_t(station) << 32 | port, static_cast<std::uint32_t>(groups_.size()));
    if (new_group)
        groups_.emplace_back(station, port);
    by_group_.add(group->second, result);

    const std::uint32_t day_text = texts_.index(line_.time.substr(0, 10));
    const auto [day, new_day] = day_of_.try_emplace(day_text, static_cast<std::uint32_t>(days_.size()));
    if (new_day)
        days_.push_back(day_text);
    by_day_.add(day->second, result);

    if (line_.ms)
        cycle_ms_.push_back(*line_.ms);

    const bool ok = line_.result == ok_result;
    const auto attempt = static_cast<std::uint32_t>(attempts_.size());
    attempts_.push_back({epoch_ms(line_.time), ok});
    if (line_.id_given) {
        const auto [first, added] = first_given_.try_emplace(*line_.id_given, attempt);
        if (!added)
            given_again_.emplace_back(*line_.id_given, attempt);
    }
    if (line_.id_before)
        befores_.emplace_back(attempt, *line_.id_before);
    if (ok && line_.id) {
        ok_records_.push_back({*line_.id, station, static_cast<std::uint32_t>(line_.time.size()), times_.size()});
        times_.append(line_.time);
    }
}

void RecordSummary::take_attempts(std::string_view station_text, std::string_view port_text, std::string_view day_text,
                                  std::string_view result_text, long count) {
    given_attempts_ += count;
    const std::uint32_t result = texts_.index(result_text);
    if (result >= per_result_.size())
        per_result_.resize(result + 1);
    per_result_[result] += count;
    const std::uint32_t station = texts_.index(station_text);
    const std::uint32_t port = texts_.index(port_text);
    const auto [group, new_group] =
        group_of_.try_emplace(std::uint64_t(station) << 32 | port, static_cast<std::uint32_t>(groups_.size()));
    if (new_group)
        groups_.emplace_back(station, port);
    by_group_.counts[std::uint64_t(group->second) << 32 | result] += count;
    const std::uint32_t day_index = texts_.index(day_text);
    const auto [day, new_day] = day_of_.try_emplace(day_index, static_cast<std::uint32_t>(days_.size()));
    if (new_day)
        days_.push_back(day_index);
    by_day_.counts[std::uint64_t(day->second) << 32 | result] += count;
}

void RecordSummary::take_modules(long modules, long first_ok, long final_ok, long unknown_outcome, long reservations) {
    given_yield_ = Yield{modules, first_ok, final_ok};
    given_unknown_ = unknown_outcome;
    reservations_ = reservations;
}

void RecordSummary::take_cycle(long attempts, double median, double p95) {
    given_cycle_ = Cycle{attempts, median, p95};
}

void RecordSummary::take_out_of_range(int member, long count) {
    out_of_range_[member] = count;
}

void RecordSummary::take_ok_attempt(std::uint32_t id, std::string_view station, std::string_view time) {
    ok_records_.push_back({id, texts_.index(station), static_cast<std::uint32_t>(time.size()), times_.size()});
    times_.append(time);
}

std::int64_t record_epoch_ms(std::string_view time) {
    return epoch_ms(time);
}

std::unordered_map<std::uint32_t, std::uint32_t, IdHash> RecordSummary::retried_reservations() const {
    std::unordered_map<std::uint32_t, std::uint32_t, IdHash> nodes;
    for (const auto &entry : befores_) {
        const std::uint32_t before = entry.second;
        if (first_given_.count(before) == 0 && reserved_.count(before) != 0)
            nodes.try_emplace(before, static_cast<std::uint32_t>(attempts_.size() + nodes.size()));
    }
    return nodes;
}

long RecordSummary::unknown_outcome() const {
    if (given_unknown_)
        return *given_unknown_;
    long unknown = reservations_without_id_;
    for (const std::uint32_t id : reserved_)
        unknown += first_given_.count(id) == 0;
    return unknown - static_cast<long>(retried_reservations().size());
}

RecordSummary::Yield RecordSummary::yield() const {
    if (given_yield_)
        return *given_yield_;
    // Attempts first, then the reservations that retries name, each an attempt that did not pass.
    const auto reservations = retried_reservations();
    const std::size_t nodes = attempts_.size() + reservations.size();
    const auto is_reservation = [&](std::uint32_t node) { return node >= attempts_.size(); };
    const auto passed = [&](std::uint32_t node) { return !is_reservation(node) && attempts_[node].ok; };

    DisjointSets modules(nodes);
    std::unordered_set<std::uint32_t, IdHash> retried; // IDs given that an attempt names as its id_before
    for (const auto &[attempt, before] : befores_) {
        const auto given = first_given_.find(before);
        if (given != first_given_.end()) {
            modules.join(attempt, given->second);
            retried.insert(before);
        } else if (const auto reservation = reservations.find(before); reservation != reservations.end()) {
            modules.join(attempt, reservation->second);
        }
    }
    // An ID given twice (which a batch never does) joins all its attempts to the retry.
    for (const auto &[id, attempt] : given_again_)
        if (retried.count(id) != 0)
            modules.join(attempt, first_given_.at(id));

    // A module's first and last attempts by "time"; equal times, by the order read. A reservation
    // comes before every attempt of its module whatever the clocks say (a retry found the module
    // holding the ID it reserved), and is never the last.
    constexpr std::uint32_t none = UINT32_MAX;
    std::vector<std::uint32_t> first(nodes, none), last(nodes, none);
    for (std::uint32_t i = static_cast<std::uint32_t>(attempts_.size()); i < nodes; ++i)
        first[modules.find(i)] = i;
    for (std::uint32_t i = 0; i < attempts_.size(); ++i) {
        const std::uint32_t module = modules.find(i);
        const std::int64_t at_ms = attempts_[i].at_ms;
        if (first[module] == none || (!is_reservation(first[module]) && at_ms < attempts_[first[module]].at_ms))
            first[module] = i;
        if (last[module] == none || at_ms >= attempts_[last[module]].at_ms)
            last[module] = i;
    }
    Yield yield;
    for (std::uint32_t i = 0; i < nodes; ++i) {
        if (first[i] == none)
            continue;
        ++yield.modules;
        yield.first_ok += passed(first[i]);
        yield.final_ok += passed(last[i]);
    }
    return yield;
}

RecordSummary::Cycle RecordSummary::cycle() const {
    if (given_cycle_)
        return *given_cycle_;
    Cycle cycle;
    std::vector<double> ms = cycle_ms_;
    cycle.attempts = static_cast<long>(ms.size());
    if (ms.empty())
        return cycle;
    const auto at = [&ms](std::size_t index) {
        std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(index), ms.end());
        return ms[index];
    };
    // The usual median: the middle value, or the mean of the two middle values.
    const std::size_t half = ms.size() / 2;
    const double upper = at(half);
    cycle.median = ms.size() % 2 != 0 ? upper : (upper + *std::max_element(ms.begin(), ms.begin() + half)) / 2;
    // Nearest rank: the least value that 95 % of the attempts do not exceed.
    cycle.p95 = at(static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(ms.size()))) - 1);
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

// "ok" first, then the other results by their bytes (see Interned::ranks).
std::vector<std::pair<std::uint32_t, long>> RecordSummary::ordered(std::vector<std::pair<std::uint32_t, long>> counts,
                                                                   const Ranks &ranks) const {
    std::sort(counts.begin(), counts.end(),
              [&](const auto &a, const auto &b) { return ranks[a.first] < ranks[b.first]; });
    return counts;
}

std::vector<std::uint32_t> RecordSummary::sorted_groups(const Ranks &ranks) const {
    std::vector<std::uint32_t> order(groups_.size());
    std::iota(order.begin(), order.end(), 0u);
    const auto key = [&](std::uint32_t group) {
        return std::make_pair(ranks[groups_[group].first], ranks[groups_[group].second]);
    };
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    return order;
}

std::vector<std::uint32_t> RecordSummary::sorted_days(const Ranks &ranks) const {
    std::vector<std::uint32_t> order(days_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return ranks[days_[a]] < ranks[days_[b]]; });
    return order;
}

std::string_view RecordSummary::time_of(const OkRecord &record) const {
    return std::string_view(times_).substr(record.time_at, record.time_size);
}

namespace {

// One JSON object written member by member, in the order given.
class JsonObject {
public:
    JsonObject &member(std::string_view name, const std::string &value_json) {
        text_ += text_.size() > 1 ? "," : "";
        text_ += json_quoted(name);
        text_ += ':';
        text_ += value_json;
        return *this;
    }
    JsonObject &member(std::string_view name, long value) { return member(name, std::to_string(value)); }
    std::string done() const { return text_ + '}'; }

private:
    std::string text_ = "{";
};

std::string json_array(const std::vector<std::string> &items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i ? "," : "") + items[i];
    return text + ']';
}

} // namespace

std::string RecordSummary::text(const QStringList &files, const std::string &source) const {
    const Ranks ranks = texts_.ranks(ok_result);
    const auto counts_text = [&](const std::vector<std::pair<std::uint32_t, long>> &counts) {
        std::string text;
        for (const auto &[result, count] : ordered(counts, ranks))
            text += (text.empty() ? "" : "  ") + shown_field(texts_.text(result)) + ' ' + std::to_string(count);
        return text;
    };
    std::string text =
        "attempts: " + std::to_string(attempt_count()) + " in " +
        (source.empty() ? std::to_string(files.size()) + " file(s); lines skipped: " + std::to_string(skipped_)
                        : source) +
        '\n';
    for (const SkippedLine &place : skipped_lines_)
        text += "  skipped: " + shown_name(files.value(place.file)) + " line " + std::to_string(place.line) +
                (place.why == Skip::TooLong ? ", longer than " + std::to_string(RecordLineReader::max_line) + " bytes"
                                            : std::string(", not a JSON record")) +
                '\n';
    if (skipped_ > static_cast<long>(skipped_lines_.size()))
        text += "  and " + std::to_string(skipped_ - static_cast<long>(skipped_lines_.size())) + " more\n";

    const Yield modules = yield();
    text +=
        "modules: " + std::to_string(modules.modules) +
        " (an attempt whose id_before is the id_given of another, or an ID reserved for one, belongs to its module)\n";
    text += "first-pass yield: " + percent(modules.first_ok, modules.modules) + " (" +
            std::to_string(modules.first_ok) + " of " + std::to_string(modules.modules) +
            " modules passed at their first attempt)\n";
    text += "final yield: " + percent(modules.final_ok, modules.modules) + " (" + std::to_string(modules.final_ok) +
            " of " + std::to_string(modules.modules) + " modules passed at their last attempt)\n";
    text += "unknown outcome: " + std::to_string(unknown_outcome()) +
            " module(s) reserved an ID and have no result line (" + std::to_string(reservations_) + " reservations)\n";

    std::vector<std::pair<std::uint32_t, long>> results;
    for (std::uint32_t i = 0; i < per_result_.size(); ++i)
        if (per_result_[i] > 0)
            results.emplace_back(i, per_result_[i]);
    text += "attempts per result: " + counts_text(results) + '\n';
    const Cycle times = cycle();
    if (times.attempts > 0)
        text += "cycle time: median " + number_text(times.median) + " ms, 95th percentile " + number_text(times.p95) +
                " ms (" + std::to_string(times.attempts) + " attempts)\n";
    if (std::any_of(std::begin(out_of_range_), std::end(out_of_range_), [](long count) { return count > 0; })) {
        text += "values out of range, left out:";
        for (int i = 0; i < 4; ++i)
            text += std::string(i ? "," : "") + " \"" + member_names[i] + "\" " + std::to_string(out_of_range_[i]);
        text += '\n';
    }

    text += "attempts per station and port:\n";
    const auto per_group = by_group_.by_group(groups_.size());
    for (const std::uint32_t group : sorted_groups(ranks))
        text += "  " + shown_field(texts_.text(groups_[group].first)) + ' ' +
                shown_field(texts_.text(groups_[group].second)) + ": " + counts_text(per_group[group]) + '\n';
    text += "attempts per day:\n";
    const auto per_day = by_day_.by_group(days_.size());
    for (const std::uint32_t day : sorted_days(ranks)) {
        text += "  " + shown_field(texts_.text(days_[day])) + ": " + counts_text(per_day[day]) + '\n';
    }

    const std::vector<Duplicate> twice = duplicates();
    text += "IDs read back from modules that passed, in more than one attempt: " + std::to_string(twice.size()) + '\n';
    for (const Duplicate &duplicate : twice) {
        text += "  " + std::to_string(duplicate.id) + ": ";
        for (std::size_t i = 0; i < duplicate.records.size() && i < duplicates_listed; ++i)
            text += (i ? "; " : "") + shown_field(texts_.text(duplicate.records[i]->station)) + ' ' +
                    shown_field(time_of(*duplicate.records[i]));
        if (duplicate.records.size() > duplicates_listed)
            text += "; and " + std::to_string(duplicate.records.size() - duplicates_listed) + " more";
        text += '\n';
    }
    return text;
}

std::string RecordSummary::json(const QStringList &files) const {
    const Ranks ranks = texts_.ranks(ok_result);
    const auto counts_json = [&](const std::vector<std::pair<std::uint32_t, long>> &counts) {
        JsonObject object;
        for (const auto &[result, count] : ordered(counts, ranks))
            object.member(shown_bytes(texts_.text(result)), count);
        return object.done();
    };
    const auto text_json = [this](std::uint32_t text) { return json_quoted(shown_bytes(texts_.text(text))); };

    std::vector<std::string> names;
    for (const QString &file : files)
        names.push_back(json_quoted(shown(file)));
    std::vector<std::string> skipped_lines;
    for (const SkippedLine &place : skipped_lines_)
        skipped_lines.push_back(
            JsonObject()
                .member("file", json_quoted(shown(files.value(place.file))))
                .member("line", place.line)
                .member("why", json_quoted(place.why == Skip::TooLong ? "too long" : "not a record"))
                .done());

    const Yield modules = yield();
    JsonObject module_object;
    module_object.member("count", modules.modules).member("first_pass_ok", modules.first_ok);
    if (modules.modules > 0)
        module_object.member("first_pass_percent", number_text(100.0 * modules.first_ok / modules.modules));
    module_object.member("final_ok", modules.final_ok);
    if (modules.modules > 0)
        module_object.member("final_percent", number_text(100.0 * modules.final_ok / modules.modules));
    module_object.member("unknown_outcome", unknown_outcome());

    std::vector<std::pair<std::uint32_t, long>> results;
    for (std::uint32_t i = 0; i < per_result_.size(); ++i)
        if (per_result_[i] > 0)
            results.emplace_back(i, per_result_[i]);
    const Cycle times = cycle();
    JsonObject cycle_object;
    cycle_object.member("attempts", times.attempts);
    if (times.attempts > 0)
        cycle_object.member("median", number_text(times.median)).member("p95", number_text(times.p95));
    JsonObject range_object;
    for (int i = 0; i < 4; ++i)
        range_object.member(member_names[i], out_of_range_[i]);

    std::vector<std::string> stations;
    const auto per_group = by_group_.by_group(groups_.size());
    for (const std::uint32_t group : sorted_groups(ranks))
        stations.push_back(JsonObject()
                               .member("station", text_json(groups_[group].first))
                               .member("port", text_json(groups_[group].second))
                               .member("results", counts_json(per_group[group]))
                               .done());
    std::vector<std::string> days;
    const auto per_day = by_day_.by_group(days_.size());
    for (const std::uint32_t day : sorted_days(ranks))
        days.push_back(
            JsonObject().member("day", text_json(days_[day])).member("results", counts_json(per_day[day])).done());
    std::vector<std::string> twice;
    for (const Duplicate &duplicate : duplicates()) {
        std::vector<std::string> records;
        for (const OkRecord *record : duplicate.records)
            records.push_back(JsonObject()
                                  .member("station", text_json(record->station))
                                  .member("time", json_quoted(shown_bytes(time_of(*record))))
                                  .done());
        twice.push_back(
            JsonObject().member("id", static_cast<long>(duplicate.id)).member("attempts", json_array(records)).done());
    }

    return JsonObject()
               .member("files", json_array(names))
               .member("attempts", attempt_count())
               .member("skipped", JsonObject()
                                      .member("count", skipped_)
                                      .member("too_long", too_long_)
                                      .member("lines", json_array(skipped_lines))
                                      .done())
               .member("reservations", reservations_)
               .member("modules", module_object.done())
               .member("attempts_per_result", counts_json(results))
               .member("cycle_ms", cycle_object.done())
               .member("out_of_range", range_object.done())
               .member("attempts_per_station_port", json_array(stations))
               .member("attempts_per_day", json_array(days))
               .member("ok_more_than_once", json_array(twice))
               .done() +
           '\n';
}

namespace {

// Feeds every line of `path` to `summary`; false with `error` set when the file cannot be read.
bool read_records(const QString &path, int index, RecordSummary &summary, QString &error) {
#ifndef _WIN32
    // A device gives bytes without end (/dev/zero, /dev/urandom): no record file is one. A pipe
    // is fine: it ends when its writer does.
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0 &&
        (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))) {
        error = QStringLiteral("cannot read the record file %1: it is a device, not a file")
                    .arg(QString::fromStdString(shown(path)));
        return false;
    }
#endif
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the record file %1: %2")
                    .arg(QString::fromStdString(shown(path)), file.errorString());
        return false;
    }
    RecordLineReader reader(file);
    while (const std::optional<RecordLineReader::Line> line = reader.next())
        summary.take_line(*line, index);
    if (reader.failed()) {
        error = QStringLiteral("cannot read the record file %1: %2")
                    .arg(QString::fromStdString(shown(path)), file.errorString());
        return false;
    }
    return true;
}

} // namespace

int run_report(const Invocation &invocation) {
    // Whatever the input, a failure to allocate ends the report with a message, never an abort.
    try {
        RecordSummary summary;
        for (int i = 0; i < invocation.files.size(); ++i) {
            QString error;
            if (!read_records(invocation.files[i], i, summary, error)) {
                print_message(error);
                return exit_usage;
            }
        }
        const std::string text = invocation.json ? summary.json(invocation.files) : summary.text(invocation.files);
        print_result(QString::fromStdString(text));
        return exit_done;
    } catch (const std::bad_alloc &) {
        print_message(QStringLiteral("report: out of memory"));
        return exit_usage;
    }
}
