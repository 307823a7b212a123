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
#include <unordered_set>
#include <vector>

// Module IDs as the files give them, hashed with a seed of this run's: std::hash of an integer is
// the integer, so a file could choose IDs that all fall into one bucket of a table and make the
// report quadratic.
struct IdHash {
    std::size_t operator()(std::uint32_t id) const;
};

// Exact byte strings numbered in the order first seen, and back.
class Interned {
public:
    std::uint32_t index(std::string_view text);
    const std::string &text(std::uint32_t index) const { return *texts_[index]; }
    // Each text's place among all of them in the order of their bytes, `first` before all, so
    // that lists sort by number and the strings are compared in one sort only.
    std::vector<std::uint32_t> ranks(std::string_view first) const;

private:
    std::unordered_map<std::string, std::uint32_t> indices_;
    std::vector<const std::string *> texts_; // into indices_, whose keys never move
};

// The figures of a set of record files, gathered a line at a time.
class RecordSummary {
public:
    // Takes one line of file number `file`.
    void take_line(const RecordLineReader::Line &line, int file);

    // The same figures as a database sums them up, in place of lines: `count` attempts of one
    // station, port, day and result; the modules; the cycle time; the values out of range of
    // member `member` (0 "id" to 3 "ms"); and, in the order recorded, each attempt that passed
    // and read back an ID that more than one such attempt read back.
    void take_attempts(std::string_view station, std::string_view port, std::string_view day, std::string_view result,
                       long count);
    void take_modules(long modules, long first_ok, long final_ok, long unknown_outcome, long reservations);
    void take_cycle(long attempts, double median, double p95);
    void take_out_of_range(int member, long count);
    void take_ok_attempt(std::uint32_t id, std::string_view station, std::string_view time);

    // Text for the terminal, or one JSON object; `files` names the files by their number;
    // `source`, when given, is where the records were read instead (a database).
    std::string text(const QStringList &files, const std::string &source = {}) const;
    std::string json(const QStringList &files) const;

private:
    enum class Skip { NotARecord, TooLong };
    struct SkippedLine {
        int file;
        long line;
        Skip why;
    };
    struct Attempt {
        std::int64_t at_ms; // its "time", for the first and the last attempt of a module
        bool ok;
    };
    struct Yield {
        long modules = 0;
        long first_ok = 0;
        long final_ok = 0;
    };
    struct Cycle {
        long attempts = 0;
        double median = 0;
        double p95 = 0;
    };
    struct OkRecord {
        std::uint32_t id;
        std::uint32_t station;   // in texts_
        std::uint32_t time_size; // its "time", at time_at in times_
        std::size_t time_at;
    };
    struct Duplicate {
        std::uint32_t id;
        std::vector<const OkRecord *> records;
    };
    // Attempts per result within groups (a station and port, a day): one table keyed by both.
    struct Tally {
        std::unordered_map<std::uint64_t, long> counts; // group << 32 | result
        void add(std::uint32_t group, std::uint32_t result) { ++counts[std::uint64_t(group) << 32 | result]; }
        // Per group in the order of `groups`: the results and their counts, "ok" first.
        std::vector<std::vector<std::pair<std::uint32_t, long>>> by_group(std::size_t groups) const;
    };

    void skip(const RecordLineReader::Line &line, int file, Skip why);
    long attempt_count() const { return static_cast<long>(attempts_.size()) + given_attempts_; }
    void take_attempt();
    // Reserved IDs that no attempt was given but a retry names as its "id_before": the batch
    // ended after the ID went into the module and before its result. Each is that module's
    // first attempt, which did not pass; numbered from attempts_.size() on.
    std::unordered_map<std::uint32_t, std::uint32_t, IdHash> retried_reservations() const;
    long unknown_outcome() const;
    Yield yield() const;
    Cycle cycle() const;
    std::vector<Duplicate> duplicates() const;
    using Ranks = std::vector<std::uint32_t>;
    std::vector<std::pair<std::uint32_t, long>> ordered(std::vector<std::pair<std::uint32_t, long>> counts,
                                                        const Ranks &ranks) const;
    std::vector<std::uint32_t> sorted_groups(const Ranks &ranks) const;
    std::vector<std::uint32_t> sorted_days(const Ranks &ranks) const;
    std::string_view time_of(const OkRecord &record) const;

    RecordLine line_;
    // Figures a database summed up (take_attempts and the like).
    long given_attempts_ = 0;
    std::optional<Yield> given_yield_;
    std::optional<Cycle> given_cycle_;
    std::optional<long> given_unknown_;
    long skipped_ = 0;
    long too_long_ = 0;
    std::vector<SkippedLine> skipped_lines_; // the first few
    long out_of_range_[4] = {};              // "id", "id_given", "id_before", "ms"

    Interned texts_;                                              // results, stations, ports, days, times
    std::vector<long> per_result_;                                // by the result's index in texts_
    std::unordered_map<std::uint64_t, std::uint32_t> group_of_;   // station << 32 | port
    std::vector<std::pair<std::uint32_t, std::uint32_t>> groups_; // station and port
    Tally by_group_;
    std::unordered_map<std::uint32_t, std::uint32_t> day_of_; // text index to day number
    std::vector<std::uint32_t> days_;                         // day number to text index
    Tally by_day_;
    std::vector<double> cycle_ms_;

    // Modules: attempts joined where one's "id_before" is another's "id_given".
    std::vector<Attempt> attempts_;
    std::unordered_map<std::uint32_t, std::uint32_t, IdHash> first_given_; // ID to the first attempt given it
    std::vector<std::pair<std::uint32_t, std::uint32_t>> given_again_;     // ID, a later attempt given it
    std::vector<std::pair<std::uint32_t, std::uint32_t>> befores_;         // attempt, its "id_before"
    std::unordered_set<std::uint32_t, IdHash> reserved_;
    long reservations_ = 0;
    long reservations_without_id_ = 0;
    std::vector<OkRecord> ok_records_;
    std::string times_; // of ok_records_, one after another: most are distinct
};

// "time" of a record as ms since the epoch, so that records of stations in other time zones
// compare; INT64_MAX when it does not read.
std::int64_t record_epoch_ms(std::string_view time);

// Reads every file of `invocation.files` and prints the summary; 2 when a file cannot be read.
int run_report(const Invocation &invocation);
