// The window's widget tree against the layout it must reproduce: names, classes, parents, geometry, fonts,
// texts, the order in which the widgets come into being, and their state when set-up returns.
#include "window/MainWindow.h"
#include "window/main.h"

#include <QAccessible>
#include <QPointer>
#include <QScrollArea>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

enum FontKind {
    Inherited, // no font of its own
    Song12,    // family "宋体" and 12 points, nothing else
    Song13,    // family "宋体" and 13 points, nothing else
    Size13     // 13 points only; the family stays inherited
};

struct Row {
    const char *name;
    const char *cls;
    const char *parent; // the pages name "tabWidget": they end up in its internal page stack
    QRect geometry;     // invalid where the parent places the widget
    FontKind font;
    const char *text; // label or button text, group box title, or tab text of a page
};

const QRect none;

// In creation order, which is also the order of the fields of Ui_MainWindow.
const Row rows[] = {
    {"centralwidget", "QWidget", "MainWindow", none, Inherited, ""},
    {"Serial", "QGroupBox", "centralwidget", {10, 10, 211, 191}, Song12, "串口配置"},
    {"Port_Num", "QComboBox", "Serial", {100, 30, 91, 35}, Song12, ""},
    {"Ser_Label", "QLabel", "Serial", {15, 30, 91, 35}, Song13, "端口号："},
    {"Baud_Num", "QComboBox", "Serial", {100, 80, 91, 35}, Song12, ""},
    {"Baud_Label", "QLabel", "Serial", {15, 80, 91, 35}, Song13, "波特率："},
    {"Open_Ser", "QPushButton", "Serial", {20, 130, 171, 35}, Song13, "打开串口"},
    {"tabWidget", "QTabWidget", "centralwidget", {10, 210, 450, 581}, Size13, ""},
    {"Move", "QWidget", "tabWidget", none, Inherited, "移动感应"},
    {"widget_3", "QWidget", "Move", {0, 0, 450, 551}, Inherited, ""},
    {"groupBox_6", "QGroupBox", "widget_3", {20, 25, 361, 421}, Size13, "模组配置"},
    {"Set_Move", "QPushButton", "groupBox_6", {210, 332, 100, 40}, Song13, "配置"},
    {"Ligth_Label_Move", "QLabel", "groupBox_6", {50, 177, 105, 40}, Song13, "光感门限："},
    {"Read_Move", "QPushButton", "groupBox_6", {50, 332, 100, 40}, Song13, "读取"},
    {"Threshold_Label_Move", "QLabel", "groupBox_6", {50, 57, 105, 40}, Song13, "雷达门限："},
    {"Delay_Label_Move", "QLabel", "groupBox_6", {50, 117, 105, 40}, Song13, "输出延时："},
    {"Light_Threshold_Move", "QLineEdit", "groupBox_6", {200, 177, 120, 40}, Song13, ""},
    {"Delay_Value_Move", "QLineEdit", "groupBox_6", {200, 117, 120, 40}, Song13, ""},
    {"Threshold_Move", "QLineEdit", "groupBox_6", {200, 57, 120, 40}, Song13, ""},
    {"ID_Label_Move", "QLabel", "groupBox_6", {50, 237, 105, 40}, Song13, "模组ID:"},
    {"ID_Num_Move", "QLineEdit", "groupBox_6", {200, 237, 120, 40}, Song13, ""},
    {"Presense", "QWidget", "tabWidget", none, Inherited, "手扫感应"},
    {"widget_2", "QWidget", "Presense", {0, 0, 450, 561}, Inherited, ""},
    {"groupBox_7", "QGroupBox", "widget_2", {30, 10, 391, 401}, Size13, "模组配置"},
    {"Set_Hand", "QPushButton", "groupBox_7", {160, 340, 80, 40}, Song13, "配置"},
    {"Frequency_H_Label", "QLabel", "groupBox_7", {60, 156, 105, 40}, Song13, "频率高："},
    {"Read_Hand", "QPushButton", "groupBox_7", {50, 340, 80, 40}, Song13, "读取"},
    {"block_timeLabel", "QLabel", "groupBox_7", {60, 70, 105, 40}, Song13, "封锁时间："},
    {"Threshold_Label", "QLabel", "groupBox_7", {60, 112, 105, 40}, Song13, "阈值："},
    {"Frequency_H_Data", "QLineEdit", "groupBox_7", {210, 156, 120, 35}, Song13, ""},
    {"Threshold_Data", "QLineEdit", "groupBox_7", {210, 112, 120, 35}, Song13, ""},
    {"Mask_Time_Data", "QLineEdit", "groupBox_7", {210, 70, 120, 35}, Song13, ""},
    {"Frequency_L_Label", "QLabel", "groupBox_7", {60, 200, 105, 40}, Song13, "频率低："},
    {"Frequency_L_Data", "QLineEdit", "groupBox_7", {210, 200, 120, 35}, Song13, ""},
    {"Distance_Data", "QLineEdit", "groupBox_7", {210, 287, 120, 35}, Song13, ""},
    {"Distance_Label", "QLabel", "groupBox_7", {60, 287, 105, 40}, Song13, "距离："},
    {"Direct_Label", "QLabel", "groupBox_7", {60, 242, 105, 40}, Song13, "直流分量："},
    {"Direct_Data", "QLineEdit", "groupBox_7", {210, 242, 120, 35}, Song13, ""},
    {"Mode_Data", "QLineEdit", "groupBox_7", {210, 27, 120, 35}, Song13, ""},
    {"Mode_Label", "QLabel", "groupBox_7", {60, 27, 105, 40}, Song13, "控制模式："},
    {"Save_Data", "QPushButton", "groupBox_7", {280, 340, 80, 40}, Song13, "保存"},
    {"groupBox_9", "QGroupBox", "widget_2", {30, 420, 391, 121}, Size13, "模组信息"},
    {"Firmware_Data", "QLineEdit", "groupBox_9", {130, 50, 120, 35}, Song13, ""},
    {"Firmware_Label", "QLabel", "groupBox_9", {20, 50, 105, 40}, Song13, "固件版本："},
    {"Read_Firmware", "QPushButton", "groupBox_9", {280, 50, 81, 40}, Song13, "读取"},
    {"groupBox_8", "QGroupBox", "centralwidget", {250, 10, 201, 191}, Size13, "配置状态"},
    {"img", "QLabel", "groupBox_8", {25, 30, 151, 151}, Inherited, ""},
    {"menubar", "QMenuBar", "MainWindow", {0, 0, 480, 26}, Inherited, ""},
    {"statusbar", "QStatusBar", "MainWindow", none, Inherited, ""},
};
constexpr int rowCount = int(sizeof(rows) / sizeof(rows[0]));

