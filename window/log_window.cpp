/*
 * Carries console lines from the threads that log them to a text view, and from there to a file. A
 * line enters the feed's queue under a lock, one signal per batch starts a timer in the window,
 * and the timer's take moves the queue into both the kept lines and the view. Saving reads the
 * kept lines, not the view. Saving and clearing first take what still waits in the queue.
 */
#include "window/log_window.h"

#include "link/console.h"
#include "window/profile_files.h"

#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>

LogFeed::LogFeed(QObject *parent) : QObject(parent) {
    console_set_tap([this](const std::string &line) { add(line); });
}

LogFeed::~LogFeed() {
    // After this no logging thread is inside add() any more.
    console_set_tap({});
}

void LogFeed::add(const std::string &line) {
    bool tell = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(line);
        // Holds even if no window ever takes: with 5000 lines queued, the next one pushes out the
        // oldest.
        if (pending_.size() > std::size_t(LogWindow::line_limit))
            pending_.pop_front();
        tell = !told_;
        told_ = true;
    }
    // A queued signal: the UI thread hears of it when it next runs its loop.
    if (tell)
        emit lines_waiting();
}

std::vector<QString> LogFeed::take() {
    std::deque<std::string> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(pending_);
        // Reset under the same lock as the swap: a line queued between the two would find the flag
        // still set, send no signal and wait for a later line.
        told_ = false;
    }
    // Converted after the lock is released, so logging threads do not wait for it.
    std::vector<QString> lines;
    lines.reserve(taken.size());
    for (const std::string &line : taken)
        lines.push_back(QString::fromUtf8(line.data(), int(line.size())));
    return lines;
}

LogWindow::LogWindow(LogFeed &feed, QWidget *parent)
    : QWidget(parent, Qt::Window), file_chooser(std::make_unique<DialogFileChooser>()), feed_(feed) {
    setObjectName(QStringLiteral("Log_Window"));
    view = new QPlainTextEdit(this);
    view->setObjectName(QStringLiteral("Log_View"));
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Counts paragraphs, not logged lines: a line ending in a line break uses two, so the view can
    // reach back less far than the kept lines.
    view->setMaximumBlockCount(line_limit);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    save_button = new QPushButton(this);
    save_button->setObjectName(QStringLiteral("Log_Save"));
    clear_button = new QPushButton(this);
    clear_button->setObjectName(QStringLiteral("Log_Clear"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save_button);
    buttons->addWidget(clear_button);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(view);
    layout->addLayout(buttons);
    resize(640, 480);
    retranslate();

    batch_ = new QTimer(this);
    batch_->setSingleShot(true);
    batch_->setInterval(batch_ms);
    connect(batch_, &QTimer::timeout, this, &LogWindow::take_lines);
    // Connected before the take below, which also clears a flag set while nobody listened;
    // otherwise no further signal would come. A running timer is left alone: after a signal at 0
    // ms, a save at 60 and a new line at 70, it still fires at 100.
    connect(&feed_, &LogFeed::lines_waiting, batch_, [this] {
        if (!batch_->isActive())
            batch_->start();
    });
    connect(save_button, &QPushButton::clicked, this, &LogWindow::save);
    connect(clear_button, &QPushButton::clicked, this, &LogWindow::clear);
    // What was logged before the window was first opened, as far as the feed kept it.
    take_lines();
}

LogWindow::~LogWindow() = default;

void LogWindow::retranslate() {
    setWindowTitle(tr("日志"));
    save_button->setText(tr("保存(&S)…"));
    clear_button->setText(tr("清除(&C)"));
    view->setAccessibleName(tr("日志"));
}

void LogWindow::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void LogWindow::take_lines() {
    const std::vector<QString> taken = feed_.take();
    if (taken.empty())
        return;
    for (const QString &line : taken)
        lines_.push_back(line);
    while (lines_.size() > std::size_t(line_limit))
        lines_.pop_front();
    // One paragraph added per batch: a line that ends in a line break leaves an empty line after
    // it, as on the console.
    QStringList batch;
    const std::size_t first = taken.size() > std::size_t(line_limit) ? taken.size() - line_limit : 0;
    for (std::size_t i = first; i < taken.size(); ++i)
        batch << taken[i];
    view->appendPlainText(batch.join(QLatin1Char('\n')));
}

// A line logged as "a\n" comes out as "a\n\n", its own break plus the console's.
QByteArray LogWindow::console_text() const {
    QByteArray text;
    for (const QString &line : lines_) {
        text += line.toUtf8();
        text += '\n';
    }
    return text;
}

void LogWindow::save() {
    take_lines();
    const QString path = file_chooser->save_path(this, tr("保存日志"), QStringLiteral("sensorcfg.log"));
    if (path.isEmpty())
        return;
    // Built after the chooser returns, so batches taken while a dialog was open are included.
    const QByteArray text = console_text();
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit, so a failed or short write leaves an existing
    // file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        QMessageBox box(QMessageBox::Information, tr("保存日志"),
                        tr("无法写入日志文件 %1。").arg(QDir::toNativeSeparators(path)), QMessageBox::Yes, this);
        box.setInformativeText(tr("系统的说明：%1").arg(file.errorString()));
        box.exec();
    }
}

void LogWindow::clear() {
    // Without this take, lines logged before the click would appear after the view was emptied.
    take_lines();
    lines_.clear();
    view->clear();
}
