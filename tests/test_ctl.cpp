// sensorctl as a technician or a script uses it: the real binary against sensorsim on a
// pseudo-terminal, every command and every exit status, production batches with modules put on
// and taken off the simulator's jig; and, in-process, the port descriptions from a fake sysfs
// tree, the choice of port, and the jig's own schedule.

#include "ctl/cli/commandline.h"
#include "ctl/ports/portchoice.h"
#include "ctl/ports/sysfsportinfo.h"
#include "ctl/production/ledger.h"
#include "link/platform/serialport.h"
#include "sim/jig.h"
#include "tests/ctl_process.h"
#include "tests/simulator.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The same limit bounds the waits in toggle_jig, the runs of bash, sh and prlimit, and the wait
// for the pulled module in second_interrupt_gives_up_the_port, so changing it changes how long a
// hanging test takes to fail.
constexpr int run_ms = 30000; // one command, with generous room for a loaded machine

using CtlResult = CtlRun;

// The default `prepare` is an empty std::function. A hook that is given gets the QProcess to set
// its environment or redirect its output, which QProcess applies when it starts the program.
CtlResult run_ctl(const QStringList &arguments, const std::function<void(QProcess &)> &prepare = {}) {
    return run_sensorctl(arguments, prepare, run_ms);
}

// sensorctl with the port listing of a fake tree (see FakeSysfs).
std::function<void(QProcess &)> with_sysfs_root(const QString &root) {
    // The folder is captured by value because the returned function is called after this one has
    // returned. A captured reference would depend on the caller's string still being there.
    return [root](QProcess &process) {
        // A process environment set on a QProcess replaces the inherited one as a whole, so the
        // copy of this process's own is the base. Starting from an empty one would leave the child
        // without PATH and the locale.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SENSORCTL_SYSFS_ROOT", root);
        process.setProcessEnvironment(environment);
    };
}

// A sysfs tree and /dev as the kernel and udev lay them out, under a temporary folder: ports
// built into the machine (an 8250 UART) and USB adapters, each with its device node a link to a
// simulator's pseudo-terminal, so that sensorctl can open what it picks.
class FakeSysfs {
public:
    // The first call creates dev as well, which node() needs, because QFile::link creates no
    // folders. The ftdi_sio folder is the target of the driver link that add_adapter sets for each
    // adapter.
    FakeSysfs() {
        make("dev/serial/by-id");
        make("sys/bus/usb-serial/drivers/ftdi_sio");
        make("sys/bus/platform/drivers/serial8250");
    }
    // The path is good only while the FakeSysfs object lives, since the temporary folder is
    // deleted with it. A test must keep the object until its last sensorctl run is over.
    QString root() const { return dir_.path(); }

    // No idVendor file is put anywhere above this port, so it is listed without a USB identity.
    // That is what makes it a port used only when named, as auto_port_is_an_adapter expects.
    void add_built_in(const QString &name, const QString &device) {
        const QString folder = "sys/devices/platform/serial8250/tty/" + name;
        make(folder);
        make("sys/class/tty/" + name);
        // The class folder has to exist before a link can be put into it, hence the two make calls
        // first. An entry without this device link is not taken for a port, as the console entry
        // in sysfs_descriptions shows.
        link(folder, "sys/class/tty/" + name + "/device");
        put("sys/class/tty/" + name + "/type", "4\n"); // a 16550A behind it
        node(name, device);
    }
    // An FTDI adapter; `manufacturer` as the device gives it.
    void add_adapter(const QString &name, const QString &device, const QByteArray &manufacturer = "FTDI\n") {
        // The USB identity belongs to the device folder, while the port sits two levels further
        // down, under the interface: usb1/1-ttyUSB0/1-1:1.0/ttyUSB0. The reader therefore has to
        // climb from the port's folder to find idVendor.
        const QString usb = "sys/devices/pci0000:00/usb1/1-" + name;
        make(usb + "/1-1:1.0/" + name);
        link("sys/bus/usb-serial/drivers/ftdi_sio", usb + "/1-1:1.0/" + name + "/driver");
        put(usb + "/idVendor", "0403\n");
        put(usb + "/idProduct", "6001\n");
        // The text is written byte for byte, with the line break sysfs puts at the end.
        // device_text_is_escaped uses this to pass control characters and a second line break
        // inside the name.
        put(usb + "/manufacturer", manufacturer);
        make("sys/class/tty/" + name);
        link(usb + "/1-1:1.0/" + name, "sys/class/tty/" + name + "/device");
        node(name, device);
    }
    // The adapter is pulled.
    void remove(const QString &name) { QDir(root() + "/sys/class/tty/" + name).removeRecursively(); }

private:
    // mkpath creates missing parents and accepts a folder that is already there, so callers can
    // name a deep path in one step and in any order.
    void make(const QString &path) { QDir().mkpath(root() + "/" + path); }
    // The parent folder must exist already, since opening a file does not create it. A failure
    // ends the whole test program through qFatal, because a half-built tree would make the later
    // checks meaningless.
    void put(const QString &path, const QByteArray &text) {
        QFile file(root() + "/" + path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(path));
    }
    // Both paths are taken inside the tree. The target comes first and the place of the link
    // second, the same order as in QFile::link.
    void link(const QString &target, const QString &path) { QFile::link(root() + "/" + target, root() + "/" + path); }
    // Unlike link(), the target is used as it stands: it is the simulator's pseudo-terminal
    // outside the tree. Opening dev/ttyUSB0 in the tree thus reaches the simulator.
    void node(const QString &name, const QString &device) { QFile::link(device, root() + "/dev/" + name); }

    // Owns the tree on disk and removes it with everything in it when the object is destroyed. The
    // links go, but not the devices they point to.
    QTemporaryDir dir_;
};

// The lines of `records` whose "result" is (`reserved`) or is not "reserved".
QList<QJsonObject> reservations(const QList<QJsonObject> &records, bool reserved = true) {
    // The order of the file is kept, so results can be compared position by position with the
    // modules. A record without a "result" gives an empty string and so counts as not reserved.
    QList<QJsonObject> chosen;
    for (const QJsonObject &record : records)
        if ((record.value("result").toString() == "reserved") == reserved)
            chosen << record;
    return chosen;
}

// Failed modules are included: everything that is not a reservation is a result, whether it says
// ok, no-answer or mismatch.
QList<QJsonObject> results(const QList<QJsonObject> &records) {
    return reservations(records, false);
}

// Numbers and booleans become text through QVariant. A record without the key still adds an empty
// element, so the positions stay aligned: IDs 500, unknown and 502 give "500,,502". An empty list
// gives an empty string.
QString joined(const QList<QJsonObject> &records, const char *key) {
    QStringList values;
    for (const QJsonObject &record : records)
        values << record.value(QLatin1String(key)).toVariant().toString();
    return values.join(QLatin1Char(','));
}

// Toggles the simulator's jig and waits until it says `note`: two signals sent at once may
// arrive as one.
bool toggle_jig(Simulator &sim, const QString &note) {
    // The signal only flips the state, so the caller must know whether a module is on the jig and
    // name the outcome it expects. After a module was pulled by the simulator itself, one toggle
    // puts the next one on.
    sim.toggle_jig();
    return QTest::qWaitFor(
        [&] {
            // The return value is dropped; the decision is made on sim.output below, where `note`
            // must stand right after "note " at the start of a line. A matching line that is
            // already there ends the wait at once, so callers pass notes with the module's number
            // in them, such as "module 2 put on".
            sim.noted(note);
            return !sim.output.filter(QRegularExpression("^note " + QRegularExpression::escape(note))).isEmpty();
        },
        run_ms);
}

// Frames are compared as text in the form sim.received() returns: two upper-case hex digits per
// byte, separated by single spaces. A list of these strings therefore checks content, number and
// order of the frames at once.
const QString motion_read = QStringLiteral("3C 3A 06 FA 3A 3E");
const QString hand_read = QStringLiteral("55 AA 01 06 03 A9 01 01 EB");
// What a simulator started without value options answers, in sensorctl's plain output. The partial
// writes rest on these numbers: changing only the delay must leave 1000, 30 and 12345678 as they
// are.
const QString default_motion = QStringLiteral("threshold=1000\ndelay=100\nlight=30\nid=12345678\n");
const QString default_hand =
    QStringLiteral("mode=1\nmask_time=500\nthreshold=300\nfreq_high=20\nfreq_low=5\ndc=2048\ndistance=50\n");

// The help's block whose first line starts with `title` ("Options:"): its lines up to the next
// blank line.
QStringList help_block(const QString &help, const QString &title) {
    // The heading line is part of the result, which is why callers skip the first line with
    // mid(1). A title that is not found gives an empty list, and the comparisons then fail on
    // missing entries rather than passing.
    for (const QString &block : help.split("\n\n"))
        if (block.startsWith(title))
            return block.split('\n');
    return {};
}

// The entries of a block of the help's Commands or Options: each starts on a line indented by
// two spaces and goes on over the more deeply indented lines below it; whitespace made single.
QStringList help_entries(const QStringList &block) {
    // A line with exactly two spaces of indent opens an entry and a deeper one continues the last.
    // A deeper line before the first entry is dropped, since there is nothing to add it to.
    QStringList entries;
    for (const QString &line : block.mid(1)) {
        if (line.startsWith("  ") && !line.startsWith("   "))
            entries << line;
        else if (!entries.isEmpty())
            entries.last() += ' ' + line;
    }
    // Done after the lines are joined, so where the help wraps a long text makes no difference to
    // the comparison with the tables.
    for (QString &entry : entries)
        entry = entry.simplified();
    return entries;
}

// A row whose argument is null is a plain switch and gives its name alone. Both the Options
// entries and the Usage forms are compared against this spelling.
QString usage_name(const OptionRow &row) {
    return row.argument ? QString("%1 %2").arg(row.name, row.argument) : QString(row.name);
}

// What the line parsed into, in the fields these tests look at; or the parser's message.
QString parsed_as(const ParsedCommandLine &parsed) {
    // After an error the other fields mean nothing to these tests, so the message alone is the
    // outcome and a row expects either an error or fields.
    if (!parsed.error.isEmpty())
        return "error: " + parsed.error;
    const Invocation &invocation = parsed.invocation;
    // The first arg call fills %1 to %6 in one go and the two after it fill %7 and %8. The flags
    // print as 1 or 0, and "-" stands for a kind that was not given, so an absent kind cannot be
    // mistaken for an empty name.
    return QString("files=%1 station=%2 since=%3 until=%4 stations=%5 kind=%6 html=%7 json=%8")
        .arg(invocation.files.join(','), invocation.station, invocation.since, invocation.until,
             invocation.stations.join('|'), invocation.record_kind ? kind_name(*invocation.record_kind) : "-")
        .arg(invocation.html)
        .arg(invocation.json);
}

// What sensorctl's own bash completion offers when `line` has been typed (a trailing space
// starts a new word), sorted.
QStringList completion_offers(const QString &line) {
    // Empty parts are kept on purpose: "sensorctl report a.jsonl --kind " splits into five words,
    // the last of them empty. That empty word is the one being completed.
    const QStringList words = line.split(' ');
    // With bash -c, the first argument after the script becomes $0, so $0 is the path of the
    // sensorctl under test. Its completion script is loaded from its own output, not from an
    // installed copy.
    QString script = "source <(\"$0\" --completion bash) || exit 1; COMP_WORDS=(";
    // Each word is put in single quotes so that bash takes it literally. A typed word must
    // therefore hold no single quote, and no space either, because the line was split at spaces.
    for (const QString &word : words)
        script += QString("'%1' ").arg(word);
    // The function is called directly with the variables bash would set for it. COMP_CWORD counts
    // from 0, so for five words it is 4. The arg call applies to this last piece only, so a
    // percent sign in a typed word is left alone.
    script += QString("); COMP_CWORD=%1; _sensorctl; printf '%s\\n' \"${COMPREPLY[@]}\"").arg(words.size() - 1);
    // With no offers, printf still prints one empty line. Skipping empty parts turns that into an
    // empty list, which the row "a motion write does not" expects.
    QStringList reply =
        run_program("bash", {"-c", script, SENSORCTL_PATH}, {}, run_ms).out.split('\n', Qt::SkipEmptyParts);
    // The expected lists in the data rows must be in the same sorted order.
    reply.sort();
    return reply;
}

} // namespace

