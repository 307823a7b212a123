// Prints the time sensorctl takes per module next to the protocol's own floor: a write with
// --verify from the port's opening to the exit, and as a whole command (process start, port open,
// write, read-back, exit), and each module of a batch of 20 on sensorsim's jig (from the module's first answer to its
// verification, as the record file states it), at 9600 and 115200 bit/s.
//
//   cmake -S . -B build-bench -DSENSORCFG_BENCH=ON && cmake --build build-bench --target sensorctl_bench
//   build-bench/bench/sensorctl_bench [runs]
//
// The floor is what the protocol itself takes: the 50 ms pause before each request, 1 ms after
// each byte sent, and the replies' bytes on the wire at 10 bits per byte. A pseudo-terminal has no
// wire: at 9600 bit/s sensorsim sends its replies one byte per millisecond (--split 1) to stand in
// for it (a real line takes 1.04 ms a byte); at 115200 the pty passes them at once, 0.09 ms a byte
// short of a real line.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double request_pause_ms = 50;
constexpr double sent_byte_ms = 1;
constexpr int batch_size = 20;
// The jig: a module stays on long enough to be found (a read every 500 ms) and configured, and
// the next is put on soon after; sensorctl tells it from the last one by its answer.
constexpr int jig_on_ms = 1200;
constexpr int jig_off_ms = 300;

struct Kind {
    const char *name;
    int read_bytes;  // the read request
    int write_bytes; // the parameter frame
    int read_reply;  // the parameter report / reply
    int write_reply; // the setting confirmation / parameter reply
    QByteArray profile;
};

const Kind motion{"motion", 6, 17, 23, 6, R"({"threshold":5000,"delay":60,"light":40,"id":7})"};
const Kind hand{
    "hand", 9,  18,
    18,     18, R"({"mode":2,"mask_time":600,"threshold":350,"freq_high":21,"freq_low":6,"dc":2000,"distance":55})"};

struct Line {
    int baud;
    QStringList sim_options; // what stands in for the wire on the pty
};

double wire_ms(int bytes, int baud) {
    return bytes * 10 * 1000.0 / baud;
}

double request_ms(int sent, int reply, int baud) {
    return request_pause_ms + sent * sent_byte_ms + wire_ms(reply, baud);
}

struct Figures {
    double median = 0;
    double min = 0;
    double max = 0;
};

Figures figures_of(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

void print_row(const Line &line, const Kind &kind, const char *what, const Figures &measured, double floor) {
    std::printf("%7d  %-6s  %-34s %8.1f %8.1f %8.1f %8.1f %7.3f\n", line.baud, kind.name, what, measured.median,
                measured.min, measured.max, floor, measured.median / floor);
    std::fflush(stdout);
}

class Simulator {
public:
    explicit Simulator(const QStringList &options) {
        process_.start(QStringLiteral(SENSORSIM_PATH), QStringList{"--pty"} + options);
        process_.waitForStarted();
        while (path_.isEmpty() && process_.waitForReadyRead(5000)) {
            const QString first = QString::fromUtf8(process_.readLine()).trimmed();
            if (first.startsWith("pty: "))
                path_ = first.mid(5);
        }
        // Its log is not read further; its own log writer queues what the pipe does not take, so
        // the module never waits for us.
    }
    ~Simulator() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    const QString &path() const { return path_; }

private:
    QProcess process_;
    QString path_;
};

struct Run {
    double whole = -1;   // from the process's start to its exit
    double on_port = -1; // from the port's opening (its log line) to the exit
    int status = -1;
};

// Runs sensorctl with --verbose to see when the port is open: the log's first line says so.
Run timed_run(const QStringList &arguments) {
    QProcess process;
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(SENSORCTL_PATH), QStringList{"--verbose"} + arguments);
    Run run;
    double opened = -1;
    while (opened < 0 && process.waitForReadyRead(60000))
        while (process.canReadLine())
            if (process.readLine().contains("打开串口") && opened < 0)
                opened = clock.nsecsElapsed() / 1e6;
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.whole = clock.nsecsElapsed() / 1e6;
    run.on_port = opened < 0 ? -1 : run.whole - opened;
    run.status = process.exitCode();
    if (run.status != 0)
        std::fprintf(stderr, "sensorctl exited with %d\n", run.status);
    return run;
}

