#pragma once
// The log window: the console's lines in a second window of the tool, as they come, with Save
// and Clear. The console log itself is unchanged; this window only shows what it gets.

#include <QObject>
#include <QString>
#include <QWidget>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FileChooser;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// The console's lines for the log window. The console hands every line to its tap on the thread
// that logs it (the UI thread or a receiver); the tap only queues the line here, under a lock of
// its own, and tells the UI thread once per batch. The UI thread takes the batch; nothing of a
// widget is ever touched from a receiver. Installs the console's tap while it lives.
class LogFeed : public QObject {
    Q_OBJECT

public:
    explicit LogFeed(QObject *parent = nullptr);
    ~LogFeed() override;
    LogFeed(const LogFeed &) = delete;
    LogFeed &operator=(const LogFeed &) = delete;

    // UI thread: the lines logged since the last take, the oldest first; at most the window's
    // line limit of them (older ones are gone, as they would be from the window).
    std::vector<QString> take();

signals:
    // Sent once after the first line of a batch, from the logging thread, queued to the owner's
    // thread; the next comes after the next take.
    void lines_waiting();

private:
    void add(const std::string &line); // any thread, under the console's lock

    std::mutex mutex_;                // guards the two below
    std::deque<std::string> pending_; // written by the logging threads, taken by the UI thread
    bool told_ = false;               // lines_waiting sent and not yet answered by a take
};

class LogWindow : public QWidget {
    Q_OBJECT

public:
    // The last lines the window keeps (and saves): a long session's older lines are dropped.
    static constexpr int line_limit = 5000;
    // Lines are taken at most this often, in one batch, so a flood of frames costs the UI thread
    // one update per batch rather than one per line.
    static constexpr int batch_ms = 100;

    explicit LogWindow(LogFeed &feed, QWidget *parent = nullptr);
    ~LogWindow() override;

    // The text as the console has it: every line kept, each with its line break, UTF-8.
    QByteArray console_text() const;
    // UI thread: takes what the feed holds now (also done on its own, every batch).
    void take_lines();
    void save();
    void clear();

    QPlainTextEdit *view = nullptr;
    QPushButton *save_button = nullptr;
    QPushButton *clear_button = nullptr;
    // Asks which file to save to: a file dialog; tests put in one that names a path.
    std::unique_ptr<FileChooser> file_chooser;

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    LogFeed &feed_;
    QTimer *batch_ = nullptr;   // runs once after lines_waiting, then the batch is taken
    std::deque<QString> lines_; // the kept lines, as logged (a line may end in a line break)
};
