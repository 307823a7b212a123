#include "ctl/factory/database.h"

#include "ctl/factory/dbplatform.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>

namespace {

// A server that does not answer (a dead host, a dropped route) is given up on after this many
// seconds unless the URI says otherwise: a station does not hang on a connection.
constexpr int default_connect_timeout_s = 10;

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
    bool timeout_given = false;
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
        timeout_given = timeout_given || key == QLatin1String("connect_timeout");
        options << key + QLatin1Char('=') + quoted(value);
        shown_query.addQueryItem(key, value);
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
    if (!timeout_given)
        options << QStringLiteral("connect_timeout=%1").arg(default_connect_timeout_s);
    options_ = options.join(QLatin1Char(' '));
    shown.setQuery(shown_query);
    shown_ = shown.toString(QUrl::RemovePassword);
    shown_.replace(QLatin1String("%5C"), QLatin1String("\\")); // as the user wrote the path
    if (options_.contains(QLatin1Char(';'))) {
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

bool DatabaseTarget::open(const QString &name, QSqlDatabase &database, QString &error) const {
    find_sql_drivers();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        error = QStringLiteral("cannot reach the database %1: Qt's PostgreSQL driver is not installed (%2)")
                    .arg(shown_, sql_driver_missing_hint());
        return false;
    }
    database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    // Every part goes through the options, quoted as libpq reads them; the driver's own fields
    // stay empty. The password is passed the same way, in this process only.
    QString options = options_;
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

QString database_reason(const DatabaseTarget &target, const QString &driver_text) {
    QString text = driver_text.simplified();
    return target.without_password(text);
}

Connection::~Connection() {
    close();
}

bool Connection::open(const DatabaseTarget &target, QString &error) {
    close();
    return target.open(name_, database_, error);
}

void Connection::close() {
    if (!database_.isValid())
        return;
    database_.close();
    database_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
}
