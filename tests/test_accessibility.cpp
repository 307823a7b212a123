// What a screen reader is told of the window, read through Qt's accessibility interfaces (the
// ones Qt's AT-SPI bridge on Linux and its UI Automation bridge on Windows read), in Chinese and
// in English, with the window started as sensorcfg starts it.

#include "link/protocol/move.h"
#include "link/ser.h"
#include "tests/support.h"
#include "window/main.h"
#include "window/startup.h"

#include <QAccessible>
#include <QApplication>
#include <QTabBar>
#include <QtTest>

#include <memory>

namespace {

QAccessibleInterface *of(QObject *object) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qFatal("no accessible interface for %s", qPrintable(object->objectName()));
    return iface;
}

QString name_of(QObject *object) {
    return of(object)->text(QAccessible::Name);
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void init() {
        facility = std::make_shared<FakeFacility>();
        facility->ports = QStringList{"/dev/ttyFAKE0"};
        ser.set_facility(facility);
        ser.rev_flag = false;
        ser.switch_mode = ReceiveMode::Motion;
        ::move.receive_flag.clear();
        ::move.confirm_flag.clear();
    }

    void heard_as_seen_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("port");     // the port box's name
        QTest::addColumn<QString>("baud");     // the rate box's name
        QTest::addColumn<QString>("tabs");     // the tab bar's name
        QTest::addColumn<QString>("none");     // the status picture's name, before any request
        QTest::addColumn<QString>("waiting");  // ... while a request waits
        QTest::addColumn<QString>("failed");   // ... once it has gone unanswered
        QTest::addColumn<QString>("answered"); // ... once it is answered
        QTest::newRow("Chinese") << "zh"
                                 << "端口号"
                                 << "波特率"
                                 << "模组类型"
                                 << "配置状态：尚未发出请求"
                                 << "配置状态：正在等待模组应答"
                                 << "配置状态：模组没有按时应答"
                                 << "配置状态：模组已应答";
        QTest::newRow("English") << "en"
                                 << "Port"
                                 << "Baud rate"
                                 << "Module kind"
                                 << "Configuration status: no request yet"
                                 << "Configuration status: waiting for the module to answer"
                                 << "Configuration status: the module did not answer in time"
                                 << "Configuration status: the module answered";
    }

    void heard_as_seen() {
        QFETCH(QString, language);
        QFETCH(QString, port);
        QFETCH(QString, baud);
        QFETCH(QString, tabs);
        StartOptions options;
        options.language = language == QLatin1String("en") ? WindowLanguage::English : WindowLanguage::Chinese;
        const WindowStart start(options);
        LogCapture log;
        Mainwindow window;
        window.show();
        for (int i = 0; i < 200; ++i)
            window.timer_update();
        QCOMPARE(window.Port_Num->currentText(), QStringLiteral("/dev/ttyFAKE0"));

        // The combo boxes are named by their captions; what they show is their value.
        QAccessibleInterface *port_box = of(window.Port_Num);
        QCOMPARE(port_box->role(), QAccessible::ComboBox);
        QCOMPARE(port_box->text(QAccessible::Name), port);
        QCOMPARE(port_box->text(QAccessible::Value), QStringLiteral("/dev/ttyFAKE0"));
        QCOMPARE(port_box->childCount(), 1); // the list it opens
        QAccessibleInterface *rate_box = of(window.Baud_Num);
        QCOMPARE(rate_box->text(QAccessible::Name), baud);
        QCOMPARE(rate_box->text(QAccessible::Value), QStringLiteral("9600"));

        // The open button is a button that stays pressed, not a check box, and says its state.
        QAccessibleInterface *button = of(window.Open_Ser);
        QCOMPARE(button->role(), QAccessible::Button);
        QVERIFY(button->state().checkable);
        QVERIFY(!button->state().checked);
        QCOMPARE(button->text(QAccessible::Name), window.Open_Ser->text());
        QVERIFY(button->actionInterface());
        button->actionInterface()->doAction(QAccessibleActionInterface::toggleAction()); // opens the port
        QCOMPARE(window.serial_open_flag, 1);
        QVERIFY(button->state().checked);
        QVERIFY(button->state().pressed);
        QCOMPARE(button->text(QAccessible::Name), window.Open_Ser->text());

        // The tabs, a keyboard stop of their own, have a name; the tab bar says the current tab.
        QCOMPARE(name_of(window.tabWidget), tabs);
        QCOMPARE(name_of(window.tabWidget->tabBar()), window.tabWidget->tabText(0));

        // Every input and button has a name.
        for (QWidget *w : window.findChildren<QWidget *>()) {
            if (!qobject_cast<QLineEdit *>(w) && !qobject_cast<QAbstractButton *>(w) && !qobject_cast<QComboBox *>(w))
                continue;
            if (w->objectName().startsWith(QLatin1String("qt_")))
                continue;
            QVERIFY2(!name_of(w).isEmpty(), qPrintable(w->objectName()));
        }

        // The status picture says the outcome of the request, in the window's language.
        QFETCH(QString, none);
        QFETCH(QString, waiting);
        QFETCH(QString, failed);
        QFETCH(QString, answered);
        QAccessibleInterface *status = of(window.img);
        QCOMPARE(status->text(QAccessible::Name), none);
        window.move_button = RequestState::Requested;
        window.timer_update();
        QCOMPARE(status->text(QAccessible::Name), waiting);
        QVERIFY(waiting.endsWith(status->text(QAccessible::Description)));
        for (int i = 0; i < 3001; ++i)
            window.timer_update();
        QCOMPARE(window.move_button, RequestState::Idle);
        QCOMPARE(status->text(QAccessible::Name), failed);
        // Answered: a report that comes while the request waits.
        window.Read_Move->click();
        window.timer_update();
        facility->last_opened->feed(
            {0x3C, 0x3A, 0x17, 0xFA, 0, 0, 0, 1, 2, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0x3A, 0x3E});
        QTRY_COMPARE(::move.receive_flag.load(), 1);
        window.timer_update(); // shown
        window.timer_update(); // judged answered
        QCOMPARE(status->text(QAccessible::Name), answered);
        window.close();
    }

    void cleanup() { QTRY_COMPARE(ser.running_receivers(), 0); }

private:
    std::shared_ptr<FakeFacility> facility;
};

int main(int argc, char *argv[]) {
    prepare_start();
    QApplication app(argc, argv);
    TestAccessibility test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_accessibility.moc"
