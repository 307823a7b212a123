#pragma once
// sensorctl's tables in the database, versioned and built by an ordered list of migration steps
// (schema.cpp), so that a later sensorctl migrates a database in place and a reporting tool can
// read them without sensorctl.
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
//     port       text: "port", or "" when it has none
//     kind       text: "motion" or "hand", or null
//     result     text: "ok", "mismatch", "no-answer", "not-saved", "reserved", ...
//     id, id_given, id_before   bigint: those members (whole numbers up to 4294967295), or null
//     ms         double precision: "ms", or null
//     out_of_range  smallint: members left out for a value out of range (1 "id", 2 "id_given",
//                4 "id_before", 8 "ms"), as the report counts them
//     line       jsonb: the whole line
//     delivered  timestamptz: when it reached the database
//     delivered_by  text (version 2): the login that delivered it (null for older rows)
//   id_blocks          the module IDs handed to stations: first, last, station, taken, and
//                      (version 2) taken_by, the login that took it; no two blocks overlap
//   yield_by_day_station   a view: attempts, ok and the share ok per day and station
//   sensorctl_take_block(range_first, range_last, station, size)   (version 2) the one way a
//                      station takes IDs: a block of at most max_id_block IDs after every block
//                      already given in the range, or no row when the range is used up
//
// Least privilege (version 2): `db init` creates three group roles without login and grants
// them what they use; the administrator grants them to login roles.
//   sensorctl_admin    owns the tables: migrates, imports, reports, may correct
//   sensorctl_station  appends records (INSERT only) and takes blocks through the function
//   sensorctl_report   reads the tables and nothing else
//
// Indexes of version 3: records_day, records_at_ms and records_clock_ms (the clock time, see
// reportsql.h), what the report's --since, --until and --station look up; records_id,
// records_id_given and records_id_before made again with the columns the report reads of the
// records it finds by ID included (the result; seq, at_ms, day, station), which it reads alone.

#include "ctl/factory/database.h"

#include <QSqlDatabase>
#include <QString>

// The version the migration steps lead to: their number.
extern const int schema_version;

// The largest block sensorctl_take_block gives.
constexpr int max_id_block = 1000;

// The group roles, as db init creates them.
constexpr const char *admin_role = "sensorctl_admin";
constexpr const char *station_role = "sensorctl_station";
constexpr const char *report_role = "sensorctl_report";

// Creates the tables when the database has none, or migrates older ones in place when this
// login may (it owns them), or checks that their version is one this sensorctl knows; false with
// `error` set (naming the database by `target`).
bool ensure_schema(QSqlDatabase &database, const DatabaseTarget &target, QString &error);

// db init: ensure_schema, and the group roles created where missing (which takes CREATEROLE),
// this login made a member of sensorctl_admin, the tables given to sensorctl_admin and every
// role's privileges set, all in one transaction.
bool administer_schema(QSqlDatabase &database, const DatabaseTarget &target, QString &error);
