#pragma once
// A production batch: one module after another on the same port, each written with the
// profile, verified, recorded, and waited for until it is taken off the jig.

#include "client.h"
#include "commandline.h"
#include "link.h"
#include "record.h"
#include "values.h"

#include <QJsonObject>
#include <chrono>
#include <memory>

// What became of one module.
struct ModuleOutcome {
    enum class Result { Ok, Mismatch, NoAnswer };
    Result result = Result::NoAnswer;
    ModuleValues first;   // as it answered when it was put on
    ModuleValues written; // the profile over `first`
    ModuleValues back;    // read back; empty when it never answered the read-back
    bool read_back = false;
    std::chrono::milliseconds took{0}; // from its first answer to its verification

    bool passed() const { return result == Result::Ok; }
    // The values the module holds as far as we know: read back, else as first answered.
    const ModuleValues &last_known() const { return read_back ? back : first; }
    // The record line's object, stamped now.
    QJsonObject record(const QString &port) const;
};

class Batch {
public:
    using Clock = std::chrono::steady_clock;

    // `profile` holds at least one value; `record` is open.
    Batch(const Invocation &invocation, QString port, ModuleValues profile, RecordFile &record);
    int run();

private:
    enum class Wait { Ready, Stopped, PortLost, PortRefused };

    Wait connect();
    Wait wait_for_module(ModuleValues &first, Clock::time_point &answered_from);
    ModuleOutcome configure(const ModuleValues &first, Clock::time_point started);
    Wait wait_for_removal(const ModuleValues &last_known);
    bool finish(const ModuleOutcome &outcome);
    void lose_port();
    bool limit_reached() const;
    void print_summary() const;

    const Invocation &invocation_;
    const QString port_;
    const ModuleValues profile_;
    RecordFile &record_;
    std::shared_ptr<PortFacility> facility_;
    std::unique_ptr<ModuleLink> link_;     // while the port is open
    std::unique_ptr<ModuleClient> client_; // on link_
    bool opened_once_ = false;
    int modules_ = 0; // recorded, whatever the result
    int failed_ = 0;
};
