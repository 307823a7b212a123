// Prints how long `sensorctl report` takes over one million records: four stations' jigs, a few
// percent failures, some IDs given twice, retries, reservations, and a last line cut by a power
// failure, in one file as batches write them. Then the same over 100,000 records that all hold
// a result of their own, and 100,000 that all hold a station of their own: a report that looks
// its keys up one by one takes seconds there, one with hash tables about as long as over
// ordinary records. Last, 150,000 records whose IDs are multiples of one size of a hash table,
// looked up 100,000 times: where an ID is its own hash they share a bucket, and the report takes
// tens of seconds.
//
//   cmake -S . -B build-bench -DSENSORCFG_BENCH=ON && cmake --build build-bench --target report_bench
//   build-bench/bench/report_bench [records] [runs]
//   build-bench/bench/report_bench --write FILE RECORDS [FIRST]
//
// The last form only writes the ordinary records FIRST to FIRST + RECORDS - 1 (and their
// reservations) to FILE, for bench/report_db_bench.sh, which sets the file report beside the
// database's at 1 and 4 million records.
//
// Each run is the whole command: process start, reading the file (from the page cache after the
// first run), the summary, exit; timed on the clock and in processor time. The files are made once, in a temporary
// folder.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int stations = 4;

// One record as a batch writes it, with values that vary as on a line: now and then a module
// fails and is tried again under the ID it was given, now and then an ID is given twice.
QByteArray record(long n) {
    static const char *const results[] = {"mismatch", "no-answer", "not-saved"};
    const bool failed = n % 37 == 0;
    const bool retry = n % 37 == 1;
    const long id = n % 5000 == 0 ? n - 1 : n;
    const int day = 1 + static_cast<int>(n / 100000) % 28;
    return QStringLiteral("{\"id\":%1,\"id_before\":%10,\"id_given\":%1,\"kind\":\"motion\",\"ms\":%2,"
                          "\"port\":\"/dev/ttyUSB%3\",\"result\":\"%4\","
                          "\"saved\":false,\"sensorctl\":\"0.2.0\",\"station\":\"line%3\","
                          "\"time\":\"2026-02-%5T%6:%7:%8.%9+01:00\","
                          "\"values\":{\"delay\":60,\"id\":%1,\"light\":40,\"threshold\":5000}}\n")
        .arg(100000 + id)
        .arg(150 + n % 97)
        .arg(n % stations)
        .arg(failed ? results[n % 3] : "ok")
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(static_cast<int>(n / 3600) % 24, 2, 10, QLatin1Char('0'))
        .arg(static_cast<int>(n / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(static_cast<int>(n % 60), 2, 10, QLatin1Char('0'))
        .arg(static_cast<int>(n % 1000), 3, 10, QLatin1Char('0'))
        .arg(retry ? 100000 + id - 1 : 12345678)
        .toUtf8();
}

// A reservation, as a batch writes one before each ID it gives.
QByteArray reservation(long n) {
    return QStringLiteral("{\"time\":\"2026-02-01T08:00:00.000+01:00\",\"station\":\"line%1\",\"sensorctl\":\"0.2.0\","
                          "\"port\":\"/dev/ttyUSB%1\",\"kind\":\"motion\",\"id_given\":%2,\"result\":\"reserved\"}\n")
        .arg(n % stations)
        .arg(100000 + n)
        .toUtf8();
}

// A record whose result, or station, is its own.
QByteArray distinct(long n, bool result) {
    return QStringLiteral("{\"kind\":\"hand\",\"ms\":%1,\"port\":\"/dev/ttyUSB0\",\"result\":\"%2\",\"station\":\"%3\","
                          "\"time\":\"2026-02-01T08:00:00.000+01:00\"}\n")
        .arg(150 + n % 97)
        .arg(result ? QStringLiteral("result-%1").arg(n) : QStringLiteral("ok"))
        .arg(result ? QStringLiteral("line0") : QStringLiteral("station-%1").arg(n))
        .toUtf8();
}

// 50,000 records given IDs that are multiples of 85229, a bucket count of the standard hash
// tables, then 100,000 retries naming one more such ID, which none was given.
QByteArray colliding(long n) {
    constexpr std::uint32_t bucket_count = 85229;
    constexpr long given = 50000;
    const QString ids = n < given ? QStringLiteral("\"id_given\":%1").arg(std::uint32_t(n) * bucket_count)
                                  : QStringLiteral("\"id_before\":%1").arg(std::uint32_t(given) * bucket_count);
    return QStringLiteral("{%1,\"kind\":\"motion\",\"ms\":150,\"port\":\"/dev/ttyUSB0\",\"result\":\"ok\","
                          "\"station\":\"line0\",\"time\":\"2026-02-01T08:00:00.000+01:00\"}\n")
        .arg(ids)
        .toUtf8();
}

bool write_records(const QString &path, long records, const std::function<QByteArray(long)> &make,
                   const QByteArray &tail) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    QByteArray block;
    for (long n = 0; n < records; ++n) {
        block += make(n);
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    block += tail;
    return file.write(block) == block.size();
}

// Runs `sensorctl report` over `path` `runs` times and prints the figures under `name`.
bool measure(const char *name, const QString &path, int runs) {
    std::printf("%s: %.1f MB\n", name, QFile(path).size() / 1e6);
    std::vector<double> seconds, cpu;
    QByteArray first_line;
    // The processor time of the report alone (user and system), which a machine busy with other
    // work changes far less than the time on the clock.
    const auto children_cpu = [] {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        const auto in_seconds = [](const timeval &time) { return time.tv_sec + time.tv_usec / 1e6; };
        return in_seconds(usage.ru_utime) + in_seconds(usage.ru_stime);
    };
    for (int run = 0; run < runs; ++run) {
        const double cpu_before = children_cpu();
        QProcess report;
        QElapsedTimer clock;
        clock.start();
        report.start(QStringLiteral(SENSORCTL_PATH), {QStringLiteral("report"), path});
        if (!report.waitForFinished(600000) || report.exitCode() != 0) {
            std::fprintf(stderr, "sensorctl report failed: %s\n", report.readAllStandardError().constData());
            return false;
        }
        seconds.push_back(clock.nsecsElapsed() / 1e9);
        cpu.push_back(children_cpu() - cpu_before);
        first_line = report.readAllStandardOutput().split('\n').value(0);
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("  sensorctl report: %s\n", first_line.constData());
    std::printf("  seconds over %d runs: min %.2f, median %.2f, max %.2f\n", runs, seconds.front(),
                seconds[seconds.size() / 2], seconds.back());
    std::printf("  processor seconds (user and system): min %.2f, median %.2f, max %.2f\n", cpu.front(),
                cpu[cpu.size() / 2], cpu.back());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 4 && QByteArray(argv[1]) == "--write") {
        const long first = argc > 4 ? std::atol(argv[4]) : 0;
        return write_records(QString::fromLocal8Bit(argv[2]), std::atol(argv[3]),
                             [first](long n) { return reservation(first + n) + record(first + n); }, {})
                   ? 0
                   : 1;
    }
    const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

    QTemporaryDir dir;
    const QString ordinary = dir.filePath(QStringLiteral("records.jsonl"));
    const QString results = dir.filePath(QStringLiteral("results.jsonl"));
    const QString places = dir.filePath(QStringLiteral("stations.jsonl"));
    const QString buckets = dir.filePath(QStringLiteral("buckets.jsonl"));
    const auto with_reservations = [](long n) { return reservation(n) + record(n); };
    if (!write_records(ordinary, records, with_reservations, "{\"id\":1,\"kind\":\"motion\",\"ms\":1") ||
        !write_records(results, 100000, [](long n) { return distinct(n, true); }, {}) ||
        !write_records(places, 100000, [](long n) { return distinct(n, false); }, {}) ||
        !write_records(buckets, 150000, colliding, {}))
        return 1;
    std::printf("%ld records and their reservations\n", records);
    if (!measure("ordinary records", ordinary, runs) || !measure("100,000 distinct results", results, runs) ||
        !measure("100,000 distinct stations", places, runs) ||
        !measure("150,000 records with IDs chosen to share a bucket", buckets, runs))
        return 1;
    return 0;
}
