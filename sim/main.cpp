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

// The module on its line. The loop waits for whatever comes first (a byte, a signal, the next
// piece of an answer, a jig change or an unasked report) and then hands that to its own step.
class Server {
public:
    Server(const SimOptions &options, Line &line)
        : options_(options), line_(line),
          jig_(options.module, {milliseconds(options.present_ms), milliseconds(options.absent_ms)},
               options.pull_on_write, Clock::now()),
          module_(jig_.module_config()), reader_(options.module.motion, options.module.hand),
          outbox_(milliseconds(options.split_ms), options.garbage ? Bytes{0x00, 0x11, 0x22} : Bytes{}), rate_(options),
          loopback_(options.drop_every, options.garble_every), delay_(options.delay_ms), period_(options.unasked_s) {
        if (options.unasked_s > 0)
            next_unasked_ = Clock::now() + period_;
    }

    // Serves until a stop signal (status 0) or until the line fails (status 1).
    int run() {
        for (;;) {
            const Clock::time_point now = Clock::now();
            send_due(now);
            if (timers_due(now))
                continue;
            switch (wait(now)) {
            case Waited::Stop:
                return 0;
            case Waited::Failed:
                return 1;
            case Waited::Nothing:
                continue;
            case Waited::Input:
                break;
            }
            const Line::Input input = line_.take_input();
            say_notes(input.notes);
            handle(input.bytes);
            if (input.failed)
                return 1;
        }
    }

private:
    enum class Waited { Nothing, Input, Stop, Failed };

    // What the outbox holds for now goes out.
    void send_due(Clock::time_point now) {
        for (const Outbox::Piece &piece : outbox_.due(now)) {
            if (!piece.log_line.empty())
                say(piece.log_line);
            send(piece.bytes);
        }
    }

    void send(const Bytes &bytes) {
        const std::string note = line_.send(bytes);
        if (!note.empty())
            say("note " + note);
    }

    // A jig change or an unasked report that is due; true when one was, so that the loop looks
    // at the clock again before it waits.
    bool timers_due(Clock::time_point now) {
        if (const std::optional<std::string> event = jig_.advance(now)) {
            jig_changed(*event);
            return true;
        }
        if (next_unasked_ && *next_unasked_ <= now) {
            if (jig_.present())
                outbox_.queue(module_.unasked_reports(), now);
            *next_unasked_ += period_;
            return true;
        }
        return false;
    }

    // Sleeps until the line has something, a signal came, or the next deadline; a toggle of the
    // jig is taken here.
    Waited wait(Clock::time_point now) {
        std::optional<Clock::time_point> deadline = outbox_.next_due();
        for (const std::optional<Clock::time_point> &other : {next_unasked_, jig_.next_change()})
            if (other && (!deadline || *other < *deadline))
                deadline = other;

        std::vector<pollfd> fds{{signal_pipe[0], POLLIN, 0}};
        for (int fd : line_.poll_fds())
            fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), poll_timeout(deadline, now)) < 0) {
            if (errno == EINTR)
                return Waited::Nothing;
            std::perror("poll");
            return Waited::Failed;
        }
        if (fds[0].revents) {
            const SignalsSeen seen = take_signals();
            if (seen == SignalsSeen::Stop)
                return Waited::Stop;
            if (seen == SignalsSeen::Toggle)
                jig_changed(jig_.toggle(Clock::now()));
        }
        return std::any_of(fds.begin() + 1, fds.end(), [](const pollfd &fd) { return fd.revents != 0; })
                   ? Waited::Input
                   : Waited::Nothing;
    }

    // What came in: ignored at a rate the module does not run at, sent back by a loopback plug,
    // else cut into frames that the module answers.
    void handle(const Bytes &bytes) {
        if (!bytes.empty() && !rate_.matches(line_))
            return;
        if (options_.echo) {
            echo(bytes);
            return;
        }
        const Clock::time_point now = Clock::now();
        for (std::uint8_t byte : bytes)
            if (const std::optional<Bytes> frame = reader_.feed(byte)) {
                say_dropped();
                say("rx " + hex_text(*frame));
                answer(*frame, now);
            }
        say_dropped();
    }

    void echo(const Bytes &bytes) {
        const Bytes back = loopback_.pass(bytes);
        if (back.empty())
            return;
        say("echo " + hex_text(back));
        send(back);
    }

    void answer(const Bytes &frame, Clock::time_point now) {
        if (!jig_.present()) {
            say("note no module on the jig: not answered");
            return;
        }
        if (jig_.pulls_at_write() && Module::is_write(frame)) {
            jig_changed(jig_.toggle(now) + " while it was written: not answered");
            return;
        }
        const Answer answer = module_.answer(frame);
        if (!answer.note.empty())
            say("note " + answer.note);
        if (options_.silent && !answer.frames.empty())
            say("note silent: the answer is not sent");
        else
            outbox_.queue(answer.frames, now + delay_);
    }

    // A module put on the jig is a new one; one taken off takes its unsent answers with it.
    void jig_changed(const std::string &event) {
        say("note " + event);
        if (jig_.present()) {
            module_ = Module(jig_.module_config());
            reader_ = HostFrameReader(options_.module.motion, options_.module.hand);
        } else {
            outbox_.drop_all();
        }
    }

    void say_dropped() {
        const Bytes dropped = reader_.take_dropped();
        if (!dropped.empty())
            say("rx-garbage " + hex_text(dropped));
    }

    const SimOptions &options_;
    Line &line_;
    Jig jig_;
    Module module_;
    HostFrameReader reader_;
    Outbox outbox_;
    RateGate rate_;
    Loopback loopback_;
    const milliseconds delay_;
    const std::chrono::seconds period_;
    std::optional<Clock::time_point> next_unasked_; // none: no unasked reports
};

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
    return Server(options, *line).run();
}
