#pragma once
// sensorctl report: what the record files of batches say, summed up over one station or several.
//
// Every result line is one attempt; attempts are joined into modules only where the records
// prove it (a retry's "id_before" is the "id_given" of an earlier attempt, or an ID reserved for
// a module whose batch ended before its result); a reservation that no line follows up is a
// module of unknown outcome. Strings are kept as exact bytes and looked up
// in hash tables, so that the work stays linear in the input however many distinct values it
// holds, and two values never merge.

#include "ctl/cli/commandline.h"
#include "ctl/production/recordline.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// An ID and what holds it (an attempt, a reservation): the report joins attempts into modules by
// sorting these by ID and walking them side by side, in time linear in the records (the sort is
// a radix sort) and with no table of a node per ID to allocate and free, nor hash to attack.
struct IdRef {
    std::uint32_t id;
    std::uint32_t ref;
};
// Sorts by ID, keeping the order of equal IDs.
void sort_by_id(std::vector<IdRef> &refs);

// Exact byte strings numbered in the order first seen, and back.
class Interned {
public:
    std::uint32_t index(std::string_view text);
    const std::string &text(std::uint32_t index) const { return *texts_[index]; }
    std::size_t size() const { return texts_.size(); }
    // Each text's place among all of them in the order of their bytes, `first` before all, so
    // that lists sort by number and the strings are compared in one sort only.
    std::vector<std::uint32_t> ranks(std::string_view first) const;

private:
    std::unordered_map<std::string, std::uint32_t> indices_;
    std::vector<const std::string *> texts_; // into indices_, whose keys never move
    // Texts seen lately, by a cheap hash of their ends: most lines repeat the station, port,
    // day and result of lines just before, and one comparison beats hashing the whole text.
    std::uint32_t recent_[64] = {};
    bool any_ = false;
};

// Which records a report sums up: --since, --until, --station, --kind. A record that does not
// match is not read at all, so every figure is the figure of a report over the matching records
// alone: a retry inside the window whose earlier attempts are outside it is a module of its own.
struct ReportFilter {
    // --since and --until as a day compare with the day the station recorded ("time"'s date, in
    // the station's own time zone); as a time with an offset (or Z), with the instant; as a time
    // without one, with each record's own clock time. --until takes a day whole, and a time as
    // the first moment left out.
    enum class Bound { None, Day, Instant, Clock };
    Bound since_kind = Bound::None, until_kind = Bound::None;
    std::string since_day, until_day;        // YYYY-MM-DD
    std::int64_t since_ms = 0, until_ms = 0; // ms since the epoch, of the instant or the clock
    std::vector<std::string> stations;       // any of these; empty: all ("-" for records without)
    std::string kind;                        // "motion", "hand", or empty: all

    bool any() const {
        return since_kind != Bound::None || until_kind != Bound::None || !stations.empty() || !kind.empty();
    }
    bool matches(const RecordLine &line) const;
    // From the command line; a message for the user when a value does not read.
    static QString from(const Invocation &invocation, ReportFilter &filter);
};

// A record's clock time as ms since 1970-01-01 on that clock (its offset not taken off), or
// INT64_MAX when "time" does not read: --since and --until without an offset compare this.
std::int64_t record_clock_ms(std::string_view time);

// The figures of a report, each worked out once; the text, the JSON and the page show these.
// Texts are the records' exact bytes: each rendering makes them safe for its own form.
struct ReportFigures {
    struct Count {
        std::string name;
        long count = 0;
    };
    using Counts = std::vector<Count>; // attempts per result, "ok" first, then by the bytes
    struct Yield {
        long modules = 0;
        long first_ok = 0;
        long final_ok = 0;
    };
    struct Place {
        std::string station, port;
        Counts results;
    };
    struct Day {
        std::string day;
        Counts results;
    };
    struct YieldOf {
        std::string name; // a day or a station
        Yield yield;
    };
    struct Bucket {
        double from = 0, to = 0; // ms, from included; the last bucket's `to` included too
        long attempts = 0;
    };
    struct Seen {
        std::string station, time;
    };
    struct Twice {
        std::uint32_t id = 0;
        std::vector<Seen> attempts;
    };
    struct Unknown {
        std::optional<std::uint32_t> id; // the ID reserved; none for a reservation without one
        std::string station, day;
    };
    struct Skipped {
        int file = 0;
        long line = 0;
        bool too_long = false;
    };

    long attempts = 0;
    long skipped = 0;
    long too_long = 0;
    std::vector<Skipped> skipped_lines; // the first few
    long reservations = 0;
    Yield modules;
    long unknown_outcome = 0;
    std::vector<Unknown> unknown_modules; // the first few, by ID
    Counts results;
    long cycle_attempts = 0;
    double cycle_median = 0, cycle_p95 = 0;
    std::vector<Bucket> cycle_histogram;
    long out_of_range[4] = {}; // "id", "id_given", "id_before", "ms"
    std::vector<Place> places;
    std::vector<Day> days;
    std::vector<YieldOf> yield_per_day;     // a module counts on the day of its last attempt
    std::vector<YieldOf> yield_per_station; // and at the station of its last attempt
    std::vector<Twice> twice;
};

// The figures of a set of record files, gathered a line at a time.
class RecordSummary {
public:
    RecordSummary() = default;
    explicit RecordSummary(ReportFilter filter) : filter_(std::move(filter)) {}

    // Makes room for the records of `bytes` of files at once: the lists are then filled in
    // place, never copied to a larger block as they grow (room never filled costs no memory,
    // as the system gives pages only where they are written).
    void expect(std::int64_t bytes);

    // Takes one line of file number `file`.
    void take_line(const RecordLineReader::Line &line, int file);