const QStringList baudRates = {"9600", "14400", "19200", "38400", "57600", "115200", "256000"};
const Qt::Alignment leftCentred = Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter;

QList<QWidget *> fields(const Ui_MainWindow &u) {
    return {u.centralwidget,
            u.Serial,
            u.Port_Num,
            u.Ser_Label,
            u.Baud_Num,
            u.Baud_Label,
            u.Open_Ser,
            u.tabWidget,
            u.Move,
            u.widget_3,
            u.groupBox_6,
            u.Set_Move,
            u.Ligth_Label_Move,
            u.Read_Move,
            u.Threshold_Label_Move,
            u.Delay_Label_Move,
            u.Light_Threshold_Move,
            u.Delay_Value_Move,
            u.Threshold_Move,
            u.ID_Label_Move,
            u.ID_Num_Move,
            u.Presense,
            u.widget_2,
            u.groupBox_7,
            u.Set_Hand,
            u.Frequency_H_Label,
            u.Read_Hand,
            u.block_timeLabel,
            u.Threshold_Label,
            u.Frequency_H_Data,
            u.Threshold_Data,
            u.Mask_Time_Data,
            u.Frequency_L_Label,
            u.Frequency_L_Data,
            u.Distance_Data,
            u.Distance_Label,
            u.Direct_Label,
            u.Direct_Data,
            u.Mode_Data,
            u.Mode_Label,
            u.Save_Data,
            u.groupBox_9,
            u.Firmware_Data,
            u.Firmware_Label,
            u.Read_Firmware,
            u.groupBox_8,
            u.img,
            u.menubar,
            u.statusbar};
}

// What a row's properties looked like at one moment.
struct Snapshot {
    QString name;
    QRect geometry;
    QFont font;
    bool ownFont = false;
    int items = -1; // combo boxes only
};

Snapshot snapshot(const QWidget *w) {
    const auto *box = qobject_cast<const QComboBox *>(w);
    return {w->objectName(), w->geometry(), w->font(), w->testAttribute(Qt::WA_SetFont), box ? box->count() : -1};
}