// Qt Test calls the private slots in the order they are declared, and runs a slot once per row of
// the _data slot with its name. The class has no data members: the tests create the simulators,
// folders and processes they need as locals, so none depends on what an earlier one left behind.
class TestCtl : public QObject {
    Q_OBJECT

private slots:
    void help_and_version();
    void help_lists_the_tables();
    void command_line_data();
    void command_line();
    void completion_offers_the_tables_data();
    void completion_offers_the_tables();

    void refused_before_anything_is_sent_data();
    void refused_before_anything_is_sent();

    void commands_data();
    void commands();
    void verbose_log_goes_to_standard_error();
    void profile_round_trip();

    void failures_data();
    void failures();
    void port_cannot_be_opened_data();
    void port_cannot_be_opened();

    void ports_command();
    void sysfs_descriptions();
    void port_choice_data();
    void port_choice();

    void jig_schedule_and_placements();

    void batch_with_a_module_pulled_mid_batch();
    void batch_records_a_mismatch();
    void batch_waits_for_a_port_that_disappears();
    void batch_interrupted_data();
    void batch_interrupted();

    void record_kept_whole_when_a_write_fails_data();
    void record_kept_whole_when_a_write_fails();
    void cut_last_line_is_healed();
    void ids_given_once_and_resumed();
    void hand_batch_saves_data();
    void hand_batch_saves();
    void auto_port_is_an_adapter();
    void device_text_is_escaped();
    void output_that_fails_is_a_failure_data();
    void output_that_fails_is_a_failure();
    void second_interrupt_gives_up_the_port();
    void several_jigs_in_one_batch();
    void several_jigs_stopped_together();
    void id_range_data();
    void id_range();
};

void TestCtl::help_and_version() {
    const CtlResult help = run_ctl({"--help"});
    QCOMPARE(help.status, 0);
    QCOMPARE(help.err, QString());
    // What the program prints is what the tables make; help_lists_the_tables holds that to them.
    QCOMPARE(help.out, help_text());
    // Asking for help wins over the command it follows: no port is named here and none is needed,
    // and the text is the same as for --help alone.
    QCOMPARE(run_ctl({"motion", "read", "-h"}).out, help.out);

    const CtlResult version = run_ctl({"--version"});
    QCOMPARE(version.status, 0);
    // The anchors make the version the entire output, one line with one line break.
    // ids_given_once_and_resumed cuts the number out of this line by position, so the form matters
    // there too.
    QVERIFY2(QRegularExpression("^sensorctl \\d+\\.\\d+\\.\\d+\n$").match(version.out).hasMatch(),
             qPrintable(version.out));
}

// Every command, option, value and exit status is in the help, in its place and with its text,
// and the help names no option that the parser does not take.
void TestCtl::help_lists_the_tables() {
    // The text comes from the function in this process, not from the program. help_and_version
    // ties the two together by comparing the program's output with it.
    const QString help = help_text();

    // Commands: each entry is its name and its description.
    const QStringList commands = help_entries(help_block(help, "Commands:"));
    QStringList expected_commands;
    // A row whose `listed` is null has no entry of its own under Commands and is skipped. The
    // Usage check further down still covers every row.
    for (const CommandRow &row : command_table())
        if (row.listed)
            expected_commands << QString("%1 %2").arg(row.listed, row.description).simplified();
    QCOMPARE(commands, expected_commands);

    // Options: each entry is the option with its argument and the texts of its rows.
    QStringList expected_options;
    // Remembers the name of the row before, to notice when an option goes on over several rows.
    QString previous;
    for (const OptionRow &row : option_table()) {
        // An option may take more than one row, directly after one another, while the help shows
        // it once with the texts joined. On the first row `previous` is empty, so an entry exists
        // before last() is called.
        if (row.name == previous)
            expected_options.last() += QString(" ") + row.help;
        else
            expected_options << usage_name(row) + ' ' + row.help;
        previous = row.name;
    }
    for (QString &option : expected_options)
        option = option.simplified();
    QCOMPARE(help_entries(help_block(help, "Options:")), expected_options);

    // Values: every field of both kinds with its range.
    QString values;
    // Builds one text for both kinds in table order: the name of the kind, then each option with
    // its range, such as " --threshold 0-16777215" for the motion module.
    for (const ModuleKind kind : {ModuleKind::Motion, ModuleKind::Hand}) {
        values += ' ' + kind_name(kind);
        for (const Field &field : fields_of(kind))
            values += QString(" %1 0-%2").arg(field.option).arg(field.max);
    }
    const QString values_block = help_block(help, "Values,").join(' ').simplified();
    // Comparing the end of the block pins the order, the ranges and that nothing follows the last
    // field. The sentence before the values may be reworded as long as it closes with "never
    // changed:".
    QVERIFY2(values_block.endsWith("never changed:" + values), qPrintable(values_block));

    // Usage: each command's form holds the options it takes, before its words those given
    // there ("[...]": those of the form above), after them the rest; one it cannot go without
    // without brackets.
    QStringList forms;
    // A form begins on a line with "  sensorctl " and may wrap. The first line after the heading
    // has to be such a line, because last() needs a form to add to.
    for (const QString &line : help_block(help, "Usage:").mid(1)) {
        if (line.startsWith("  sensorctl "))
            forms << line.simplified();
        else
            forms.last() += ' ' + line.simplified();
    }
    QVERIFY2(forms.contains("sensorctl --help | --version"), qPrintable(forms.join('\n')));
    // Finds the place where a form names the command. The last word may stand among alternatives:
    // for the words "motion read" the pattern also matches " motion read|write". The leading space
    // and the closing "( |$)" keep it from matching inside a longer word.
    const auto words_pattern = [](const CommandRow &row) {
        const QStringList words = QString(row.words).split(' ');
        QString pattern = " " + QRegularExpression::escape(words.first());
        if (words.size() > 1)
            pattern += " (\\S*\\|)?" + QRegularExpression::escape(words.last()) + "(\\|\\S*)?";
        return QRegularExpression(pattern + "( |$)");
    };
    // Where each form's words start; "[...]" replaced by what it stands for.
    QList<int> starts;
    // The start is the earliest match of any command's words, so what lies before it is the
    // general part. A form that names no command, such as the one for --help, keeps its full
    // length as its start.
    for (int i = 0; i < forms.size(); ++i) {
        int start = forms[i].size();
        for (const CommandRow &row : command_table()) {
            const QRegularExpressionMatch match = words_pattern(row).match(forms[i]);
            if (match.hasMatch())
                start = std::min<int>(start, match.capturedStart());
        }
        // The front part is compared without the space before the words, since that space belongs
        // to the match. The first form has nothing above it to refer to, hence the check on i.
        if (forms[i].left(start) == "sensorctl [...]" && i > 0) {
            // The front of the form above replaces the placeholder. If that form was split at 18,
            // as in "sensorctl [--json] report", its first 18 characters go before this form's own
            // words and 18 becomes this start too. Since the form above was already expanded,
            // several placeholders in a row resolve as well.
            forms[i] = forms[i - 1].left(starts.last()) + forms[i].mid(start);
            start = starts.last();
        }
        starts << start;
    }
    for (const CommandRow &row : command_table()) {
        QString before, after;
        // Stops at the first form that names the command at its start. `after` begins with the
        // matched words and so cannot be empty once a form is found, which lets it serve as the
        // loop's end mark.
        for (int i = 0; i < forms.size() && after.isEmpty(); ++i) {
            const QRegularExpressionMatch match = words_pattern(row).match(forms[i]);
            // The match has to be at the start worked out above. A match further on would be a
            // word among the form's arguments, not the command itself.
            if (match.hasMatch() && match.capturedStart() == starts[i]) {
                before = forms[i].left(starts[i]);
                after = forms[i].mid(starts[i]);
            }
        }
        QVERIFY2(!after.isEmpty(), row.words);
        QVERIFY2(!before.contains("[...]"), qPrintable(before));
        // The value options live in the field tables of each kind, not in the option table, so a
        // write command's form is checked for them separately, each as optional.
        if (row.command == Command::Write)
            for (const Field &field : fields_of(row.kind))
                QVERIFY2(after.contains(QString("[%1 N]").arg(field.option)), qPrintable(after));
        for (const OptionRow &option : option_table()) {
            // `commands` is a set of bits, one per command row. Options that this command does not
            // take are passed over.
            if (!(option.commands & row.bit))
                continue;
            // General options must appear before the command's words and the others after them, so
            // an option printed on the wrong side fails even though the form contains it.
            const QString &place = option.general ? before : after;
            QVERIFY2(place.contains(' ' + usage_name(option)) || place.contains('[' + usage_name(option)),
                     qPrintable(QString("%1 in %2: %3").arg(option.name, row.words, place)));
            // The check above accepts the option with or without an opening bracket. A required
            // one must also have a space, or the end of the form, on both sides, which rules out
            // the brackets.
            if (option.required & row.bit)
                QVERIFY2(place.contains(' ' + usage_name(option) + ' ') || place.endsWith(' ' + usage_name(option)),
                         qPrintable(QString("%1 in %2: %3").arg(option.name, row.words, place)));
        }
    }

    // Exit status: every status, in order, each with its meaning.
    QList<int> statuses;
    for (const QString &entry : help_entries(help_block(help, "Exit status:"))) {
        // The entry has to begin with the number, one space and some text, so a status listed
        // without its meaning is refused.
        const QRegularExpressionMatch match = QRegularExpression("^(\\d+) \\S").match(entry);
        QVERIFY2(match.hasMatch(), qPrintable(entry));
        statuses << match.captured(1).toInt();
    }
    QList<int> every;
    // Relies on the statuses being consecutive from exit_done, with exit_status_count as the end
    // mark. A status added before that mark makes the test fail until the help explains it.
    for (int status = exit_done; status < exit_status_count; ++status)
        every << status;
    QCOMPARE(statuses, every);

    // No paragraph names an option that is not one.
    QStringList known;
    for (const OptionRow &row : option_table())
        known << row.name;
    for (const ModuleKind kind : {ModuleKind::Motion, ModuleKind::Hand})
        for (const Field &field : fields_of(kind))
            known << field.option;
    // The last character must be a letter, so a hyphen or full stop after an option in running
    // text is not taken as part of its name. Single-letter names after two hyphens would not be
    // found by this pattern.
    QRegularExpressionMatchIterator named = QRegularExpression("--[a-z][a-z-]*[a-z]").globalMatch(help);
    while (named.hasNext()) {
        const QString name = named.next().captured();
        QVERIFY2(known.contains(name), qPrintable(name));
    }
}

