/*
 * Reads record files line by line and reports attempts, module yields, cycle times and IDs seen
 * more than once, as text, JSON or HTML. run_report() builds the filter, feeds every file into one
 * RecordSummary, calls figures() once all lines are in, and prints what rendered_report() makes of
 * them. The summary works on numbers: stations, ports, days and results share one table of texts,
 * and attempts are named by their place in attempts_. Figures counted elsewhere come in through
 * the other take_ methods; yields given that way are returned by modules() as they are.
 */
#include "ctl/production/report.h"

#include "ctl/cli/bytetext.h"
#include "ctl/cli/output.h"
#include "ctl/production/recordfile_platform.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>

namespace {

// Records without a station name (written before stations were named) count under this.
constexpr std::string_view no_station = "-";
// Skipped lines named one by one, before only the count goes on.
constexpr std::size_t skipped_named = 10;
// Records of one duplicated ID listed in the text, before only the count goes on.
constexpr std::size_t duplicates_listed = 10;
// Modules of unknown outcome listed, by ID, before only the count goes on.
constexpr std::size_t unknown_listed = 100;
// The one result that counts as passed; ranks() also puts it before the other results.
constexpr std::string_view ok_result = "ok";
// In the order of the RecordLine::Member bits (1, 2, 4, 8): place i here, bit i there and
// out_of_range_[i] are the same member, so the three change together.
constexpr const char *member_names[] = {"id", "id_given", "id_before", "ms"};

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(int year, int month, int day) {
    // Years run from March here, so a leap day is the last day of its year and needs no case of
    // its own; January and February belong to the year before.
    year -= month <= 2;
    // Rounds down for negative years too: January of year 0 is year -1 here, which gives era -1
    // and year_of_era 399, not era 0 and a negative year.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int year_of_era = year - era * 400;
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 146097 days make 400 years, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 2025-03-01 the era is 5, year_of_era 25, day_of_year 0 and day_of_era 25 * 365 + 6 - 0 =
    // 9131, so the result is 730485 + 9131 - 719468 = 20148.
    return static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
}

// The digits at [from, from + count) of `text` as a number, or -1.
int digits(std::string_view text, std::size_t from, std::size_t count) {
    // Text that ends too early gives -1 just as a character that is no digit does, so callers can
    // ask for a field without checking the length first.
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

// "2025-03-01T09:30:12.345+01:00" (or with Z, or without milliseconds) as ms since the epoch
// on the station's clock, and its offset from UTC in minutes; nullopt when it does not read.
struct ClockTime {
    // Milliseconds since 1970 as if the station's clock showed UTC; the offset is kept beside it,
    // not taken off.
    std::int64_t clock_ms;
    int offset_minutes;
    // 09:30 at +01:00 has an offset of 60 minutes, and 60 * 60000 ms less is 08:30 UTC.
    std::int64_t epoch() const { return clock_ms - static_cast<std::int64_t>(offset_minutes) * 60000; }
};
// The shortest form, "2025-03-01T09:30:12Z", has 20 characters, so after the length check every
// separator and index 19 can be read. Days, hours, minutes and seconds have no upper limit here:
// 2025-02-30 counts on to 2 March. Callers that need a date or time that exists (read_bound,
// time_key) test that themselves.
std::optional<ClockTime> clock_time(std::string_view time) {
    if (time.size() < 20 || time[4] != '-' || time[7] != '-' || time[10] != 'T' || time[13] != ':' || time[16] != ':')
        return std::nullopt;
    const int year = digits(time, 0, 4), month = digits(time, 5, 2), day = digits(time, 8, 2);
    const int hour = digits(time, 11, 2), minute = digits(time, 14, 2), second = digits(time, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    std::size_t at = 19;
    int ms = 0;
    if (time[at] == '.') {
        ms = digits(time, at + 1, 3);
        if (ms < 0)
            return std::nullopt;
        // Past the point and its three digits: from index 19 to 23, where the zone begins.
        at += 4;
    }
    int offset_minutes = 0;
    if (at < time.size() && (time[at] == '+' || time[at] == '-')) {
        const int hours = digits(time, at + 1, 2), minutes = digits(time, at + 4, 2);
        // The length must end exactly after "+hh:mm", so anything trailing makes the whole time
        // unreadable.
        if (hours < 0 || minutes < 0 || time.size() != at + 6)
            return std::nullopt;
        // The sign covers hours and minutes together: -03:30 is -(3 * 60 + 30) = -210.
        offset_minutes = (hours * 60 + minutes) * (time[at] == '-' ? -1 : 1);
    } else if (at + 1 != time.size() || time[at] != 'Z') {
        return std::nullopt;
    }
    const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return ClockTime{seconds * 1000 + ms, offset_minutes};
}

// The instant of a record's "time", so that the records of stations in other time zones
// compare; a time that does not parse sorts last.
std::int64_t epoch_ms(std::string_view time) {
    // INT64_MAX for an unreadable time is what makes modules() choose such an attempt as a
    // module's first only when no other attempt of it has a readable time.
    const std::optional<ClockTime> clock = clock_time(time);
    return clock ? clock->epoch() : INT64_MAX;
}

std::string shown(const QString &text) {
    return shown_bytes(QFile::encodeName(text).toStdString());
}

// A file's name among the other words of a line.
std::string shown_name(const QString &text) {
    return shown_field(QFile::encodeName(text).toStdString());
}

// Used for JSON numbers as well as text, so the value must be finite: "nan" and "inf" are not
// JSON. %.15g leaves out trailing zeros, so 12.5 is "12.5" and 100 is "100".
std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// 199 of 200 gives "99.50 %"; a share of nothing gives "-" instead of a division by zero.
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
    // At the start each node is its own parent, so each is a set of one.
    explicit DisjointSets(std::size_t size) : parent_(size) { std::iota(parent_.begin(), parent_.end(), 0u); }
    // Returns the root that stands for the whole set. Each step also hangs the node it visits
    // under its grandparent, which shortens the path for later calls; that is why looking up
    // changes parent_.
    std::uint32_t find(std::uint32_t at) {
        while (parent_[at] != at)
            at = parent_[at] = parent_[parent_[at]];
        return at;
    }
    // The root of a's set goes under the root of b's. When both are in one set already, the root
    // is only set to itself, so repeated joins do no harm.
    void join(std::uint32_t a, std::uint32_t b) { parent_[find(a)] = find(b); }

private:
    std::vector<std::uint32_t> parent_;
};

} // namespace

// Gives a text its number: the next free one at first sight, the same one ever after. Neighbouring
// records mostly repeat the same texts, so a table of 64 recent numbers is tried before the map.
// The slot comes from the length, the last byte and the middle byte; texts that share a slot only
// push each other out.
std::uint32_t Interned::index(std::string_view text) {
    const std::size_t slot =
        (text.size() * 31 + (text.empty() ? 0
                                          : static_cast<unsigned char>(text.back()) * 7 +
                                                static_cast<unsigned char>(text[text.size() / 2]))) &
        63;
    // The full comparison decides, as different texts can share a slot. Until any_ is set, recent_
    // holds no number that may be looked up in texts_.
    if (any_ && *texts_[recent_[slot]] == text)
        return recent_[slot];
    const auto [found, added] = indices_.try_emplace(std::string(text), static_cast<std::uint32_t>(texts_.size()));
    // texts_ points at the key inside the map, so an entry must stay where it is, unerased, as
    // long as its number is in use.
    if (added)
        texts_.push_back(&found->first);
    // The first text fills every slot, so from here on each slot holds a valid number and the
    // comparison above needs no check for an empty one.
    if (!any_)
        std::fill(std::begin(recent_), std::end(recent_), found->second);
    any_ = true;
    recent_[slot] = found->second;
    return found->second;
}

// Turns an order into places, so that later sorts compare two integers instead of two strings.
// With "no-answer" as 0, "ok" as 1 and "mismatch" as 2, and `first` "ok", the order is 1, 2, 0 and
// the ranks are {2, 0, 1}.
std::vector<std::uint32_t> Interned::ranks(std::string_view first) const {
    std::vector<std::uint32_t> order(texts_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::string &left = *texts_[a], &right = *texts_[b];
        // Decides only when exactly one of the two is `first`; two texts that both differ from it
        // go on to the comparison by bytes.
        if ((left == first) != (right == first))
            return left == first;
        return left < right;
    });
    // The inverse of `order`: that one gives the text at a place, this one the place of a text.
    std::vector<std::uint32_t> ranks(texts_.size());
    for (std::uint32_t place = 0; place < order.size(); ++place)
        ranks[order[place]] = place;
    return ranks;
}

