#pragma once
// Record lines into the database's records table: the columns a report and a reporting tool
// read, taken from the line as the file report reads it, and a key that makes a second delivery
// or import of the same line a no-op.

#include "ctl/factory/database.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

struct RecordRow {
    QByteArray key; // the SHA-256 of the line as written, in hex
    QString time;
    QString day;
    QString station;
    QString port;
    QString kind; // empty: none
    QString result;
    std::optional<qint64> id;
    std::optional<qint64> id_given;
    std::optional<qint64> id_before;
    std::optional<double> ms;
    int out_of_range = 0; // RecordLine::Member bits: members left out for a value out of range
    qint64 at_ms = 0;
    QByteArray line;

    // From one line (without its line break); false when the line is no record (not a whole
    // JSON object with a "result"), as the report skips it, or holds what a database text
    // cannot (bytes that are not UTF-8, a NUL).
    bool read(std::string_view line);
};

struct RefusedRow {
    std::size_t index; // into `rows`
    QString reason;
};
// Adds every row it can, each unless its key is there already; a row the server refuses (its
// types, a constraint) is tried alone and listed in `refused` with the server's reason, and the
// others are still added. The number added, or -1 with `reason` set when the database itself
// failed (connection, time-out).
long insert_rows(QSqlDatabase &database, const std::vector<RecordRow> &rows, std::vector<RefusedRow> &refused,
                 QString &reason);
