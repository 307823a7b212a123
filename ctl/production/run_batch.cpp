/*
 * Runs a batch by one of three routes: a database batch, several jigs on several ports, or a
 * single jig in this process. The ports, the profile and the ID range are checked first, so a
 * refused invocation returns its status before the record file is opened for appending. The checks
 * hand their results on through the references profile and ids. On both local routes the open
 * record file and the ID range then go into a LocalLedger, which the jigs work through.
 */
#include "ctl/production/run_batch.h"

#include "ctl/cli/output.h"
#include "ctl/factory/dbledger.h"
#include "ctl/factory/target.h"
#include "ctl/module/commands.h"
#include "ctl/ports/portidentity.h"
#include "ctl/production/batch.h"
#include "ctl/production/jigs.h"
#include "ctl/production/record.h"
#include "ctl/production/stoprequest.h"

#include <QFileInfo>

namespace {

// The profile and the IDs of a batch, each checked before any port is touched.
int prepare_batch(const Invocation &invocation, ModuleValues &profile, std::optional<IdRange> &ids) {
    if (const int status = load_profile(invocation, profile))
        return status;
    // Only a Motion profile is searched for an ID; for other kinds this stays empty, so neither
    // the refusal nor the notice below can apply to them.
    const std::optional<std::uint32_t> profile_id =
        invocation.kind == ModuleKind::Motion ? profile.values[motion_id_field] : std::nullopt;
    // With ID 7 in the profile and neither option given, the batch is refused. With --id-from 100
    // it goes on, and the notice below says that 7 is not written.
    if (profile_id && !invocation.same_id && !invocation.id_from) {
        print_message(QStringLiteral("the profile %1 holds the module ID %2: every module of the batch would get that "
                                     "same ID.\n  Remove \"id\" from the profile so that each module keeps its own, "
                                     "give each module the next ID with --id-from N, or give them all this one with "
                                     "--same-id.")
                          .arg(printable(invocation.profile))
                          .arg(*profile_id));
        return exit_usage;
    }
    // ids stays empty from here on, which is how the ledger is told that there is no range to give
    // from.
    if (!invocation.id_from)
        return exit_done;
    if (profile_id)
        print_message(
            QStringLiteral("the profile's ID %1 is not written: --id-from gives each module its own").arg(*profile_id));
    if (is_database_uri(invocation.record))
        return exit_done; // the database keeps the range
    // Each ID is reserved in the record file before it is written. A device or a pipe keeps no
    // line (the next batch would give the same IDs again), or never ends (/dev/zero).
    const QFileInfo record(invocation.record);
    // A path that does not exist yet passes, because opening the record later creates the file.
    if (record.exists() && !record.isFile()) {
        print_message(QStringLiteral("the record %1 is not a file: --id-from reserves each ID in it, and a device or a "
                                     "pipe keeps none, so the next batch would give the same IDs again")
                          .arg(printable(invocation.record)));
        return exit_usage;
    }
    const GivenIds seen = read_given_ids(invocation.record, *invocation.id_from, invocation.id_to);
    const std::optional<std::uint32_t> given = seen.highest();
    // Starts the range from what the file already holds: with --id-from 100 and 120 as the highest
    // ID found, numbering goes on after 120. On a new record given is empty.
    ids.emplace(*invocation.id_from, invocation.id_to, given);
    // Only a notice: unresolved IDs do not stop the batch.
    if (seen.unresolved() > 0)
        print_message(QStringLiteral("%1 has %2 reserved ID(s) with no result: modules of unknown outcome (a batch "
                                     "ended between giving the ID and recording the result); those IDs are not "
                                     "given again")
                          .arg(printable(invocation.record))
                          .arg(seen.unresolved()));
    if (ids->used_up()) {
        print_message(QStringLiteral("every module ID from %1 to %2 has been given (see %3); choose another range")
                          .arg(*invocation.id_from)
                          .arg(invocation.id_to)
                          .arg(printable(invocation.record)));
        return exit_usage;
    }
    if (given)
        print_message(QStringLiteral("module IDs go on after %1, the highest reserved or given in %2")
                          .arg(*given)
                          .arg(printable(invocation.record)));
    return exit_done;
}

// The ports of a batch: few enough, each its own device.
int check_ports(const Invocation &invocation) {
    // StopRequest::pass_on_to ignores children beyond max_children, so max_ports must not exceed
    // it, or some jigs would never get a stop.
    if (invocation.ports.size() > max_ports) {
        print_message(QStringLiteral("%1 ports given; a batch runs at most %2 jigs (one process each): start "
                                     "another batch on the same record file for the rest")
                          .arg(invocation.ports.size())
                          .arg(max_ports));
        return exit_usage;
    }
    // The pair holds indexes into invocation.ports, so the message can show both names as they
    // were typed.
    if (const std::optional<std::pair<int, int>> twice = same_device_twice(invocation.ports)) {
        print_message(QStringLiteral("--port %1 and --port %2 are the same device: each jig needs a port of its own")
                          .arg(printable(invocation.ports[twice->first]), printable(invocation.ports[twice->second])));
        return exit_usage;
    }
    return exit_done;
}

} // namespace

int run_batch(const Invocation &invocation) {
    // Has to come first: a process started as a jig does its work in this call and must not go
    // through the parent's checks and start a batch again. An empty result means an ordinary
    // start.
    if (const std::optional<int> status = run_if_started_as_jig(invocation))
        return *status;
    if (const int status = check_ports(invocation))
        return status;
    ModuleValues profile(invocation.kind);
    std::optional<IdRange> ids;
    // Going on depends on exit_done being zero; any other status ends the run here.
    if (const int status = prepare_batch(invocation, profile, ids))
        return status;
    // ids is still empty on this route, since prepare_batch leaves the range to the database.
    if (is_database_uri(invocation.record))
        return run_database_batch(invocation, profile);
    RecordFile record;
    QString error;
    if (invocation.ports.size() > 1) {
        // Opened before any jig starts, so a record that cannot be written ends the batch with no
        // module touched.
        if (!record.open(invocation.record, error)) {
            print_message(error);
            return exit_usage;
        }
        LocalLedger ledger(record, std::move(ids), invocation.count, station_name(invocation));
        return run_jigs(invocation, profile, ledger);
    }
    QString port;
    // The port is settled before the record is opened, so a failed choice does not leave a newly
    // created file behind.
    if (const int status = choose_port_for(invocation, port))
        return status;
    if (!record.open(invocation.record, error)) {
        print_message(error);
        return exit_usage;
    }
    LocalLedger ledger(record, std::move(ids), invocation.count, station_name(invocation));
    // From here the first Ctrl-C is remembered rather than ending the process, so the handlers go
    // in just before the run that has to finish its module in hand.
    StopRequest::install();
    return Batch(invocation, port, profile, ledger).run();
}