// The line as the parser leaves it, in-process: the report's filters, and what a whole line
// can tell.
void TestCtl::command_line_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("outcome");

    // Covers both spellings of a value, "--since X" and "--until=X", and --station given twice.
    // For a report the names go into the list `stations`, and the single `station` stays empty.
    QTest::newRow("report with every filter")
        << QStringList{"report",    "a.jsonl",    "b.jsonl",
                       "--since",   "2026-03-01", "--until=2026-03-31T18:00:00+01:00",
                       "--station", "line3",      "--station",
                       "line 4",    "--kind",     "hand",
                       "--html"}
        << "files=a.jsonl,b.jsonl station= since=2026-03-01 until=2026-03-31T18:00:00+01:00 stations=line3|line 4 "
           "kind=hand html=1 json=0";
    QTest::newRow("report without filters") << QStringList{"--json", "report", "a.jsonl"}
                                            << "files=a.jsonl station= since= until= stations= kind=- html=0 json=1";
    // The parser does not judge times: "yesterday" passes through unchanged. The database's
    // address is kept among the files like a path.
    QTest::newRow("times kept as given, for the report to check")
        << QStringList{"report", "postgresql://db/production", "--since", "yesterday", "--kind=motion"}
        << "files=postgresql://db/production station= since=yesterday until= stations= kind=motion html=0 json=0";
    // The same option lands in the single field here, where the report fills the list. --profile
    // and --record are given in the batch rows so that the missing-file message does not come
    // first.
    QTest::newRow("batch keeps its one station")
        << QStringList{"batch", "hand", "--profile", "p", "--record", "r", "--station", "line3"}
        << "files= station=line3 since= until= stations= kind=- html=0 json=0";
    QTest::newRow("html and json") << QStringList{"--json", "report", "a.jsonl", "--html"}
                                   << "error: --html and --json contradict each other: choose one";
    QTest::newRow("kind of no module") << QStringList{"report", "a.jsonl", "--kind", "robot"}
                                       << "error: --kind must be motion or hand, not robot";
    QTest::newRow("report filter on a batch")
        << QStringList{"batch", "motion", "--profile", "p", "--record", "r", "--since", "2026-03-01"}
        << "error: --since is not an option of batch motion";
    QTest::newRow("html on a read") << QStringList{"motion", "read", "--html"}
                                    << "error: --html is not an option of motion read";
    QTest::newRow("batch given two stations")
        << QStringList{"batch", "motion", "--profile", "p", "--record", "r", "--station", "a", "--station", "b"}
        << "error: --station is given more than once";
    QTest::newRow("a value given twice") << QStringList{"motion", "write", "--delay", "5", "--delay", "6"}
                                         << "error: --delay is given more than once";
    // The record here is a plain file, and a spool makes sense only when the record is a database.
    QTest::newRow("spool without a database")
        << QStringList{"batch", "motion", "--profile", "p", "--record", "r", "--spool", "s"}
        << "error: --spool is for a batch that records into a database (--record postgresql://...)";
    QTest::newRow("import without a database")
        << QStringList{"import", "a.jsonl"} << "error: import needs --to URI, the database";
    QTest::newRow("db init with two databases") << QStringList{"db", "init", "postgresql://a/x", "postgresql://b/x"}
                                                << "error: db init needs the database's URI";
    QTest::newRow("no save on a motion batch")
        << QStringList{"batch", "motion", "--profile", "p", "--record", "r", "--no-save"}
        << "error: --save and --no-save are for hand-sweep modules: the motion module has no save request";
    QTest::newRow("words after a command")
        << QStringList{"motion", "read", "now"} << "error: motion read takes no further words";
}

void TestCtl::command_line() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, outcome);
    // Runs the parser alone: the files, profiles and databases named in the rows are not there and
    // need not be.
    QCOMPARE(parsed_as(parse_command_line(arguments)), outcome);
}

// The completion offers, after each command, what the parser takes there, and for a value what
// its option's row says.
void TestCtl::completion_offers_the_tables_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("offered");

    // A report talks to no module, so --port, --baud and --timeout must not be offered. The
    // general options --help, --json and --version still are.
    QTest::newRow("report's options") << "sensorctl report a.jsonl --"
                                      << QStringList{"--help",  "--html",    "--json",  "--kind",
                                                     "--since", "--station", "--until", "--version"};
    QTest::newRow("the kinds a report takes") << "sensorctl report a.jsonl --kind " << QStringList{"hand", "motion"};
    QTest::newRow("a hand batch has no IDs")
        << "sensorctl batch hand --"
        << QStringList{"--baud",   "--count", "--help",    "--json",    "--no-save", "--port",   "--profile",
                       "--record", "--spool", "--station", "--timeout", "--verbose", "--version"};
    QTest::newRow("a hand write saves") << "sensorctl hand write --s" << QStringList{"--save"};
    QTest::newRow("a motion write does not") << "sensorctl motion write --s" << QStringList{};
    // DIR stands for the test's temporary folder and is replaced both in what is typed and in what
    // is offered.
    QTest::newRow("a spool is a file") << "sensorctl batch motion --spool DIR/sp" << QStringList{"DIR/spool.jsonl"};
}

void TestCtl::completion_offers_the_tables() {
    QFETCH(QString, typed);
    QFETCH(QStringList, offered);

    QTemporaryDir dir;
    // Gives the file completion exactly one name that begins with "sp". The folder's path must
    // hold no spaces, because completion_offers splits the line at them.
    write_file(dir, "spool.jsonl", "");
    offered.replaceInStrings("DIR", dir.path());
    QCOMPARE(completion_offers(typed.replace("DIR", dir.path())), offered);
}

// Every row must be refused with status 2 and its message, and the module must see nothing: not
// a frame, not even the port being opened.
void TestCtl::refused_before_anything_is_sent_data() {
    // A row with an empty profile runs without --profile. The others have their text written to
    // profile.json and the option added at the end of the command.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QString>("message");

    // 16777216 is one more than the largest number three bytes hold, so this row tests the first
    // value that no longer fits.
    QTest::newRow("motion threshold above 3 bytes")
        << QStringList{"motion", "write", "--threshold", "16777216"} << QByteArray()
        << "threshold must be a whole number from 0 to 16777215, not 16777216";
    QTest::newRow("motion delay above 2 bytes") << QStringList{"motion", "write", "--delay=65536"} << QByteArray()
                                                << "delay must be a whole number from 0 to 65535, not 65536";
    QTest::newRow("motion light above 1 byte") << QStringList{"motion", "write", "--light", "256"} << QByteArray()
                                               << "light must be a whole number from 0 to 255, not 256";
    // The value is 2 to the power of 32. It has to be read in a type wider than 32 bits, otherwise
    // it would turn into 0 and be accepted.
    QTest::newRow("motion id above 4 bytes") << QStringList{"motion", "write", "--id", "4294967296"} << QByteArray()
                                             << "id must be a whole number from 0 to 4294967295, not 4294967296";
    // The "-1" has to be taken as the value of --light and refused for its range, not read as an
    // unknown option.
    QTest::newRow("negative value") << QStringList{"motion", "write", "--light", "-1"} << QByteArray()
                                    << "light must be a whole number from 0 to 255, not -1";
    // Only decimal digits count as a number; a hexadecimal spelling is refused rather than
    // converted or cut to 0.
    QTest::newRow("not a number") << QStringList{"hand", "write", "--dc", "0x10"} << QByteArray()
                                  << "dc must be a whole number from 0 to 65535, not 0x10";
    QTest::newRow("hand mode above 1 byte") << QStringList{"hand", "write", "--mode", "256"} << QByteArray()
                                            << "mode must be a whole number from 0 to 255, not 256";
    QTest::newRow("hand threshold above 2 bytes")
        << QStringList{"hand", "write", "--threshold", "65536"} << QByteArray()
        << "threshold must be a whole number from 0 to 65535, not 65536";
    QTest::newRow("profile value out of range") << QStringList{"hand", "write"} << QByteArray(R"({"mask_time": 70000})")
                                                << "mask_time must be a whole number from 0 to 65535, not 70000";
    // JSON has a single number type, so a fraction passes the JSON parser and has to be caught by
    // the check for whole numbers. It must not be rounded to 1 or 2.
    QTest::newRow("profile fraction") << QStringList{"motion", "write"} << QByteArray(R"({"delay": 1.5})")
                                      << "delay must be a whole number from 0 to 65535, not 1.5";
    QTest::newRow("profile key of the other kind")
        << QStringList{"hand", "write"} << QByteArray(R"({"delay": 5})") << "\"delay\" is not a hand value";
    QTest::newRow("profile not JSON") << QStringList{"motion", "write"} << QByteArray("threshold=5") << "is not JSON";
    QTest::newRow("option of the other kind")
        << QStringList{"motion", "write", "--mode", "1"} << QByteArray() << "--mode is not an option of motion write";
    QTest::newRow("value option on a read")
        << QStringList{"hand", "read", "--mode", "1"} << QByteArray() << "--mode is not an option of hand read";
    QTest::newRow("write without values") << QStringList{"motion", "write"} << QByteArray() << "needs values";
    QTest::newRow("baud not in the list")
        << QStringList{"--baud", "4800", "motion", "read"} << QByteArray() << "--baud must be one of 9600";
    QTest::newRow("time-out zero") << QStringList{"--timeout", "0", "hand", "read"} << QByteArray()
                                   << "--timeout must be a whole number of milliseconds";
    QTest::newRow("unknown action") << QStringList{"hand", "reset"} << QByteArray()
                                    << "hand needs one of read, write, save or firmware";
    QTest::newRow("unknown option") << QStringList{"motion", "read", "--fast"} << QByteArray()
                                    << "unknown option --fast";
    QTest::newRow("batch without record") << QStringList{"batch", "motion"} << QByteArray(R"({"delay": 5})")
                                          << "batch needs --profile FILE and --record FILE";
    // DIR is replaced in the message as well as in the arguments, so the expected text can name
    // the profile's full path.
    QTest::newRow("batch profile with an ID")
        << QStringList{"batch", "motion", "--record", "DIR/line.jsonl"} << QByteArray(R"({"delay": 5, "id": 77})")
        << "the profile DIR/profile.json holds the module ID 77: every module of the batch would get that same ID.\n"
           "  Remove \"id\" from the profile so that each module keeps its own, give each module the next ID with "
           "--id-from N, or give them all this one with --same-id.";
    // Only a start above the end is refused. Equal bounds are a range of one ID, as the row "one
    // ID" of id_range_data shows.
    QTest::newRow("ID range upside down")
        << QStringList{"batch", "motion", "--record", "DIR/line.jsonl", "--id-from", "9", "--id-to", "8"}
        << QByteArray(R"({"delay": 5})") << "--id-from 9 is above --id-to 8";
    QTest::newRow("IDs for a hand batch")
        << QStringList{"batch", "hand", "--record", "DIR/line.jsonl", "--id-from", "9"} << QByteArray(R"({"mode": 5})")
        << "hand-sweep modules carry no ID";
    QTest::newRow("save on a motion write") << QStringList{"motion", "write", "--delay", "5", "--save"} << QByteArray()
                                            << "--save and --no-save are for hand";
    // The test itself puts --port with the simulator's path in front of every row, so the one
    // given here is the second.
    QTest::newRow("two ports for one module") << QStringList{"--port", "/dev/null", "motion", "read"} << QByteArray()
                                              << "only batch takes --port more than once";
    // Reading to the end would never finish here. The reader has to stop once it is past the
    // limit, and the test would otherwise run into its time limit.
    QTest::newRow("profile that never ends") << QStringList{"motion", "write", "--profile", "/dev/zero"} << QByteArray()
                                             << "the profile /dev/zero is larger than 1048576 bytes: not a profile";
    // The text is valid JSON followed by blanks, 11 + 1048576 bytes in all. Its content would be
    // accepted, so the size is the only reason to refuse it.
    QTest::newRow("profile over 1 MB") << QStringList{"hand", "write"}
                                       << QByteArray(R"({"mode": 1})") + QByteArray(1024 * 1024, ' ')
                                       << "is larger than 1048576 bytes";
    // JSON decodes the escapes in the key to real control characters. The message must show them
    // as \x1b and \x07 again, so that a profile cannot steer the terminal through an error text.
    QTest::newRow("profile key with an escape sequence")
        << QStringList{"motion", "write"} << QByteArray("{\"\\u001b[2J\\u0007x\": 1}")
        << "\"\\x1b[2J\\x07x\" is not a motion value";
}

void TestCtl::refused_before_anything_is_sent() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, profile);
    QFETCH(QString, message);

    Simulator sim;
    QVERIFY(sim.start({}));
    QTemporaryDir dir;
    QStringList full{"--port", sim.path};
    full += arguments;
    // Added last, after the row's own arguments, so an option that takes a value must have it
    // before the end of the row.
    if (!profile.isEmpty())
        full << "--profile" << write_file(dir, "profile.json", profile);
    for (QString &argument : full)
        argument.replace("DIR", dir.path());

    // The port is held, as another program holds it: a command that opened it (or tried) before
    // refusing would end with status 3, "another program holds the port". Only this process's
    // own open counts, whoever else looks at the pseudo-terminal meanwhile.
    std::shared_ptr<PortHandle> holder = make_platform_facility()->open(sim.path, 9600);
    const CtlResult refused = run_ctl(full);
    // Released only after the refused command has ended, and before the read that follows, which
    // needs the port for itself.
    holder->close();
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.contains(message.replace("DIR", dir.path())), qPrintable(refused.err));
    // The status alone already differs, but this names the failure: the text would show that the
    // command tried the port before checking its arguments.
    QVERIFY2(!refused.err.contains("holds the port"), qPrintable(refused.err));
    QVERIFY2(refused.out.isEmpty(), qPrintable(refused.out));

    // A read after it is the only frame the module ever sees.
    const CtlResult read = run_ctl({"--port", sim.path, "motion", "read"});
    QCOMPARE(read.status, 0);
    // The list must hold exactly this one frame. Anything sent by the refused command would stand
    // before it.
    QCOMPARE(sim.received(), QStringList{motion_read});
}

