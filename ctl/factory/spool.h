#pragma once
// The spool of a batch that records into a database: the truth until the server confirms.
//
// Each line is appended whole and synced, as to a record file, before the module counts as
// recorded; the batch also holds every line not yet delivered in memory, so that a spool
// deleted, replaced or cut while it runs loses nothing: it is noticed within a second (a look at
// the file through the descriptor held for the whole run, no reopening) and written again from
// what the batch holds. How far delivery got is "SPOOL.delivered": the byte offset after the
// last line delivered and that line's key, written whole (a temporary file synced and renamed
// over it). At the start the mark is checked against the spool (past its end, inside a line, not
// a number, a line that is not the one delivered); when in doubt delivery starts again from the
// last line the mark proves delivered, or from the first, since the key makes a repeat harmless.
// A line the database refuses is set aside in "SPOOL.refused" (a line saying why, then the line
// as it was) and the others go on. The spool is one batch's at a time: a second batch on it is
// refused.

#include "ctl/factory/spoolfile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <mutex>
#include <vector>

struct SpoolLine {
    QByteArray bytes; // without its line break
    qint64 end = -1;  // the offset after its line break in the spool; -1: held in memory only
    long number = 0;  // its line number in the spool, from 1; 0: held in memory only
};

struct SetAside {
    std::size_t index; // into the lines delivered
    QString reason;
};

class Spool {
public:
    Spool() = default;
    ~Spool();
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    // Opens (creating) the spool for this batch alone, checks the mark and takes in what waits;
    // what it found is said. False with `error` set.
    bool open(const QString &path, QString &error);
    const QString &path() const { return path_; }

    // Appends the line and syncs it. False with `error` set when the file could not take it:
    // then the line is still held (delivered from memory) and the spool is broken.
    bool append(const QJsonObject &line, QString &error);

    // The first `most` lines that wait, in order.
    std::vector<SpoolLine> waiting_lines(std::size_t most) const;
    long waiting() const;
    // The first `count` lines that waited are in the database, but for those `set_aside`, which
    // go to SPOOL.refused; the mark moves past them. False with `error` set when the lines to
    // set aside could not be written (then nothing moves).
    bool delivered(std::size_t count, const std::vector<SetAside> &set_aside, QString &error);
    long set_aside() const;

    // Once a second: whether the file at the path is still this spool, whole. A spool deleted,
    // replaced or cut is said as such and written again from the lines held; false when that
    // failed (the spool is then broken).
    bool watch();
    // Whether some line is held in no file (the spool could not be written or written again),
    // and why.
    bool broken() const;
    QString broken_reason() const;
    // The lines that wait and are held in memory only.
    std::vector<SpoolLine> only_in_memory() const;

    // In a jig process, which must not touch the parent's file.
    void close_in_child();

private:
    bool append_bytes(const QByteArray &line, qint64 &end, QString &reason);
    bool write_mark(qint64 offset, const QByteArray &key);
    void check_mark(qint64 size, qint64 &from);
    bool take_in(qint64 from, qint64 size, QString &error);
    bool open_file(SpoolFile &file, bool create, QString &error);
    bool write_again(const QString &what);
    void break_with(const QString &reason);

    QString path_;
    mutable std::mutex mutex_;
    // Under mutex_:
    SpoolFile file_; // read, append and the lock for the run
    FileIdentity identity_;
    qint64 end_ = 0;  // the spool's length as written by this batch
    long lines_ = 0;  // its lines
    qint64 mark_ = 0; // delivered up to here
    std::deque<SpoolLine> waiting_;
    long set_aside_ = 0;
    QString broken_;
};