    // The same figures as a database sums them up, in place of lines: `count` attempts of one
    // station, port, day and result; the modules; `count` attempts that took `ms`; the values
    // out of range of member `member` (0 "id" to 3 "ms"); and, in the order recorded, each
    // attempt that passed and read back an ID that more than one such attempt read back.
    void take_attempts(std::string_view station, std::string_view port, std::string_view day, std::string_view result,
                       long count);
    void take_modules(long modules, long first_ok, long final_ok, long unknown_outcome, long reservations);
    void take_module_yield(bool per_day, std::string_view name, long modules, long first_ok, long final_ok);
    void take_unknown(std::optional<std::uint32_t> id, std::string_view station, std::string_view day);
    void take_cycle(double ms, long count);
    void take_out_of_range(int member, long count);
    void take_ok_attempt(std::uint32_t id, std::string_view station, std::string_view time);

    ReportFigures figures() const;

private:
    enum class Skip { NotARecord, TooLong };
    using Yield = ReportFigures::Yield;
    struct Attempt {
        std::int64_t at_ms;    // its "time", for the first and the last attempt of a module
        std::uint32_t day;     // day number, in days_
        std::uint32_t station; // in texts_
        bool ok;
    };
    struct OkRecord {
        std::uint32_t id;
        std::uint32_t station; // in texts_
        // Its "time": as compact_time packs it, or, for a time written otherwise (-1 - at), its
        // size and bytes at `at` in times_.
        std::int64_t time;
    };
    struct Reservation {
        std::uint32_t id;
        bool has_id;
        std::uint32_t station, day; // in texts_
    };
    // Attempts per result within groups (a station and port, a day): one table keyed by both.
    struct Tally {
        std::unordered_map<std::uint64_t, long> counts; // group << 32 | result: a few thousand at most
        void add(std::uint32_t group, std::uint32_t result, long count = 1) {
            counts[std::uint64_t(group) << 32 | result] += count;
        }
        // Per group in the order of `groups`: the results and their counts, "ok" first.
        std::vector<std::vector<std::pair<std::uint32_t, long>>> by_group(std::size_t groups) const;
    };
    struct Modules {
        Yield total;
        std::unordered_map<std::uint32_t, Yield> per_day, per_station; // by text index
    };

    void skip(const RecordLineReader::Line &line, int file, Skip why);
    long attempt_count() const { return static_cast<long>(attempts_.size()) + given_attempts_; }
    void take_attempt();
    std::uint32_t group_of(std::uint32_t station, std::uint32_t port);
    std::uint32_t day_number(std::uint32_t day_text);
    // The IDs given, named as "id_before" and reserved, each sorted by ID (equal IDs in the order
    // recorded); reservations without an ID are not among them.
    struct Sorted {
        std::vector<IdRef> given, befores, reserved;
    };
    Sorted sorted() const;
    Modules modules(const Sorted &ids) const;
    using Ranks = std::vector<std::uint32_t>;
    ReportFigures::Counts counts(std::vector<std::pair<std::uint32_t, long>> counts, const Ranks &ranks) const;
    std::int64_t time_key(std::string_view time);
    std::string time_of(const OkRecord &record) const;

    ReportFilter filter_;
    RecordLine line_;
    // Figures a database summed up (take_attempts and the like).
    long given_attempts_ = 0;
    std::optional<Modules> given_modules_;
    std::optional<long> given_unknown_;
    long skipped_ = 0;
    long too_long_ = 0;
    std::vector<ReportFigures::Skipped> skipped_lines_; // the first few
    long out_of_range_[4] = {};                         // "id", "id_given", "id_before", "ms"

    Interned texts_;                                              // results, stations, ports, days
    std::vector<long> per_result_;                                // by the result's index in texts_
    std::unordered_map<std::uint64_t, std::uint32_t> group_of_;   // station << 32 | port
    std::vector<std::pair<std::uint32_t, std::uint32_t>> groups_; // station and port
    Tally by_group_;
    std::unordered_map<std::uint32_t, std::uint32_t> day_of_; // text index to day number
    std::vector<std::uint32_t> days_;                         // day number to text index
    Tally by_day_;
    std::vector<double> cycle_ms_;                        // of each attempt of the files
    std::vector<std::pair<double, long>> given_cycle_ms_; // a time and how many attempts took it

    // Modules: attempts joined where one's "id_before" is another's "id_given".
    std::vector<Attempt> attempts_;
    std::vector<IdRef> given_;                  // "id_given" and its attempt
    std::vector<IdRef> befores_;                // "id_before" and its attempt
    std::vector<Reservation> reservation_list_; // in the order recorded
    long reservations_ = 0;
    std::vector<ReportFigures::Unknown> given_unknown_list_;
    std::vector<OkRecord> ok_records_;
    std::string times_; // of ok_records_ whose time compact_time cannot pack
};

// The figures as text for the terminal, one JSON object, or one HTML page in `language`
// ("en" or "zh"); `files` names the files by their number; `source`, when given, is where the
// records were read instead (a database).
std::string report_text(const ReportFigures &figures, const QStringList &files, const std::string &source = {});
std::string report_json(const ReportFigures &figures, const QStringList &files);
std::string report_html(const ReportFigures &figures, const QStringList &files, const std::string &language);

// The language of the page: Chinese where the user's locale is Chinese, as the window chooses.
std::string report_language();

// The report in the form the command line asks for.
std::string rendered_report(const ReportFigures &figures, const Invocation &invocation, const QStringList &files,
                            const std::string &source = {});

// "time" of a record as ms since the epoch, so that records of stations in other time zones
// compare; INT64_MAX when it does not read.
std::int64_t record_epoch_ms(std::string_view time);

// Reads every file of `invocation.files` and prints the summary; 2 when a file cannot be read.
int run_report(const Invocation &invocation);
