#pragma once
// Where a factory's records go: a PostgreSQL database named by a libpq connection URI
// ("postgresql://user@host:5432/line?sslmode=require"), reached through Qt's PostgreSQL driver.
// The password, when the URI holds one, goes to the server only: every text that names the
// database is made from the URI with its password removed, and reasons from the server are
// searched for it too. Everything libpq reads itself (.pgpass, PGPASSFILE, PGSSLMODE, service
// files, PG* variables) applies as to any libpq client.
//
// Nothing waits on the network without a bound: every connection has TCP keepalives and a user
// time-out (a peer that stops acknowledging is given up on), and a station's sessions also a
// statement and a lock time-out and a short connect time-out. Each is a default only: the same
// parameter in the URI (keepalives_idle=..., tcp_user_timeout=..., connect_timeout=...,
// options=-c statement_timeout=...) wins.

#include "ctl/factory/target.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Whose session a connection is: a batch's (the deliverer, the taker of ID blocks), which must
// never stall, or a command's (report, import, db init), whose long statements are its work.
enum class Session { Command, Station };

// libpq's connection, as libpq-fe.h names it (that header stays out of this one).
struct pg_conn;
using PGconn = pg_conn;

class DatabaseTarget {
public:
    // False with `error` set when the URI cannot be read.
    bool parse(const QString &uri, QString &error);
    // The URI without its password: fit for a message, a log line or a record.
    const QString &shown() const { return shown_; }
    // Takes the password out of a text from the server or the driver, should it appear there.
    QString without_password(QString text) const;
    // Opens a connection of its own under `name`; false with `error` set ("cannot reach the
    // database postgresql://...: REASON").
    bool open(const QString &name, QSqlDatabase &database, QString &error, Session session = Session::Command) const;

private:
    QString options_;      // libpq's key=value options, as the URI gives them
    QStringList given_;    // the libpq options the URI sets itself
    QString user_options_; // its "options" (or PGOPTIONS), which go after sensorctl's own
    QString shown_;
    QString password_;
};

// A named connection, removed from Qt's list when it ends; one per thread.
class Connection {
public:
    explicit Connection(QString name) : name_(std::move(name)) {}
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool open(const DatabaseTarget &target, QString &error, Session session = Session::Command);
    void close();
    bool is_open() const { return database_.isOpen(); }
    QSqlDatabase &database() { return database_; }

private:
    QString name_;
    QSqlDatabase database_;
};

// The libpq connection under Qt's driver (through which COPY goes), or none.
PGconn *libpq_connection(const QSqlDatabase &database);

// The descriptor of the connection's socket (libpq's PQsocket), or -1: so that a watchdog can
// shut down a session whose server has gone silent (a black-holed network acknowledges
// nothing, and libpq waits); cut_socket in dbplatform.h does that.
int connection_socket(const QSqlDatabase &database);

// The reason of a failed query or connection on one line, the password taken out.
QString database_reason(const DatabaseTarget &target, const QString &driver_text);
