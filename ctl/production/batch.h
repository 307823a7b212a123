#pragma once
// A production batch: one module after another on the same port, each written with the
// profile, verified, saved (hand-sweep), recorded, and waited for until it is taken off the jig.

#include "ctl/cli/commandline.h"
#include "ctl/module/client.h"
#include "ctl/module/link.h"
#include "ctl/production/ledger.h"
#include "link/profile.h"

#include <QJsonObject>
#include <chrono>
#include <memory>
#include <optional>

// What became of one module.
struct ModuleOutcome {
    enum class Result { Ok, Mismatch, NoAnswer, NotSaved };
    Result result = Result::NoAnswer;
    ModuleValues first;   // as it answered when it was put on
    ModuleValues written; // the profile over `first`, with the ID given
    ModuleValues back;    // read back; empty when it never answered the read-back
    bool read_back = false;
    std::optional<std::uint32_t> id_given; // motion with --id-from
    bool saved = false;                    // hand-sweep: the module acknowledged the save
    std::chrono::milliseconds took{0};     // from its first answer to its verification (and save)

    bool passed() const { return result == Result::Ok; }
    // The values the module holds as far as we know: read back, else as first answered.
    const ModuleValues &last_known() const { return read_back ? back : first; }
    // The ID the module is known to hold: read back, or the one it had where nothing written
    // changed it. An ID sent and not read back leaves none: the module holds the one it had or
    // the one sent, and nothing says which.
    std::optional<std::uint32_t> id_held() const;
    // The record line's object, stamped now.
    QJsonObject record(const QString &port, const QString &station) const;
};

QString result_name(ModuleOutcome::Result result);

// How a batch shows itself: alone, or as one of several jigs whose parent sums them up.
struct JigRole {
    bool lead_with_port = false; // each live line starts with the port
    bool summary = true;         // prints the summary at the end
};

class Batch {
public:
    using Clock = std::chrono::steady_clock;

    // `profile` holds at least one value.
    Batch(const Invocation &invocation, QString port, ModuleValues profile, Ledger &ledger, JigRole role = {});
    int run();

private:
    enum class Wait { Ready, Stopped, PortLost, PortRefused };

    Wait connect();
    Wait wait_for_module(ModuleValues &first, Clock::time_point &answered_from);
    ModuleOutcome configure(const ModuleValues &first, Clock::time_point started, std::optional<std::uint32_t> id);
    Wait wait_for_removal(const ModuleValues &last_known);
    bool finish(const ModuleOutcome &outcome);
    void lose_port();
    bool limit_reached() const;
    void print_summary() const;

    const Invocation &invocation_;
    const QString port_;
    const ModuleValues profile_;
    const QString station_;
    Ledger &ledger_;
    const JigRole role_;
    std::shared_ptr<PortFacility> facility_;
    std::unique_ptr<ModuleLink> link_;     // while the port is open
    std::unique_ptr<ModuleClient> client_; // on link_
    bool opened_once_ = false;
    int modules_ = 0; // recorded, whatever the result
    int failed_ = 0;
};

// The station's name in records: --station, else the host name.
QString station_name(const Invocation &invocation);
