#pragma once
// Helpers shared by the window tests: a log capture, a catcher for modal dialogs, an
// in-process port facility, and a folder with the three status pictures.

#include "link/console.h"
#include "link/platform/serialport.h"
#include "tests/wait_until.h"
#include "window/profile_files.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Collects every log line of both threads while it lives. Lines are kept as std::string, so
// nothing implicitly shared crosses between the threads.
class LogCapture {
public:
    LogCapture() {
        console_set_sink([this](const std::string &line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { console_set_sink({}); }

    QStringList lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        QStringList out;
        for (const std::string &line : lines_)
            out << QString::fromStdString(line);
        return out;
    }
    QStringList take() {
        const QStringList out = lines();
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.erase(lines_.begin(), lines_.begin() + out.size());
        return out;
    }
    bool contains(const QString &line) const { return lines().contains(line); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

#define WAIT_COMPARE(actual, expected, ms)                                                                             \
    do {                                                                                                               \
        wait_until([&] { return (actual) == (expected); }, ms);                                                        \
        QCOMPARE(actual, expected);                                                                                    \
    } while (false)

// Answers every modal message box that opens while it lives with its Yes button, and
// remembers "title/text" of each.
class DialogCatcher : public QObject {
public:
    DialogCatcher() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || (ready && !ready()))
                return;
            seen << box->windowTitle() + QLatin1Char('/') + box->text();
            details << box->informativeText();
            buttons << box->buttons().size();
            QStringList texts;
            for (QAbstractButton *button : box->buttons())
                texts << button->text();
            button_texts << texts.join(QLatin1Char('|'));
            if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->done(0);
        });
        timer_.start(5);
    }
    QStringList seen;
    QStringList details;         // informative text of each box seen
    QList<int> buttons;          // number of buttons of each box seen
    QStringList button_texts;    // of each box seen: its buttons' texts, joined by "|"
    std::function<bool()> ready; // when set, a box is answered only once this holds

private:
    QTimer timer_;
};

// An open port in memory: the test feeds what the module "sends" and reads what was written.
class FakePort : public PortHandle {
public:
    void write_byte(std::uint8_t byte) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || fail_writes_)
            throw PortError("write failed");
        written_.push_back(byte);
    }
    std::uint8_t read_byte() override {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return closed_ || !incoming_.empty(); });
        if (closed_)
            throw PortError("port closed");
        const std::uint8_t byte = incoming_.front();
        incoming_.pop_front();
        return byte;
    }
    void close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }

    void feed(const std::vector<std::uint8_t> &bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
        ready_.notify_all();
    }
    std::vector<std::uint8_t> take_written() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::uint8_t> out;
        out.swap(written_);
        return out;
    }
    bool closed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }
    void set_fail_writes(bool fail) {
        std::lock_guard<std::mutex> lock(mutex_);
        fail_writes_ = fail;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::uint8_t> incoming_;
    std::vector<std::uint8_t> written_;
    bool closed_ = false;
    bool fail_writes_ = false;
};

// Lists the names it is given and opens a FakePort for a listed name that is not refused.
class FakeFacility : public PortFacility {
public:
    QStringList ports;
    QStringList refused; // opening these fails with `refusal`
    PortError refusal{"/dev/ttyFAKE0: held by another program", PortFault::Busy};
    std::shared_ptr<FakePort> last_opened;
    int opens = 0;

    QStringList list_ports() override { return ports; }
    std::shared_ptr<PortHandle> open(const QString &device, std::int32_t) override {
        if (refused.contains(device))
            throw refusal;
        if (device.isEmpty() || !ports.contains(device))
            throw PortError(device + QStringLiteral(": cannot be opened (No such file or directory)"), PortFault::Gone);
        ++opens;
        last_opened = std::make_shared<FakePort>();
        return last_opened;
    }
};

// Answers the window's file questions with a path of the test's own, as a user picks a file in the
// dialog; an empty path is a cancelled dialog. The window owns it; the test keeps a pointer.
class PathChooser : public FileChooser {
public:
    QString path;
    QStringList titles; // of the questions asked

    QString open_path(QWidget *, const QString &title) override {
        titles << title;
        return path;
    }
    QString save_path(QWidget *, const QString &title, const QString &) override {
        titles << title;
        return path;
    }
};

// A working directory holding the three status pictures, each a solid colour, and which of
// them a label shows.
class PictureDir {
public:
    PictureDir() {
        previous_ = QDir::currentPath();
        paint(QStringLiteral("开始.png"), Qt::gray);
        paint(QStringLiteral("成功.png"), Qt::green);
        paint(QStringLiteral("失败.png"), Qt::red);
        QDir::setCurrent(dir_.path());
    }
    ~PictureDir() { QDir::setCurrent(previous_); }

    static QString shown(const QLabel *label) {
        const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
        if (pixmap.isNull())
            return QStringLiteral("none");
        const QColor colour = pixmap.toImage().pixelColor(5, 5);
        if (colour == QColor(Qt::gray))
            return QStringLiteral("start");
        if (colour == QColor(Qt::green))
            return QStringLiteral("success");
        if (colour == QColor(Qt::red))
            return QStringLiteral("failure");
        return QStringLiteral("other");
    }

private:
    void paint(const QString &name, Qt::GlobalColor colour) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(colour);
        image.save(dir_.filePath(name));
    }
    QTemporaryDir dir_;
    QString previous_;
};
