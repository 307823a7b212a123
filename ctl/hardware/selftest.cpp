#include "ctl/hardware/selftest.h"

#include "ctl/cli/output.h"
#include "ctl/ports/portchoice.h"
#include "link/ser.h"

#include <QJsonArray>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int pattern_size = 256; // every byte value once
// 8N1: a start bit, eight data bits, a stop bit.
constexpr int bits_per_byte = 10;
// The sender pauses at least this long after each byte, so bytes cannot follow closer on the wire.
constexpr Milliseconds sender_pause{1.0};
// The pause passes when the mean or the median gap reaches this share of what it must be. An
// adapter that hands bytes over in bunches (a USB latency timer) brings the median near 0 and
// shortens the echo's span by up to one bunch; a late start of the echo (a loaded machine)
// shortens the span too, but leaves the median alone. A sender that does not pause shows in both.
constexpr double pause_tolerance = 0.9;
// How long the echo may take after the last byte went out, and how long to wait for bytes
// beyond the pattern once it is whole.
constexpr std::chrono::milliseconds echo_grace{2000};
constexpr std::chrono::milliseconds extra_grace{30};

struct Arrival {
    std::uint8_t byte;
    Clock::time_point at;
};

// Reads the echo on a thread of its own, noting when each byte arrived, until the port is closed.
class EchoReader {
public:
    explicit EchoReader(std::shared_ptr<PortHandle> port) : port_(std::move(port)), thread_([this] { run(); }) {}
    // Closing the port ends the thread's read.
    ~EchoReader() {
        port_->close();
        thread_.join();
    }
    EchoReader(const EchoReader &) = delete;
    EchoReader &operator=(const EchoReader &) = delete;

    // Waits until `count` bytes came or `deadline` passed; returns the arrivals so far.
    std::vector<Arrival> wait_for(std::size_t count, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_until(lock, deadline, [&] { return arrivals_.size() >= count || ended_; });
        return arrivals_;
    }

private:
    void run() {
        try {
            for (;;) {
                const std::uint8_t byte = port_->read_byte();
                const Clock::time_point at = Clock::now();
                std::lock_guard<std::mutex> lock(mutex_);
                arrivals_.push_back({byte, at});
                arrived_.notify_all();
            }
        } catch (const PortError &) {
            // Closed by us, or the device went away: nothing more will come either way.
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        arrived_.notify_all();
    }

    std::shared_ptr<PortHandle> port_;
    // Written by the reader thread, read by the test under the mutex.
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Arrival> arrivals_;
    bool ended_ = false;
    std::thread thread_; // last: started once the fields it uses are in place
};

enum class Check { Pass, Fail, Skip, NotRun };

QString check_name(Check check) {
    switch (check) {
    case Check::Pass:
        return QStringLiteral("pass");
    case Check::Fail:
        return QStringLiteral("fail");
    case Check::Skip:
        return QStringLiteral("skip");
    default:
        return QStringLiteral("-");
    }
}

struct Gaps {
    double median_ms = 0;
    double min_ms = 0;
    double mean_ms = 0; // over the whole echo: first to last arrival
};

// One baud rate's row.
struct Row {
    int baud = 0;
    Check open = Check::NotRun;
    QString open_error;
    Check rate = Check::NotRun;
    std::int32_t rate_read_back = 0;
    QString rate_meaningless; // why the port's own read-back says nothing
    Check echo = Check::NotRun;
    int received = 0;
    QString echo_problem; // the first difference, or what came beyond the pattern
    Check second_open = Check::NotRun;
    QString second_open_text; // "refused", "not refused", or the error
    Check pause = Check::NotRun;
    std::optional<Gaps> gaps;

    double byte_ms() const { return 1000.0 * bits_per_byte / baud; }
    bool passed() const {
        for (const Check check : {open, rate, echo, second_open, pause})
            if (check == Check::Fail || check == Check::NotRun)
                return false;
        return true;
    }
};

// Why a check means nothing here; the table shows "skip" and this is said below it.
struct Skips {
    QString rate;
    QString second_open;
};

Gaps gaps_of(const std::vector<Arrival> &arrivals) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        gaps.push_back(Milliseconds(arrivals[i].at - arrivals[i - 1].at).count());
    Gaps result;
    std::sort(gaps.begin(), gaps.end());
    result.min_ms = gaps.front();
    result.median_ms = gaps[gaps.size() / 2];
    result.mean_ms = Milliseconds(arrivals.back().at - arrivals.front().at).count() / static_cast<double>(gaps.size());
    return result;
}