void TestCtl::commands_data() {
    QTest::addColumn<QStringList>("sim_options");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");
    // An exact list: an extra read or a frame sent twice fails the row just as a missing one does.
    QTest::addColumn<QStringList>("frames"); // what the module receives, in order

    const QString motion_write_delay_77 = "3C 3A 11 FD 00 03 E8 1E 00 4D 00 BC 61 4E 00 3A 3E";
    QTest::newRow("motion read") << QStringList{} << QStringList{"motion", "read"} << default_motion
                                 << QStringList{motion_read};
    // The simulator takes the values as threshold, light, delay, ID, which differs from the order
    // of the plain output. In the JSON the keys are sorted by name, as QJsonObject writes them.
    QTest::newRow("motion read json") << QStringList{"--motion", "16777215,255,65535,4294967295"}
                                      << QStringList{"--json", "motion", "read"}
                                      << R"({"delay":65535,"id":4294967295,"light":255,"threshold":16777215})"
                                         "\n"
                                      << QStringList{motion_read};
    // A write frame carries all values at once, so the ones not given must be read from the module
    // first. The read frame before the write is that step, and 1000, 30 and 12345678 come back
    // unchanged.
    QTest::newRow("motion partial write keeps the rest")
        << QStringList{} << QStringList{"motion", "write", "--delay", "77"}
        << "threshold=1000\ndelay=77\nlight=30\nid=12345678\n"
        << QStringList{motion_read, motion_write_delay_77};
    // With all four values given nothing has to be kept, so the write is the only frame. The bytes
    // are the same as in the partial write above, since the values are.
    QTest::newRow("motion full write reads nothing first")
        << QStringList{}
        << QStringList{"motion", "write", "--threshold", "1000", "--delay", "77", "--light", "30", "--id", "12345678"}
        << "threshold=1000\ndelay=77\nlight=30\nid=12345678\n"
        << QStringList{motion_write_delay_77};
    QTest::newRow("motion write confirmed and reported")
        << QStringList{"--confirm-report"} << QStringList{"motion", "write", "--delay", "77", "--verify"}
        << "threshold=1000\ndelay=77\nlight=30\nid=12345678\n"
        << QStringList{motion_read, motion_write_delay_77, motion_read};
    QTest::newRow("hand read") << QStringList{} << QStringList{"hand", "read"} << default_hand
                               << QStringList{hand_read};
    QTest::newRow("hand read after an acknowledgement")
        << QStringList{"--acks"} << QStringList{"hand", "read"} << default_hand << QStringList{hand_read};
    // Three frames: the read for the values to keep, the write, and the read that --verify
    // compares with. The output shows the two new values among the five old ones.
    QTest::newRow("hand partial write with verify")
        << QStringList{} << QStringList{"hand", "write", "--mode", "3", "--distance", "255", "--verify"}
        << "mode=3\nmask_time=500\nthreshold=300\nfreq_high=20\nfreq_low=5\ndc=2048\ndistance=255\n"
        << QStringList{hand_read, "55 AA 01 06 0C 15 0A 03 01 F4 01 2C 14 05 08 00 FF 76", hand_read};
    // The save comes after the verifying read, so values are made permanent only once they have
    // been read back as written. The plain output then gains the line saved=1.
    QTest::newRow("hand write saved after its verify")
        << QStringList{} << QStringList{"hand", "write", "--mode", "3", "--distance", "255", "--verify", "--save"}
        << "mode=3\nmask_time=500\nthreshold=300\nfreq_high=20\nfreq_low=5\ndc=2048\ndistance=255\nsaved=1\n"
        << QStringList{hand_read, "55 AA 01 06 0C 15 0A 03 01 F4 01 2C 14 05 08 00 FF 76", hand_read,
                       "55 AA 01 06 03 A9 01 03 ED"};
    QTest::newRow("hand firmware") << QStringList{"--firmware", "123456"} << QStringList{"hand", "firmware"}
                                   << "firmware=V12.34.56\n"
                                   << QStringList{"55 AA 01 06 03 A9 01 02 EC"};
    QTest::newRow("hand firmware json") << QStringList{} << QStringList{"--json", "hand", "firmware"}
                                        << "{\"firmware\":\"V1.2.3\"}\n"
                                        << QStringList{"55 AA 01 06 03 A9 01 02 EC"};
    QTest::newRow("hand save") << QStringList{} << QStringList{"hand", "save"} << "saved=1\n"
                               << QStringList{"55 AA 01 06 03 A9 01 03 ED"};
    // For a save the acknowledgement is answer enough, since there are no values to return. A read
    // or a firmware request answered this way fails; see the rows in failures_data.
    QTest::newRow("hand save with acknowledgements only")
        << QStringList{"--acks-only"} << QStringList{"--json", "hand", "save"} << "{\"saved\":true}\n"
        << QStringList{"55 AA 01 06 03 A9 01 03 ED"};
    // All seven values are given, so no read is needed, and the acknowledgement alone confirms the
    // write. Zeros also show that 0 counts as a value given and not as one left out.
    QTest::newRow("hand full write answered by acknowledgement-only module")
        << QStringList{"--acks-only"}
        << QStringList{"hand",        "write", "--mode",     "0", "--mask-time", "0", "--threshold", "0",
                       "--freq-high", "0",     "--freq-low", "0", "--dc",        "0", "--distance",  "0"}
        << "mode=0\nmask_time=0\nthreshold=0\nfreq_high=0\nfreq_low=0\ndc=0\ndistance=0\n"
        << QStringList{"55 AA 01 06 0C 15 0A 00 00 00 00 00 00 00 00 00 00 31"};
    QTest::newRow("garbage before every frame")
        << QStringList{"--garbage"} << QStringList{"motion", "read"} << default_motion << QStringList{motion_read};
    QTest::newRow("module sends byte by byte")
        << QStringList{"--split", "3"} << QStringList{"hand", "read"} << default_hand << QStringList{hand_read};
    QTest::newRow("at 115200 bit/s") << QStringList{} << QStringList{"--baud", "115200", "motion", "read"}
                                     << default_motion << QStringList{motion_read};
}

void TestCtl::commands() {
    QFETCH(QStringList, sim_options);
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    QFETCH(QStringList, frames);

    Simulator sim;
    QVERIFY(sim.start(sim_options));
    const CtlResult result = run_ctl(QStringList{"--port", sim.path} + arguments);
    QVERIFY2(result.status == 0, qPrintable(QString("status %1: %2").arg(result.status).arg(result.err)));
    QCOMPARE(result.out, output);
    // A command that succeeds says nothing on standard error, so a script can treat text there as
    // a sign of trouble.
    QCOMPARE(result.err, QString());
    QCOMPARE(sim.received(), frames);
}

void TestCtl::verbose_log_goes_to_standard_error() {
    Simulator sim;
    QVERIFY(sim.start({}));
    // Combines the log with --json: standard output must still be one JSON object that parses,
    // which it would not be with log lines mixed in.
    const CtlResult result = run_ctl({"--port", sim.path, "--verbose", "--json", "motion", "read"});
    QCOMPARE(result.status, 0);
    QVERIFY(QJsonDocument::fromJson(result.out.toUtf8()).isObject());
    // The two directions are written differently: bytes sent appear as upper-case hex without a
    // prefix, bytes received as lower-case hex with 0x. Programs that read this log depend on the
    // exact form.
    QVERIFY2(result.err.contains("PC --> MCU: ['3C', '3A', '06', 'FA', '3A', '3E']\n"), qPrintable(result.err));
    QVERIFY2(result.err.contains("MCU --> PC: ['0x3c', '0x3a', '0x17', '0xfa'"), qPrintable(result.err));
    QVERIFY2(result.err.contains("雷达门限：1000 ,延时: 100 ,感光门限: 30 , ID: 12345678\n"), qPrintable(result.err));
}

// What read --json prints is a profile: read one module, write it into another, and read it back.
void TestCtl::profile_round_trip() {
    QTemporaryDir dir;
    for (const QString &kind : {QStringLiteral("motion"), QStringLiteral("hand")}) {
        Simulator source;
        // The values differ from the defaults the target starts with, so a write that did nothing
        // could not produce the same read-back. Both kinds are set at once, as the loop uses the
        // same source options for each.
        QVERIFY(source.start({"--motion", "4242,7,999,77", "--hand", "9,1000,2000,30,40,5000,60"}));
        const CtlResult read = run_ctl({"--port", source.path, "--json", kind, "read"});
        QCOMPARE(read.status, 0);
        const QString profile = write_file(dir, kind + ".json", read.out.toUtf8());

        Simulator target;
        QVERIFY(target.start({}));
        const CtlResult written =
            run_ctl({"--port", target.path, "--json", kind, "write", "--profile", profile, "--verify"});
        QVERIFY2(written.status == 0, qPrintable(written.err));
        // Compared as text: the write reports its values in the very form the read printed them,
        // so its output can be used as a profile again.
        QCOMPARE(written.out, read.out);
        // Complete, so nothing was read first: the write and the read-back.
        QCOMPARE(target.received().size(), 2);

        // The command line wins over the profile.
        const CtlResult overridden =
            run_ctl({"--port", target.path, "--json", kind, "write", "--profile", profile, "--threshold", "11"});
        QCOMPARE(overridden.status, 0);
        // The threshold exists in both kinds, so one option serves both passes of the loop. 11 is
        // neither the profile's value nor a default.
        QCOMPARE(QJsonDocument::fromJson(overridden.out.toUtf8()).object().value("threshold").toInt(), 11);
    }
}

void TestCtl::failures_data() {
    QTest::addColumn<QStringList>("sim_options");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("output");

    QTest::newRow("silent motion module") << QStringList{"--silent"} << QStringList{"motion", "read"} << 1
                                          << "read: no answer from the motion module on" << QString();
    // The write is not attempted when the values to keep cannot be read. Sending it anyway would
    // overwrite the other fields with made-up values.
    QTest::newRow("silent module: a partial write stops at its read")
        << QStringList{"--silent"} << QStringList{"hand", "write", "--mode", "2"} << 1
        << "read of the values to keep: no answer from the hand module" << QString();
    QTest::newRow("hand module of the wrong kind")
        << QStringList{"--only", "motion"} << QStringList{"hand", "save"} << 1 << "save: no answer" << QString();
    // Answers that arrive but fail their check have their own status, 5, apart from 1 for no
    // answer at all. The difference tells a bad line from a missing module.
    QTest::newRow("bad checksums only") << QStringList{"--bad-checksum"} << QStringList{"hand", "read"} << 5
                                        << "read: only garbled answers from the hand module" << QString();
    QTest::newRow("bad checksums on a save") << QStringList{"--bad-checksum"} << QStringList{"hand", "save"} << 5
                                             << "save: only garbled answers" << QString();
    QTest::newRow("acknowledgements only: read")
        << QStringList{"--acks-only"} << QStringList{"hand", "read"} << 1 << "read: the hand module on"
        << QString(); // ... acknowledged the request but sent no data
    QTest::newRow("acknowledgements only: firmware") << QStringList{"--acks-only"} << QStringList{"hand", "firmware"}
                                                     << 1 << "acknowledged the request but sent no data" << QString();
    // Each field that differs gets its own line, and the delay and the ID, which agree, are not
    // mentioned. Standard output shows what the module really holds, not what was sent.
    QTest::newRow("module ignores the motion write")
        << QStringList{"--ignore-writes"}
        << QStringList{"motion", "write", "--threshold", "5", "--light", "6", "--verify"} << 4
        << "verify: threshold written 5, read back 1000\nsensorctl: verify: light written 6, read back 30"
        << default_motion;
    QTest::newRow("module ignores the hand write")
        << QStringList{"--ignore-writes"} << QStringList{"hand", "write", "--dc", "7", "--verify"} << 4
        << "verify: dc written 7, read back 2048" << default_hand;
}

