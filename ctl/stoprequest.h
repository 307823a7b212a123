#pragma once
// Ctrl-C and SIGTERM ask a long run (a batch) to end cleanly at its next safe point: the module in
// hand is finished and recorded, then the run stops. A second one ends the process at once,
// which is safe for the record file too, since it only ever holds whole lines.
//
// Standard C signals only, which both POSIX and Windows consoles deliver for Ctrl-C.

class StopRequest {
public:
    // Installs the handlers; from then on the first signal is remembered instead of ending the
    // process.
    static void install();
    static bool requested();
};