QString hex_byte(int byte) {
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

void check_echo(const std::vector<Arrival> &arrivals, Row &row) {
    row.received = static_cast<int>(arrivals.size());
    for (std::size_t i = 0; i < arrivals.size() && i < pattern_size; ++i)
        if (arrivals[i].byte != i) {
            row.echo_problem = QStringLiteral("byte %1 sent %2, came back %3")
                                   .arg(i)
                                   .arg(hex_byte(static_cast<int>(i)), hex_byte(arrivals[i].byte));
            break;
        }
    if (row.echo_problem.isEmpty() && row.received > pattern_size)
        row.echo_problem = QStringLiteral("%1 bytes more than sent").arg(row.received - pattern_size);
    row.echo = row.echo_problem.isEmpty() && row.received == pattern_size ? Check::Pass : Check::Fail;
    if (row.echo == Check::Fail && row.echo_problem.isEmpty())
        row.echo_problem = QStringLiteral("%1 of %2 bytes came back").arg(row.received).arg(pattern_size);
}

void check_second_open(PortFacility &facility, const QString &port, Row &row, const Skips &skips) {
    try {
        facility.open(port, row.baud)->close();
        row.second_open_text = QStringLiteral("not refused");
        row.second_open = skips.second_open.isEmpty() ? Check::Fail : Check::Skip;
    } catch (const PortError &error) {
        const bool busy = error.fault() == PortFault::Busy;
        row.second_open_text = busy ? QStringLiteral("refused") : error.text();
        row.second_open = busy ? Check::Pass : (skips.second_open.isEmpty() ? Check::Fail : Check::Skip);
    }
}

// Sends the pattern and checks what comes back.
void check_loop(const std::shared_ptr<PortHandle> &handle, EchoReader &reader, Row &row) {
    Frame pattern;
    for (int value = 0; value < pattern_size; ++value)
        pattern.bytes.push_back(static_cast<std::uint8_t>(value));
    try {
        ser.send(handle, pattern);
    } catch (const PortError &error) {
        row.echo = Check::Fail;
        row.echo_problem = QStringLiteral("send failed: %1").arg(error.text());
        return;
    }
    const auto wire_time = std::chrono::duration_cast<Clock::duration>(Milliseconds(row.byte_ms() * pattern_size));
    std::vector<Arrival> arrivals = reader.wait_for(pattern_size, Clock::now() + wire_time + echo_grace);
    if (arrivals.size() >= pattern_size)
        arrivals = reader.wait_for(pattern_size + 1, Clock::now() + extra_grace);
    check_echo(arrivals, row);
    if (arrivals.size() < 2)
        return;
    row.gaps = gaps_of(arrivals);
    const double least = std::max(sender_pause.count(), row.byte_ms());
    const double kept = std::max(row.gaps->mean_ms, row.gaps->median_ms);
    row.pause = kept >= pause_tolerance * least ? Check::Pass : Check::Fail;
}

// Opens the port at the row's rate and runs every check on it. False when the port cannot be
// opened at all (busy, gone, no permission): the other rates need not be tried.
bool test_rate(PortFacility &facility, const QString &port, const Skips &skips, Row &row) {
    std::shared_ptr<PortHandle> handle;
    try {
        handle = facility.open(port, row.baud);
    } catch (const PortError &error) {
        row.open = Check::Fail;
        row.open_error = error.text();
        const PortFault fault = error.fault();
        if (fault == PortFault::BaudRate && !skips.rate.isEmpty()) {
            // An emulator refuses rates its host system has no name for; real drivers may not.
            row.open = row.rate = row.echo = row.second_open = row.pause = Check::Skip;
            return true;
        }
        return fault != PortFault::Busy && fault != PortFault::Gone && fault != PortFault::Permission;
    }
    row.open = Check::Pass;
    const RateReadback readback = handle->applied_rate();
    row.rate_read_back = readback.rate;
    row.rate_meaningless = readback.meaningless;
    if (!skips.rate.isEmpty() || !readback.meaningless.isEmpty())
        row.rate = Check::Skip;
    else
        row.rate = readback.rate == row.baud ? Check::Pass : Check::Fail;
    EchoReader reader(handle);
    check_loop(handle, reader, row);
    // After the echo, so that a second open never stands between the first and its bytes.
    check_second_open(facility, port, row, skips);
    return true;
}

QString ms_text(double ms) {
    return QString::number(ms, 'f', 2);
}

QString echo_text(const Row &row) {
    if (row.echo == Check::NotRun || row.echo == Check::Skip)
        return QStringLiteral("-");
    return row.echo == Check::Pass ? QStringLiteral("256 in order") : QStringLiteral("%1 of 256 bad").arg(row.received);
}

QString rate_text(const Row &row) {
    if (row.rate == Check::NotRun || row.open == Check::Skip)
        return QStringLiteral("-");
    const QString value = row.rate_read_back > 0 ? QString::number(row.rate_read_back) : QStringLiteral("?");
    return row.rate == Check::Skip ? value + QStringLiteral(" skip") : value + QLatin1Char(' ') + check_name(row.rate);
}

QString verdict_text(const Row &row) {
    if (row.open == Check::Skip)
        return QStringLiteral("skip");
    return row.passed() ? QStringLiteral("PASS") : QStringLiteral("FAIL");
}

QString second_open_text(const Row &row) {
    switch (row.second_open) {
    case Check::NotRun:
        return QStringLiteral("-");
    case Check::Skip:
        return QStringLiteral("skip");
    case Check::Pass:
        return QStringLiteral("refused");
    default:
        return row.second_open_text == QLatin1String("not refused") ? row.second_open_text : QStringLiteral("error");
    }
}

QString table(const std::vector<Row> &rows) {
    const QStringList head{"baud",    "open",     "read back", "echo",  "2nd open", "gap median",
                           "gap min", "gap mean", "byte time", "pause", "verdict"};
    // Gaps and byte time in ms; the note below the table says so.
    std::vector<QStringList> cells{head};
    for (const Row &row : rows) {
        const bool gaps = row.gaps.has_value();
        cells.push_back({QString::number(row.baud), check_name(row.open), rate_text(row), echo_text(row),
                         second_open_text(row), gaps ? ms_text(row.gaps->median_ms) : QStringLiteral("-"),
                         gaps ? ms_text(row.gaps->min_ms) : QStringLiteral("-"),
                         gaps ? ms_text(row.gaps->mean_ms) : QStringLiteral("-"), ms_text(row.byte_ms()),
                         check_name(row.pause), verdict_text(row)});
    }
    std::vector<int> widths(head.size(), 0);
    for (const QStringList &line : cells)
        for (int i = 0; i < line.size(); ++i)
            widths[static_cast<std::size_t>(i)] = std::max(widths[static_cast<std::size_t>(i)], int(line[i].size()));
    QString text;
    for (const QStringList &line : cells) {
        QStringList padded;
        for (int i = 0; i < line.size(); ++i)
            padded << line[i].leftJustified(widths[static_cast<std::size_t>(i)]);
        text += padded.join(QLatin1String("  ")).trimmed() + QLatin1Char('\n');
    }
    return text;
}

// What failed in each row, and why checks were skipped, below the table.
QString notes(const std::vector<Row> &rows, const Skips &skips, const QString &rate_skip) {
    QString text;
    if (!rate_skip.isEmpty())
        text += QStringLiteral("read back: skipped: %1\n").arg(rate_skip);
    if (!skips.second_open.isEmpty())
        text += QStringLiteral("2nd open: skipped: %1\n").arg(skips.second_open);
    text += QStringLiteral("gap: ms between echoed bytes as they arrived (mean: first to last); byte time: ms a byte "
                           "takes at the rate alone\n");
    for (const Row &row : rows) {
        const QString lead = QStringLiteral("%1 bit/s: ").arg(row.baud);
        if (!row.open_error.isEmpty())
            text +=
                lead + (row.open == Check::Skip ? QStringLiteral("open: skipped: the emulator refuses the rate: %1\n")
                                                : QStringLiteral("open: %1\n"))
                           .arg(row.open_error);
        if (row.rate == Check::Fail)
            text += lead + QStringLiteral("the driver reports %1 bit/s\n").arg(row.rate_read_back);
        if (row.second_open == Check::Fail)
            text += lead + QStringLiteral("2nd open: %1\n").arg(row.second_open_text);
        if (row.echo == Check::Fail)
            text += lead + QStringLiteral("echo: %1\n").arg(row.echo_problem);
        if (row.pause == Check::Fail)
            text += lead + QStringLiteral("pause: the bytes came %1 ms apart (mean), less than the sender's 1 ms or "
                                          "the byte time\n")
                               .arg(ms_text(row.gaps->mean_ms));
    }
    return text;
}

QJsonObject row_json(const Row &row) {
    QJsonObject object{{QStringLiteral("baud"), row.baud},
                       {QStringLiteral("open"), check_name(row.open)},
                       {QStringLiteral("rate"), check_name(row.rate)},
                       {QStringLiteral("rate_read_back"), row.rate_read_back},
                       {QStringLiteral("echo"), check_name(row.echo)},
                       {QStringLiteral("echo_received"), row.received},
                       {QStringLiteral("second_open"), check_name(row.second_open)},
                       {QStringLiteral("pause"), check_name(row.pause)},
                       {QStringLiteral("byte_ms"), row.byte_ms()},
                       {QStringLiteral("passed"), row.passed()}};
    if (!row.open_error.isEmpty())
        object.insert(QStringLiteral("open_error"), row.open_error);
    if (!row.echo_problem.isEmpty())
        object.insert(QStringLiteral("echo_problem"), row.echo_problem);
    if (!row.second_open_text.isEmpty())
        object.insert(QStringLiteral("second_open_result"), row.second_open_text);
    if (row.gaps)
        object.insert(QStringLiteral("gap_ms"), QJsonObject{{QStringLiteral("median"), row.gaps->median_ms},
                                                            {QStringLiteral("min"), row.gaps->min_ms},
                                                            {QStringLiteral("mean"), row.gaps->mean_ms}});
    return object;
}

} // namespace

