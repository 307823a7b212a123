// sensorsim: a simulated motion and/or hand-sweep module on a pseudo-terminal or a serial port.
// This file is the I/O around the module logic: the line, the clock, signals and the output.

#include "link/console.h"
#include "sim/deviceline.h"
#include "sim/hex.h"
#include "sim/hostframereader.h"
#include "sim/jig.h"
#include "sim/loopback.h"
#include "sim/module.h"
#include "sim/options.h"
#include "sim/outbox.h"
#include "sim/ptyline.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {

using sim::Answer;
using sim::DeviceLine;
using sim::hex_text;
using sim::HostFrameReader;
using sim::Jig;
using sim::Line;
using sim::Loopback;
using sim::Module;
using sim::Outbox;
using sim::ParsedOptions;
using sim::PtyLine;
using sim::SimOptions;
using Clock = Outbox::Clock;
using std::chrono::milliseconds;

// A signal handler may only write; the main loop polls the other end and reads the signal
// numbers.
int signal_pipe[2] = {-1, -1};

void on_signal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    (void)!::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

enum class SignalsSeen { None, Toggle, Stop };

// Reads what the handler wrote: a stop wins over toggles; an even number of toggles cancels out.
SignalsSeen take_signals() {
    unsigned char numbers[64];
    bool stop = false;
    int toggles = 0;
    ssize_t n = 0;
    while ((n = ::read(signal_pipe[0], numbers, sizeof numbers)) > 0)
        for (ssize_t i = 0; i < n; ++i) {
            if (numbers[i] == SIGUSR1)
                ++toggles;
            else
                stop = true;
        }
    if (stop)
        return SignalsSeen::Stop;
    return toggles % 2 != 0 ? SignalsSeen::Toggle : SignalsSeen::None;
}

void say(const std::string &line) {
    console_line(QString::fromStdString(line));
}

void say_notes(const std::vector<std::string> &notes) {
    for (const std::string &note : notes)
        say("note " + note);
}

int poll_timeout(std::optional<Clock::time_point> deadline, Clock::time_point now) {
    if (!deadline)
        return -1;
    if (*deadline <= now)
        return 0;
    // Rounded up: waking a little early would only spin until the deadline.
    const auto wait = std::chrono::ceil<milliseconds>(*deadline - now);
    return static_cast<int>(std::min<milliseconds::rep>(wait.count(), 60000));
}

// A module at a fixed bit rate understands the host only while the host sends at that rate. A
// pseudo-terminal carries no timing, so the rate the host set stands for it.
class RateGate {
public:
    explicit RateGate(const SimOptions &options) : wanted_(options.baud_given ? options.baud : 0) {}

    // Whether what just came is understood; says so once each time the host's rate changes.
    bool matches(const Line &line) {
        if (wanted_ == 0)
            return true;
        const long host = line.host_rate();
        if (host == 0)
            return true; // a line that cannot tell runs at the rate it was opened with
        if (host != last_said_) {
            last_said_ = host;
            if (host != wanted_)
                say("note the host set " + std::to_string(host) + " bit/s, the module runs at " +
                    std::to_string(wanted_) + ": not understood");
        }
        return host == wanted_;
    }

private:
    long wanted_;
    long last_said_ = 0;
};