// A key of `counts` holds the group in its upper 32 bits and the counted text's number in the
// lower 32. `groups` must be greater than every group number added, as that number indexes the
// list. Entries of a group come in the map's order and still need sorting.
std::vector<std::vector<std::pair<std::uint32_t, long>>> RecordSummary::Tally::by_group(std::size_t groups) const {
    std::vector<std::vector<std::pair<std::uint32_t, long>>> list(groups);
    for (const auto &[key, count] : counts)
        list[static_cast<std::size_t>(key >> 32)].emplace_back(static_cast<std::uint32_t>(key), count);
    return list;
}

namespace {

// One JSON object written member by member, in the order given.
class JsonObject {
public:
    // `value_json` goes in as it is and must be JSON already: a string has to be quoted by the
    // caller. The comma depends on the length, since only the opening brace is there before the
    // first member.
    JsonObject &member(std::string_view name, const std::string &value_json) {
        text_ += text_.size() > 1 ? "," : "";
        text_ += json_quoted(name);
        text_ += ':';
        text_ += value_json;
        return *this;
    }
    JsonObject &member(std::string_view name, long value) { return member(name, std::to_string(value)); }
    // Returns a closed copy and leaves text_ open.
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

namespace {

// A stable radix sort of `items` by the key `key_of` gives, lowest digit first: each pass keeps
// the order of the one before. The keys are taken less the least of them, and split into as few
// digits of at most 11 bits as their span needs (two passes for IDs up to 4 M, where fixed bytes
// took three): each pass reads and writes every item once, and at millions of items they no
// longer fit the cache. 2048 places to write to at a time still stay in it, where 65536 would
// not. A pass where every key has the same digit is left out.
template <class Item, class Key> void radix_sort(std::vector<Item> &items, Key key_of) {
    if (items.empty())
        return;
    // The least key is found in the same walk as the greatest and taken off every key, so IDs from
    // 4000000 to 4000100 sort by a span of 100, in a single pass.
    auto low = key_of(items.front()), high = low;
    for (const Item &item : items) {
        low = std::min(low, key_of(item));
        high = std::max(high, key_of(item));
    }
    using Bits = decltype(low);
    const Bits span = high - low;
    int bits = 0;
    // Counts the bits of the span. The size is tested first, because a shift by the full width of
    // the type is undefined.
    while (bits < static_cast<int>(sizeof(Bits) * 8) && (span >> bits) != 0)
        ++bits;
    // No span means that all keys are equal, and the order is right as it stands.
    if (bits == 0)
        return;
    constexpr int most_bits = 11;
    // Both divisions round up. A span of 4000 has 12 bits: (12 + 10) / 11 = 2 passes, and (12 + 1)
    // / 2 = 6 bits for each, which balances the passes where 11 and 1 would not.
    const int passes = (bits + most_bits - 1) / most_bits;
    const int width = (bits + passes - 1) / passes;
    const Bits mask = (Bits(1) << width) - 1;
    // One place for each digit and one more, because counts are stored one place up.
    std::vector<std::size_t> start(static_cast<std::size_t>(mask) + 2);
    std::vector<Item> other(items.size());
    for (int shift = 0; shift < bits; shift += width) {
        std::fill(start.begin(), start.end(), 0);
        // Counting at digit + 1 means that the running sum below leaves in start[d] the number of
        // items whose digit is less than d, which is where the first item with digit d goes.
        for (const Item &item : items)
            ++start[static_cast<std::size_t>(((key_of(item) - low) >> shift) & mask) + 1];
        // Must come before the running sum: here a place equal to the number of items means that
        // one digit holds them all, while after the sum the last place would equal it every time.
        if (std::find(start.begin(), start.end(), items.size()) != start.end())
            continue;
        for (std::size_t i = 1; i < start.size(); ++i)
            start[i] += start[i - 1];
        // Items are taken front to back and each place moves on by one, which keeps equal digits
        // in order. Without that, a pass would undo the one before it.
        for (const Item &item : items)
            other[start[static_cast<std::size_t>(((key_of(item) - low) >> shift) & mask)]++] = item;
        // `other` then holds the old order and is overwritten in full by the next pass that is not
        // left out.
        items.swap(other);
    }
}

} // namespace

// Both ways are stable, and callers rely on it: entries go in as they are read, so the first entry
// of an ID is the first one read.
void sort_by_id(std::vector<IdRef> &refs) {
    if (refs.size() < 4096)
        std::stable_sort(refs.begin(), refs.end(), [](const IdRef &a, const IdRef &b) { return a.id < b.id; });
    else
        radix_sort(refs, [](const IdRef &ref) { return ref.id; });
}

// What the station's clock showed, with its offset not taken off, so times from different zones do
// not compare as instants; record_epoch_ms() is for that.
std::int64_t record_clock_ms(std::string_view time) {
    const std::optional<ClockTime> clock = clock_time(time);
    return clock ? clock->clock_ms : INT64_MAX;
}

namespace {

// A --since or --until value: a day, or a time to the minute, second or millisecond with an
// offset, Z, or neither; false when it is none of these.
bool read_bound(const QString &value, ReportFilter::Bound &kind, std::string &day, std::int64_t &ms) {
    // Three kinds come out: "2026-03-01" is a Day, "2026-03-01T06:00" a Clock time read on each
    // station's own clock, and "2026-03-01T06:00+01:00" an Instant, here 05:00 UTC.
    const std::string text = value.toStdString();
    // A date and a clock time that exist (clock_time takes a record's "time" as it comes).
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), of_month = digits(text, 8, 2);
    // The day exists when it lies before the first of the next month. 2026-02-30 counts as 2
    // March, which is not before 1 March, and is refused. December goes on to month 1 of the next
    // year.
    if (year < 0 || month < 1 || month > 12 || of_month < 1 ||
        days_from_civil(year, month, of_month) >= days_from_civil(month == 12 ? year + 1 : year, month % 12 + 1, 1))
        return false;
    // Upper limits only: a field that does not read is -1, passes here and is refused by
    // clock_time() further down. Seconds are looked at only when there is a colon at index 16.
    if (text.size() > 10 && (digits(text, 11, 2) > 23 || digits(text, 14, 2) > 59 ||
                             (text.size() > 16 && text[16] == ':' && digits(text, 17, 2) > 59)))
        return false;
    if (text.size() == 10) {
        if (!clock_time(text + "T00:00:00Z"))
            return false;
        kind = ReportFilter::Bound::Day;
        day = text;
        return true;
    }
    // Made whole to the form the records use, then read as a record's "time" is.
    std::string time = text;
    // The search starts at 16, the length of "2026-03-01T06:00", so that the dashes of the date
    // are not taken for an offset.
    std::size_t end = time.find_first_of("Z+-", 16);
    const std::string zone = end == std::string::npos ? std::string() : time.substr(end);
    time = time.substr(0, end);
    // 16 characters become 19 with seconds and 23 with milliseconds, so "2026-03-01T06:00" is read
    // as "2026-03-01T06:00:00.000".
    if (time.size() == 16)
        time += ":00";
    if (time.size() == 19)
        time += ".000";
    // Without a zone, "Z" only makes the text readable; the result is then used as a clock time
    // and not as an instant in UTC.
    const std::optional<ClockTime> clock = clock_time(time + (zone.empty() ? "Z" : zone));
    if (!clock || time.size() != 23)
        return false;
    kind = zone.empty() ? ReportFilter::Bound::Clock : ReportFilter::Bound::Instant;
    ms = zone.empty() ? clock->clock_ms : clock->epoch();
    return true;
}

} // namespace

// Returns the error text, or an empty string when all is well. After an error `filter` may be
// filled in part and must not be used.
QString ReportFilter::from(const Invocation &invocation, ReportFilter &filter) {
    const auto bound = [](const char *name, const QString &value, Bound &kind, std::string &day, std::int64_t &ms) {
        // A null value is an option that was not given, and its bound keeps the kind it had. An
        // empty value that is not null goes to read_bound(), which refuses it.
        if (value.isNull() || read_bound(value, kind, day, ms))
            return QString();
        return QStringLiteral("%1 must be a day (2026-03-01) or a time (2026-03-01T06:00, 2026-03-01T06:00:00+01:00), "
                              "not %2")
            .arg(QLatin1String(name), value);
    };
    if (QString error = bound("--since", invocation.since, filter.since_kind, filter.since_day, filter.since_ms);
        !error.isEmpty())
        return error;
    if (QString error = bound("--until", invocation.until, filter.until_kind, filter.until_day, filter.until_ms);
        !error.isEmpty())
        return error;
    for (const QString &station : invocation.stations)
        filter.stations.push_back(station.toStdString());
    if (invocation.record_kind)
        filter.kind = *invocation.record_kind == ModuleKind::Motion ? "motion" : "hand";
    return {};
}

// Every condition given must hold; the stations among themselves are alternatives. A record
// without "kind" has an empty one and fails any --kind condition, while one without a station can
// be asked for as "-".
bool ReportFilter::matches(const RecordLine &line) const {
    if (!kind.empty() && line.kind != kind)
        return false;
    if (!stations.empty()) {
        const std::string_view station = line.has_station ? line.station : no_station;
        if (std::find(stations.begin(), stations.end(), station) == stations.end())
            return false;
    }
    if (since_kind == Bound::None && until_kind == Bound::None)
        return true;
    // A record whose "time" does not read is in no window.
    const std::optional<ClockTime> clock = clock_time(line.time);
    // This holds for day bounds too, although they compare only the first ten characters.
    if (!clock)
        return false;
    const std::string_view day = line.time.substr(0, 10);
    // A bound with a zone is compared with the instant of the record, one without a zone with the
    // station's own clock. A record of 06:30 at +02:00 is thus after 06:00 on the clock, but
    // before 06:00Z.
    const auto at = [&](Bound kind) { return kind == Bound::Instant ? clock->epoch() : clock->clock_ms; };
    // Days compare as text, which orders them as dates because year, month and day have fixed
    // widths. A record exactly at the start is in.
    if ((since_kind == Bound::Day && day < since_day) ||
        ((since_kind == Bound::Instant || since_kind == Bound::Clock) && at(since_kind) < since_ms))
        return false;
    // An --until day is included whole, while an --until time is left out itself: with 2026-03-01
    // a record of 23:59 counts, with 2026-03-01T06:00 one of exactly 06:00:00.000 does not.
    // Windows that follow each other by time therefore share no record.
    if ((until_kind == Bound::Day && day > until_day) ||
        ((until_kind == Bound::Instant || until_kind == Bound::Clock) && at(until_kind) >= until_ms))
        return false;
    return true;
}

// The totals count every skipped line, the list keeps the first ten; `file` is the place in the
// list of files, from which the report takes the name.
void RecordSummary::skip(const RecordLineReader::Line &line, int file, Skip why) {
    ++skipped_;
    too_long_ += why == Skip::TooLong;
    if (skipped_lines_.size() < skipped_named)
        skipped_lines_.push_back({file, line.number, why == Skip::TooLong});
}

void RecordSummary::expect(std::int64_t bytes) {
    // No record is shorter than this (a batch's are 150 to 400 bytes); an estimate too small
    // only means a copy as the lists grow.
    constexpr std::int64_t least_record = 128;
    // 1280000 bytes give room for 10000 records. The upper limit keeps the estimate within the
    // 32-bit numbers by which attempts are referred to.
    const auto records = static_cast<std::size_t>(std::min<std::int64_t>(bytes / least_record, UINT32_MAX / 2));
    attempts_.reserve(records);
    cycle_ms_.reserve(records);
    given_.reserve(records);
    befores_.reserve(records);
    ok_records_.reserve(records);
    reservation_list_.reserve(records);
}

// Sorts a line into one of five ends: skipped, blank, filtered out, reservation or attempt. What
// is kept of it is copied or numbered here, since the line's text lasts only until the reader's
// next call.
void RecordSummary::take_line(const RecordLineReader::Line &line, int file) {
    // Has to be tested first: a line that is too long is handed out with empty text and would pass
    // for a blank line below, uncounted.
    if (line.too_long) {
        skip(line, file, Skip::TooLong);
        return;
    }
    if (line.text.find_first_not_of(" \t\r") == std::string_view::npos)
        return; // an empty line is no record, and no harm
    // An object without a string "result", such as {}, parses but is no record either, and is
    // counted as skipped.
    if (!line_.parse(line.text) || !line_.has_result) {
        // A line cut short by a power failure, or one that is no record.
        skip(line, file, Skip::NotARecord);
        return;
    }
    // Comes after the skipped lines and before all counting, so skipped lines are reported
    // whatever the filter, and a record outside it leaves no trace in the figures.
    if (!filter_.matches(line_))
        return;
    // Bit i is the member with name member_names[i]; a record can add to several of the four.
    for (int i = 0; i < 4; ++i)
        out_of_range_[i] += (line_.out_of_range & (1u << i)) != 0;
    if (line_.is_reservation()) {
        ++reservations_;
        const std::uint32_t station = texts_.index(line_.has_station ? line_.station : no_station);
        const std::uint32_t day = texts_.index(line_.time.substr(0, 10));
        // has_id tells a reservation without an ID from one for ID 0, since both store 0.
        reservation_list_.push_back({line_.id_given.value_or(0), line_.id_given.has_value(), station, day});
        return;
    }
    take_attempt();
}

std::uint32_t RecordSummary::group_of(std::uint32_t station, std::uint32_t port) {
    // Station and port numbers make one 64-bit key, station above port. A new pair gets the
    // current length of groups_ as its number, so groups_[n] must be appended at once for the
    // number to lead back to its pair.
    const auto [group, added] =
        group_of_.try_emplace(std::uint64_t(station) << 32 | port, static_cast<std::uint32_t>(groups_.size()));
    if (added)
        groups_.emplace_back(station, port);
    return group->second;
}

std::uint32_t RecordSummary::day_number(std::uint32_t day_text) {
    // Days get numbers of their own, without gaps, because modules() and figures() index arrays by
    // them; days_[n] leads back to the number of the text.
    const auto [day, added] = day_of_.try_emplace(day_text, static_cast<std::uint32_t>(days_.size()));
    if (added)
        days_.push_back(day_text);
    return day->second;
}

// Takes the record parsed into line_. The counts go up at once; what needs other records to be
// judged (modules, IDs seen twice) is kept in lists until figures().
void RecordSummary::take_attempt() {
    const std::uint32_t result = texts_.index(line_.result);
    // Results share their numbers with stations, ports and days, so per_result_ has places that
    // belong to no result. They stay 0 and figures() leaves them out.
    if (result >= per_result_.size())
        per_result_.resize(result + 1);
    ++per_result_[result];

    const std::uint32_t station = texts_.index(line_.has_station ? line_.station : no_station);
    by_group_.add(group_of(station, texts_.index(line_.port)), result);
    // The first ten characters are the date on the station's clock, not in UTC: 00:30 at +01:00
    // counts under the new day. A record without "time" counts under an empty text.
    const std::uint32_t day = day_number(texts_.index(line_.time.substr(0, 10)));
    by_day_.add(day, result);

    if (line_.ms)
        cycle_ms_.push_back(*line_.ms);

    const bool ok = line_.result == ok_result;
    // Taken before the append, so it is the place of this attempt in attempts_; given_ and
    // befores_ refer to it by that number.
    const auto attempt = static_cast<std::uint32_t>(attempts_.size());
    attempts_.push_back({epoch_ms(line_.time), day, station, ok});
    if (line_.id_given)
        given_.push_back({*line_.id_given, attempt});
    if (line_.id_before)
        befores_.push_back({*line_.id_before, attempt});
    // Only the ID read back from a module that passed counts for the search for duplicates, not
    // the one given to it.
    if (ok && line_.id) {
        ok_records_.push_back({*line_.id, station, time_key(line_.time)});
    }
}

// Adds `count` attempts already grouped by station, port, day and result. Nothing goes into
// attempts_, so modules() cannot work out yields from them; those have to come through
// take_modules() and take_module_yield().
void RecordSummary::take_attempts(std::string_view station_text, std::string_view port_text, std::string_view day_text,
                                  std::string_view result_text, long count) {
    given_attempts_ += count;
    const std::uint32_t result = texts_.index(result_text);
    if (result >= per_result_.size())
        per_result_.resize(result + 1);
    per_result_[result] += count;
    by_group_.add(group_of(texts_.index(station_text), texts_.index(port_text)), result, count);
    by_day_.add(day_number(texts_.index(day_text)), result, count);
}

void RecordSummary::take_modules(long modules, long first_ok, long final_ok, long unknown_outcome, long reservations) {
    // Made only when missing, so yields per day or station that came earlier are kept; the calls
    // may come in either order. The totals are set here, not added to.
    if (!given_modules_)
        given_modules_.emplace();
    given_modules_->total = Yield{modules, first_ok, final_ok};
    // Once this is set, figures() takes the unknown outcomes given and no longer derives them from
    // reservations.
    given_unknown_ = unknown_outcome;
    reservations_ = reservations;
}

void RecordSummary::take_module_yield(bool per_day, std::string_view name, long modules, long first_ok, long final_ok) {
    if (!given_modules_)
        given_modules_.emplace();
    // Rows of the same name add up: 3 modules and then 2 under one day make 5. `per_day` chooses
    // which of the two tables gets the row.
    Yield &yield = (per_day ? given_modules_->per_day : given_modules_->per_station)[texts_.index(name)];
    yield.modules += modules;
    yield.first_ok += first_ok;
    yield.final_ok += final_ok;
}

void RecordSummary::take_unknown(std::optional<std::uint32_t> id, std::string_view station, std::string_view day) {
    // The list is used only when take_modules() has set the number that goes with it.
    given_unknown_list_.push_back({id, std::string(station), std::string(day)});
}

void RecordSummary::take_cycle(double ms, long count) {
    // Times may come in any order; figures() sorts them.
    given_cycle_ms_.emplace_back(ms, count);
}

void RecordSummary::take_out_of_range(int member, long count) {
    // `member` is 0 to 3 in the order of member_names, and the count replaces the one before.
    out_of_range_[member] = count;
}

void RecordSummary::take_ok_attempt(std::uint32_t id, std::string_view station, std::string_view time) {
    // Goes into the same list as passed attempts read from lines, so an ID seen in both ways is
    // found as a duplicate too.
    ok_records_.push_back({id, texts_.index(station), time_key(time)});
}

std::int64_t record_epoch_ms(std::string_view time) {
    return epoch_ms(time);
}

RecordSummary::Sorted RecordSummary::sorted() const {
    // Works on copies, so the summary keeps its lists in the order read. The refs of `given` and
    // `befores` are places in attempts_, those of `reserved` places in reservation_list_; they
    // must not be mixed.
    Sorted ids{given_, befores_, {}};
    for (std::uint32_t i = 0; i < reservation_list_.size(); ++i)
        if (reservation_list_[i].has_id)
            ids.reserved.push_back({reservation_list_[i].id, i});
    sort_by_id(ids.given);
    sort_by_id(ids.befores);
    sort_by_id(ids.reserved);
    return ids;
}

namespace {

// The entries of `refs` (sorted) with ID `id`, from `at` on, which moves past smaller IDs; an
// empty range when there are none. Called with rising IDs, it walks `refs` once.
std::pair<std::size_t, std::size_t> with_id(const std::vector<IdRef> &refs, std::size_t &at, std::uint32_t id) {
    // `at` stops at the first entry with the ID and not after the last, so asking again for the
    // same ID finds it again. A smaller ID after a larger one would not be found.
    while (at < refs.size() && refs[at].id < id)
        ++at;
    std::size_t end = at;
    while (end < refs.size() && refs[end].id == id)
        ++end;
    return {at, end};
}

} // namespace

// Example: attempt 0 was given ID 7 and failed, attempt 1 has id_before 7 and passed. The two are
// joined and count as one module that did not pass at first and passed in the end: modules 1,
// first_ok 0, final_ok 1. An attempt that nothing joins is a module by itself.
RecordSummary::Modules RecordSummary::modules(const Sorted &ids) const {
    if (given_modules_)
        return *given_modules_;
    // Each retry joins the first attempt given its "id_before"; an ID given twice (which a batch
    // never does) joins all its attempts to the retry. Where no attempt was given that ID, but it
    // was reserved, the batch ended after the ID went into the module and before its result:
    // the reservation is that module's first attempt, which did not pass, and becomes a node of
    // its own after the attempts.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> joins; // node, node
    // Nodes below this number are attempts; those from here on are reservations whose result was
    // never written.
    std::uint32_t next_node = static_cast<std::uint32_t>(attempts_.size());
    std::size_t given_at = 0, reserved_at = 0;
    for (std::size_t i = 0; i < ids.befores.size();) {
        const std::uint32_t id = ids.befores[i].id;
        std::size_t end = i;
        while (end < ids.befores.size() && ids.befores[end].id == id)
            ++end;
        const auto [given_first, given_end] = with_id(ids.given, given_at, id);
        std::uint32_t module = UINT32_MAX;
        if (given_first < given_end) {
            // The sort is stable, so this is the first attempt read with that ID. The others given
            // the same ID are joined to it.
            module = ids.given[given_first].ref;
            for (std::size_t k = given_first + 1; k < given_end; ++k)
                joins.emplace_back(ids.given[k].ref, module);
        } else if (const auto reserved = with_id(ids.reserved, reserved_at, id); reserved.first < reserved.second) {
            // A node is made only for a reservation that a retry names, and is joined to that
            // retry below. Every set therefore holds at least one attempt, which the use of `last`
            // further down depends on.
            module = next_node++;
        }
        if (module != UINT32_MAX)
            for (std::size_t k = i; k < end; ++k)
                joins.emplace_back(ids.befores[k].ref, module);
        i = end;
    }
    const std::size_t nodes = next_node;
    const auto is_reservation = [&](std::uint32_t node) { return node >= attempts_.size(); };
    // The order of the two tests matters: a reservation's number lies past the end of attempts_.
    const auto passed = [&](std::uint32_t node) { return !is_reservation(node) && attempts_[node].ok; };
    DisjointSets modules(nodes);
    for (const auto &[a, b] : joins)
        modules.join(a, b);

    // A module's first and last attempts by "time"; equal times, by the order read. A reservation
    // comes before every attempt of its module whatever the clocks say (a retry found the module
    // holding the ID it reserved), and is never the last.
    constexpr std::uint32_t none = UINT32_MAX;
    std::vector<std::uint32_t> first(nodes, none), last(nodes, none);
    // Placed before the attempts are walked, so that the test for a reservation below finds it and
    // no attempt takes its place.
    for (std::uint32_t i = static_cast<std::uint32_t>(attempts_.size()); i < nodes; ++i)
        first[modules.find(i)] = i;
    for (std::uint32_t i = 0; i < attempts_.size(); ++i) {
        const std::uint32_t module = modules.find(i);
        const std::int64_t at_ms = attempts_[i].at_ms;
        // "Less than" here and "not less than" for `last` settle equal times: of two attempts with
        // the same time, the one read first is the first and the one read later the last.
        if (first[module] == none || (!is_reservation(first[module]) && at_ms < attempts_[first[module]].at_ms))
            first[module] = i;
        if (last[module] == none || at_ms >= attempts_[last[module]].at_ms)
            last[module] = i;
    }
    Modules figures;
    std::vector<Yield> per_day(days_.size()), per_station(texts_.size());
    for (std::uint32_t i = 0; i < nodes; ++i) {
        // `first` and `last` are set at the root of each set only, so every other node is passed
        // over and each module counts once.
        if (first[i] == none)
            continue;
        const Attempt &decided = attempts_[last[i]];
        // A module counts whole under the day and station of its last attempt, also when it first
        // failed on another day or at another station. Each table thus adds up to the total.
        for (Yield *yield : {&figures.total, &per_day[decided.day], &per_station[decided.station]}) {
            ++yield->modules;
            yield->first_ok += passed(first[i]);
            yield->final_ok += passed(last[i]);
        }
    }
    for (std::uint32_t day = 0; day < per_day.size(); ++day)
        if (per_day[day].modules > 0)
            figures.per_day[days_[day]] = per_day[day];
    for (std::uint32_t station = 0; station < per_station.size(); ++station)
        if (per_station[station].modules > 0)
            figures.per_station[station] = per_station[station];
    return figures;
}

// "ok" first, then the other results by their bytes (see Interned::ranks).
ReportFigures::Counts RecordSummary::counts(std::vector<std::pair<std::uint32_t, long>> counts,
                                            const Ranks &ranks) const {
    // Ranks differ for different texts, so the order does not depend on the order in which the
    // counts were handed in.
    std::sort(counts.begin(), counts.end(),
              [&](const auto &a, const auto &b) { return ranks[a.first] < ranks[b.first]; });
    ReportFigures::Counts list;
    for (const auto &[result, count] : counts)
        list.push_back({texts_.text(result), count});
    return list;
}

namespace {

// A time as a record writes it, from its clock and offset; with milliseconds or without.
std::string time_text(std::int64_t clock_ms, int offset_minutes, bool with_ms, bool zulu) {
    // Rounds towards earlier days, where plain division would round towards zero: -1 ms gives day
    // -1 and 86399999 ms in that day, 1969-12-31T23:59:59.999.
    const std::int64_t days = clock_ms >= 0 ? clock_ms / 86400000 : -((-clock_ms + 86399999) / 86400000);
    const std::int64_t in_day = clock_ms - days * 86400000;
    // Days since 1970-01-01 to a date (the inverse of days_from_civil).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t day_of_era = z - era * 146097;
    // The subtractions take out the leap days before dividing by 365. For day 20148 day_of_era is
    // 9131, and (9131 - 6 + 0 - 0) / 365 = 25, with day_of_year 0: 1 March 2025.
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t mp = (5 * day_of_year + 2) / 153;
    const int day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    // Months are counted from March as 0, so 0 to 9 are March to December, and 10 and 11 are
    // January and February of the next calendar year, which the line below adds.
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(year_of_era + era * 400 + (month <= 2));
    char text[48];
    int size = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day,
                             static_cast<int>(in_day / 3600000), static_cast<int>(in_day / 60000 % 60),
                             static_cast<int>(in_day / 1000 % 60));
    if (with_ms)
        size += std::snprintf(text + size, sizeof text - size, ".%03d", static_cast<int>(in_day % 1000));
    // "Z" and "+00:00" are the same instant but different bytes, hence a flag of its own.
    if (zulu)
        std::snprintf(text + size, sizeof text - size, "Z");
    else
        std::snprintf(text + size, sizeof text - size, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+',
                      std::abs(offset_minutes) / 60, std::abs(offset_minutes) % 60);
    return text;
}

// A time packed into one number: its clock (ms from year 0), offset and form, 63 bits.
constexpr std::int64_t clock_bias = 62167219200000; // ms from 0000-01-01 to 1970-01-01
// Makes offsets from -2047 to 2047 minutes positive, so that they fit the 12 bits kept for them.
constexpr int offset_bias = 2048;

} // namespace

