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

// Shuts both ways of a connection's socket (connection_socket in database.h), so that a call
// waiting on a server that went silent fails at once.
void cut_socket(int socket);