int serve(const SimOptions &options, Line &line) {
    Jig jig(options.module, {milliseconds(options.present_ms), milliseconds(options.absent_ms)}, options.pull_on_write,
            Clock::now());
    Module module(jig.module_config());
    HostFrameReader reader(options.module.motion, options.module.hand);
    Outbox outbox(milliseconds(options.split_ms), options.garbage ? Bytes{0x00, 0x11, 0x22} : Bytes{});
    // A module put on the jig is a new one; one taken off takes its unsent answers with it.
    auto jig_changed = [&](const std::string &event) {
        say("note " + event);
        if (jig.present()) {
            module = Module(jig.module_config());
            reader = HostFrameReader(options.module.motion, options.module.hand);
        } else {
            outbox.drop_all();
        }
    };
    RateGate rate(options);
    Loopback loopback(options.drop_every, options.garble_every);
    const milliseconds delay(options.delay_ms);
    const std::chrono::seconds period(options.unasked_s);
    std::optional<Clock::time_point> next_unasked;
    if (options.unasked_s > 0)
        next_unasked = Clock::now() + period;

    auto say_dropped = [&reader] {
        const Bytes dropped = reader.take_dropped();
        if (!dropped.empty())
            say("rx-garbage " + hex_text(dropped));
    };

    for (;;) {
        Clock::time_point now = Clock::now();
        for (const Outbox::Piece &piece : outbox.due(now)) {
            if (!piece.log_line.empty())
                say(piece.log_line);
            const std::string note = line.send(piece.bytes);
            if (!note.empty())
                say("note " + note);
        }
        if (const std::optional<std::string> event = jig.advance(now)) {
            jig_changed(*event);
            continue;
        }
        if (next_unasked && *next_unasked <= now) {
            if (jig.present())
                outbox.queue(module.unasked_reports(), now);
            *next_unasked += period;
            continue;
        }

        std::optional<Clock::time_point> deadline = outbox.next_due();
        for (const std::optional<Clock::time_point> &other : {next_unasked, jig.next_change()})
            if (other && (!deadline || *other < *deadline))
                deadline = other;

        std::vector<pollfd> fds{{signal_pipe[0], POLLIN, 0}};
        for (int fd : line.poll_fds())
            fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), poll_timeout(deadline, now)) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("poll");
            return 1;
        }
        if (fds[0].revents) {
            const SignalsSeen seen = take_signals();
            if (seen == SignalsSeen::Stop)
                return 0;
            if (seen == SignalsSeen::Toggle)
                jig_changed(jig.toggle(Clock::now()));
        }
        if (std::none_of(fds.begin() + 1, fds.end(), [](const pollfd &fd) { return fd.revents != 0; }))
            continue;

        const Line::Input input = line.take_input();
        say_notes(input.notes);
        if (!input.bytes.empty() && !rate.matches(line)) {
            if (input.failed)
                return 1;
            continue;
        }
        if (options.echo) {
            const Bytes back = loopback.pass(input.bytes);
            if (!back.empty()) {
                say("echo " + hex_text(back));
                const std::string note = line.send(back);
                if (!note.empty())
                    say("note " + note);
            }
            if (input.failed)
                return 1;
            continue;
        }
        now = Clock::now();
        for (std::uint8_t byte : input.bytes) {
            const std::optional<Bytes> frame = reader.feed(byte);
            if (!frame)
                continue;
            say_dropped();
            say("rx " + hex_text(*frame));
            if (!jig.present()) {
                say("note no module on the jig: not answered");
                continue;
            }
            if (jig.pulls_at_write() && Module::is_write(*frame)) {
                jig_changed(jig.toggle(now) + " while it was written: not answered");
                continue;
            }
            const Answer answer = module.answer(*frame);
            if (!answer.note.empty())
                say("note " + answer.note);
            if (options.silent && !answer.frames.empty())
                say("note silent: the answer is not sent");
            else
                outbox.queue(answer.frames, now + delay);
        }
        say_dropped();
        if (input.failed)
            return 1;
    }
}

} // namespace

int main(int argc, char **argv) {
    const ParsedOptions parsed = sim::parse_options(argc, argv);
    if (parsed.help) {
        std::fputs(sim::help_text().c_str(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "sensorsim: %s\nTry 'sensorsim --help'.\n", parsed.error.c_str());
        return 2;
    }
    const SimOptions &options = parsed.options;

    if (pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::perror("pipe");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGUSR1, &action, nullptr);
    // Output may go to a pipe whose reader has left; that must not end the module.
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<Line> line;
    try {
        if (options.device.empty()) {
            auto pty = std::make_unique<PtyLine>();
            say("pty: " + pty->slave_path());
            line = std::move(pty);
        } else {
            line = std::make_unique<DeviceLine>(
                make_platform_facility()->open(QString::fromStdString(options.device), options.baud));
            say("note serving " + options.device + " at " + std::to_string(options.baud) + " bit/s");
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "sensorsim: %s\n", error.what());
        return 1;
    }
    return serve(options, *line);
}
