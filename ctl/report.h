#pragma once
// sensorctl report: what the record files of batches say, summed up over one station or several.

#include "commandline.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

// The figures of a set of record files, gathered a line at a time.
class RecordSummary {
public:
    // Takes one line of `file` (1-based `number`), without its line break.
    void take_line(const QByteArray &line, int file, long number);

    // Text for the terminal, or one JSON object; `files` names the files by their index.
    QString text(const QStringList &files) const;
    QByteArray json(const QStringList &files) const;

    // Modules per result, for tests and the summary's first line.
    const std::map<QString, long> &results() const { return results_; }
    long skipped() const { return skipped_; }

private:
    using Counts = std::map<QString, long>;
    struct Place {
        int file;
        long line;
    };
    struct OkRecord {
        std::int64_t id;
        int station;
        QByteArray time;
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
        int median = 0;
        int p95 = 0;
    };
    struct Duplicate {
        std::int64_t id;
        std::vector<const OkRecord *> records;
    };

    int station_index(const QString &station);
    Yield yield() const;
    Cycle cycle() const;
    std::vector<Duplicate> duplicates() const;

    long records_ = 0;
    long skipped_ = 0;
    std::vector<Place> skipped_places_; // the first few
    Counts results_;
    std::map<std::pair<QString, QString>, Counts> by_station_port_;
    std::map<QString, Counts> by_day_;
    std::vector<int> cycle_ms_;
    std::unordered_map<std::int64_t, FirstRecord> first_by_id_;
    long without_id_ = 0;
    long without_id_ok_ = 0;
    std::vector<OkRecord> ok_records_;
    QStringList stations_;
    std::map<QString, int> station_numbers_;
};

// Reads every file of `invocation.files` and prints the summary; 2 when a file cannot be read.
int run_report(const Invocation &invocation);