QString rectText(const QRect &r) {
    return QString("%1, %2, %3, %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The first way in which `s` falls short of the row, or an empty text.
// The attributes a font sets itself rather than takes from its parent, and the one that says it
// names its family: Qt 6 renamed the call, and keeps a named family as a list of families.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
uint ownAttributes(const QFont &font) {
    return font.resolveMask();
}
constexpr uint FamilyNamed = QFont::FamiliesResolved;
#else
uint ownAttributes(const QFont &font) {
    return font.resolve();
}
constexpr uint FamilyNamed = QFont::FamilyResolved;
#endif

QString mismatch(const Snapshot &s, const Row &r) {
    if (s.name != QLatin1String(r.name))
        return QString("object name \"%1\"").arg(s.name);
    if (r.geometry.isValid() && s.geometry != r.geometry)
        return QString("geometry %1, expected %2").arg(rectText(s.geometry), rectText(r.geometry));
    const int items = qstrcmp(r.name, "Baud_Num") == 0 ? baudRates.size() : 0;
    if (s.items >= 0 && s.items != items)
        return QString("%1 items, expected %2").arg(s.items).arg(items);
    if (s.ownFont != (r.font != Inherited))
        return s.ownFont ? "a font of its own, expected none" : "no font of its own";
    if (r.font == Inherited)
        return QString();
    const int size = r.font == Song12 ? 12 : 13;
    if (s.font.pointSize() != size)
        return QString("font size %1, expected %2").arg(s.font.pointSize()).arg(size);
    // A fresh font names only the family and size; the size-only fonts must leave the family to the parent.
    const uint named = QFont::SizeResolved | (r.font == Size13 ? 0u : FamilyNamed);
    if (ownAttributes(s.font) != named)
        return QString("font sets attributes 0x%1, expected 0x%2").arg(ownAttributes(s.font), 0, 16).arg(named, 0, 16);
    if (r.font != Size13 && s.font.family() != QStringLiteral("宋体"))
        return QString("font family \"%1\"").arg(s.font.family());
    return QString();
}

// The text a row shows: label or button text, group box title, or the tab text of a page.
QString shownText(const Ui_MainWindow &ui, const QWidget *w) {
    if (auto *label = qobject_cast<const QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(w))
        return button->text();
    if (auto *box = qobject_cast<const QGroupBox *>(w))
        return box->title();
    if (auto *edit = qobject_cast<const QLineEdit *>(w))
        return edit->text();
    const int tab = ui.tabWidget->indexOf(const_cast<QWidget *>(w));
    return tab >= 0 ? ui.tabWidget->tabText(tab) : QString();
}

// Watches the whole application while set-up runs. A widget made with a parent joins the tree inside its
// constructor; a page made without one joins when it is added as a tab. At each joining it also records
// how every earlier widget looked, which tells whether a widget was finished before the next one was made.
class Recorder : public QObject {
public:
    QVector<QPointer<QWidget>> joined;
    QVector<QHash<const QWidget *, Snapshot>> earlier; // earlier[i]: the state of joined[0..i) when joined[i] came

    bool eventFilter(QObject *receiver, QEvent *event) override {
        if (event->type() == QEvent::ChildAdded) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (child->isWidgetType() && !joined.contains(static_cast<QWidget *>(child))) {
                QHash<const QWidget *, Snapshot> states;
                for (const QPointer<QWidget> &w : qAsConst(joined))
                    if (w)
                        states.insert(w, snapshot(w));
                joined << static_cast<QWidget *>(child);
                earlier << states;
            }
        }
        return QObject::eventFilter(receiver, event);
    }
};

struct Built {
    QMainWindow window;
    Ui_MainWindow ui;
    Recorder recorder;
    QList<QWidget *> widgets;
    QList<int> joinedAt; // per row: its place in recorder.joined

    Built() {
        qApp->installEventFilter(&recorder);
        ui.setupUi(&window);
        qApp->removeEventFilter(&recorder);
        widgets = fields(ui);
        for (QWidget *w : qAsConst(widgets))
            joinedAt << recorder.joined.indexOf(w);
    }
};

// Answers every source text of the window's context with a marked copy, so that a text which bypasses
// translation, or goes through it under another context, shows up unmarked.
class MarkingTranslator : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *disambiguation, int) const override {
        if (qstrcmp(context, "MainWindow") != 0 || disambiguation)
            return QString();
        return "译" + QString::fromUtf8(source);
    }
};

} // namespace

