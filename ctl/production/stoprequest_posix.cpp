#include "ctl/production/stoprequest_platform.h"

#include <csignal>
#include <sys/types.h>

void install_platform_stops(StopHandler handler) {
    // The terminal closed: the modules in hand are finished and recorded all the same.
    std::signal(SIGHUP, handler);
}

void install_jig_stops(StopHandler handler) {
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGUSR1, handler);
}

void pass_stop_to(long child) {
    ::kill(static_cast<pid_t>(child), SIGUSR1);
}
