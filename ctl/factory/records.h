#pragma once
// Record lines into the database's records table: the columns a report and a reporting tool
// read, taken from the line as the file report reads it, and a key that makes a second delivery
// or import of the same line a no-op. Rows travel as COPY data through the driver's libpq
// connection, straight into records or (when some are there already) through a temporary table
// and one INSERT ... SELECT: no value is ever part of an SQL text, and the server parses no
// literals.

#include "ctl/factory/database.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

struct RecordRow {
    QByteArray key; // the SHA-256 of the line as written, in hex
    // Texts in UTF-8, as the line holds them once its escapes are decoded.
    QByteArray time;
    QByteArray day;
    QByteArray station;
    QByteArray port;
    QByteArray result;
    QByteArray kind; // empty: none
    std::optional<qint64> id;
    std::optional<qint64> id_given;
    std::optional<qint64> id_before;
    std::optional<double> ms;
    int out_of_range = 0; // RecordLine::Member bits: members left out for a value out of range
    qint64 at_ms = 0;
    QByteArray line;
    // Not empty for a record the database's types cannot hold as written (a line that is not
    // UTF-8, a \u0000 escape, a lone surrogate escape): why. Such a row is never sent;
    // insert_rows lists it as refused.
    QString unstorable;

    // From one line (without its line break); false when the line is no record (not a whole
    // JSON object with a "result"), as the report skips it.
    bool read(std::string_view line);
};

struct RefusedRow {
    std::size_t index; // into `rows`
    QString reason;
};

// Adds every row it can, each unless its key is there already; a row the server refuses (its
// types, a constraint) is tried alone and listed in `refused` (cleared first) with the server's
// reason, and the others are still added. The number added, or -1 with `reason` set when the
// database itself failed (connection, time-out). Inside the caller's transaction when one is
// open (the rows are then in once it commits), else in one of its own.
long insert_rows(QSqlDatabase &database, const std::vector<RecordRow> &rows, std::vector<RefusedRow> &refused,
                 QString &reason);

// What the server's jsonb refuses in a line that is valid JSON, or an empty text: a \u0000
// escape, a surrogate escape without its other half.
QString unstorable_escape(std::string_view line);
