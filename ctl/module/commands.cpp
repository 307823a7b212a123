/*
 * Carries out the commands and turns their outcomes into exit statuses. For a write,
 * run_module_command settles the values to send before it opens a port, so a refused profile ends
 * the run with no device touched. The link then owns the open port, a ModuleClient sends requests
 * over it, and one run function handles the command. Those functions pass a reply other than
 * Answered to report_failure; results go to standard output and messages to standard error.
 * Helpers such as load_profile and open_link return a status that callers test as a condition, so
 * exit_done must stay zero.
 */
#include "ctl/module/commands.h"

#include "ctl/cli/output.h"
#include "ctl/ports/portchoice.h"
#include "ctl/ports/portinfo.h"
#include "link/ser.h"

#include <QJsonArray>

namespace {

void print_values(const ModuleValues &values, bool json) {
    if (json)
        print_result(QString::fromUtf8(values.to_profile())); // a profile, as the window saves one too
    else
        print_result(values.to_lines());
}

// The values a write sends: the command line over the profile.
int wanted_values(const Invocation &invocation, ModuleValues &wanted) {
    // Without a profile the command line's values go on alone; fields they leave unset are filled
    // from the module in run_write.
    wanted = invocation.given;
    if (invocation.profile.isEmpty())
        return exit_done;
    ModuleValues profile(invocation.kind);
    if (const int status = load_profile(invocation, profile))
        return status;
    // The command line wins field by field: when the profile sets two fields and the command line
    // sets one of them, that one comes from the command line and the other from the profile.
    wanted = invocation.given.over(profile);
    return exit_done;
}

// After a write that took (and verified): the save when asked for, then the values.
int finish_write(const Invocation &invocation, const ModuleValues &values, const QString &port, ModuleClient &client) {
    if (!invocation.save) {
        print_values(values, invocation.json);
        return exit_done;
    }
    // The save goes out before anything is printed, so when it fails standard output stays empty,
    // although the write has already been answered.
    const Reply saved = client.save();
    if (saved != Reply::Answered)
        return report_failure(saved, QStringLiteral("save"), port, invocation, client);
    if (invocation.json) {
        QJsonObject object = values.to_json();
        object.insert(QStringLiteral("saved"), true);
        print_result(object);
    } else {
        print_result(values.to_lines() + QStringLiteral("saved=1\n"));
    }
    return exit_done;
}

int run_read(const Invocation &invocation, const QString &port, ModuleClient &client) {
    ModuleValues values(invocation.kind);
    const Reply reply = client.read(values);
    if (reply != Reply::Answered)
        return report_failure(reply, QStringLiteral("read"), port, invocation, client);
    print_values(values, invocation.json);
    return exit_done;
}

int run_write(const Invocation &invocation, const ModuleValues &wanted, const QString &port, ModuleClient &client) {
    ModuleValues target = wanted;
    // A complete set needs no read first. With a partial one the read comes before the write, and
    // its failure ends the command with nothing written.
    if (!wanted.complete()) {
        // Only the fields given change: the others go back as the module has them.
        ModuleValues current(invocation.kind);
        const Reply reply = client.read(current);
        if (reply != Reply::Answered)
            return report_failure(reply, QStringLiteral("read of the values to keep"), port, invocation, client);
        target = wanted.over(current);
    }
    const Reply written = client.write(target);
    if (written != Reply::Answered)
        return report_failure(written, QStringLiteral("write"), port, invocation, client);
    // Without verification the values printed are the ones sent; with it they are the ones read
    // back.
    if (!invocation.verify)
        return finish_write(invocation, target, port, client);
    ModuleValues back(invocation.kind);
    const Reply reply = client.read(back);
    if (reply != Reply::Answered)
        return report_failure(reply, QStringLiteral("read-back"), port, invocation, client);
    const QStringList differ = target.differences(back);
    if (differ.isEmpty())
        return finish_write(invocation, back, port, client);
    // On a mismatch the values the module reported are printed, and finish_write is not called, so
    // a requested save is not sent.
    print_values(back, invocation.json);
    const std::vector<Field> &fields = fields_of(invocation.kind);
    // The index i names the same field in the field table and in both value lists, so the three
    // must keep one order.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (differ.contains(QLatin1String(fields[i].key)))
            print_message(QStringLiteral("verify: %1 written %2, read back %3")
                              .arg(QLatin1String(fields[i].key))
                              .arg(*target.values[i])
                              .arg(*back.values[i]));
    return exit_mismatch;
}

int run_save(const Invocation &invocation, const QString &port, ModuleClient &client) {
    const Reply reply = client.save();
    if (reply != Reply::Answered)
        return report_failure(reply, QStringLiteral("save"), port, invocation, client);
    if (invocation.json)
        print_result(QJsonObject{{QStringLiteral("saved"), true}});
    else
        print_result(QStringLiteral("saved=1\n"));
    return exit_done;
}

int run_firmware(const Invocation &invocation, const QString &port, ModuleClient &client) {
    QString text;
    const Reply reply = client.firmware(text);
    if (reply != Reply::Answered)
        return report_failure(reply, QStringLiteral("firmware read"), port, invocation, client);
    // The line form goes through printable because the text comes from the module; in the JSON
    // form QJsonDocument escapes control characters itself.
    if (invocation.json)
        print_result(QJsonObject{{QStringLiteral("firmware"), text}});
    else
        print_result(QStringLiteral("firmware=%1\n").arg(printable(text)));
    return exit_done;
}

} // namespace