void TestCtl::failures() {
    QFETCH(QStringList, sim_options);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, output);

    Simulator sim;
    QVERIFY(sim.start(sim_options));
    // A short time-out keeps the rows with a silent module quick; those wait it out before they
    // fail.
    const CtlResult result = run_ctl(QStringList{"--port", sim.path, "--timeout", "400"} + arguments);
    QCOMPARE(result.status, status);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QCOMPARE(result.out, output);
}

void TestCtl::port_cannot_be_opened_data() {
    // Apart from "held", the text is passed to --port as it is.
    QTest::addColumn<QString>("port"); // "held": the simulator's port, held by another program
    QTest::addColumn<QString>("message");

    QTest::newRow("no such device") << "/dev/sensorctl-test-no-such-port"
                                    << "cannot open /dev/sensorctl-test-no-such-port: the device does not exist";
    QTest::newRow("not a serial device") << "/dev/null"
                                         << "is not a serial device";
    QTest::newRow("held by another program") << "held"
                                             << "another program holds the port";
}

void TestCtl::port_cannot_be_opened() {
    QFETCH(QString, port);
    QFETCH(QString, message);

    Simulator sim;
    QVERIFY(sim.start({}));
    // Declared outside the branch so that the port stays claimed while sensorctl runs. Inside it,
    // the handle would be released before the command starts.
    std::shared_ptr<PortHandle> holder;
    if (port == QLatin1String("held")) {
        port = sim.path;
        holder = make_platform_facility()->open(port, 9600);
    }
    const CtlResult result = run_ctl({"--port", port, "motion", "read"});
    QCOMPARE(result.status, 3);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QCOMPARE(result.out, QString());
    // For the held port this shows that the command sent nothing past the other holder. For the
    // other two rows the simulator is merely idle.
    QVERIFY(sim.received().isEmpty());
}

// The machine's own ports, as JSON; nothing is opened, so this is safe on any machine.
void TestCtl::ports_command() {
    const CtlResult result = run_ctl({"ports", "--json"});
    QCOMPARE(result.status, 0);
    const QJsonDocument document = QJsonDocument::fromJson(result.out.toUtf8());
    QVERIFY2(document.object().value("ports").isArray(), qPrintable(result.out));
    // The list may be empty on a machine without ports, and the loop then checks nothing. Only the
    // form is tested, since the ports themselves differ from machine to machine.
    for (const QJsonValue &port : document.object().value("ports").toArray())
        QVERIFY(!port.toObject().value("name").toString().isEmpty());
}

// A sysfs tree as the kernel lays it out for an FTDI adapter, a CDC-ACM board and an 8250 slot
// with no UART behind it.
void TestCtl::sysfs_descriptions() {
    QTemporaryDir root;
    const QString base = root.path();
    // QVERIFY returns from the lambda, not from the test. A failure here is still recorded and
    // fails the test, but the lines after the call run on.
    auto make = [&](const QString &path) { QVERIFY(QDir().mkpath(base + "/" + path)); };
    auto put = [&](const QString &path, const QByteArray &text) { write_file(root, path, text); };
    auto link = [&](const QString &target, const QString &path) {
        QVERIFY(QFile::link(base + "/" + target, base + "/" + path));
    };

    const QString ftdi = "sys/devices/pci0000:00/usb1/1-1";
    make(ftdi + "/1-1:1.0/ttyUSB0");
    make("sys/bus/usb-serial/drivers/ftdi_sio");
    // For this adapter the driver link sits in the port's own folder, while the CDC-ACM board
    // below has it on the interface. The reader has to find the driver in both places.
    link("sys/bus/usb-serial/drivers/ftdi_sio", ftdi + "/1-1:1.0/ttyUSB0/driver");
    put(ftdi + "/idVendor", "0403\n");
    put(ftdi + "/idProduct", "6001\n");
    put(ftdi + "/manufacturer", "FTDI\n");
    put(ftdi + "/product", "FT232R USB UART\n");
    put(ftdi + "/serial", "A50285BI\n");

    // This board gives no manufacturer, product or serial number and has no by-id link. The fields
    // must then come out empty and the port must still be listed.
    const QString acm = "sys/devices/pci0000:00/usb1/1-2";
    make(acm + "/1-2:1.0/tty/ttyACM0");
    make("sys/bus/usb/drivers/cdc_acm");
    link("sys/bus/usb/drivers/cdc_acm", acm + "/1-2:1.0/driver");
    put(acm + "/idVendor", "2341\n");
    put(acm + "/idProduct", "0043\n");

    make("sys/devices/platform/serial8250/tty/ttyS3");
    make("sys/class/tty/ttyUSB0");
    make("sys/class/tty/ttyACM0");
    make("sys/class/tty/ttyS3");
    make("sys/class/tty/console"); // no device link: not a port
    link(ftdi + "/1-1:1.0/ttyUSB0", "sys/class/tty/ttyUSB0/device");
    // The class entry points at the interface, not at the tty folder below it, so idVendor is one
    // level up here, while it is two levels up for the FTDI adapter.
    link(acm + "/1-2:1.0", "sys/class/tty/ttyACM0/device");
    link("sys/devices/platform/serial8250", "sys/class/tty/ttyS3/device");
    put("sys/class/tty/ttyS3/type", "0\n"); // an empty slot

    make("dev/serial/by-id");
    // Nothing exists at dev/ttyUSB0 in this tree, so the link leads nowhere. The reader can match
    // it only by the name it points to, not by opening it.
    link("dev/ttyUSB0", "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

    // All three places are parameters, so the reader never touches the machine's own tree here.
    // The last one ends in a slash because the port's name is put right behind it.
    const SysfsPortReader reader(base + "/sys/class/tty", base + "/dev/serial/by-id", base + "/dev/");
    QList<PortDescription> ports = reader.describe();
    // The test does not rely on the order in which the reader finds the entries. Sorted by name,
    // the board is first and the adapter second.
    std::sort(ports.begin(), ports.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
    // Four entries are in the class folder and two remain: console has no device link, and ttyS3
    // has type 0.
    QCOMPARE(ports.size(), 2);

    const PortDescription &board = ports[0];
    QCOMPARE(board.name, QString("ttyACM0"));
    QCOMPARE(board.driver, QString("cdc_acm"));
    QCOMPARE(board.vendor_id + ":" + board.product_id, QString("2341:0043"));
    QCOMPARE(board.serial, QString());
    QCOMPARE(board.by_id, QString());

    const PortDescription &adapter = ports[1];
    // The whole text is compared, so the order of the fields is fixed too. Both places marked %1
    // are filled by the single arg call.
    QCOMPARE(adapter.to_lines(), QString("name=ttyUSB0\npath=%1/dev/ttyUSB0\ndriver=ftdi_sio\nvendor_id=0403\n"
                                         "product_id=6001\nmanufacturer=FTDI\nproduct=FT232R USB UART\n"
                                         "serial=A50285BI\nby_id=%1/dev/serial/by-id/"
                                         "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n")
                                     .arg(base));
}

void TestCtl::port_choice_data() {
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QStringList>("adapters"); // listed with a USB identity
    QTest::addColumn<QStringList>("built_in"); // listed without one
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("error");

    // A port that is named is used as given, even though it is not in the list and an adapter is.
    // This is what lets the other tests name a pseudo-terminal.
    QTest::newRow("named, even when not listed")
        << "/dev/pts/7" << QStringList{"ttyUSB0"} << QStringList{} << "/dev/pts/7"
        << "";
    QTest::newRow("named built-in port") << "ttyS0" << QStringList{} << QStringList{"ttyS0"} << "ttyS0"
                                         << "";
    // Built-in ports do not count as candidates, so one adapter is a clear choice beside two of
    // them. The choice is returned as its path, whereas a named port comes back just as it was
    // typed.
    QTest::newRow("the one adapter present, by its path")
        << "" << QStringList{"ttyUSB0"} << QStringList{"ttyS0", "ttyS1"} << "/dev/ttyUSB0"
        << "";
    QTest::newRow("none present") << "" << QStringList{} << QStringList{} << ""
                                  << "no USB serial adapter is present";
    // The built-in port is mentioned but not taken, even when it is the only port there is.
    QTest::newRow("only a built-in port") << "" << QStringList{} << QStringList{"ttyS0"} << ""
                                          << "no USB serial adapter is present; plug in the adapter, or name the port "
                                             "with --port; ttyS0 (not a USB adapter) is used only when named";
    QTest::newRow("several adapters") << "" << QStringList{"ttyUSB0", "ttyACM0"} << QStringList{} << ""
                                      << "several USB serial adapters are present (ttyUSB0, ttyACM0)";
}

void TestCtl::port_choice() {
    QFETCH(QString, requested);
    QFETCH(QStringList, adapters);
    QFETCH(QStringList, built_in);
    QFETCH(QString, port);
    QFETCH(QString, error);

    QList<PortDescription> listed;
    for (const QString &name : built_in + adapters) {
        PortDescription description;
        description.name = name;
        description.path = "/dev/" + name;
        // The vendor ID is what marks a port as a USB adapter for the choice. The built-in ports
        // keep it empty.
        if (adapters.contains(name))
            description.vendor_id = "0403";
        listed << description;
    }
    const PortChoice choice = choose_port(requested, listed);
    QCOMPARE(choice.port, port);
    // Only the beginning of the message is compared. The empty case is separate because every text
    // starts with an empty one, so an unexpected error would otherwise pass.
    QVERIFY2(error.isEmpty() ? choice.error.isEmpty() : choice.error.startsWith(error), qPrintable(choice.error));
}

void TestCtl::jig_schedule_and_placements() {
    using std::chrono::milliseconds;
    // The jig is given the time with each call and reads no clock itself. The test can step
    // through the schedule to the millisecond without waiting.
    const sim::Jig::Clock::time_point start{};
    sim::ModuleConfig first;
    // The largest ID there is, so that the second module, whose ID is one higher, shows the wrap
    // to 0.
    first.motion_params.id = 4294967295u;
    // The cycle is 300 ms on the jig and 100 ms off, the 2 names the module that is pulled when it
    // is written, and the first module is on from `start`.
    sim::Jig jig(first, {milliseconds(300), milliseconds(100)}, 2, start);

    QVERIFY(jig.present());
    QVERIFY(!jig.pulls_at_write());
    QCOMPARE(jig.module_config().motion_params.id, 4294967295u);
    // One millisecond early nothing is due, and the empty result says so. From 300 ms on the
    // change is made and described.
    QVERIFY(!jig.advance(start + milliseconds(299)));
    QCOMPARE(*jig.advance(start + milliseconds(300)), std::string("module 1 taken off the jig"));
    QVERIFY(!jig.present());
    QCOMPARE(*jig.next_change(), start + milliseconds(400));
    // A late look keeps the cycle on its own times.
    QCOMPARE(*jig.advance(start + milliseconds(450)), std::string("module 2 put on the jig (motion ID 0)"));
    // The next change was due at 400 and was noticed at 450. It is followed by one at 400 + 300 =
    // 700, not at 750, so late looks do not add up to a drift.
    QCOMPARE(*jig.next_change(), start + milliseconds(700));
    QVERIFY(jig.pulls_at_write());
    QCOMPARE(jig.placements(), 2);

    // A toggle by hand goes on from its own time.
    QCOMPARE(jig.toggle(start + milliseconds(500)), std::string("module 2 taken off the jig"));
    // The module was taken off by hand at 500, so the next comes 100 ms later at 600. The old time
    // of 700 no longer holds.
    QCOMPARE(*jig.next_change(), start + milliseconds(600));
    QVERIFY(!jig.pulls_at_write());

    // An empty cycle leaves the jig to toggles by hand: no change is ever due, however much time
    // passes. The 0 means that no module is pulled while it is written.
    sim::Jig by_hand(first, {}, 0, start);
    QVERIFY(!by_hand.next_change());
    QVERIFY(!by_hand.advance(start + std::chrono::hours(1)));
}

// Three modules: the first configured, the second pulled off while it is written, the third
// configured; each a whole record line, the running count, the summary, status 4.
void TestCtl::batch_with_a_module_pulled_mid_batch() {
    Simulator sim;
    QVERIFY(sim.start({"--only", "motion", "--pull-on-write", "2"}));
    QTemporaryDir dir;
    // The delay is left out, so each module must keep its own. The first record shows it: 100, the
    // simulator's default, beside the 5000 and 40 from here.
    const QString profile = write_file(dir, "profile.json", R"({"threshold": 5000, "light": 40})");
    const QString record = dir.filePath("line.jsonl");

    // Runs beside the test, which moves the modules while the batch works. Every toggle waits for
    // the batch's own message first; otherwise a module could come and go before the batch has
    // looked.
    RunningCtl batch;
    batch.start({"--port", sim.path, "--timeout", "500", "batch", "motion", "--profile", profile, "--record", record,
                 "--count", "3"});
    QVERIFY2(batch.wait_for_lines("module 1: ok id=12345678", 1), qPrintable(batch.out + batch.err));
    sim.toggle_jig(); // taken off
    QVERIFY2(batch.wait_for_message("waiting for the next module", 1), qPrintable(batch.err));
    sim.toggle_jig(); // module 2 put on; the simulator pulls it off when the write reaches it
    QVERIFY2(batch.wait_for_lines("module 2: ", 1), qPrintable(batch.out + batch.err));
    // The count is 2 because the first message of this wording, from after module 1, is still in
    // the output. Waiting for 1 would return at once.
    QVERIFY2(batch.wait_for_message("waiting for the next module", 2), qPrintable(batch.err));
    sim.toggle_jig(); // module 3 put on
    QVERIFY2(batch.wait_for_lines("module 3: ", 1), qPrintable(batch.out + batch.err));
    // One failed module makes the status 4, even though the last module passed and the wanted
    // number was reached.
    QCOMPARE(batch.finish(), 4);

    const QStringList lines = batch.lines();
    // One line for each of the three modules and three for the summary.
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines[0].endsWith("done 1, failed 0)"), qPrintable(lines[0]));
    // The ID is known although the write went unanswered, because the values to keep were read
    // before it. The simulator numbers its modules upwards from 12345678. "done" counts failed
    // modules too.
    QVERIFY2(lines[1].startsWith("module 2: no-answer id=12345679 ") && lines[1].endsWith("done 2, failed 1)"),
             qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith("module 3: ok id=12345680 ") && lines[2].endsWith("done 3, failed 1)"),
             qPrintable(lines[2]));
    QCOMPARE(lines.mid(3), (QStringList{"done=3", "passed=2", "failed=1"}));

    const QList<QJsonObject> records = record_lines(record);
    QCOMPARE(records.size(), 3);
    QCOMPARE(joined(records, "result"), QString("ok,no-answer,ok"));
    QCOMPARE(joined(records, "id"), QString("12345678,12345679,12345680"));
    QCOMPARE(joined(records, "kind"), QString("motion,motion,motion"));
    QCOMPARE(joined(records, "port"), QString("%1,%1,%1").arg(sim.path));
    // The values are those of the whole module after the write: two from the profile and two kept.
    // The record without an answer has no "values" at all, as nothing is known of that module's
    // state.
    QCOMPARE(records[0].value("values").toObject(),
             (QJsonObject{{"threshold", 5000}, {"delay", 100}, {"light", 40}, {"id", 12345678}}));
    QVERIFY(!records[1].contains("values"));
    // Every line needs a time with a zone, either Z or an offset such as +01:00. Without it, lines
    // from machines in different zones could not be put in order.
    for (const QJsonObject &line : records)
        QVERIFY2(QDateTime::fromString(line.value("time").toString(), Qt::ISODateWithMs).isValid() &&
                     QRegularExpression("(Z|[+-]\\d\\d:\\d\\d)$").match(line.value("time").toString()).hasMatch(),
                 qPrintable(line.value("time").toString()));
}

void TestCtl::batch_records_a_mismatch() {
    Simulator sim;
    QVERIFY(sim.start({"--only", "hand", "--ignore-writes"}));
    QTemporaryDir dir;
    const QString profile = write_file(dir, "profile.json", R"({"mode": 2, "distance": 60})");
    const QString record = dir.filePath("line.jsonl");

    // No --verify is given: the batch reads back by itself, which is how a module that ignores its
    // write is noticed.
    const CtlResult result = run_ctl(
        {"--port", sim.path, "--json", "batch", "hand", "--profile", profile, "--record", record, "--count", "1"});
    QCOMPARE(result.status, 4);
    const QList<QJsonObject> records = record_lines(record);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].value("result").toString(), QString("mismatch"));
    QVERIFY(!records[0].contains("id"));
    // Only the fields that differ are listed. Mode was written as 2 and read as 1, distance as 60
    // and 50, the simulator's defaults; the five fields not in the profile agree and are absent.
    QCOMPARE(records[0].value("differs").toObject(),
             (QJsonObject{{"mode", QJsonObject{{"written", 2}, {"read", 1}}},
                          {"distance", QJsonObject{{"written", 60}, {"read", 50}}}}));
    // --json: the record line, then the summary.
    const QStringList lines = result.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // The line on standard output and the line in the record must hold the same data, so a program
    // can follow either.
    QCOMPARE(QJsonDocument::fromJson(lines[0].toUtf8()).object(), records[0]);
    QCOMPARE(QJsonDocument::fromJson(lines[1].toUtf8()).object(),
             (QJsonObject{{"done", 1}, {"passed", 0}, {"failed", 1}}));
}

