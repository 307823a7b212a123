#include "ctl/production/ledger.h"

IdRange::IdRange(std::uint32_t from, std::uint32_t to, std::optional<std::uint32_t> given)
    : from_(from), to_(to), next_(given ? *given + 1 : from), used_up_(given && *given >= to) {}

std::optional<std::uint32_t> IdRange::take() {
    if (used_up_)
        return std::nullopt;
    const std::uint32_t id = next_;
    if (id == to_)
        used_up_ = true; // also where next_ would wrap round at 4294967295
    else
        ++next_;
    return id;
}

LocalLedger::LocalLedger(RecordFile &file, std::optional<IdRange> ids, int count)
    : file_(file), ids_(std::move(ids)), count_(count) {}

Ticket LocalLedger::next_module() {
    Ticket ticket;
    if (count_ > 0 && tickets_ >= count_) {
        ticket.verdict = Ticket::Verdict::CountReached;
        return ticket;
    }
    if (ids_) {
        ticket.id = ids_->take();
        if (!ticket.id) {
            ticket.verdict = Ticket::Verdict::IdsUsedUp;
            return ticket;
        }
    }
    ++tickets_;
    return ticket;
}

bool LocalLedger::record(const QJsonObject &line, QString &error) {
    return file_.append(line, error);
}
