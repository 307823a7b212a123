#pragma once
// A loopback plug on the simulated line: every byte the host sends comes back, in order. To test
// a host's self-test it can also stand for a bad line that loses or garbles some bytes.

#include "link/protocol/frame.h"

namespace sim {

class Loopback {
public:
    // Every `drop_every`-th byte is lost, every `garble_every`-th comes back with its bits
    // inverted; 0 for neither. Bytes are counted over the whole run, from 1.
    Loopback(int drop_every, int garble_every) : drop_every_(drop_every), garble_every_(garble_every) {}

    // What comes back for `received`.
    Bytes pass(const Bytes &received);

private:
    int drop_every_;
    int garble_every_;
    unsigned long long count_ = 0;
};

} // namespace sim
