// sensorctl: configures the sensor modules from the command line, one module or a whole
// production batch, on the protocol units the window uses.
#include "commandline.h"
#include "commands.h"
#include "completion.h"
#include "detect.h"
#include "output.h"
#include "platform.h"
#include "report.h"
#include "selftest.h"
#include "ser.h"
#include "version.h"

#include <QStringList>
#include <cstdio>

int main(int argc, char *argv[]) {
    prepare_standard_streams();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    const ParsedCommandLine parsed = parse_command_line(arguments);
    const Invocation &invocation = parsed.invocation;
    if (!parsed.error.isEmpty()) {
        print_message(parsed.error + QStringLiteral("\nTry 'sensorctl --help'."));
        return exit_usage;
    }
    switch (invocation.command) {
    case Command::Help:
        std::fputs(help_text, stdout);
        return exit_done;
    case Command::Version:
        std::printf("sensorctl %s\n", SENSORCFG_VERSION);
        return exit_done;
    case Command::Ports:
        return run_ports(invocation);
    case Command::Report:
        return run_report(invocation);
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
