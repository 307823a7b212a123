#pragma once

#include <cstddef>
// Ctrl-C, SIGTERM and SIGHUP (the terminal closed) ask a long run (a batch) to end cleanly at its next safe point: the
// module in hand is finished and recorded, then the run stops. A second one ends the process at once, which is safe for
// the record file too, since it only ever holds whole lines; the port's lock and exclusive claim end with the process's
// descriptors, so the next program can open it at once.
//
// Standard C signals only, which both POSIX and Windows consoles deliver for Ctrl-C.

class StopRequest {
public:
    // The most children a stop is passed on to: the most jigs of one batch.
    static constexpr std::size_t max_children = 256;

    // Installs the handlers; from then on the first signal is remembered instead of ending the
    // process.
    static void install();
    // A jig of a batch on several ports, run by a parent: the parent passes each stop on as
    // SIGUSR1; a Ctrl-C at the terminal reaches the parent only through it, so the jig never
    // counts one Ctrl-C twice.
    static void install_for_jig();
    // The parent: every stop it is given is passed on to `child` too (up to max_children).
    static void pass_on_to(long child);
    // Asks for a stop from inside the program, as the first signal does.
    static void request();
    static bool requested();
};