// Most times pack into a number that gives back their exact bytes; the others are kept whole.
std::int64_t RecordSummary::time_key(std::string_view time) {
    // From the low end: bit 0 for "Z", bit 1 for milliseconds, 12 bits of offset, then the clock.
    // The bias keeps the clock from going below zero for years from 0000, so a packed key is never
    // negative and the sign is free to mark the times kept whole.
    if (const std::optional<ClockTime> clock = clock_time(time)) {
        const bool with_ms = time.size() > 19 && time[19] == '.', zulu = time.back() == 'Z';
        // time_text writes it back as it is: a day of the month, hour, minute and second in
        // their ranges, an offset of whole hours and minutes, no "-00:00" (checked without
        // writing the text, which would cost more than the rest of the line).
        const int year = digits(time, 0, 4), month = digits(time, 5, 2), day = digits(time, 8, 2);
        const std::size_t zone = with_ms ? 23 : 19;
        // clock_time() also takes times that would be written back differently:
        // 2025-03-01T24:00:00Z would come out as 2025-03-02T00:00:00Z. Such times are kept as
        // text.
        const bool canonical =
            days_from_civil(year, month, day) < days_from_civil(month == 12 ? year + 1 : year, month % 12 + 1, 1) &&
            digits(time, 11, 2) <= 23 && digits(time, 14, 2) <= 59 && digits(time, 17, 2) <= 59 &&
            (zulu || (digits(time, zone + 4, 2) <= 59 && !(time[zone] == '-' && clock->offset_minutes == 0)));
        if (canonical && std::abs(clock->offset_minutes) < offset_bias)
            return (clock->clock_ms + clock_bias) << 14 | std::int64_t(clock->offset_minutes + offset_bias) << 2 |
                   std::int64_t(with_ms) << 1 | std::int64_t(zulu);
    }
    // Each text goes into times_ as its length and then its bytes; the key is its offset there,
    // turned negative. The first, at offset 0, gets -1, which is why it is -1 - at and not -at.
    const std::int64_t at = static_cast<std::int64_t>(times_.size());
    const auto size = static_cast<std::uint32_t>(time.size());
    times_.append(reinterpret_cast<const char *>(&size), sizeof size);
    times_.append(time);
    return -1 - at;
}

