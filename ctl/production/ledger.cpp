/*
 * Decides before each module whether it may be written, and appends its line to the record file
 * afterwards. The ticket count has no lock of its own, so calls must come one at a time.
 */
#include "ctl/production/ledger.h"

#include "version.h"

LocalLedger::LocalLedger(RecordFile &file, std::optional<IdRange> ids, int count, QString station)
    : file_(file), station_(std::move(station)), ids_(std::move(ids)), count_(count) {}

Ticket LocalLedger::next_module(const QString &port) {
    Ticket ticket;
    // Checked before any reservation, so a full batch uses up no ID: with a count of 3, the fourth
    // call stops here.
    if (count_ > 0 && tickets_ >= count_) {
        ticket.verdict = Ticket::Verdict::CountReached;
        return ticket;
    }
    if (ids_) {
        // IDs are given to motion modules only.
        const auto reservation = [&](std::uint32_t id) {
            return QJsonObject{{QStringLiteral("time"), record_time()},
                               {QStringLiteral("station"), station_},
                               {QStringLiteral("sensorctl"), QStringLiteral(SENSORCFG_VERSION)},
                               {QStringLiteral("port"), port},
                               {QStringLiteral("kind"), QStringLiteral("motion")},
                               {QStringLiteral("id_given"), static_cast<qint64>(id)},
                               {QStringLiteral("result"), QStringLiteral("reserved")}};
        };
        if (!file_.reserve(*ids_, reservation, ticket.id, ticket.error)) {
            ticket.verdict = Ticket::Verdict::NotReserved;
            return ticket;
        }
        // reserve() also returns true when the range has run out, leaving the ID empty; false
        // means a failed read or write.
        if (!ticket.id) {
            ticket.verdict = Ticket::Verdict::IdsUsedUp;
            return ticket;
        }
    }
    // Refusals return earlier and are not counted.
    ++tickets_;
    return ticket;
}

bool LocalLedger::record(const QJsonObject &line, QString &error) {
    return file_.append(line, error);
}
