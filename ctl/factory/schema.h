#pragma once
// sensorctl's tables in the database, created on first use and versioned, so that a later
// sensorctl can migrate them and a reporting tool can read them without sensorctl.
//
//   sensorctl_schema   one row: the version of these tables (schema_version below)
//   records            one row per record line (reservations included), however often delivered:
//     key        text primary key: the SHA-256 of the line as written (hex); a second delivery
//                or import of the same line adds nothing
//     seq        bigint, unique: the order in which lines reached the database
//     time       text: "time" as recorded (local time with its offset)
//     at         timestamptz: the same instant, for queries (null when "time" does not read)
//     day        text: the date part of "time", as the station saw it
//     station    text: "station", or "-" when the line has none
//     (a line whose texts are not UTF-8, or hold a NUL, is not taken: a batch never writes one)
//     port       text: "port", or "" when it has none
//     kind       text: "motion" or "hand", or null
//     result     text: "ok", "mismatch", "no-answer", "not-saved", "reserved", ...
//     id, id_given, id_before   bigint: those members (whole numbers up to 4294967295), or null
//     ms         double precision: "ms", or null
//     out_of_range  smallint: members left out for a value out of range (1 "id", 2 "id_given",
//                4 "id_before", 8 "ms"), as the report counts them
//     line       jsonb: the whole line
//     delivered  timestamptz: when it reached the database
//   id_blocks          the module IDs handed to stations: first, last, station, taken
//   yield_by_day_station   a view: attempts, ok and the share ok per day and station

#include "ctl/factory/database.h"

#include <QSqlDatabase>
#include <QString>

//   indexes (version 3)  records_day, records_at_ms and records_clock_ms (the clock time, see
//                      reportsql.h): what the report's --since, --until and --station look up
// Version 2 is the roles and functions of the stations' least privilege.

constexpr int schema_version = 3;

// Creates the tables when the database has none, or checks that their version is one this
// sensorctl knows; false with `error` set (naming the database by `target`).
bool ensure_schema(QSqlDatabase &database, const DatabaseTarget &target, QString &error);