std::string RecordSummary::time_of(const OkRecord &record) const {
    // The length is copied out with memcpy, since texts of any length before it can leave it at an
    // address unfit for a 32-bit read.
    if (record.time < 0) {
        const std::size_t at = static_cast<std::size_t>(-1 - record.time);
        std::uint32_t size = 0;
        std::memcpy(&size, times_.data() + at, sizeof size);
        return times_.substr(at + sizeof size, size);
    }
    // Undoes the packing in time_key(); shifts, mask and biases here and there must change
    // together.
    return time_text((record.time >> 14) - clock_bias, static_cast<int>((record.time >> 2) & 0xfff) - offset_bias,
                     (record.time & 2) != 0, (record.time & 1) != 0);
}

namespace {

// Sorts cycle times (from 0 to RecordLine::max_ms) by their bits, which order as the numbers do
// for numbers that are not negative, in passes linear in their count.
void sort_times(std::vector<double> &times) {
    // For short lists the plain sort does without the second array and the passes over it.
    if (times.size() < 4096) {
        std::sort(times.begin(), times.end());
        return;
    }
    std::vector<std::uint64_t> bits(times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        // As bits, -0 is the sign bit alone and would sort after every other time.
        const double value = times[i] == 0 ? 0.0 : times[i]; // -0 as 0
        std::memcpy(&bits[i], &value, sizeof value);
    }
    radix_sort(bits, [](std::uint64_t value) { return value; });
    for (std::size_t i = 0; i < times.size(); ++i)
        std::memcpy(&times[i], &bits[i], sizeof times[i]);
}

// The usual median (the middle value, or the mean of the two middle values), the nearest-rank
// 95th percentile (the least value that 95 % of the attempts do not exceed) and buckets of
// equal width from the least to the greatest, over times and their counts, sorted by time.
constexpr int histogram_buckets = 20;
// `sorted` must be in rising order, with its counts above zero. Example for 10, 20, 30 and 40 once
// each: the median is (20 + 30) / 2 = 25, the 95th percentile has rank ceil(3.8) - 1 = 3 and is
// 40, and the buckets are (40 - 10) / 20 = 1.5 wide.
void cycle_figures(const std::vector<std::pair<double, long>> &sorted, ReportFigures &figures) {
    long total = 0;
    for (const auto &entry : sorted)
        total += entry.second;
    figures.cycle_attempts = total;
    // With no times there are no middle values and no front() or back() to take; median,
    // percentile and histogram stay as they were made.
    if (total == 0)
        return;
    // The value at rank `index` (from 0).
    const auto at = [&](long index) {
        // Walks the entries and takes off their counts: in (5, twice), (8, once), index 1 is 5 and
        // index 2 is 8.
        for (const auto &[ms, count] : sorted) {
            if (index < count)
                return ms;
            index -= count;
        }
        return sorted.back().first;
    };
    const long half = total / 2;
    figures.cycle_median = total % 2 != 0 ? at(half) : (at(half - 1) + at(half)) / 2;
    figures.cycle_p95 = at(static_cast<long>(std::ceil(0.95 * static_cast<double>(total))) - 1);
    const double low = sorted.front().first, high = sorted.back().first;
    // When all times are equal the width would be 0, so one bucket holds them all.
    const int buckets = high > low ? histogram_buckets : 1;
    const double width = (high - low) / buckets;
    // The last bucket ends at `high` itself, not at a sum that rounding may have moved.
    for (int i = 0; i < buckets; ++i)
        figures.cycle_histogram.push_back({low + width * i, i + 1 == buckets ? high : low + width * (i + 1), 0});
    for (const auto &[ms, count] : sorted) {
        int bucket = width > 0 ? static_cast<int>((ms - low) / width) : 0;
        // The greatest time falls just past the last bucket, as (40 - 10) / 1.5 = 20 of 0 to 19,
        // and is put into the last one.
        bucket = std::min(std::max(bucket, 0), buckets - 1);
        figures.cycle_histogram[static_cast<std::size_t>(bucket)].attempts += count;
    }
}

} // namespace