// The port is a link, as /dev/serial/by-id names an adapter: the adapter is pulled (the
// simulator ends, its device goes), and another one comes back under the same name.
void TestCtl::batch_waits_for_a_port_that_disappears() {
    QTemporaryDir dir;
    const QString port = dir.filePath("jig-port");
    const QString profile = write_file(dir, "profile.json", R"({"mask_time": 900})");
    const QString record = dir.filePath("line.jsonl");

    // Held by pointer so that it can be destroyed in the middle of the test, which closes its
    // pseudo-terminal the way a pulled adapter loses its device.
    auto first = std::make_unique<Simulator>();
    QVERIFY(first->start({"--only", "hand"}));
    QVERIFY(QFile::link(first->path, port));

    RunningCtl batch;
    batch.start({"--port", port, "batch", "hand", "--profile", profile, "--record", record, "--count", "2"});
    QVERIFY2(batch.wait_for_lines("module 1: ok", 1), qPrintable(batch.out + batch.err));

    first.reset(); // the adapter is pulled
    // The change of adapter waits for this message. Linking the second simulator earlier could let
    // the batch miss that the port was gone.
    QVERIFY2(batch.wait_for_message(port + " is gone; waiting for it to come back"), qPrintable(batch.err));

    Simulator second;
    QVERIFY(second.start({"--only", "hand", "--hand", "4,1,2,3,4,5,6"}));
    // The link is still there, though its target has gone. It has to be removed first, because
    // QFile::link does not replace an existing name.
    QFile::remove(port);
    QVERIFY(QFile::link(second.path, port));
    QVERIFY2(batch.wait_for_lines("module 2: ok", 1), qPrintable(batch.out + batch.err));
    QCOMPARE(batch.finish(), 0);
    QVERIFY2(batch.err.contains(port + " is back"), qPrintable(batch.err));

    const QList<QJsonObject> records = record_lines(record);
    QCOMPARE(records.size(), 2);
    QCOMPARE(joined(records, "result"), QString("ok,ok"));
    QCOMPARE(records[1].value("values").toObject().value("mask_time").toInt(), 900);
    // Mode 4 is a value only the second simulator was started with, so this record was really read
    // from the new device. 900 above it is the profile's value.
    QCOMPARE(records[1].value("values").toObject().value("mode").toInt(), 4);
}

void TestCtl::batch_interrupted_data() {
    // Kept as a plain int, which Qt Test can store in a column without registering a type.
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<bool>("module_on_jig"); // false: interrupted while waiting for a module

    QTest::newRow("Ctrl-C while a module sits on the jig") << int(SIGINT) << true;
    QTest::newRow("SIGTERM while waiting for a module") << int(SIGTERM) << false;
}

void TestCtl::batch_interrupted() {
    QFETCH(int, signal_number);
    QFETCH(bool, module_on_jig);

    Simulator sim;
    QVERIFY(sim.start({"--only", "motion"}));
    QTemporaryDir dir;
    const QString profile = write_file(dir, "profile.json", R"({"delay": 300})");
    const QString record = dir.filePath("line.jsonl");

    RunningCtl batch;
    // Without --count the batch goes on until it is told to stop, so only the signal can end it.
    batch.start({"--port", sim.path, "batch", "motion", "--profile", profile, "--record", record});
    QVERIFY2(batch.wait_for_lines("module 1: ok", 1), qPrintable(batch.out + batch.err));
    if (!module_on_jig) {
        sim.toggle_jig();
        QVERIFY2(batch.wait_for_message("waiting for the next module"), qPrintable(batch.err));
    }
    batch.signal(signal_number);
    // Being stopped is the normal end of a batch without a count. With no failed module the status
    // is 0, and the summary is still printed.
    QCOMPARE(batch.finish(), 0);
    QCOMPARE(batch.lines().mid(1), (QStringList{"done=1", "passed=1", "failed=0"}));
    QCOMPARE(record_lines(record).size(), 1);
}

// A record line that cannot be written whole leaves nothing behind, is said with the system's
// reason, counts the module as failed and stops the batch; the next batch appends whole lines.
void TestCtl::record_kept_whole_when_a_write_fails_data() {
    QTest::addColumn<bool>("size_limit"); // else the record file is /dev/full
    QTest::addColumn<QString>("reason");

    QTest::newRow("file size limit cuts the line short") << true << "File too large";
    QTest::newRow("device full") << false << "No space left on device";
}

void TestCtl::record_kept_whole_when_a_write_fails() {
    QFETCH(bool, size_limit);
    QFETCH(QString, reason);

    Simulator sim;
    QVERIFY(sim.start({"--only", "motion"}));
    QTemporaryDir dir;
    const QString profile = write_file(dir, "profile.json", R"({"delay": 60})");
    // A complete line with its line break, as an earlier batch leaves it. The failed write must
    // leave exactly these bytes.
    const QByteArray earlier = R"({"id":1,"kind":"motion","result":"ok"})"
                               "\n";
    // /dev/full can be opened like a file, but each write to it fails for lack of space. The
    // failure thus comes when the line is written, not when the record is opened.
    const QString record = size_limit ? write_file(dir, "line.jsonl", earlier) : QStringLiteral("/dev/full");
    // The program's path leads the list because prlimit takes the command to run that way. run_ctl
    // adds the path itself and therefore gets the list from its second element on.
    const QStringList batch{SENSORCTL_PATH, "--port",   sim.path, "batch",   "motion", "--profile",
                            profile,        "--record", record,   "--count", "1"};

    // Room for part of the next line only: the write is cut short, then fails.
    const QString limit = QString::number(earlier.size() + 40);
    // Past the limit the kernel sends SIGXFSZ, which ends a process that has not changed its
    // handling, and only then does the write fail with the reason. The message and status 4
    // expected below therefore need sensorctl to outlive that signal.
    const CtlResult full = size_limit ? run_program("prlimit", QStringList{"--fsize=" + limit} + batch, {}, run_ms)
                                      : run_ctl(batch.mid(1));
    QCOMPARE(full.status, 4);
    QVERIFY2(full.err.contains(QStringLiteral("cannot write to the record file %1: %2").arg(record, reason)),
             qPrintable(full.err));
    QVERIFY2(full.out.endsWith("done=1\npassed=0\nfailed=1\n"), qPrintable(full.out));
    // The module was configured, but a module without a record does not count as done well, so no
    // ok line may appear for it.
    QVERIFY2(!full.out.contains("module 1: ok"), qPrintable(full.out));
    // What was written to /dev/full cannot be read back, so the checks on the file's content are
    // for the size limit only.
    if (!size_limit)
        return;
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), earlier);
    file.close();

    // The module already handled is replaced by a fresh one before the next batch. That run has no
    // size limit, so its line fits.
    QVERIFY(toggle_jig(sim, "module 1 taken off"));
    QVERIFY(toggle_jig(sim, "module 2 put on"));
    const CtlResult next = run_ctl(batch.mid(1));
    QVERIFY2(next.status == 0, qPrintable(next.err));
    const QList<QJsonObject> records = record_lines(record);
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[1].value("values").toObject().value("delay").toInt(), 60);
}

