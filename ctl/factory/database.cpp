#include "ctl/factory/database.h"

#include "ctl/factory/dbplatform.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>
#include <libpq-fe.h>


namespace {

// A server that does not answer (a dead host, a dropped route) is given up on after this many
// seconds unless the URI says otherwise: a command does not hang on a connection, and a
// station's background connections, tried again every few seconds, even less.
constexpr int command_connect_timeout_s = 10;
constexpr int station_connect_timeout_s = 4;

// libpq's options that bound a connection on the network, unless the URI sets them: keepalives
// find a silent peer while nothing is sent, the user time-out when data sent is never
// acknowledged (a dropped route); either fails the connection within about 10 s.
const char *const network_bounds[][2] = {{"keepalives", "1"},
                                         {"keepalives_idle", "5"},
                                         {"keepalives_interval", "2"},
                                         {"keepalives_count", "3"},
                                         {"tcp_user_timeout", "10000"}};
// The server's settings of a station's sessions, before the URI's own "options", which win: a
// statement or a lock wait never holds a deliverer or the taking of IDs for long, and a session
// left in a transaction by a station that vanished is ended by the server.
const char *const station_settings[][2] = {
    {"statement_timeout", "10s"}, {"lock_timeout", "5s"}, {"idle_in_transaction_session_timeout", "30s"}};

// A value as libpq's key=value syntax takes it.
QString quoted(QString value) {
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

} // namespace

bool DatabaseTarget::parse(const QString &uri, QString &error) {
    // Windows paths in the parameters (sslrootcert=C:\certs\ca.crt, a folder with a space) are
    // written as users write them: their backslashes and spaces are taken as encoded.
    QString text = uri;
    text.replace(QLatin1Char('\\'), QLatin1String("%5C")).replace(QLatin1Char(' '), QLatin1String("%20"));
    const QUrl url(text, QUrl::StrictMode);
    if (!is_database_uri(uri) || !url.isValid()) {
        // The text itself may hold a password: it is not repeated.
        error = QStringLiteral("the database must be named by a URI such as postgresql://user@host/database or "
                               "postgresql:///database?host=/run/postgresql");
        return false;
    }
    password_ = url.password(QUrl::FullyDecoded);
    QUrl shown = url;
    shown.setPassword(QString());
    QUrlQuery query(url);
    QUrlQuery shown_query;
    QStringList options;
    given_.clear();
    user_options_ = qEnvironmentVariable("PGOPTIONS");
    const auto items = query.queryItems(QUrl::FullyDecoded);
    for (const auto &[key, value] : items) {
        if (key == QLatin1String("password")) {
            password_ = value;
            continue;
        }
        if (key.isEmpty() || key.contains(QRegularExpression(QStringLiteral("[^a-z_]")))) {
            error = QStringLiteral("the database URI %1 holds a parameter that is no libpq option: %2")
                        .arg(shown.toString(QUrl::RemovePassword), key);
            return false;
        }
        given_ << key;
        shown_query.addQueryItem(key, value);
        if (key == QLatin1String("options")) {
            user_options_ = value; // as libpq takes it: it replaces PGOPTIONS
            continue;
        }
        options << key + QLatin1Char('=') + quoted(value);
        continue;
    }
    if (!url.userName().isEmpty())
        options << QStringLiteral("user=") + quoted(url.userName(QUrl::FullyDecoded));
    if (!url.host().isEmpty())
        options << QStringLiteral("host=") + quoted(url.host(QUrl::FullyDecoded));
    if (url.port() > 0)
        options << QStringLiteral("port=%1").arg(url.port());
    const QString database = url.path(QUrl::FullyDecoded).mid(1);
    if (!database.isEmpty())
        options << QStringLiteral("dbname=") + quoted(database);
    options_ = options.join(QLatin1Char(' '));
    shown.setQuery(shown_query);
    shown_ = shown.toString(QUrl::RemovePassword);
    shown_.replace(QLatin1String("%5C"), QLatin1String("\\")); // as the user wrote the path
    if (options_.contains(QLatin1Char(';')) || user_options_.contains(QLatin1Char(';'))) {
        // Qt's driver reads ';' as the end of an option.
        error = QStringLiteral("the database URI %1 holds a ';', which the driver cannot pass on").arg(shown_);
        return false;
    }
    return true;
}

QString DatabaseTarget::without_password(QString text) const {
    if (!password_.isEmpty())
        text.replace(password_, QLatin1String("***"));
    return text;
}

bool DatabaseTarget::open(const QString &name, QSqlDatabase &database, QString &error, Session session) const {
    find_sql_drivers();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        error = QStringLiteral("cannot reach the database %1: Qt's PostgreSQL driver is not installed (%2)")
                    .arg(shown_, sql_driver_missing_hint());
        return false;
    }
    database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    // Every part goes through the options, quoted as libpq reads them; the driver's own fields
    // stay empty. The password is passed the same way, in this process only.
    QStringList bounds;
    const auto unless_given = [&](const QString &key, const QString &value) {
        if (!given_.contains(key))
            bounds << key + QLatin1Char('=') + value;
    };
    for (const auto &bound : network_bounds)
        unless_given(QString::fromLatin1(bound[0]), QString::fromLatin1(bound[1]));
    unless_given(QStringLiteral("connect_timeout"),
                 QString::number(session == Session::Station ? station_connect_timeout_s : command_connect_timeout_s));
    QString settings;
    if (session == Session::Station)
        for (const auto &setting : station_settings)
            settings +=
                QStringLiteral("-c %1=%2 ").arg(QString::fromLatin1(setting[0]), QString::fromLatin1(setting[1]));
    // Later settings win on the server: the URI's (or PGOPTIONS) come last.
    settings += user_options_;
    if (!settings.trimmed().isEmpty())
        bounds << QStringLiteral("options=") + quoted(settings.trimmed());
    QString options = (QStringList{options_} + bounds).join(QLatin1Char(' ')).trimmed();
    if (!password_.isEmpty())
        options += QStringLiteral(" password=") + quoted(password_);
    database.setConnectOptions(options);
    if (database.open())
        return true;
    const QSqlError failure = database.lastError();
    error =
        QStringLiteral("cannot reach the database %1: %2")
            .arg(shown_, database_reason(*this, failure.databaseText().trimmed().isEmpty() ? failure.driverText()
                                                                                           : failure.databaseText()));
    return false;
}

PGconn *libpq_connection(const QSqlDatabase &database) {
    if (!database.isOpen() || database.driver() == nullptr)
        return nullptr;
    const QVariant handle = database.driver()->handle();
    // Qt 5 names the type as the driver declares it, Qt 6 as the compiler sees it.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    return *static_cast<PGconn *const *>(handle.constData());
}

int connection_socket(const QSqlDatabase &database) {
    PGconn *const connection = libpq_connection(database);
    return connection ? PQsocket(connection) : -1;
}

QString database_reason(const DatabaseTarget &target, const QString &driver_text) {
    QString text = driver_text.simplified();
    return target.without_password(text);
}

Connection::~Connection() {
    close();
}

bool Connection::open(const DatabaseTarget &target, QString &error, Session session) {
    close();
    return target.open(name_, database_, error, session);
}

void Connection::close() {
    if (!database_.isValid())
        return;
    database_.close();
    database_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
}