// Works out everything that needs all records; the summary itself is not changed. All lists are
// ordered by the same ranks, so the output does not depend on the order of files or of hash
// tables.
ReportFigures RecordSummary::figures() const {
    ReportFigures figures;
    const Ranks ranks = texts_.ranks(ok_result);
    figures.attempts = attempt_count();
    figures.skipped = skipped_;
    figures.too_long = too_long_;
    figures.skipped_lines = skipped_lines_;
    figures.reservations = reservations_;

    const Sorted ids = sorted();
    const Modules modules = this->modules(ids);
    figures.modules = modules.total;
    const auto yields = [&](const std::unordered_map<std::uint32_t, Yield> &of) {
        std::vector<std::uint32_t> order;
        for (const auto &entry : of)
            order.push_back(entry.first);
        // The tables are unordered, so their names are put in order here; for days the order by
        // bytes is the order of the dates.
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return ranks[a] < ranks[b]; });
        std::vector<ReportFigures::YieldOf> list;
        for (const std::uint32_t name : order)
            list.push_back({texts_.text(name), of.at(name)});
        return list;
    };
    figures.yield_per_day = yields(modules.per_day);
    figures.yield_per_station = yields(modules.per_station);

    if (given_unknown_) {
        figures.unknown_outcome = *given_unknown_;
        figures.unknown_modules = given_unknown_list_;
    } else {
        // A reservation that no attempt was given nor names as its id_before: the first of
        // each ID, in the order of the IDs, then those without an ID.
        std::vector<const Reservation *> unknown;
        // Two walks side by side with the reservations: the IDs come rising, so each list is gone
        // through once.
        std::size_t given_at = 0, befores_at = 0;
        for (std::size_t i = 0; i < ids.reserved.size();) {
            const std::uint32_t id = ids.reserved[i].id;
            const auto given = with_id(ids.given, given_at, id);
            const auto named = with_id(ids.befores, befores_at, id);
            if (given.first == given.second && named.first == named.second)
                unknown.push_back(&reservation_list_[ids.reserved[i].ref]);
            while (i < ids.reserved.size() && ids.reserved[i].id == id)
                ++i;
        }
        // Without an ID nothing can be matched, so each of these counts as a module by itself.
        for (const Reservation &reservation : reservation_list_)
            if (!reservation.has_id)
                unknown.push_back(&reservation);
        // The number covers all of them, the list below only the first 100; the text report gives
        // the difference as "more".
        figures.unknown_outcome = static_cast<long>(unknown.size());
        for (std::size_t i = 0; i < unknown.size() && i < unknown_listed; ++i)
            figures.unknown_modules.push_back(
                {unknown[i]->has_id ? std::optional<std::uint32_t>(unknown[i]->id) : std::nullopt,
                 texts_.text(unknown[i]->station), texts_.text(unknown[i]->day)});
    }

    std::vector<std::pair<std::uint32_t, long>> results;
    // Places at zero belong to texts that are stations, ports or days.
    for (std::uint32_t i = 0; i < per_result_.size(); ++i)
        if (per_result_[i] > 0)
            results.emplace_back(i, per_result_[i]);
    figures.results = counts(results, ranks);

    std::vector<double> ms = cycle_ms_;
    sort_times(ms);
    std::vector<std::pair<double, long>> times = given_cycle_ms_;
    std::sort(times.begin(), times.end());
    // Equal times read from lines, now next to each other, become one entry with a count: 5, 5, 8
    // gives (5, 2) and (8, 1).
    for (const double value : ms)
        if (!times.empty() && times.back().first == value)
            ++times.back().second;
        else
            times.emplace_back(value, 1);
    cycle_figures(times, figures);
    std::copy(std::begin(out_of_range_), std::end(out_of_range_), figures.out_of_range);

    std::vector<std::uint32_t> groups(groups_.size());
    std::iota(groups.begin(), groups.end(), 0u);
    // By station first and by port within a station.
    const auto group_key = [&](std::uint32_t group) {
        return std::make_pair(ranks[groups_[group].first], ranks[groups_[group].second]);
    };
    std::sort(groups.begin(), groups.end(),
              [&](std::uint32_t a, std::uint32_t b) { return group_key(a) < group_key(b); });
    // Split up once for all groups, rather than searching the tally again for each one.
    const auto per_group = by_group_.by_group(groups_.size());
    for (const std::uint32_t group : groups)
        figures.places.push_back(
            {texts_.text(groups_[group].first), texts_.text(groups_[group].second), counts(per_group[group], ranks)});
    std::vector<std::uint32_t> days(days_.size());
    std::iota(days.begin(), days.end(), 0u);
    std::sort(days.begin(), days.end(),
              [&](std::uint32_t a, std::uint32_t b) { return ranks[days_[a]] < ranks[days_[b]]; });
    const auto per_day = by_day_.by_group(days_.size());
    for (const std::uint32_t day : days)
        figures.days.push_back({texts_.text(days_[day]), counts(per_day[day], ranks)});

    std::vector<IdRef> sorted;
    sorted.reserve(ok_records_.size());
    // The ref is the place in ok_records_; the stable sort keeps the records of one ID in the
    // order read.
    for (std::uint32_t i = 0; i < ok_records_.size(); ++i)
        sorted.push_back({ok_records_[i].id, i});
    sort_by_id(sorted);
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t end = i + 1;
        while (end < sorted.size() && sorted[end].id == sorted[i].id)
            ++end;
        // IDs 5, 7, 5 sort to 5, 5, 7: the run of two is reported, the single 7 is not. Every
        // record of the run is kept here, and the text report shortens the list.
        if (end - i > 1) {
            ReportFigures::Twice twice{sorted[i].id, {}};
            for (std::size_t k = i; k < end; ++k) {
                const OkRecord &record = ok_records_[sorted[k].ref];
                twice.attempts.push_back({texts_.text(record.station), time_of(record)});
            }
            figures.twice.push_back(std::move(twice));
        }
        i = end;
    }
    return figures;
}