// A power cut left half a line: it is ended first, once, and every new line stands whole.
void TestCtl::cut_last_line_is_healed() {
    Simulator sim;
    QVERIFY(sim.start({"--only", "motion"}));
    QTemporaryDir dir;
    const QString profile = write_file(dir, "profile.json", R"({"delay": 60})");
    // Breaks off inside a key and has no line break at the end. A line added directly behind it
    // would make both unreadable.
    const QByteArray cut = R"({"id":65537,"kind":"motion","ms":186,"port)";
    const QString record = write_file(dir, "line.jsonl", cut);

    const CtlResult result =
        run_ctl({"--port", sim.path, "batch", "motion", "--profile", profile, "--record", record, "--count", "1"});
    QVERIFY2(result.status == 0, qPrintable(result.err));
    // Counted rather than merely found: the cut line is reported a single time, not again for
    // every line written.
    QCOMPARE(result.err.count("ended in a cut line"), 1);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Splitting gives one part more than there are line breaks. Three parts mean two breaks: the
    // one that ends the cut line and the one that ends the new line.
    QCOMPARE(lines.size(), 3); // the cut line, the new one, and nothing after the last break
    QCOMPARE(lines[0], cut);
    QCOMPARE(QJsonDocument::fromJson(lines[1]).object().value("result").toString(), QString("ok"));
    QVERIFY(lines[2].isEmpty());
}

// Each module its own ID, given once: a batch started again on the same record goes on after
// the highest ID given there, also one whose module failed; a range used up ends the batch.
void TestCtl::ids_given_once_and_resumed() {
    Simulator sim;
    // The second module is pulled while it is written: its ID is given all the same.
    QVERIFY(sim.start({"--only", "motion", "--pull-on-write", "2"}));
    QTemporaryDir dir;
    const QString profile = write_file(dir, "profile.json", R"({"delay": 60})");
    const QString record = dir.filePath("line.jsonl");
    // Shared by all runs on this record. Without --count it works until the range is used up;
    // `one` adds a count of 1 for the first two runs.
    const QStringList batch{"--port",   sim.path, "--timeout", "500",    "batch",     "motion", "--profile", profile,
                            "--record", record,   "--station", "line-3", "--id-from", "500",    "--id-to",   "502"};
    const QStringList one = batch + QStringList{"--count", "1"};

    QCOMPARE(run_ctl(one).status, 0);
    QVERIFY(toggle_jig(sim, "module 1 taken off"));
    QVERIFY(toggle_jig(sim, "module 2 put on"));
    // A separate process, so the next ID can come only from the record file. It also counts its
    // modules from 1 again, while the simulator is at its second.
    const CtlResult pulled = run_ctl(one);
    QCOMPARE(pulled.status, 4);
    QVERIFY2(pulled.err.contains("module IDs go on after 500, the highest reserved or given in"),
             qPrintable(pulled.err));
    // Its live line names the ID its record is under. Which one it holds nobody knows: the one it
    // had or the one sent, so neither the line nor the record claims one.
    QVERIFY2(pulled.out.startsWith("module 1: no-answer id_given=501 ("), qPrintable(pulled.out));
    // A single toggle is enough here, because the simulator itself already took module 2 off when
    // it was written.
    QVERIFY(toggle_jig(sim, "module 3 put on"));

    // The last ID of the range, then the range used up at the next module.
    RunningCtl last;
    last.start(batch);
    QVERIFY2(last.wait_for_lines("module 1: ok id=502", 1), qPrintable(last.out + last.err));
    QVERIFY(toggle_jig(sim, "module 3 taken off"));
    QVERIFY(toggle_jig(sim, "module 4 put on"));
    // Running out of IDs ends the batch with status 2, although no count was reached and no module
    // failed. Module 4 is left as it was and is not counted in the summary.
    QCOMPARE(last.finish(), 2);
    QVERIFY2(last.err.contains("every module ID from 500 to 502 has been given; the module on " + sim.path +
                               " was not written"),
             qPrintable(last.err));
    QCOMPARE(last.lines().mid(1), (QStringList{"done=1", "passed=1", "failed=0"}));

    // Each ID reserved before it went out, and its result after.
    const QList<QJsonObject> lines = record_lines(record);
    // Three runs wrote this file, two lines each. The reservation comes first, so an ID that was
    // sent is on record even if the program ends before the result, and no later run can give it
    // again.
    QCOMPARE(joined(lines, "result"), QString("reserved,ok,reserved,no-answer,reserved,ok"));
    QCOMPARE(joined(reservations(lines), "id_given"), QString("500,501,502"));
    QCOMPARE(joined(reservations(lines), "port"), QString("%1,%1,%1").arg(sim.path));
    const QList<QJsonObject> records = results(lines);
    QCOMPARE(joined(records, "id_given"), QString("500,501,502"));
    // The IDs the modules had before the batch wrote its own. They are known for the pulled module
    // as well, since it was read before it was written.
    QCOMPARE(joined(records, "id_before"), QString("12345678,12345679,12345680"));
    QCOMPARE(joined(records, "id"), QString("500,,502")); // the pulled one's is not known
    QCOMPARE(joined(records, "result"), QString("ok,no-answer,ok"));
    QCOMPARE(joined(records, "station"), QString("line-3,line-3,line-3"));
    // Cuts off "sensorctl ", which is 10 characters long, and the line break at the end. What is
    // left is the version number that each record carries.
    QCOMPARE(records[0].value("sensorctl").toString(), run_ctl({"--version"}).out.mid(10).trimmed());

    // Used up: refused before anything is sent.
    const int frames = sim.received().size();
    const CtlResult refused = run_ctl(batch);
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.contains("every module ID from 500 to 502 has been given (see"), qPrintable(refused.err));
    // sim.received() goes on growing over the runs, so the same size as before means that no frame
    // was sent, not even a read.
    QCOMPARE(sim.received().size(), frames);

    // Without --station, the host's name.
    Simulator other;
    QVERIFY(other.start({"--only", "motion"}));
    const QString other_record = dir.filePath("other.jsonl");
    QCOMPARE(run_ctl({"--port", other.path, "batch", "motion", "--profile", profile, "--record", other_record,
                      "--count", "1"})
                 .status,
             0);
    // value(0) gives an empty object if the file has no line, so the comparison then fails instead
    // of reading past the end.
    QCOMPARE(record_lines(other_record).value(0).value("station").toString(), QSysInfo::machineHostName());
}

void TestCtl::hand_batch_saves_data() {
    // The expected texts `results` and `saved` hold one entry per module, in the form joined()
    // gives.
    QTest::addColumn<QStringList>("sim_options");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("results");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<int>("saves"); // what the module noted

    QTest::newRow("saved after the verify") << QStringList{} << QStringList{} << 0 << "ok,ok"
                                            << "true,true" << 2;
    // Leaving out the save is a choice and not a failure: the modules are ok, the record says they
    // were not saved, and the status stays 0.
    QTest::newRow("--no-save") << QStringList{} << QStringList{"--no-save"} << 0 << "ok,ok"
                               << "false,false" << 0;
    // Here the values were written and verified, but the save went unanswered. The result has its
    // own name, not-saved, and counts as a failure, hence status 4.
    QTest::newRow("save not acknowledged")
        << QStringList{"--ignore-saves"} << QStringList{} << 4 << "not-saved,not-saved"
        << "false,false" << 0;
}

void TestCtl::hand_batch_saves() {
    QFETCH(QStringList, sim_options);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, results);
    QFETCH(QString, saved);
    QFETCH(int, saves);

    Simulator sim;
    // On long enough to be found and configured on a loaded machine, off long enough to be missed.
    QVERIFY(sim.start(QStringList{"--only", "hand", "--present-cycle", "3000,1300"} + sim_options));
    QTemporaryDir dir;
    const QString profile = write_file(dir, "profile.json", R"({"mask_time": 900})");
    const QString record = dir.filePath("line.jsonl");
    // Two modules are needed and nothing toggles the jig by hand; the simulator's cycle brings the
    // second. The options of the row, if there are any, come last.
    const CtlResult result = run_ctl(QStringList{"--port", sim.path, "--timeout", "400", "batch", "hand", "--profile",
                                                 profile, "--record", record, "--count", "2"} +
                                     options);
    QVERIFY2(result.status == status, qPrintable(result.err));
    const QList<QJsonObject> records = record_lines(record);
    QCOMPARE(joined(records, "result"), results);
    QCOMPARE(joined(records, "saved"), saved);
    sim.received(); // takes what it said
    // The count is taken from the module's side, so it shows that the save request really arrived.
    // The "saved" in the record shows only what sensorctl believes.
    QCOMPARE(sim.output.filter("note hand-sweep: parameters saved").size(), saves);
    if (saves > 0)
        QVERIFY2(result.out.contains(QRegularExpression("module 1: ok saved \\(")), qPrintable(result.out));
}

// Without --port only an adapter is picked; the machine's own port is never written to.
void TestCtl::auto_port_is_an_adapter() {
    Simulator adapter;
    QVERIFY(adapter.start({"--only", "motion"}));
    Simulator built_in;
    QVERIFY(built_in.start({"--only", "motion"}));
    FakeSysfs tree;
    // Both ports lead to a working simulator. If the built-in one were picked by mistake, the read
    // would succeed, and only the frames received would give it away.
    tree.add_built_in("ttyS0", built_in.path);
    tree.add_adapter("ttyUSB0", adapter.path);

    const CtlResult read = run_ctl({"motion", "read"}, with_sysfs_root(tree.root()));
    QVERIFY2(read.status == 0, qPrintable(read.err));
    QCOMPARE(read.out, default_motion);
    QCOMPARE(adapter.received(), QStringList{motion_read});

    tree.remove("ttyUSB0"); // the adapter is pulled
    // The built-in port is now the only one left, and it is still not taken. The command is
    // refused with status 2, like any command that lacks something.
    const CtlResult none = run_ctl({"motion", "read"}, with_sysfs_root(tree.root()));
    QCOMPARE(none.status, 2);
    QVERIFY2(none.err.contains("no USB serial adapter is present; plug in the adapter, or name the port with --port; "
                               "ttyS0 (not a USB adapter) is used only when named with --port"),
             qPrintable(none.err));
    // Covers both runs: the built-in port got no frame while the adapter was there, and none after
    // it was gone.
    QVERIFY(built_in.received().isEmpty());
}

// A device names itself: what it says is shown, never obeyed by the terminal.
void TestCtl::device_text_is_escaped() {
    Simulator sim;
    QVERIFY(sim.start({}));
    FakeSysfs tree;
    // Holds escape sequences, a line break followed by text that looks like another port's field,
    // and a backslash. The last line break is the one sysfs adds; it is not part of the name.
    tree.add_adapter("ttyUSB0", sim.path, "Evil\x1b[2J\x1b]0;owned\x07\nname=ttyS9\\\n");

    const CtlResult ports = run_ctl({"ports"}, with_sysfs_root(tree.root()));
    QCOMPARE(ports.status, 0);
    // The inner line break is shown as \x0a and the one from sysfs is gone. The backslash is
    // doubled, so a name that contains the characters \x1b cannot be confused with a real escape
    // character.
    QVERIFY2(ports.out.contains("\nmanufacturer=Evil\\x1b[2J\\x1b]0;owned\\x07\\x0aname=ttyS9\\\\\n"),
             qPrintable(ports.out));
    // Goes over the whole output, not just the manufacturer: apart from line breaks no control
    // character may be left.
    for (const QChar c : ports.out)
        QVERIFY2(c == '\n' || c.unicode() >= 0x20, qPrintable(ports.out));
    QVERIFY2(!ports.out.contains("\nname=ttyS9"), qPrintable(ports.out));

    // JSON has its own escapes for control characters, so here the text is kept as the device gave
    // it. After parsing, the original is back, without the line break from sysfs.
    const CtlResult json = run_ctl({"ports", "--json"}, with_sysfs_root(tree.root()));
    const QJsonArray listed = QJsonDocument::fromJson(json.out.toUtf8()).object().value("ports").toArray();
    QCOMPARE(listed.first().toObject().value("manufacturer").toString(),
             QString("Evil\x1b[2J\x1b]0;owned\x07\nname=ttyS9\\"));
}

