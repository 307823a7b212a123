/*
 * Finds which modules answer on a serial port, and at which rate, by opening the port at one rate
 * after another and asking for each kind not found yet. Both kinds are tried over the same link,
 * so each try first sets the global ser.switch_mode to its own kind, then sends its question
 * through a ModuleClient. A try returns the reply and, if there was one, an Answer, which
 * run_detect collects and prints as text or JSON. Refused rates and garbled replies are kept aside
 * for the messages, and the exit status tells whether anything was found.
 */
#include "ctl/hardware/detect.h"

#include "ctl/cli/output.h"
#include "ctl/module/client.h"
#include "ctl/module/commands.h"
#include "ctl/module/link.h"
#include "ctl/ports/portchoice.h"
#include "link/ser.h"

#include <QJsonArray>
#include <algorithm>
#include <memory>

namespace {

// Long enough for either module's longest answer at 9600 bit/s and its own reaction, short
// enough that every rate and both kinds take a few seconds.
constexpr std::chrono::milliseconds try_timeout{250};

// A module that answered.
struct Answer {
    ModuleKind kind;
    int baud;
    QString detail_key; // "id" or "firmware"
    QJsonValue detail;

    // Format 'f' with no decimals writes a numeric id in full: 1234567 would otherwise become
    // 1.23457e+06. Key and detail go into one arg() call, so a % in a firmware text is not taken
    // for a placeholder.
    QString line() const {
        return QStringLiteral("kind=%1 baud=%2 %3=%4\n")
            .arg(kind_name(kind))
            .arg(baud)
            .arg(detail_key, detail.isString() ? detail.toString() : QString::number(detail.toDouble(), 'f', 0));
    }
    // The detail keeps its type here: an id stays a number, a firmware a string.
    QJsonObject json() const {
        return QJsonObject{
            {QStringLiteral("kind"), kind_name(kind)}, {QStringLiteral("baud"), baud}, {detail_key, detail}};
    }
};

// What one try at one rate came to.
struct Try {
    // `answer` is set only together with Reply::Answered; the other replies leave it empty, and
    // run_detect goes by that.
    Reply reply = Reply::NoAnswer;
    std::optional<Answer> answer;
};

Try try_motion(ModuleLink &link, int baud, std::chrono::milliseconds timeout) {
    // Has to come before the question: the link is shared, and at a rate where both kinds are
    // tried the other try sets its own mode.
    ser.switch_mode.store(ReceiveMode::Motion);
    ModuleClient client(link, ModuleKind::Motion, timeout);
    ModuleValues values(ModuleKind::Motion);
    Try result;
    result.reply = client.read(values);
    // The id field is dereferenced only after an answer; with any other reply it may hold nothing.
    if (result.reply == Reply::Answered)
        result.answer =
            Answer{ModuleKind::Motion, baud, QStringLiteral("id"), static_cast<qint64>(*values.values[motion_id_field])};
    return result;
}

Try try_hand(ModuleLink &link, int baud, std::chrono::milliseconds timeout) {
    ser.switch_mode.store(ReceiveMode::Hand);
    ModuleClient client(link, ModuleKind::Hand, timeout);
    QString firmware;
    Try result;
    result.reply = client.firmware(firmware);
    if (result.reply == Reply::Answered)
        result.answer = Answer{ModuleKind::Hand, baud, QStringLiteral("firmware"), firmware};
    return result;
}

QString rate_list(const std::vector<int> &rates) {
    QStringList texts;
    for (const int rate : rates)
        texts << QString::number(rate);
    return texts.join(QLatin1String(", "));
}

} // namespace

int run_detect(const Invocation &invocation) {
    QString port;
    // Any status but 0 ends the run and becomes the exit status.
    if (const int status = choose_port_for(invocation, port))
        return status;
    const std::vector<int> rates = invocation.baud_given ? std::vector<int>{invocation.baud} : known_baud_rates();
    const std::chrono::milliseconds timeout = invocation.timeout_given ? invocation.timeout : try_timeout;

    std::vector<Answer> found;
    std::vector<int> refused; // rates the driver does not take
    std::vector<int> garbled; // rates at which only garbled frames came
    bool motion_found = false;
    bool hand_found = false;
    for (const int rate : rates) {
        if (motion_found && hand_found)
            break; // one module of each kind answers at one rate only
        // Declared outside the try block so that it outlives it, and inside the loop so that the
        // port is closed before the next rate opens it again.
        std::unique_ptr<ModuleLink> link;
        try {
            link = std::make_unique<ModuleLink>(port, rate, ModuleKind::Motion);
        } catch (const PortError &error) {
            // Only a rate the driver refuses lets the search go on; other faults concern the port
            // itself and would meet the next rate too.
            if (error.fault() != PortFault::BaudRate) {
                print_message(port_failure(port, error));
                return exit_port;
            }
            refused.push_back(rate);
            continue;
        }
        for (const ModuleKind kind : {ModuleKind::Motion, ModuleKind::Hand}) {
            // A reference, so that setting `already` below marks the kind as found for the later
            // rates as well.
            bool &already = kind == ModuleKind::Motion ? motion_found : hand_found;
            if (already)
                continue;
            const Try result =
                kind == ModuleKind::Motion ? try_motion(*link, rate, timeout) : try_hand(*link, rate, timeout);
            if (invocation.verbose)
                print_message(
                    QStringLiteral("%1 bit/s, %2 module: %3")
                        .arg(rate)
                        .arg(kind_name(kind), result.answer ? QStringLiteral("answers") : QStringLiteral("no answer")));
            // Ends the whole search, without printing what earlier rates found.
            if (result.reply == Reply::PortLost) {
                print_message(QStringLiteral("detect: the port %1 went away").arg(port));
                return exit_port;
            }
            // Both kinds can come back garbled at one rate; the search in the list keeps 9600 from
            // being named twice.
            if (result.reply == Reply::Garbled && std::find(garbled.begin(), garbled.end(), rate) == garbled.end())
                garbled.push_back(rate);
            if (result.answer) {
                found.push_back(*result.answer);
                already = true;
            }
        }
    }

    if (!refused.empty())
        print_message(
            QStringLiteral("the driver of %1 does not take %2 bit/s: not tried").arg(port, rate_list(refused)));
    // The result is printed even when nothing was found: JSON then has an empty `modules` array,
    // text is empty. Scripts can tell the cases apart by the exit status.
    if (invocation.json) {
        QJsonArray modules;
        for (const Answer &answer : found)
            modules.append(answer.json());
        print_result(QJsonObject{{QStringLiteral("port"), port}, {QStringLiteral("modules"), modules}});
    } else {
        QString lines;
        for (const Answer &answer : found)
            lines += answer.line();
        print_result(lines);
    }
    if (!found.empty())
        return exit_done;
    QString why = QStringLiteral("no module answered on %1 at %2 bit/s").arg(port, rate_list(rates));
    // Garbled rates are mentioned only when no module was found; once one has answered, they are
    // left out.
    if (!garbled.empty())
        why += QStringLiteral("; garbled frames came at %1 bit/s: a noisy line, or a module that speaks otherwise")
                   .arg(rate_list(garbled));
    print_message(why);
    return exit_no_answer;
}