std::string report_text(const ReportFigures &figures, const QStringList &files, const std::string &source) {
    const auto counts_text = [&](const ReportFigures::Counts &counts) {
        std::string text;
        for (const ReportFigures::Count &count : counts)
            text += (text.empty() ? "" : "  ") + shown_field(count.name) + ' ' + std::to_string(count.count);
        return text;
    };
    // `source` stands in for the number of files and skipped lines when the figures did not come
    // from files.
    std::string text =
        "attempts: " + std::to_string(figures.attempts) + " in " +
        (source.empty() ? std::to_string(files.size()) + " file(s); lines skipped: " + std::to_string(figures.skipped)
                        : source) +
        '\n';
    // value() gives an empty name for a place outside the list instead of failing.
    for (const ReportFigures::Skipped &place : figures.skipped_lines)
        text += "  skipped: " + shown_name(files.value(place.file)) + " line " + std::to_string(place.line) +
                (place.too_long ? ", longer than " + std::to_string(RecordLineReader::max_line) + " bytes"
                                : std::string(", not a JSON record")) +
                '\n';
    // With 25 lines skipped and 10 named, this says "and 15 more".
    if (figures.skipped > static_cast<long>(figures.skipped_lines.size()))
        text +=
            "  and " + std::to_string(figures.skipped - static_cast<long>(figures.skipped_lines.size())) + " more\n";

    const ReportFigures::Yield &modules = figures.modules;
    text +=
        "modules: " + std::to_string(modules.modules) +
        " (an attempt whose id_before is the id_given of another, or an ID reserved for one, belongs to its module)\n";
    text += "first-pass yield: " + percent(modules.first_ok, modules.modules) + " (" +
            std::to_string(modules.first_ok) + " of " + std::to_string(modules.modules) +
            " modules passed at their first attempt)\n";
    text += "final yield: " + percent(modules.final_ok, modules.modules) + " (" + std::to_string(modules.final_ok) +
            " of " + std::to_string(modules.modules) + " modules passed at their last attempt)\n";
    text += "unknown outcome: " + std::to_string(figures.unknown_outcome) +
            " module(s) reserved an ID and have no result line (" + std::to_string(figures.reservations) +
            " reservations)\n";
    text += "attempts per result: " + counts_text(figures.results) + '\n';
    // Left out without cycle times, since cycle_figures() then sets no median or percentile.
    if (figures.cycle_attempts > 0)
        text += "cycle time: median " + number_text(figures.cycle_median) + " ms, 95th percentile " +
                number_text(figures.cycle_p95) + " ms (" + std::to_string(figures.cycle_attempts) + " attempts)\n";
    // One count above zero is enough to print all four, zeros included.
    if (std::any_of(std::begin(figures.out_of_range), std::end(figures.out_of_range),
                    [](long count) { return count > 0; })) {
        text += "values out of range, left out:";
        for (int i = 0; i < 4; ++i)
            text +=
                std::string(i ? "," : "") + " \"" + member_names[i] + "\" " + std::to_string(figures.out_of_range[i]);
        text += '\n';
    }

    text += "attempts per station and port:\n";
    for (const ReportFigures::Place &place : figures.places)
        text += "  " + shown_field(place.station) + ' ' + shown_field(place.port) + ": " + counts_text(place.results) +
                '\n';
    text += "attempts per day:\n";
    for (const ReportFigures::Day &day : figures.days)
        text += "  " + shown_field(day.day) + ": " + counts_text(day.results) + '\n';
    const auto yields_text = [&](const char *title, const std::vector<ReportFigures::YieldOf> &yields) {
        text += title;
        for (const ReportFigures::YieldOf &row : yields)
            text += "  " + shown_field(row.name) + ": " + std::to_string(row.yield.modules) + " modules, first pass " +
                    percent(row.yield.first_ok, row.yield.modules) + ", final " +
                    percent(row.yield.final_ok, row.yield.modules) + '\n';
    };
    yields_text("yield per day (of each module's last attempt):\n", figures.yield_per_day);
    yields_text("yield per station (of each module's last attempt):\n", figures.yield_per_station);
    if (!figures.unknown_modules.empty()) {
        text += "modules of unknown outcome:";
        for (const ReportFigures::Unknown &unknown : figures.unknown_modules)
            text += std::string(" ") + (unknown.id ? std::to_string(*unknown.id) : "-") + ' ' +
                    shown_field(unknown.station) + ' ' + shown_field(unknown.day) + ';';
        // Each entry ends in ";", and the last one becomes the line break. That needs at least one
        // entry, which the condition above ensures.
        text.back() = '\n';
        if (figures.unknown_outcome > static_cast<long>(figures.unknown_modules.size()))
            text += "  and " +
                    std::to_string(figures.unknown_outcome - static_cast<long>(figures.unknown_modules.size())) +
                    " more\n";
    }

    text +=
        "IDs read back from modules that passed, in more than one attempt: " + std::to_string(figures.twice.size()) +
        '\n';
    for (const ReportFigures::Twice &twice : figures.twice) {
        text += "  " + std::to_string(twice.id) + ": ";
        for (std::size_t i = 0; i < twice.attempts.size() && i < duplicates_listed; ++i)
            text +=
                (i ? "; " : "") + shown_field(twice.attempts[i].station) + ' ' + shown_field(twice.attempts[i].time);
        if (twice.attempts.size() > duplicates_listed)
            text += "; and " + std::to_string(twice.attempts.size() - duplicates_listed) + " more";
        text += '\n';
    }
    return text;
}