// Results that cannot be written fail the command, whatever it is; a batch goes on and its
// record holds the module.
void TestCtl::output_that_fails_is_a_failure_data() {
    // PROFILE and RECORD in a row are replaced by paths in the test's own folder.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("closed"); // else standard output is /dev/full
    QTest::addColumn<QString>("reason");

    QTest::newRow("help to a full device") << QStringList{"--help"} << false << "No space left on device";
    QTest::newRow("help with output closed") << QStringList{"--help"} << true << "it is closed";
    QTest::newRow("read to a full device")
        << QStringList{"--json", "motion", "read"} << false << "No space left on device";
    QTest::newRow("read with output closed") << QStringList{"motion", "read"} << true << "it is closed";
    QTest::newRow("batch to a full device")
        << QStringList{"batch", "motion", "--profile", "PROFILE", "--record", "RECORD", "--count", "1"} << false
        << "No space left on device";
}

void TestCtl::output_that_fails_is_a_failure() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, closed);
    QFETCH(QString, reason);

    Simulator sim;
    QVERIFY(sim.start({"--only", "motion"}));
    QTemporaryDir dir;
    const QString record = dir.filePath("line.jsonl");
    // The replacement distinguishes upper and lower case, so the options --profile and --record
    // stay as they are.
    arguments.replaceInStrings("PROFILE", write_file(dir, "profile.json", R"({"delay": 60})"));
    arguments.replaceInStrings("RECORD", record);
    arguments = QStringList{"--port", sim.path} + arguments;

    // The shell closes its standard output with >&- and then becomes sensorctl through exec, so
    // the status is sensorctl's own. $0 is the program's path and "$@" its arguments, unchanged
    // even where they hold spaces.
    const CtlResult result =
        closed ? run_program("sh", QStringList{"-c", "exec \"$0\" \"$@\" >&-", SENSORCTL_PATH} + arguments, {}, run_ms)
               : run_ctl(arguments, [](QProcess &process) { process.setStandardOutputFile("/dev/full"); });
    // Status 6 is for results that could not be delivered, even when the module answered properly.
    // A script that only looks at the status then knows the output is incomplete.
    QCOMPARE(result.status, 6);
    // Said once per run: the batch prints several lines that all fail, and the message must not be
    // repeated for each.
    QCOMPARE(result.err.count("sensorctl: cannot write to standard output: " + reason), 1);
    if (arguments.contains("batch"))
        QCOMPARE(joined(record_lines(record), "result"), QString("ok"));
}

// The second Ctrl-C ends the batch at once, and the port's exclusive claim goes with it: the
// next command opens the port.
void TestCtl::second_interrupt_gives_up_the_port() {
    Simulator sim;
    // The module is pulled when it is written: the batch then waits the whole time-out for the
    // write's answer, with the module in hand.
    QVERIFY(sim.start({"--only", "motion", "--pull-on-write", "1"}));
    QTemporaryDir dir;
    const QString profile = write_file(dir, "profile.json", R"({"delay": 60})");
    const QString record = dir.filePath("line.jsonl");

    RunningCtl batch;
    // The time-out is far longer than the waits below. An end within 5 seconds of the second
    // signal therefore cannot be the time-out running out.
    batch.start(
        {"--port", sim.path, "--timeout", "20000", "batch", "motion", "--profile", profile, "--record", record});
    QVERIFY(QTest::qWaitFor([&] { return sim.noted("module 1 taken off the jig while it was written: not answered"); },
                            run_ms));
    batch.signal(SIGINT); // finishes the module in hand: it waits on
    // The wait has to fail: after the first signal the batch is still busy with the module in
    // hand.
    QVERIFY(!batch.process.waitForFinished(300));
    batch.signal(SIGINT); // at once
    QVERIFY(batch.process.waitForFinished(5000));
    // QProcess reports a crash when a signal ended the process. The second Ctrl-C thus kills the
    // program outright instead of leading to an ordered exit with a summary.
    QCOMPARE(batch.process.exitStatus(), QProcess::CrashExit);
    // The module's result was not known when the program ended, so no line may claim one. This
    // batch gives no IDs, so there is no reservation either.
    QVERIFY(record_lines(record).isEmpty());

    // The simulator took module 1 off by itself, so this toggle puts the next one on. The read
    // needs a module that answers.
    QVERIFY(toggle_jig(sim, "module 2 put on"));
    const CtlResult read = run_ctl({"--port", sim.path, "motion", "read"});
    QVERIFY2(read.status == 0, qPrintable(read.err));
}

// Four jigs in one batch: modules on all of them at once, one record file of whole lines, IDs
// unique over the jigs, a live line per module led by its port, the summary per port.
void TestCtl::several_jigs_in_one_batch() {
    constexpr int jigs = 4;
    std::vector<std::unique_ptr<Simulator>> sims;
    QStringList ports;
    for (int i = 0; i < jigs; ++i) {
        sims.push_back(std::make_unique<Simulator>());
        // Each jig changes its modules by itself, on for 2.5 s and off for 0.5 s, and all of them
        // run side by side without the test stepping in.
        QVERIFY(sims.back()->start({"--only", "motion", "--present-cycle", "2500,500"}));
        ports << "--port" << sims.back()->path;
    }
    QTemporaryDir dir;
    const QString profile = write_file(dir, "profile.json", R"({"delay": 60})");
    const QString record = dir.filePath("line.jsonl");
    // The count of 12 is for the whole batch, not for each jig. How many modules each jig
    // contributes depends on timing, so the checks do not fix it.
    const QStringList arguments = ports + QStringList{"batch", "motion",    "--profile", profile,   "--record",
                                                      record,  "--id-from", "7000",      "--count", "12"};

    const CtlResult result = run_ctl(arguments);
    QVERIFY2(result.status == 0, qPrintable(result.err + result.out));
    const QList<QJsonObject> lines = record_lines(record);
    // Every module needs its own reservation. More than 12 would mean that an ID was used up
    // without a module.
    QCOMPARE(reservations(lines).size(), 12);
    const QList<QJsonObject> records = results(lines);
    QCOMPARE(records.size(), 12);
    std::set<int> ids;
    std::set<QString> used;
    for (const QJsonObject &line : records) {
        QCOMPARE(line.value("result").toString(), QString("ok"));
        // The ID read back from the module must be the one reserved for it. A mix-up between jigs
        // working at the same time would show here.
        QCOMPARE(line.value("id").toInt(), line.value("id_given").toInt());
        ids.insert(line.value("id_given").toInt());
        used.insert(line.value("port").toString());
    }
    // A set drops duplicates, so 12 entries mean 12 different IDs. With 7000 as the smallest and
    // 7011 as the largest, there is no gap either.
    QCOMPARE(ids.size(), std::size_t(12));
    QCOMPARE(*ids.begin(), 7000);
    QCOMPARE(*ids.rbegin(), 7011);
    // Every jig did at least one module; one jig doing all the work would not pass.
    QCOMPARE(int(used.size()), jigs);
    for (int i = 0; i < jigs; ++i) {
        const QString port = sims[i]->path;
        // With several ports, a module's line starts with its port and the modules are counted per
        // jig, so each jig has a module 1. The line may be the first of the output or follow a
        // line break.
        QVERIFY2(result.out.contains(
                     QRegularExpression("(^|\n)" + QRegularExpression::escape(port) + " module 1: ok id=70\\d\\d ")),
                 qPrintable(result.out));
        QVERIFY2(result.out.contains(QRegularExpression(QRegularExpression::escape(port) + ": done=\\d+ passed=")),
                 qPrintable(result.out));
    }
    QVERIFY2(result.out.endsWith("done=12\npassed=12\nfailed=0\n"), qPrintable(result.out));
}

// One jig's port is not there yet: it is waited for while the other jig works, and one Ctrl-C
// ends both with the summary of each.
void TestCtl::several_jigs_stopped_together() {
    Simulator sim;
    QVERIFY(sim.start({"--only", "motion"}));
    QTemporaryDir dir;
    // A path in the temporary folder at which nothing is ever created, so this jig waits until the
    // batch is stopped.
    const QString missing = dir.filePath("adapter-not-plugged-in");
    const QString profile = write_file(dir, "profile.json", R"({"delay": 60})");
    const QString record = dir.filePath("line.jsonl");

    RunningCtl batch;
    batch.start({"--port", missing, "--port", sim.path, "batch", "motion", "--profile", profile, "--record", record});
    // The module on the second port is finished while the first port is still missing, which shows
    // that the jigs do not wait for each other.
    QVERIFY2(batch.wait_for_lines(sim.path + " module 1: ok", 1), qPrintable(batch.out + batch.err));
    QVERIFY2(batch.wait_for_message("waiting for " + missing + " to appear"), qPrintable(batch.err));
    batch.signal(SIGINT);
    QCOMPARE(batch.finish(), 0);
    // The lines per port come in the order of the --port options, not in the order in which the
    // jigs worked. The jig that never had a port is listed with zeros, and the status is still 0.
    QCOMPARE(batch.lines().mid(1),
             (QStringList{missing + ": done=0 passed=0 failed=0", sim.path + ": done=1 passed=1 failed=0", "done=1",
                          "passed=1", "failed=0"}));
    QCOMPARE(record_lines(record).size(), 1);
}

void TestCtl::id_range_data() {
    QTest::addColumn<uint>("from");
    QTest::addColumn<uint>("to");
    // The column is an int so that -1 can stand for "none"; id_range turns it into an empty
    // optional.
    QTest::addColumn<int>("given"); // the highest given before; -1: none
    QTest::addColumn<QString>("taken");

    QTest::newRow("fresh") << 10u << 12u << -1 << "10,11,12,none";
    // IDs already given are not handed out again: after 10 the range goes on with 11, although it
    // starts at 10.
    QTest::newRow("goes on after the highest given") << 10u << 12u << 10 << "11,12,none";
    // The highest ID given is the end of the range, so the first call already finds nothing left.
    QTest::newRow("used up before") << 10u << 12u << 12 << "none";
    QTest::newRow("one ID") << 7u << 7u << -1 << "7,none";
    // Adding 1 to 4294967295 in 32 bits gives 0. The range has to notice that it is used up
    // without relying on the next number being larger than the end.
    QTest::newRow("the largest ID, no wrap to 0") << 4294967294u << 4294967295u << -1 << "4294967294,4294967295,none";
}

void TestCtl::id_range() {
    QFETCH(uint, from);
    QFETCH(uint, to);
    QFETCH(int, given);
    QFETCH(QString, taken);

    // "None given" and "0 given" are different things, so the absence is passed as nullopt and not
    // as a number.
    IdRange range(from, to, given < 0 ? std::nullopt : std::optional<std::uint32_t>(given));
    QStringList ids;
    // Stops at the first "none", and after five calls at the latest, so a range that never ends
    // makes the comparison fail instead of hanging the test.
    for (int i = 0; i < 5 && (ids.isEmpty() || ids.last() != "none"); ++i) {
        const std::optional<std::uint32_t> id = range.take();
        ids << (id ? QString::number(*id) : QStringLiteral("none"));
    }
    QCOMPARE(ids.join(','), taken);
}

// Runs the tests under a QCoreApplication, so no display is needed, while the event loop that
// QProcess and the waiting functions use is there.
QTEST_GUILESS_MAIN(TestCtl)
#include "test_ctl.moc"