int run_selftest(const Invocation &invocation) {
    const std::shared_ptr<PortFacility> facility = ser.facility() ? ser.facility() : make_platform_facility();
    const QString &port = invocation.port;
    Skips skips;
    if (const std::string emulator = facility->emulator(); !emulator.empty()) {
        const QString under = QString::fromStdString(emulator);
        skips.rate = under + QStringLiteral(" maps rates through another system's serial layer; check on the real "
                                            "system");
        skips.second_open = under + QStringLiteral(" does not refuse a second open; check on the real system");
    }
    const std::vector<int> rates = invocation.baud_given ? std::vector<int>{invocation.baud} : known_baud_rates();
    std::vector<Row> rows;
    QString rate_skip = skips.rate;
    for (const int rate : rates) {
        Row row;
        row.baud = rate;
        const bool go_on = test_rate(*facility, port, skips, row);
        if (!go_on && rows.empty()) {
            print_message(QStringLiteral("cannot open %1: %2").arg(port, row.open_error));
            return exit_port;
        }
        rows.push_back(row);
        if (!go_on)
            break;
        if (rate_skip.isEmpty() && !row.rate_meaningless.isEmpty())
            rate_skip = QStringLiteral("%1: %2").arg(port, row.rate_meaningless);
    }

    const bool all_passed = std::all_of(rows.begin(), rows.end(), [](const Row &row) { return row.passed(); });
    if (invocation.json) {
        QJsonArray list;
        for (const Row &row : rows)
            list.append(row_json(row));
        QJsonObject skipped;
        if (!rate_skip.isEmpty())
            skipped.insert(QStringLiteral("rate"), rate_skip);
        if (!skips.second_open.isEmpty())
            skipped.insert(QStringLiteral("second_open"), skips.second_open);
        print_result(QJsonObject{{QStringLiteral("port"), port},
                                 {QStringLiteral("rows"), list},
                                 {QStringLiteral("skipped"), skipped},
                                 {QStringLiteral("passed"), all_passed}});
    } else {
        print_result(QStringLiteral("port %1\n").arg(port) + table(rows) + notes(rows, skips, rate_skip));
    }
    return all_passed ? exit_done : exit_mismatch;
}
