#pragma once
// What the database mode does differently per platform; the build picks the file
// (dbplatform_posix.cpp, dbplatform_win.cpp).

#include <QString>

// Makes Qt's plugin loader look where this platform's installation puts the PostgreSQL driver,
// before a driver is first asked for. Safe to call more than once.
void find_sql_drivers();

// How the PostgreSQL driver comes onto this kind of station, for the message that says it is
// missing ("Debian: libqt5sql5-psql ...").
QString sql_driver_missing_hint();
