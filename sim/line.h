#pragma once
// The serial line the simulated module sits on: a pseudo-terminal or a real port. The main loop
// polls the descriptors a line names, then takes what has arrived.

#include "link/protocol/frame.h"

#include <string>
#include <vector>

namespace sim {

class Line {
public:
    struct Input {
        Bytes bytes;
        std::vector<std::string> notes; // line events worth a line of output
        bool failed = false;            // the line is gone for good
    };

    virtual ~Line() = default;

    // Descriptors to poll for reading; when one is ready, take_input() does not block.
    virtual std::vector<int> poll_fds() const = 0;
    virtual Input take_input() = 0;

    // Writes the bytes; returns a note when they could not all go out, empty otherwise.
    virtual std::string send(const Bytes &bytes) = 0;

    // The bit rate the host has set the line to, where the line carries the host's settings (a
    // pseudo-terminal); 0 where it cannot tell.
    virtual long host_rate() const { return 0; }
};

} // namespace sim
