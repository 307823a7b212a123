#pragma once
// A result handed from the receiver thread, which decodes it, to the UI thread, which shows it
// and ends the request it answers.

#include <atomic>

class ResultFlag {
public:
    enum State : int {
        Nothing = 0, // nothing new
        Decoded = 1, // decoded by the receiver, not yet shown
        Shown = 2,   // shown by the window
    };

    // Receiver: called after the values the result announces are stored. Counts the result
    // first, so a reader that sees the new state also sees the new count.
    void publish() {
        count_.fetch_add(1, std::memory_order_relaxed);
        state_.store(Decoded, std::memory_order_release);
    }

    // UI thread: true once for each result waiting to be shown, which is then marked shown;
    // the values it announces may be read after a true answer. A result decoded meanwhile
    // turns it back to Decoded, so it is shown at the next look.
    bool take_new() {
        int decoded = Decoded;
        return state_.compare_exchange_strong(decoded, Shown, std::memory_order_acquire);
    }
    bool is_new() const { return state_.load(std::memory_order_acquire) == Decoded; }
    bool shown() const { return state_.load(std::memory_order_acquire) == Shown; }

    // UI thread, when a request starts or ends: a result already shown goes back to "nothing
    // new"; one still waiting to be shown is left for the display duty.
    void clear_if_shown() {
        int shown_state = Shown;
        state_.compare_exchange_strong(shown_state, Nothing, std::memory_order_relaxed);
    }
    void clear() { state_.store(Nothing, std::memory_order_relaxed); }
    // Tests: put the flag in a given state without counting a result.
    void set(State state) { state_.store(state, std::memory_order_release); }

    // How many results were published so far. A request takes it at its click, so only a
    // reply decoded after the click answers it.
    unsigned count() const { return count_.load(std::memory_order_acquire); }
    // The state as a number, for logs and tests.
    int load() const { return state_.load(std::memory_order_acquire); }

private:
    std::atomic<int> state_{Nothing};
    std::atomic<unsigned> count_{0};
};
