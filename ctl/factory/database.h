#pragma once
// Where a factory's records go: a PostgreSQL database named by a libpq connection URI
// ("postgresql://user@host:5432/line?sslmode=require"), reached through Qt's PostgreSQL driver.
// The password, when the URI holds one, goes to the server only: every text that names the
// database is made from the URI with its password removed, and reasons from the server are
// searched for it too. Everything libpq reads itself (.pgpass, PGPASSFILE, PGSSLMODE, service
// files, PG* variables) applies as to any libpq client.

#include "ctl/factory/target.h"

#include <QSqlDatabase>
#include <QString>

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
    bool open(const QString &name, QSqlDatabase &database, QString &error) const;

private:
    QString options_; // libpq's key=value options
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

    bool open(const DatabaseTarget &target, QString &error);
    void close();
    bool is_open() const { return database_.isOpen(); }
    QSqlDatabase &database() { return database_; }

private:
    QString name_;
    QSqlDatabase database_;
};

// The reason of a failed query or connection on one line, the password taken out.
QString database_reason(const DatabaseTarget &target, const QString &driver_text);
