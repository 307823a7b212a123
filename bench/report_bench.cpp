// Prints how long `sensorctl report` takes over one million records: four stations' jigs, a few
// percent failures, some IDs given twice, and a last line cut by a power failure, in one file as
// batches write them.
//
//   cmake -S . -B build-bench -DSENSORCFG_BENCH=ON && cmake --build build-bench --target report_bench
//   build-bench/bench/report_bench [records] [runs]
//
// Each run is the whole command: process start, reading the file (from the page cache after the
// first run), the summary, exit. The file is made once, in a temporary folder.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int stations = 4;

// One record as a batch writes it, with values that vary as on a line.
QByteArray record(long n) {
    static const char *const results[] = {"mismatch", "no-answer", "not-saved"};
    const bool failed = n % 37 == 0;
    const long id = n % 5000 == 0 ? n - 1 : n; // now and then an ID given twice
    const int day = 1 + static_cast<int>(n / 100000) % 28;
    return QStringLiteral("{\"id\":%1,\"kind\":\"motion\",\"ms\":%2,\"port\":\"/dev/ttyUSB%3\",\"result\":\"%4\","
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
        .toUtf8();
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.jsonl"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        QByteArray block;
        for (long n = 0; n < records; ++n) {
            block += record(n);
            if (block.size() > (1 << 20)) {
                file.write(block);
                block.clear();
            }
        }
        block += "{\"id\":1,\"kind\":\"motion\",\"ms\":1"; // cut by a power failure
        file.write(block);
    }
    std::printf("%ld records, %.1f MB\n", records, QFile(path).size() / 1e6);

    std::vector<double> seconds;
    QByteArray first_line;
    for (int run = 0; run < runs; ++run) {
        QProcess report;
        QElapsedTimer clock;
        clock.start();
        report.start(QStringLiteral(SENSORCTL_PATH), {QStringLiteral("report"), path});
        if (!report.waitForFinished(600000) || report.exitCode() != 0) {
            std::fprintf(stderr, "sensorctl report failed: %s\n", report.readAllStandardError().constData());
            return 1;
        }
        seconds.push_back(clock.nsecsElapsed() / 1e9);
        first_line = report.readAllStandardOutput().split('\n').value(0);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("sensorctl report: %s\n", first_line.constData());
    std::printf("seconds over %d runs: min %.2f, median %.2f, max %.2f\n", runs, seconds.front(),
                seconds[seconds.size() / 2], seconds.back());
    return 0;
}
