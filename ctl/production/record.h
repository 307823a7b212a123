#pragma once
// The record file of a batch: one JSON line per module, appended. Each line is written whole or
// not at all: a write that fails part-way is cut back off the file, and the file is synced
// before the module counts as recorded, so whatever ends the process or the machine (a crash, a
// second Ctrl-C, a full disk, power) the file holds whole lines. Other batches may append to the
// same file: each line is appended under an exclusive lock on the file.
//
// A line's fields (readers skip a line that is not a JSON object, and count it):
//   "time"       local time with its offset: "2025-03-01T09:30:12.345+01:00"
//   "station"    the host name, or --station NAME
//   "sensorctl"  the version of sensorctl that wrote it: "0.2.0"
//   "port"       the port as given: "ttyUSB0", "/dev/serial/by-id/..."
//   "kind"       "motion" or "hand"
//   "id"         motion: the ID the module holds as far as known (read back, else as it answered)
//   "id_before"  motion: the ID the module answered with when it was put on the jig
//   "id_given"   motion with --id-from: the ID this batch wrote to the module; given once only,
//                whatever the result, and where a batch on the same file goes on after
//   "values"     the values read back, when the module answered the read-back
//   "result"     "ok", "mismatch", "no-answer" or, hand-sweep, "not-saved" (verified, but the
//                module did not acknowledge the save); "reserved" on a reservation line
//   "differs"    with "mismatch": {"field":{"written":N,"read":N}}
//   "saved"      hand-sweep: true when the module acknowledged the save
//   "ms"         the time from the module's first answer to its verification (and save)
//
// A reservation line comes before a module is sent its ID: "time", "station", "sensorctl",
// "port", "kind", "id_given" and "result":"reserved". It is appended under the file's lock
// after reading what other writers appended since, and synced, before the ID goes out; so no
// ID is given twice whatever ends a batch, and every batch on the file goes on after the
// highest ID reserved or given. The module's result line follows with the same "id_given"; a
// reservation without one is a module of unknown outcome.

#include "ctl/production/givenids.h"

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class IdRange;

class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    // Opens (creating) `path` for appending; false with `error` set when it cannot. A file whose
    // last line was cut (no line break at its end) gets its line break first, said once on
    // standard error.
    bool open(const QString &path, QString &error);

    // Appends the object as one compact line and syncs it to the disk; false with `error` set
    // (naming the system's reason) when it could not, and then nothing of the line is left.
    bool append(const QJsonObject &record, QString &error);

    // Under the file's lock: reads what was appended since the last look, takes from `ids` the
    // next ID after the highest reserved or given in the file, appends `line(id)` and syncs it.
    // Sets `id`, or nothing when the range is used up (returning true); false with `error` set
    // when the line could not be written, and then the ID must not be given.
    bool reserve(IdRange &ids, const std::function<QJsonObject(std::uint32_t)> &line, std::optional<std::uint32_t> &id,
                 QString &error);

    // Closes the descriptor, in a child process that must not write the file.
    void close();

private:
    bool append_locked(const QByteArray &line, QString &error);
    bool catch_up(GivenIds &seen);

    QString path_;
    int descriptor_ = -1;
    std::optional<GivenIds> seen_; // what reserve() has read, up to scanned_
    long long scanned_ = 0;
};

// What the record file at `path` says about the IDs from `from` to `to` (a file that does not
// exist yet says nothing), read with bounded memory whatever its lines.
GivenIds read_given_ids(const QString &path, std::uint32_t from, std::uint32_t to);

// The time stamp of a record line: local time with its offset, so that records from lines in
// several time zones sort and compare.
QString record_time();