int load_profile(const Invocation &invocation, ModuleValues &profile) {
    try {
        profile = read_profile(invocation.kind, invocation.profile);
    } catch (const ValueError &refused) {
        print_message(QString::fromStdString(refused.what()));
        return exit_usage;
    }
    // A profile can be read without error and still hold nothing for this kind; going on would
    // send the command line's values as if the profile had counted.
    if (!profile.any()) {
        print_message(
            QStringLiteral("the profile %1 holds no %2 value").arg(invocation.profile, kind_name(invocation.kind)));
        return exit_usage;
    }
    return exit_done;
}

int choose_port_for(const Invocation &invocation, QString &port) {
    // Listing only when no port is named, so a named port is the only device sensorctl touches.
    const PortChoice choice =
        choose_port(invocation.port, invocation.port.isEmpty() ? describe_ports() : QList<PortDescription>{});
    if (!choice.error.isEmpty()) {
        print_message(choice.error);
        return exit_usage;
    }
    port = choice.port;
    return exit_done;
}

int open_link(const Invocation &invocation, QString &port, std::unique_ptr<ModuleLink> &link) {
    // The chosen name is stored in port before the open is tried, so the failure message below can
    // name it.
    if (const int status = choose_port_for(invocation, port))
        return status;
    try {
        link = std::make_unique<ModuleLink>(port, invocation.baud, invocation.kind);
    } catch (const PortError &error) {
        print_message(port_failure(port, error));
        return exit_port;
    }
    return exit_done;
}

int report_failure(Reply reply, const QString &what, const QString &port, const Invocation &invocation,
                   const ModuleClient &client) {
    const QString module = QStringLiteral("the %1 module on %2").arg(kind_name(invocation.kind), port);
    switch (reply) {
    case Reply::Garbled:
        print_message(QStringLiteral("%1: only garbled answers from %2 (checksum failures or frames of no known kind)")
                          .arg(what, module));
        return exit_garbled;
    case Reply::PortLost:
        print_message(QStringLiteral("%1: the port %2 went away").arg(what, port));
        return exit_port;
    // A reply besides the two above is reported as a timeout; the client tells a module that
    // acknowledged without sending data from one that stayed silent.
    default:
        if (client.only_acknowledged())
            print_message(QStringLiteral("%1: %2 acknowledged the request but sent no data within %3 ms")
                              .arg(what, module)
                              .arg(invocation.timeout.count()));
        else
            print_message(
                QStringLiteral("%1: no answer from %2 within %3 ms").arg(what, module).arg(invocation.timeout.count()));
        return exit_no_answer;
    }
}

int run_ports(const Invocation &invocation) {
    const QList<PortDescription> ports = describe_ports();
    if (invocation.json) {
        QJsonArray list;
        for (const PortDescription &port : ports)
            list.append(port.to_json());
        // With no port present this still prints {"ports":[]}, so a script gets valid JSON; the
        // notice below goes to standard error and the status remains exit_done.
        print_result(QJsonObject{{QStringLiteral("ports"), list}});
    } else {
        QStringList blocks;
        for (const PortDescription &port : ports)
            blocks << port.to_lines();
        // A blank line between ports, as between paragraphs.
        print_result(blocks.join(QLatin1Char('\n')));
    }
    if (ports.isEmpty())
        print_message(QStringLiteral("no serial port is present"));
    return exit_done;
}

int run_module_command(const Invocation &invocation) {
    ModuleValues wanted(invocation.kind);
    if (invocation.command == Command::Write)
        if (const int status = wanted_values(invocation, wanted))
            return status;
    QString port;
    // Returning after the open destroys the link, which closes the port and joins the receiver
    // thread. Declared before the client, it outlives the client, which is built on it.
    std::unique_ptr<ModuleLink> link;
    if (const int status = open_link(invocation, port, link))
        return status;
    ModuleClient client(*link, invocation.kind, invocation.timeout);
    switch (invocation.command) {
    case Command::Read:
        return run_read(invocation, port, client);
    case Command::Write:
        return run_write(invocation, wanted, port, client);
    case Command::Save:
        return run_save(invocation, port, client);
    case Command::Firmware:
        return run_firmware(invocation, port, client);
    default:
        return exit_usage;
    }
}