void bench_write_verify(const Line &line, const Kind &kind, const QString &profile, int runs) {
    Simulator sim(QStringList{"--only", kind.name} + line.sim_options);
    const QStringList arguments{"--port",    sim.path(), "--baud",  QString::number(line.baud), kind.name, "write",
                                "--profile", profile,    "--verify"};
    timed_run(arguments); // warm-up: libraries in the page cache
    std::vector<double> whole;
    std::vector<double> on_port;
    for (int i = 0; i < runs; ++i) {
        const Run run = timed_run(arguments);
        if (run.status != 0)
            continue;
        whole.push_back(run.whole);
        on_port.push_back(run.on_port);
    }
    const double floor = request_ms(kind.write_bytes, kind.write_reply, line.baud) +
                         request_ms(kind.read_bytes, kind.read_reply, line.baud);
    print_row(line, kind, "write --verify, port open to exit", figures_of(on_port), floor);
    print_row(line, kind, "write --verify, whole command", figures_of(whole), floor);
}

void bench_batch(const Line &line, const Kind &kind, const QString &profile, const QTemporaryDir &dir) {
    const QString record = dir.filePath(QStringLiteral("record-%1-%2.jsonl").arg(line.baud).arg(kind.name));
    Simulator sim(
        QStringList{"--only", kind.name, "--present-cycle", QStringLiteral("%1,%2").arg(jig_on_ms).arg(jig_off_ms)} +
        line.sim_options);
    const Run run = timed_run({"--port", sim.path(), "--baud", QString::number(line.baud), "batch", kind.name,
                               "--profile", profile, "--record", record, "--count", QString::number(batch_size)});

    QFile file(record);
    file.open(QIODevice::ReadOnly);
    std::vector<double> per_module;
    int passed = 0;
    for (const QByteArray &text : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(text).object();
        if (entry.isEmpty())
            continue;
        per_module.push_back(entry.value("ms").toDouble());
        passed += entry.value("result").toString() == QLatin1String("ok");
    }
    // A module: found by a read, written, read back.
    const double floor = 2 * request_ms(kind.read_bytes, kind.read_reply, line.baud) +
                         request_ms(kind.write_bytes, kind.write_reply, line.baud);
    print_row(line, kind, "batch of 20, per module (record)", figures_of(per_module), floor);
    std::printf("%7s  %-6s  %-34s %8.1f s for %d modules, %d passed; the jig puts one on every %.1f s\n", "", "",
                "batch of 20, whole run", run.whole / 1000, static_cast<int>(per_module.size()), passed,
                (jig_on_ms + jig_off_ms) / 1000.0);
    std::fflush(stdout);
}

// Start-up and exit alone: what every command pays before and after the protocol.
void bench_start_up(int runs) {
    std::vector<double> times;
    for (int i = 0; i <= runs; ++i) {
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        process.start(QStringLiteral(SENSORCTL_PATH), QStringList{"--version"});
        process.waitForFinished();
        if (i > 0) // the first warms the page cache
            times.push_back(clock.nsecsElapsed() / 1e6);
    }
    const Figures start_up = figures_of(times);
    std::printf("start-up and exit (sensorctl --version): median %.1f, min %.1f, max %.1f\n\n", start_up.median,
                start_up.min, start_up.max);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QTemporaryDir dir;

    std::printf("sensorctl against sensorsim on a pseudo-terminal; milliseconds; %d runs of each command\n", runs);
    std::printf("floor: 50 ms before each request, 1 ms after each byte sent, the replies at 10 bits a byte\n");
    bench_start_up(runs);
    std::printf("%7s  %-6s  %-34s %8s %8s %8s %8s %7s\n", "bit/s", "module", "measure", "median", "min", "max", "floor",
                "ratio");
    const std::vector<Line> lines{{9600, {"--split", "1"}}, {115200, {}}};
    for (const Line &line : lines) {
        for (const Kind *kind : {&motion, &hand}) {
            const QString profile = dir.filePath(QStringLiteral("%1.json").arg(kind->name));
            QFile file(profile);
            file.open(QIODevice::WriteOnly);
            file.write(kind->profile);
            file.close();
            bench_write_verify(line, *kind, profile, runs);
            bench_batch(line, *kind, profile, dir);
        }
    }
    return 0;
}
