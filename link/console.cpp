#include "link/console.h"

#include "link/platform/platform.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Lines queued for the console and not yet written. Several MB hold minutes of a busy log.
constexpr std::size_t queue_limit_bytes = 4 * 1024 * 1024;

// The console's own writer. No other thread ever waits on the console: a reader that stops
// reading (a pipe nobody reads, a terminal paused with Ctrl-S) only fills the queue, and once it
// is full further lines are dropped and counted. Lines keep their order because they are queued
// under one lock in the order they were logged, and only this writer takes them out.
class ConsoleWriter {
public:
    // Any thread: queues one whole line (with its line break), or counts it as lost.
    void queue_line(std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reader_gone_)
            return;
        if (queued_bytes_ + line.size() > queue_limit_bytes) {
            ++dropped_;
            return;
        }
        // The console took lines again: say how many were lost where they were lost.
        if (dropped_ != 0)
            push_locked(lost_line());
        push_locked(std::move(line));
        start_locked();
        wake_.notify_one();
    }

    // Waits at most `limit` until every queued line is written (at exit, so that the last lines
    // are not lost when the console is taking them). Returns whether it got there.
    bool flush(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return drained_.wait_for(lock, limit, [this] { return reader_gone_ || (queue_.empty() && dropped_ == 0 && !writing_); });
    }

private:
    std::string lost_line() {
        std::string text = "控制台未读取，丢失日志 " + std::to_string(dropped_) + " 行\n";
        dropped_ = 0;
        return text;
    }

    void push_locked(std::string line) {
        queued_bytes_ += line.size();
        queue_.push_back(std::move(line));
    }

    void start_locked() {
        if (started_)
            return;
        started_ = true;
        // Detached: the process may end while the writer is blocked on a reader that never reads,
        // and it must not keep the process alive for that. It touches only this object, which is
        // never destroyed.
        std::thread([this] { run(); }).detach();
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !queue_.empty() || dropped_ != 0; });
            std::string text;
            // Lines were lost and none came after them: say so once the console takes lines again.
            if (dropped_ != 0 && queue_.empty()) {
                text = lost_line();
            } else {
                // Take what is queued at once, so a slow console gets big writes.
                while (!queue_.empty() && text.size() < 64 * 1024) {
                    queued_bytes_ -= queue_.front().size();
                    text += queue_.front();
                    queue_.pop_front();
                }
            }
            writing_ = true;
            lock.unlock();
            const ConsoleWrite result = console_write(text.data(), text.size());
            lock.lock();
            writing_ = false;
            if (result == ConsoleWrite::ReaderGone) {
                // Nobody reads the console any more: the log stops, the tool runs on.
                reader_gone_ = true;
                queue_.clear();
                queued_bytes_ = 0;
                dropped_ = 0;
                drained_.notify_all();
                return;
            }
            if (queue_.empty())
                drained_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;    // a line was queued
    std::condition_variable drained_; // the queue ran empty
    std::deque<std::string> queue_;   // whole lines, in order
    std::size_t queued_bytes_ = 0;
    unsigned long long dropped_ = 0; // lines lost since the console last took one
    bool writing_ = false;           // the writer holds taken lines outside the lock
    bool reader_gone_ = false;
    bool started_ = false;
};

// Never destroyed: a receiver thread may still log while the process exits.
ConsoleWriter &writer() {
    static auto *instance = new ConsoleWriter;
    return *instance;
}

std::mutex &sink_mutex() {
    static auto *mutex = new std::mutex;
    return *mutex;
}

std::function<void(const std::string &)> &console_sink() {
    static auto *sink = new std::function<void(const std::string &)>;
    return *sink;
}

std::function<void(const std::string &)> &console_tap() {
    static auto *tap = new std::function<void(const std::string &)>;
    return *tap;
}

} // namespace

void console_line(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    std::string line(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    {
        std::lock_guard<std::mutex> lock(sink_mutex());
        if (console_tap())
            console_tap()(line);
        if (console_sink()) {
            console_sink()(line);
            return;
        }
        // Queued under the same lock as the sink check, so lines of both threads keep their order.
        line += '\n';
        writer().queue_line(std::move(line));
    }
}

void console_set_tap(std::function<void(const std::string &line)> tap) {
    std::lock_guard<std::mutex> lock(sink_mutex());
    console_tap() = std::move(tap);
}

QString list_text(const QStringList &items) {
    QStringList quoted;
    quoted.reserve(items.size());
    for (const QString &item : items)
        quoted << QLatin1Char('\'') + item + QLatin1Char('\'');
    return QLatin1Char('[') + quoted.join(QLatin1String(", ")) + QLatin1Char(']');
}

void console_set_sink(std::function<void(const std::string &line)> sink) {
    std::lock_guard<std::mutex> lock(sink_mutex());
    console_sink() = std::move(sink);
}

bool console_flush(std::chrono::milliseconds limit) {
    return writer().flush(limit);
}