class TestLayout : public QObject {
    Q_OBJECT

    std::unique_ptr<Built> b; // built once; the read-only checks share it

private slots:
    void initTestCase() {
        b = std::make_unique<Built>();
        QCOMPARE(b->widgets.size(), rowCount);
    }

    void widgetTree_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < rowCount; ++i)
            QTest::newRow(rows[i].name) << i;
    }

    void widgetTree() {
        QFETCH(int, row);
        const Row &r = rows[row];
        QWidget *w = b->widgets.at(row);
        QVERIFY2(w, "field left empty");
        const QString now = mismatch(snapshot(w), r);
        QVERIFY2(now.isEmpty(), qPrintable(now));
        QCOMPARE(w->metaObject()->className(), r.cls);

        const int tab = b->ui.tabWidget->indexOf(w);
        if (qstrcmp(r.parent, "tabWidget") == 0)
            QVERIFY2(tab >= 0, "not a page of tabWidget");
        else
            QCOMPARE(w->parent()->objectName(), QString(r.parent));
        QCOMPARE(shownText(b->ui, w), QString::fromUtf8(r.text));

        // Each widget gets its properties before the next widget of the tree is made.
        QVERIFY2(b->joinedAt[row] >= 0, "never joined the tree during set-up");
        int next = -1;
        for (int at : qAsConst(b->joinedAt))
            if (at > b->joinedAt[row] && (next < 0 || at < next))
                next = at;
        if (next < 0)
            return; // the last one made
        const QString then = mismatch(b->recorder.earlier[next].value(w), r);
        QVERIFY2(then.isEmpty(),
                 qPrintable(QString("when %1 was made: %2").arg(b->recorder.joined[next]->objectName(), then)));
    }

    void creationOrder() {
        // The tree in field order, except that a page joins only when it is added as a tab: after its children.
        QStringList expected;
        QList<int> pendingPages;
        for (int i = 0; i < rowCount; ++i) {
            while (!pendingPages.isEmpty() && !b->widgets[pendingPages.last()]->isAncestorOf(b->widgets[i]))
                expected << rows[pendingPages.takeLast()].name;
            if (b->ui.tabWidget->indexOf(b->widgets[i]) >= 0)
                pendingPages << i;
            else
                expected << rows[i].name;
        }
        while (!pendingPages.isEmpty())
            expected << rows[pendingPages.takeLast()].name;

        QStringList seen;
        for (const QPointer<QWidget> &w : qAsConst(b->recorder.joined))
            if (w && b->widgets.contains(w))
                seen << w->objectName();
        QCOMPARE(seen, expected);
    }

    void counts() {
        const QMainWindow &win = b->window;
        QCOMPARE(win.findChildren<QLineEdit *>().size(), 12);
        QCOMPARE(win.findChildren<QLabel *>().size(), 15);
        QCOMPARE(win.findChildren<QPushButton *>().size(), 7);
        QCOMPARE(win.findChildren<QComboBox *>().size(), 2);
        QCOMPARE(win.findChildren<QGroupBox *>().size(), 5);
        QCOMPARE(win.findChildren<QTabWidget *>().size(), 1);
        QCOMPARE(win.findChildren<QMenuBar *>().size(), 1);
        QCOMPARE(win.findChildren<QStatusBar *>().size(), 1);
        int plain = 0;
        for (const QWidget *w : win.findChildren<QWidget *>())
            plain += qstrcmp(w->metaObject()->className(), "QWidget") == 0 && !w->objectName().startsWith("qt_");
        QCOMPARE(plain, 5);
    }

    void windowSize() {
        QMainWindow &win = b->window;
        QCOMPARE(win.objectName(), QString("MainWindow"));
        QCOMPARE(win.windowTitle(), QString("MainWindow"));
        QCOMPARE(win.size(), QSize(480, 849));
        QCOMPARE(win.minimumSize(), QSize(480, 849));
        QCOMPARE(win.maximumSize(), QSize(481, 850));
        QCOMPARE(win.centralWidget(), b->ui.centralwidget);
        QCOMPARE(win.menuBar(), b->ui.menubar);
        QCOMPARE(win.statusBar(), b->ui.statusbar);
        QVERIFY(b->ui.menubar->actions().isEmpty());

        // One pixel of play each way, no more.
        const QSize asked[] = {{479, 848}, {481, 850}, {482, 851}, {480, 849}};
        const QSize got[] = {{480, 849}, {481, 850}, {481, 850}, {480, 849}};
        for (int i = 0; i < 4; ++i) {
            win.resize(asked[i]);
            QCOMPARE(win.size(), got[i]);
        }
    }

    void stateAfterSetup() {
        const Ui_MainWindow &ui = b->ui;
        QCOMPARE(ui.tabWidget->count(), 2);
        QCOMPARE(ui.tabWidget->currentIndex(), 0);
        QCOMPARE(ui.tabWidget->widget(0), ui.Move);
        QCOMPARE(ui.tabWidget->widget(1), ui.Presense);

        QCOMPARE(ui.Port_Num->count(), 0);
        QStringList items;
        for (int i = 0; i < ui.Baud_Num->count(); ++i)
            items << ui.Baud_Num->itemText(i);
        QCOMPARE(items, baudRates);
        QCOMPARE(ui.Baud_Num->currentIndex(), 0);
        for (const QComboBox *box : {ui.Port_Num, ui.Baud_Num}) {
            QCOMPARE(box->layoutDirection(), Qt::LeftToRight);
            QVERIFY(box->testAttribute(Qt::WA_SetLayoutDirection));
        }

        QCOMPARE(ui.Serial->alignment(), leftCentred);
        for (const QLineEdit *edit : b->window.findChildren<QLineEdit *>()) {
            QVERIFY2(edit->text().isEmpty(), qPrintable(edit->objectName()));
            QVERIFY2(!edit->isReadOnly(), qPrintable(edit->objectName()));
            QCOMPARE(edit->alignment(), leftCentred);
            QVERIFY(!edit->validator() && edit->inputMask().isEmpty() && edit->placeholderText().isEmpty());
            QCOMPARE(edit->maxLength(), QLineEdit().maxLength());
        }
        QVERIFY(!ui.Open_Ser->isCheckable());
        QVERIFY(ui.img->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(!ui.img->hasScaledContents());
        QCOMPARE(ui.img->alignment(), QLabel().alignment());

        const QStringList filled = {"tabWidget",  "widget_3",   "groupBox_6", "widget_2",
                                    "groupBox_7", "groupBox_9", "groupBox_8"};
        for (const QWidget *w : qAsConst(b->widgets)) {
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
            QVERIFY2(w->toolTip().isEmpty() && w->styleSheet().isEmpty(), qPrintable(w->objectName()));
            QVERIFY2(w->autoFillBackground() == filled.contains(w->objectName()), qPrintable(w->objectName()));
        }
    }

    void siblingsAndParents() {
        Built s;
        s.window.show(); // childAt only finds widgets that are shown
        auto placed = [&](int i) { return rows[i].geometry.isValid(); };

        for (int i = 0; i < rowCount; ++i) {
            QWidget *w = s.widgets[i];
            const int p = s.widgets.indexOf(w->parentWidget());
            if (placed(i) && p >= 0 && placed(p))
                QVERIFY2(s.widgets[p]->rect().contains(w->geometry()), rows[i].name);
            for (int j = i + 1; j < rowCount; ++j) {
                QWidget *v = s.widgets[j];
                if (!placed(i) || !placed(j) || v->parentWidget() != w->parentWidget())
                    continue;
                const QRect common = w->geometry() & v->geometry();
                if (common.isEmpty())
                    continue;
                // The two serial captions reach 6 pixels into their combo boxes and, made later, cover them.
                const bool caption = v == s.ui.Ser_Label || v == s.ui.Baud_Label;
                QVERIFY2(caption && qobject_cast<QComboBox *>(w),
                         qPrintable(QString("%1 overlaps %2").arg(rows[i].name, rows[j].name)));
                QCOMPARE(common.size(), QSize(6, 35));
                QCOMPARE(w->parentWidget()->childAt(common.center()), v);
                QCOMPARE(w->parentWidget()->childAt(common.center() + QPoint(10, 0)), w);
            }
        }
        QCOMPARE(s.ui.Serial->childAt(102, 40), s.ui.Ser_Label);
    }

    void textsGoThroughTranslation() {
        MarkingTranslator marking;
        QCoreApplication::installTranslator(&marking);
        Built t;
        QCoreApplication::removeTranslator(&marking);

        QCOMPARE(t.window.windowTitle(), QString("译MainWindow"));
        for (int i = 0; i < rowCount; ++i) {
            const QString text = QString::fromUtf8(rows[i].text);
            QCOMPARE(shownText(t.ui, t.widgets[i]), text.isEmpty() ? text : "译" + text);
        }
        for (int i = 0; i < baudRates.size(); ++i)
            QCOMPARE(t.ui.Baud_Num->itemText(i), "译" + baudRates[i]);
    }

    void languageOfLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("zh_CN.UTF-8") << "zh_CN.UTF-8" << true;
        QTest::newRow("zh-TW, as Windows names it") << "zh-TW" << true;
        QTest::newRow("zh alone") << "zh" << true;
        QTest::newRow("C") << "C" << true;
        QTest::newRow("C.UTF-8") << "C.UTF-8" << true;
        QTest::newRow("POSIX") << "POSIX" << true;
        QTest::newRow("none set") << "" << true;
        QTest::newRow("en_US.UTF-8") << "en_US.UTF-8" << false;
        QTest::newRow("de-DE") << "de-DE" << false;
        QTest::newRow("ja_JP, another CJK language") << "ja_JP.UTF-8" << false;
        QTest::newRow("Cy_GB is not C") << "cy_GB.UTF-8" << false;
    }

    void languageOfLocale() {
        QFETCH(QString, locale);
        QFETCH(bool, chinese);
        QCOMPARE(language_for_locale(locale) == WindowLanguage::Chinese, chinese);
    }

    void inputsHaveAccessibleNames_data() {
        QTest::addColumn<bool>("english");
        QTest::newRow("Chinese") << false;
        QTest::newRow("English") << true;
    }

    // A screen reader announces every input by a name of its own, in the window's language, and
    // without the caption's colon.
    void inputsHaveAccessibleNames() {
        QFETCH(bool, english);
        const std::unique_ptr<QTranslator> texts =
            install_window_language(english ? WindowLanguage::English : WindowLanguage::Chinese);
        Built t;
        if (texts)
            QCoreApplication::removeTranslator(texts.get());
        const QRegularExpression chinese(QStringLiteral("[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
        QHash<const QWidget *, QStringList> names_by_page;
        for (QWidget *w : t.window.findChildren<QWidget *>()) {
            const bool input = qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) ||
                               qobject_cast<QAbstractButton *>(w) || qobject_cast<QTabBar *>(w);
            // Qt's own parts (the tab bar's scroll arrows, the menu bar's overflow button) are Qt's.
            const bool qt_part = qobject_cast<QTabBar *>(w->parentWidget()) ||
                                 (w->objectName().startsWith(QLatin1String("qt_")) && !qobject_cast<QTabBar *>(w));
            if (!input || qt_part)
                continue;
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(w);
            QVERIFY2(accessible, qPrintable(w->objectName()));
            // The name given, else the one Qt makes (a button's text). On Unix Qt names a combo box
            // by its current text, and the buddy's relation carries the caption; the name given
            // is what the other platforms announce.
            const QString name =
                w->accessibleName().isEmpty() ? accessible->text(QAccessible::Name) : w->accessibleName();
            QVERIFY2(!name.isEmpty(), qPrintable(w->objectName() + " has no accessible name"));
            QVERIFY2(!name.endsWith(QChar(0xFF1A)) && !name.endsWith(QLatin1Char(':')), qPrintable(name));
            QVERIFY2(english != name.contains(chinese) || w == t.ui.tabWidget->tabBar(),
                     qPrintable(w->objectName() + ": " + name));
            // Two inputs of one page (or of the serial panel) never share a name.
            const QWidget *page = w->parentWidget();
            while (page && page != t.ui.Move && page != t.ui.Presense && page != t.ui.centralwidget)
                page = page->parentWidget();
            QVERIFY2(!names_by_page[page].contains(name), qPrintable(w->objectName() + ": " + name));
            names_by_page[page] << name;
        }
        QVERIFY(names_by_page[t.ui.Presense].size() >= 12);
    }

    // Each caption is its field's buddy: on the same row, to its left.
    void captionsAreBuddies() {
        for (QLabel *label : b->window.findChildren<QLabel *>()) {
            if (label == b->ui.img)
                continue;
            QWidget *buddy = label->buddy();
            QVERIFY2(buddy, qPrintable(label->objectName() + " has no buddy"));
            QCOMPARE(buddy->parentWidget(), label->parentWidget());
            QVERIFY2(buddy->x() > label->x() && qAbs(buddy->y() - label->y()) <= 5,
                     qPrintable(label->objectName() + " -> " + buddy->objectName()));
            QCOMPARE(QAccessible::queryAccessibleInterface(buddy)->text(QAccessible::Name).isEmpty(), false);
        }
    }

    void tabOrder_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("scrolled"); // the window fitted to a screen too short for it
        QTest::addColumn<QStringList>("order");
        const QStringList panel{"Port_Num", "Baud_Num", "Open_Ser", "qt_tabwidget_tabbar"};
        const QStringList motion{"Threshold_Move", "Delay_Value_Move", "Light_Threshold_Move",
                                 "ID_Num_Move",    "Read_Move",        "Set_Move"};
        const QStringList hand{"Mode_Data",        "Mask_Time_Data", "Threshold_Data", "Frequency_H_Data",
                               "Frequency_L_Data", "Direct_Data",    "Distance_Data",  "Read_Hand",
                               "Set_Hand",         "Save_Data",      "Firmware_Data",  "Read_Firmware"};
        QTest::newRow("motion tab") << 0 << false << panel + motion;
        QTest::newRow("hand-sweep tab") << 1 << false << panel + hand;
        // A screen of 800 x 600 is too short for the window: its pages scroll.
        QTest::newRow("motion tab, pages scrolling") << 0 << true << panel + motion;
        QTest::newRow("hand-sweep tab, pages scrolling") << 1 << true << panel + hand;
    }

    // Tab walks the window top to bottom, a page's fields before its buttons, read before write,
    // and comes round to the start; also where the pages scroll, each control it reaches shown.
    void tabOrder() {
        QFETCH(int, tab);
        QFETCH(bool, scrolled);
        QFETCH(QStringList, order);
        Built t;
        std::unique_ptr<Mainwindow> fitted;
        QMainWindow *window = &t.window;
        Ui_MainWindow *ui = &t.ui;
        if (scrolled) {
            fitted = std::make_unique<Mainwindow>();
            fitted->fit_to(QRect(0, 0, 800, 600));
            QVERIFY(fitted->Presense->findChild<QScrollArea *>());
            // Every control enabled, as no state of the window has them all.
            for (QWidget *w : fitted->findChildren<QWidget *>())
                w->setEnabled(true);
            window = fitted.get();
            ui = fitted.get();
        }
        ui->tabWidget->setCurrentIndex(tab);
        window->show();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        ui->Port_Num->setFocus(Qt::TabFocusReason);
        QStringList seen;
        for (int i = 0; i <= order.size(); ++i) {
            QWidget *focus = QApplication::focusWidget();
            QVERIFY(focus);
            seen << focus->objectName();
            QVERIFY2(!focus->visibleRegion().isEmpty(), qPrintable(focus->objectName() + " is out of view"));
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        QCOMPARE(seen, order + QStringList{order.first()});
    }

    // The embedded English texts reach every text of the widget tree; the Chinese need none.
    void englishTexts() {
        QVERIFY(!install_window_language(WindowLanguage::Chinese));
        const std::unique_ptr<QTranslator> english = install_window_language(WindowLanguage::English);
        QVERIFY2(english, "the English texts are not embedded");
        Built t;
        QCoreApplication::removeTranslator(english.get());

        const QRegularExpression chinese(QStringLiteral("[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
        for (int i = 0; i < rowCount; ++i) {
            const QString shown = shownText(t.ui, t.widgets[i]);
            QCOMPARE(shown.isEmpty(), QString::fromUtf8(rows[i].text).isEmpty());
            QVERIFY2(!shown.contains(chinese), qPrintable(QString("%1: %2").arg(rows[i].name, shown)));
        }
        QCOMPARE(t.ui.Ser_Label->text(), QString("Port:"));
        QCOMPARE(t.ui.tabWidget->tabText(1), QString("Hand sweep"));
        for (int i = 0; i < baudRates.size(); ++i)
            QCOMPARE(t.ui.Baud_Num->itemText(i), baudRates[i]);
    }
};

QTEST_MAIN(TestLayout)
#include "test_layout.moc"
