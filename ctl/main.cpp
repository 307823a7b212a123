// sensorctl: configures the sensor modules from the command line, one module or a whole
// production batch, on the protocol units the window uses.
#include "ctl/cli/commandline.h"
#include "ctl/cli/completion.h"
#include "ctl/cli/output.h"
#include "ctl/factory/target.h"
#include "ctl/hardware/detect.h"
#include "ctl/hardware/selftest.h"
#include "ctl/module/commands.h"
#include "ctl/production/report.h"
#include "ctl/production/run_batch.h"
#include "link/platform/platform.h"
#include "link/ser.h"
#include "version.h"

#include "ctl/factory/dbcommands.h"

#include <QStringList>
#include <cstring>

namespace {

// A password in a database URI on the command line is blanked in the process's own copy, which
// others read from /proc while it runs (what they saw before it started is beyond reach).
void hide_passwords(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i) {
        char *const uri = argv[i];
        if (std::strncmp(uri, "postgres", 8) != 0)
            continue;
        char *const scheme_end = std::strstr(uri, "://");
        char *const at = scheme_end ? std::strchr(scheme_end + 3, '@') : nullptr;
        char *const colon = at ? std::strchr(scheme_end + 3, ':') : nullptr;
        if (colon && colon < at)
            std::memset(colon + 1, 'x', static_cast<std::size_t>(at - colon - 1));
        for (char *password = std::strstr(uri, "password="); password; password = std::strstr(password, "password=")) {
            password += 9;
            for (char *c = password; *c && *c != '&'; ++c)
                *c = 'x';
        }
    }
}

int run(const QStringList &arguments) {
    const ParsedCommandLine parsed = parse_command_line(arguments);
    const Invocation &invocation = parsed.invocation;
    if (!parsed.error.isEmpty()) {
        print_message(parsed.error + QStringLiteral("\nTry 'sensorctl --help'."));
        return exit_usage;
    }
    switch (invocation.command) {
    case Command::Help:
        print_result(help_text());
        return exit_done;
    case Command::Version:
        print_result(QStringLiteral("sensorctl %1\n").arg(QStringLiteral(SENSORCFG_VERSION)));
        return exit_done;
    case Command::Ports:
        return run_ports(invocation);
    case Command::Report:
        if (invocation.files.size() == 1 && is_database_uri(invocation.files.first()))
            return run_database_report(invocation);
        return run_report(invocation);
    case Command::Import:
        return run_import(invocation);
    case Command::DatabaseInit:
        return run_database_init(invocation);
    case Command::Completion:
        print_result(bash_completion_script());
        return exit_done;
    default:
        break;
    }

    // Before anything logs: standard output carries results only.
    route_protocol_log(invocation.verbose);
    ser.set_facility(make_platform_facility());
    if (invocation.command == Command::Batch)
        return run_batch(invocation);
    if (invocation.command == Command::Detect)
        return run_detect(invocation);
    if (invocation.command == Command::Selftest)
        return run_selftest(invocation);
    return run_module_command(invocation);
}

} // namespace

int main(int argc, char *argv[]) {
    // Results written to the null device put in a closed standard output's place count as lost.
    if (prepare_standard_streams())
        note_output_closed();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    hide_passwords(argc, argv);
    return status_after_output(run(arguments));
}
