#pragma once
// What a stop does that differs by platform, behind StopRequest (stoprequest.cpp): signals on
// POSIX (stoprequest_posix.cpp), nothing more than Ctrl-C's standard signals on Windows, whose
// jigs take a stop through an event of their own (stoprequest_windows.cpp). The build picks the
// file.

using StopHandler = void (*)(int);

// The platform's own stop signals besides SIGINT and SIGTERM (SIGHUP: the terminal closed).
void install_platform_stops(StopHandler handler);
// In a jig: only the parent's stops count, not the terminal's.
void install_jig_stops(StopHandler handler);
// From a signal handler: the stop reaches the jig process `child` too.
void pass_stop_to(long child);
