#include "ctl/production/stoprequest_platform.h"

// Ctrl-C and Ctrl-Break come as SIGINT and SIGTERM alone; there is no terminal to close.
void install_platform_stops(StopHandler) {}

// A Ctrl-C at the console reaches every process on it, and the parent's stop comes through the
// jig's event (jigs_windows.cpp): no signal of its own.
void install_jig_stops(StopHandler) {}

// The parent sets each jig's stop event instead (JigProcesses::stop_all).
void pass_stop_to(long) {}