std::string report_json(const ReportFigures &figures, const QStringList &files) {
    const auto counts_json = [&](const ReportFigures::Counts &counts) {
        // Results become member names, so one object maps each result to its count.
        JsonObject object;
        for (const ReportFigures::Count &count : counts)
            object.member(shown_bytes(count.name), count.count);
        return object.done();
    };
    const auto text_json = [](std::string_view text) { return json_quoted(shown_bytes(text)); };

    std::vector<std::string> names;
    for (const QString &file : files)
        names.push_back(json_quoted(shown(file)));
    std::vector<std::string> skipped_lines;
    for (const ReportFigures::Skipped &place : figures.skipped_lines)
        skipped_lines.push_back(JsonObject()
                                    .member("file", json_quoted(shown(files.value(place.file))))
                                    .member("line", place.line)
                                    .member("why", json_quoted(place.too_long ? "too long" : "not a record"))
                                    .done());

    // Takes the object by value, so a caller can put a day or station in front and add members
    // afterwards. The percentages are left out when there are no modules, because 0 / 0 has no
    // JSON form.
    const auto yield_json = [](const ReportFigures::Yield &yield, JsonObject object) {
        object.member("count", yield.modules).member("first_pass_ok", yield.first_ok);
        if (yield.modules > 0)
            object.member("first_pass_percent", number_text(100.0 * yield.first_ok / yield.modules));
        object.member("final_ok", yield.final_ok);
        if (yield.modules > 0)
            object.member("final_percent", number_text(100.0 * yield.final_ok / yield.modules));
        return object;
    };
    const std::string module_object =
        yield_json(figures.modules, JsonObject()).member("unknown_outcome", figures.unknown_outcome).done();
    const auto yields_json = [&](const char *name, const std::vector<ReportFigures::YieldOf> &yields) {
        std::vector<std::string> list;
        for (const ReportFigures::YieldOf &row : yields)
            list.push_back(yield_json(row.yield, JsonObject().member(name, text_json(row.name))).done());
        return json_array(list);
    };

    JsonObject cycle_object;
    cycle_object.member("attempts", figures.cycle_attempts);
    // Without cycle times "median" and "p95" are absent, not 0, and the histogram is an empty
    // array.
    if (figures.cycle_attempts > 0)
        cycle_object.member("median", number_text(figures.cycle_median)).member("p95", number_text(figures.cycle_p95));
    std::vector<std::string> buckets;
    for (const ReportFigures::Bucket &bucket : figures.cycle_histogram)
        buckets.push_back(JsonObject()
                              .member("from", number_text(bucket.from))
                              .member("to", number_text(bucket.to))
                              .member("attempts", bucket.attempts)
                              .done());
    JsonObject range_object;
    // All four are written each time, zeros too, unlike in the text report.
    for (int i = 0; i < 4; ++i)
        range_object.member(member_names[i], figures.out_of_range[i]);

    std::vector<std::string> places;
    for (const ReportFigures::Place &place : figures.places)
        places.push_back(JsonObject()
                             .member("station", text_json(place.station))
                             .member("port", text_json(place.port))
                             .member("results", counts_json(place.results))
                             .done());
    std::vector<std::string> days;
    for (const ReportFigures::Day &day : figures.days)
        days.push_back(
            JsonObject().member("day", text_json(day.day)).member("results", counts_json(day.results)).done());
    std::vector<std::string> unknown;
    for (const ReportFigures::Unknown &module : figures.unknown_modules)
        unknown.push_back(JsonObject()
                              .member("id", module.id ? std::to_string(*module.id) : std::string("null"))
                              .member("station", text_json(module.station))
                              .member("day", text_json(module.day))
                              .done());
    std::vector<std::string> twice;
    for (const ReportFigures::Twice &duplicate : figures.twice) {
        std::vector<std::string> records;
        for (const ReportFigures::Seen &seen : duplicate.attempts)
            records.push_back(
                JsonObject().member("station", text_json(seen.station)).member("time", text_json(seen.time)).done());
        twice.push_back(
            JsonObject().member("id", static_cast<long>(duplicate.id)).member("attempts", json_array(records)).done());
    }

    // The members come out in the order they are added here, on one line that ends with a line
    // break.
    return JsonObject()
               .member("files", json_array(names))
               .member("attempts", figures.attempts)
               .member("skipped", JsonObject()
                                      .member("count", figures.skipped)
                                      .member("too_long", figures.too_long)
                                      .member("lines", json_array(skipped_lines))
                                      .done())
               .member("reservations", figures.reservations)
               .member("modules", module_object)
               .member("attempts_per_result", counts_json(figures.results))
               .member("cycle_ms", cycle_object.done())
               .member("cycle_histogram", json_array(buckets))
               .member("out_of_range", range_object.done())
               .member("attempts_per_station_port", json_array(places))
               .member("attempts_per_day", json_array(days))
               .member("yield_per_day", yields_json("day", figures.yield_per_day))
               .member("yield_per_station", yields_json("station", figures.yield_per_station))
               .member("unknown_outcome_modules", json_array(unknown))
               .member("ok_more_than_once", json_array(twice))
               .done() +
           '\n';
}

