#pragma once
// sensorctl report: what the record files of batches say, summed up over one station or several.

#include "ctl/cli/commandline.h"
#include "ctl/production/recordline.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The figures of a set of record files, gathered a line at a time.
class RecordSummary {
public:
    // Takes one line of file number `file`, its `number`-th (from 1), without its line break.
    void take_line(std::string_view line, int file, long number);

    // The same figures as a database sums them up, in place of lines: `count` records of one
    // station, port, day and result; the first-pass yield; the cycle time; and, in the order
    // recorded, each "ok" record of an ID recorded "ok" more than once.
    void take_group(std::string_view station, std::string_view port, std::string_view day, std::string_view result,
                    long count);
    void take_yield(long modules, long first_ok);
    void take_cycle(long records, long median, long p95);
    void take_repeated_ok(std::int64_t id, std::string_view station, std::string_view time);

    // Text for the terminal, or one JSON object; `files` names the files by their number;
    // `source`, when given, is where the records were read instead (a database).
    QString text(const QStringList &files, const QString &source = {}) const;
    QByteArray json(const QStringList &files) const;

private:
    // Modules per result, the results in the order first seen: a handful of them.
    using Counts = std::vector<std::pair<std::string, long>>;
    struct Place {
        int file;
        long line;
    };
    struct OkRecord {
        std::int64_t id;
        int station;
        std::size_t time_at; // in times_
        std::size_t time_size;
    };
    struct FirstRecord {
        std::int64_t at_ms;
        bool ok;
    };
    struct Yield {
        long modules = 0;
        long first_ok = 0;
    };
    struct Cycle {
        long records = 0;
        long median = 0;
        long p95 = 0;
    };
    struct Duplicate {
        std::int64_t id;
        std::vector<const OkRecord *> records;
    };
    // A count table looked up by key; the last key found is kept, since records of one station
    // and one day come in long runs.
    class CountTable {
    public:
        Counts &at(std::string_view key);
        const std::map<std::string, Counts> &all() const { return table_; }

    private:
        std::map<std::string, Counts> table_;
        std::string last_key_;
        Counts *last_ = nullptr;
    };

    static void count(Counts &counts, std::string_view result, long number = 1);
    int station_index(std::string_view station);
    Yield yield() const;
    Cycle cycle() const;
    std::vector<Duplicate> duplicates() const;
    QString time_of(const OkRecord &record) const;

    RecordLine line_;
    std::optional<Yield> given_yield_; // from a database
    std::optional<Cycle> given_cycle_;
    long records_ = 0;
    long skipped_ = 0;
    std::vector<Place> skipped_places_; // the first few
    Counts results_;
    CountTable by_station_port_; // key: station, a tab, port
    CountTable by_day_;
    std::vector<long> cycle_ms_;
    std::unordered_map<std::int64_t, FirstRecord> first_by_id_;
    long without_id_ = 0;
    long without_id_ok_ = 0;
    std::vector<OkRecord> ok_records_;
    std::string times_; // the times of ok_records_, one after another
    std::vector<std::string> stations_;
    std::string last_station_;
    int last_station_index_ = -1;
};

// "time" of a record as ms since the epoch, so that records of stations in other time zones
// compare; INT64_MAX when it does not read.
std::int64_t record_epoch_ms(std::string_view time);

// Reads every file of `invocation.files` and prints the summary; 2 when a file cannot be read.
int run_report(const Invocation &invocation);