std::string rendered_report(const ReportFigures &figures, const Invocation &invocation, const QStringList &files,
                            const std::string &source) {
    // HTML wins when both forms are asked for; `source` is used by the text form only.
    if (invocation.html)
        return report_html(figures, files, report_language());
    if (invocation.json)
        return report_json(figures, files);
    return report_text(figures, files, source);
}

namespace {

// Feeds every line of `path` to `summary`; false with `error` set when the file cannot be read.
bool read_records(const QString &path, int index, RecordSummary &summary, QString &error) {
    // A device gives bytes without end (/dev/zero, /dev/urandom): no record file is one. A pipe
    // is fine: it ends when its writer does.
    if (record_io::is_device(path)) {
        error = QStringLiteral("cannot read the record file %1: it is a device, not a file")
                    .arg(QString::fromStdString(shown(path)));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the record file %1: %2")
                    .arg(QString::fromStdString(shown(path)), file.errorString());
        return false;
    }
    RecordLineReader reader(file);
    // Each line is taken in before the next is read, as the next call invalidates its text; memory
    // therefore does not hold the file.
    while (const std::optional<RecordLineReader::Line> line = reader.next())
        summary.take_line(*line, index);
    // The reader also stops on an error, so without this test a file that broke off would count as
    // read to its end. The lines before the error are in the summary by then; run_report() returns
    // without printing them.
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
        ReportFilter filter;
        // Checked before any file is opened, so a mistyped bound costs no reading.
        if (const QString error = ReportFilter::from(invocation, filter); !error.isEmpty()) {
            print_message(error);
            return exit_usage;
        }
        RecordSummary summary(filter);
        std::int64_t bytes = 0;
        for (const QString &path : invocation.files) {
            const QFileInfo info(path);
            // Anything but a regular file, such as a pipe, adds 0, as its length is not known
            // beforehand; the lists then grow as they fill.
            bytes += info.isFile() ? info.size() : 0;
        }
        summary.expect(bytes);
        for (int i = 0; i < invocation.files.size(); ++i) {
            QString error;
            // The index must be the place in invocation.files, since the report finds the names of
            // skipped lines by it. The first file that cannot be read ends the run, so no report
            // comes from only some of the files.
            if (!read_records(invocation.files[i], i, summary, error)) {
                print_message(error);
                return exit_usage;
            }
        }
        // The report is complete in memory before anything is printed, so running out of memory
        // while making it leaves no half of it on the output.
        print_result(QString::fromStdString(rendered_report(summary.figures(), invocation, invocation.files)));
        return exit_done;
    } catch (const std::bad_alloc &) {
        print_message(QStringLiteral("report: out of memory"));
        return exit_usage;
    }
}
