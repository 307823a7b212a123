// The window on every screen, with every CJK font, in both languages: every text it shows fits
// inside its widget, and every widget lies inside its parent (a tab's widgets inside the page).
// The scale and the fonts hold for a whole application, so each configuration is walked in a
// child process of this program ("--walk SCALE FAMILY LANGUAGE"), which prints what does not fit.
//
// A Windows display scale is modelled by QT_SCALE_FACTOR: with Qt's high-DPI scaling on, a
// screen at 150 % gives the program a device pixel ratio of 1.5 and fonts at 96 logical dpi,
// which is what QT_SCALE_FACTOR=1.5 gives too. (QT_FONT_DPI=144 is how that screen looked before
// scaling was on: fonts grown, geometry not.) The offscreen platform says 100 dpi, so on Linux
// each scale is 4 % above the one named.
//
// The demo's row walks the window as scripts/demo.sh starts it, that is as sensorcfg starts
// (the same start-up code, with --port naming sensorsim's pseudo-terminal), in English as the
// session asks, on a screen of 144 dpi (QT_FONT_DPI=144: with the program's scaling on, this
// gives a device pixel ratio of 1.5, as an X screen at 144 dpi does).
//
// The screen rows open the window as sensorcfg does on real screens of a virtual display (Xvfb,
// at the screen's size and dpi, Xft.dpi set as a desktop sets it, a 40-pixel panel at the
// bottom in the screen's free area as a window manager publishes it), in both languages: the
// window fits the free area, and every control of both tabs lies inside it, is shown whole and
// takes a click at its centre. Where the window fits as laid out, it is 480 x 849.
//
// One more row walks the window as installed: the program's own font stand-ins and the system's
// scale. On Windows (here under Wine, whose fonts lack the window font "宋体") the suite runs it at
// 100 % and at 150 % (LogPixels 144); SENSORCFG_FIT_SCALE says which scale the walk must find,
// and with SENSORCFG_FIT_PICTURES set to a folder the walk leaves a picture of each tab there.
#include "window/main.h"
#include "window/startup.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <memory>

#ifndef Q_OS_WIN
#include "tests/pty_pair.h"
#endif

namespace {

// What a field holds at its widest: the largest value its frame carries.
QString widest_entry(const QWidget *field) {
    if (field->objectName() == QLatin1String("ID_Num_Move"))
        return QStringLiteral("4294967295");
    if (field->objectName() == QLatin1String("Firmware_Data"))
        return QStringLiteral("V255.255.255");
    return QStringLiteral("65535");
}

// Port names as the list shows them, on Linux and on Windows.
const QStringList port_names = {"ttyS0", "ttyUSB0", "ttyACM0", "ttyAMA0", "COM3", "COM12"};

// Collects what does not fit, one line each.
class Walk {
public:
    QStringList faults;

    // Every widget shown in `top`, Qt's own parts included, must fit its text and lie inside
    // every ancestor.
    void widgets_of(QWidget *top) {
        for (QWidget *w : top->findChildren<QWidget *>()) {
            if (!w->isVisibleTo(top))
                continue;
            inside_ancestors(w, top);
            text_fits(w);
        }
    }

private:
    void fault(const QWidget *w, const QString &what) {
        faults << QStringLiteral("%1 (%2): %3").arg(w->objectName(), w->metaObject()->className(), what);
    }

    static QString rect_text(const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }

    // A plain QWidget only paints a background; it may reach past the page (the fixed
    // geometry has it so), as long as what it holds stays inside.
    static bool background_only(const QWidget *w) { return qstrcmp(w->metaObject()->className(), "QWidget") == 0; }

    void inside_ancestors(QWidget *w, QWidget *top) {
        if (background_only(w))
            return;
        const QRect own(w->mapTo(top, QPoint(0, 0)), w->size());
        for (QWidget *a = w->parentWidget(); a && a != top->parentWidget(); a = a->parentWidget()) {
            // A page that scrolls shows a part of its content by design.
            if (qobject_cast<QScrollArea *>(a->parentWidget()) &&
                a->objectName() == QLatin1String("qt_scrollarea_viewport"))
                break;
            const QRect area(a->mapTo(top, QPoint(0, 0)), a->size());
            if (!area.contains(own))
                fault(w, QStringLiteral("at %1 reaches out of %2 at %3")
                             .arg(rect_text(own),
                                  a->objectName().isEmpty() ? a->metaObject()->className() : a->objectName(),
                                  rect_text(area)));
            if (a == top)
                break;
        }
    }

    void line_fits(const QWidget *w, const QString &text, const QRect &room, const QFontMetrics &metrics) {
        if (text.isEmpty())
            return;
        const int width = metrics.horizontalAdvance(text);
        if (width > room.width() || metrics.height() > room.height())
            fault(w, QStringLiteral("\"%1\" needs %2x%3, has %4x%5")
                         .arg(text)
                         .arg(width)
                         .arg(metrics.height())
                         .arg(room.width())
                         .arg(room.height()));
    }

    // Where a label's text is drawn, and how far it may reach: not into a sibling to its right
    // (the serial captions overlap their boxes, and their text must stop short of them).
    QRect label_room(const QLabel *label) {
        QRect room = label->contentsRect();
        const int margin = label->margin() + (label->indent() > 0 ? label->indent() : 0);
        room.adjust(margin, margin, -margin, -margin);
        if (!label->parentWidget())
            return room;
        for (const QWidget *sibling :
             label->parentWidget()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            const QRect g = sibling->geometry();
            if (sibling == label || !sibling->isVisible() || g.x() <= label->x() || !g.intersects(label->geometry()))
                continue;
            room.setRight(std::min(room.right(), g.x() - label->x() - 1));
        }
        return room;
    }

    // The text's own rectangle inside a label, where it is drawn.
    static QRect label_ink(const QLabel *label) {
        const QFontMetrics metrics = label->fontMetrics();
        const QSize size(metrics.horizontalAdvance(label->text()), metrics.height());
        const QRect drawn =
            QStyle::alignedRect(label->layoutDirection(), label->alignment(), size, label->contentsRect());
        return drawn.translated(label->pos());
    }

    void text_fits(QWidget *w) {
        const QFontMetrics metrics = w->fontMetrics();
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->text().isEmpty())
                return;
            if (label->wordWrap()) {
                const QRect room = label->contentsRect();
                const QRect need =
                    metrics.boundingRect(room, int(label->alignment()) | Qt::TextWordWrap, label->text());
                if (need.height() > room.height() || need.width() > room.width())
                    fault(w, QStringLiteral("wrapped text needs %1x%2, has %3x%4")
                                 .arg(need.width())
                                 .arg(need.height())
                                 .arg(room.width())
                                 .arg(room.height()));
                return;
            }
            line_fits(w, label->text(), label_room(label), metrics);
        } else if (auto *button = qobject_cast<QPushButton *>(w)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            line_fits(w, button->text(), w->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button),
                      metrics);
        } else if (auto *box = qobject_cast<QComboBox *>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(box);
            option.editable = box->isEditable();
            option.frame = box->hasFrame();
            const QRect room =
                w->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
            // The port box keeps its width: a long name (a simulator's /dev/pts/4) is cut there
            // and shown whole in the open list (port_list_fits); the usual names fit the box.
            for (int i = 0; i < box->count(); ++i)
                if (box->objectName() != QLatin1String("Port_Num") || port_names.contains(box->itemText(i)))
                    line_fits(w, box->itemText(i), room, metrics);
        } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            QStyleOptionFrame option;
            option.initFrom(edit);
            option.lineWidth =
                edit->hasFrame() ? w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
            // QLineEdit keeps 2 pixels left and right and 1 above and below of its contents free.
            const QRect room = w->style()
                                   ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                                   .marginsRemoved(edit->textMargins())
                                   .adjusted(2, 1, -2, -1);
            line_fits(w, edit->text().isEmpty() ? widest_entry(edit) : edit->text(), room, metrics);
        } else if (auto *group = qobject_cast<QGroupBox *>(w)) {
            title_fits(group);
        } else if (auto *bar = qobject_cast<QTabBar *>(w)) {
            for (int i = 0; i < bar->count(); ++i)
                line_fits(w, bar->tabText(i), bar->tabRect(i).adjusted(4, 0, -4, 0), metrics);
        }
    }

    // A group box's title lies inside the box and clear of the text and fields it holds.
    void title_fits(QGroupBox *group) {
        if (group->title().isEmpty())
            return;
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.textAlignment = group->alignment();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.lineWidth = 1;
        const QRect title =
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        line_fits(group, group->title(), title, group->fontMetrics());
        if (!group->rect().contains(title))
            fault(group, QStringLiteral("title at %1 reaches out of the box").arg(rect_text(title)));
        for (QWidget *child : group->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            const auto *label = qobject_cast<const QLabel *>(child);
            const QRect occupied = label && !label->text().isEmpty() ? label_ink(label) : child->geometry();
            if (child->isVisible() && occupied.intersects(title))
                fault(group, QStringLiteral("title at %1 runs into %2 at %3")
                                 .arg(rect_text(title), child->objectName(), rect_text(occupied)));
        }
    }
};

void settle();

// The port box's open list shows every name whole.
void port_list_fits(Walk &walk, QComboBox *box) {
    box->showPopup();
    settle();
    QAbstractItemView *view = box->view();
    // An item's text keeps the focus frame's margin free on both sides.
    const int room = view->viewport()->width() - 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    for (int i = 0; i < box->count(); ++i) {
        const int need = view->fontMetrics().horizontalAdvance(box->itemText(i));
        if (need > room)
            walk.faults
                << QStringLiteral("Port_Num's list: \"%1\" needs %2, has %3").arg(box->itemText(i)).arg(need).arg(room);
    }
    box->hidePopup();
    settle();
}

void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Shows the dialog that `open` brings up, walks it, and closes it again.
void walk_dialog(Walk &walk, const std::function<void()> &open) {
    QTimer::singleShot(0, [&walk] {
        auto *dialog = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!dialog) {
            walk.faults << QStringLiteral("no dialog came up");
            return;
        }
        settle();
        walk.widgets_of(dialog);
        dialog->done(QMessageBox::Yes);
    });
    open();
}

// Makes the font under test the only one that stands in for the window font "宋体", and the
// session's font too, as a system whose CJK font it is would have it. False if it is missing.
bool use_only(const QString &family) {
    QFont::removeSubstitutions(QStringLiteral("宋体"));
    QFont::insertSubstitution(QStringLiteral("宋体"), family);
    QFont session(family);
    session.setPointSizeF(QApplication::font().pointSizeF());
    QApplication::setFont(session);
    const QString used = QFontInfo(QFont(QStringLiteral("宋体"))).family();
    if (used == family)
        return true;
    std::fprintf(stderr, "%s is not installed (%s stands in)\n", qPrintable(family), qPrintable(used));
    return false;
}

void save_picture(QWidget &window, const QString &folder, const QString &tab) {
    const int percent = qRound(window.devicePixelRatioF() * 100);
    const QString file = QDir(folder).filePath(QStringLiteral("window-%1-%2.png").arg(percent).arg(tab));
    if (!window.grab().save(file))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
}

int walk_window(Mainwindow &window);

// The child: one configuration, walked; "installed" as the family keeps the program's own
// fonts. Exit status 0 when everything fits, 1 otherwise, 2 when the font under test is not
// installed or the scale is not the one expected.
int walk_configuration(int argc, char *argv[]) {
    const QString family = QString::fromUtf8(argv[3]);
    const QString language = QString::fromUtf8(argv[4]);
    prepare_screen_scaling();
    QApplication app(argc, argv);
    install_font_substitutes();
    if (family != QLatin1String("installed") && !use_only(family))
        return 2;
    const auto translator =
        install_window_language(language == QLatin1String("en") ? WindowLanguage::English : WindowLanguage::Chinese);

    Mainwindow window;
    return walk_window(window);
}

// The demo's child: sensorcfg's own start-up on sensorcfg's command line (argv after
// "--walk-demo"), then the walk once the port list has filled.
int walk_demo(int argc, char *argv[]) {
    StartOptions options;
    QString wrong;
    if (!read_start_options(argc - 1, argv + 1, options, wrong)) {
        std::fprintf(stderr, "%s\n", qPrintable(wrong));
        return 2;
    }
    StartedWindow started(argc, argv, options);
    Mainwindow &window = started.window();
    window.show();
    for (int tick = 0; tick < 200; ++tick)
        window.timer_update();
    if (window.Port_Num->currentText() != options.port) {
        std::fprintf(stderr, "the port chosen is \"%s\", not %s\n", qPrintable(window.Port_Num->currentText()),
                     qPrintable(options.port));
        return 1;
    }
    if (window.Open_Ser->text() == QStringLiteral("打开串口")) {
        std::fprintf(stderr, "the window is not in English\n");
        return 1;
    }
    return walk_window(window);
}

QString rect_text(const QRect &r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Takes the presses a control gets and keeps them from it: a click must reach the control, and
// must not start what the control does (a request, a dialog, a list).
class ClickCatcher : public QObject {
public:
    QWidget *pressed = nullptr;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
            event->type() == QEvent::MouseButtonDblClick) {
            if (event->type() == QEvent::MouseButtonPress)
                pressed = qobject_cast<QWidget *>(watched);
            return true;
        }
        return false;
    }
};

// The screen's child: sensorcfg's start-up in the language given, the window fitted to the
// screen and shown; then every control of both tabs is brought into view as a user would (a
// page scrolled to it) and must lie in the screen's free area, be shown whole and take a click.
int walk_screen(const QString &language, bool as_laid_out) {
    char name[] = "sensorcfg";
    char *args[] = {name, nullptr};
    int count = 1;
    StartOptions options;
    options.language = language == QLatin1String("en") ? WindowLanguage::English : WindowLanguage::Chinese;
    StartedWindow started(count, args, options);
    Mainwindow &window = started.window();
    window.fit_screen();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "the window was not shown\n");
    settle();
    QScreen *screen = window.screen();
    const QRect area = screen->availableGeometry();
    std::fprintf(stderr, "screen %dx%d at %g, free %d,%d %dx%d; window at %d,%d %dx%d\n", screen->geometry().width(),
                 screen->geometry().height(), screen->devicePixelRatio(), area.x(), area.y(), area.width(),
                 area.height(), window.x(), window.y(), window.width(), window.height());
    QStringList faults;
    if (as_laid_out && window.size() != QSize(480, 849))
        faults << QStringLiteral("the window is %1x%2, not 480x849").arg(window.width()).arg(window.height());
    const QRect frame = window.frameGeometry();
    if (!area.contains(frame))
        faults << QStringLiteral("the window at %1,%2 %3x%4 reaches out of the free area")
                      .arg(frame.x())
                      .arg(frame.y())
                      .arg(frame.width())
                      .arg(frame.height());

    QList<QWidget *> panel{window.menubar, window.Port_Num, window.Baud_Num, window.Open_Ser,
                           window.tabWidget->tabBar()};
    const QList<QWidget *> pages{window.widget_3, window.widget_2};
    ClickCatcher catcher;
    for (int tab = 0; tab < window.tabWidget->count(); ++tab) {
        window.tabWidget->setCurrentIndex(tab);
        settle();
        QList<QWidget *> controls = panel;
        for (QWidget *w : pages[tab]->findChildren<QWidget *>())
            if (qobject_cast<QLineEdit *>(w) || qobject_cast<QPushButton *>(w))
                controls << w;
        for (QWidget *control : controls) {
            // As with a port open for the buttons, as without one for the port and rate.
            window.allow_button();
            if (!control->isEnabled())
                window.forbid_button();
            // The whole control scrolled into view (ensureWidgetVisible would only bring an edit's
            // cursor into view).
            for (QWidget *a = control->parentWidget(); a; a = a->parentWidget())
                if (auto *scroll = qobject_cast<QScrollArea *>(a)) {
                    const QRect r(control->mapTo(scroll->widget(), QPoint(0, 0)), control->size());
                    scroll->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 1, r.height() / 2 + 1);
                }
            settle();
            const QRect place(control->mapToGlobal(QPoint(0, 0)), control->size());
            const QString where =
                QStringLiteral("%1 at %2,%3 %4x%5")
                    .arg(control->objectName().isEmpty() ? control->metaObject()->className() : control->objectName())
                    .arg(place.x())
                    .arg(place.y())
                    .arg(place.width())
                    .arg(place.height());
            if (!area.contains(place))
                faults << where + QStringLiteral(": out of the free area");
            if (control->visibleRegion().boundingRect() != control->rect())
                faults << where + QStringLiteral(": not shown whole (shown: %1)")
                                      .arg(rect_text(control->visibleRegion().boundingRect()));
            catcher.pressed = nullptr;
            control->installEventFilter(&catcher);
            QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              window.mapFromGlobal(place.center()));
            control->removeEventFilter(&catcher);
            if (catcher.pressed != control)
                faults << where + QStringLiteral(": a click at its centre reaches %1")
                                      .arg(catcher.pressed ? catcher.pressed->objectName() : QStringLiteral("nothing"));
        }
    }
    // And what the window shows still fits its widgets.
    Walk walk;
    for (int tab = 0; tab < window.tabWidget->count(); ++tab) {
        window.tabWidget->setCurrentIndex(tab);
        settle();
        walk.widgets_of(&window);
    }
    walk.faults.removeDuplicates();
    faults << walk.faults;
    for (const QString &fault : qAsConst(faults))
        std::fprintf(stderr, "%s\n", qPrintable(fault));
    return faults.isEmpty() ? 0 : 1;
}

int walk_window(Mainwindow &window) {
    window.show();
    settle();
    const QString expected_scale = qEnvironmentVariable("SENSORCFG_FIT_SCALE");
    if (!expected_scale.isEmpty() && !qFuzzyCompare(window.devicePixelRatioF(), expected_scale.toDouble())) {
        std::fprintf(stderr, "the window is at scale %g, not %s\n", window.devicePixelRatioF(),
                     qPrintable(expected_scale));
        return 2;
    }
    Walk walk;
    // The dialogs first, while no port is listed: opening with none chosen touches no device.
    window.Open_Ser->setChecked(true);
    walk_dialog(walk, [&] { window.open_serial(true); });
    walk_dialog(walk, [&] { window.write_move_data(); });

    window.Port_Num->addItems(port_names);
    window.fit_port_list();
    window.Open_Ser->setText(Mainwindow::tr("关闭串口")); // the longer of its two texts, where they differ
    port_list_fits(walk, window.Port_Num);
    const QString pictures = qEnvironmentVariable("SENSORCFG_FIT_PICTURES");
    const char *const tab_names[] = {"motion", "hand"};
    for (int tab = 0; tab < window.tabWidget->count(); ++tab) {
        window.tabWidget->setCurrentIndex(tab);
        settle();
        walk.widgets_of(&window);
        if (!pictures.isEmpty())
            save_picture(window, pictures, QString::fromLatin1(tab_names[tab]));
    }
    walk.faults.removeDuplicates();
    for (const QString &fault : qAsConst(walk.faults))
        std::fprintf(stderr, "%s\n", qPrintable(fault));
    return walk.faults.isEmpty() ? 0 : 1;
}

} // namespace

class TestFit : public QObject {
    Q_OBJECT

private slots:
    void fits_data() {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("language");
        for (const char *language : {"zh", "en"})
            for (const char *family : {"WenQuanYi Zen Hei", "Noto Sans CJK SC"})
                for (const char *scale : {"1", "1.25", "1.5", "2"})
                    QTest::addRow("%s, %s, %d %%", language, family, int(QString(scale).toDouble() * 100))
                        << scale << family << language;
        QTest::newRow("as installed") << QString() << "installed"
                                      << "zh";
#ifndef Q_OS_WIN
        QTest::newRow("the demo: English, 144 dpi") << QString("demo") << "installed"
                                                    << "en";
#endif
    }

    void fits() {
        QFETCH(QString, scale);
        QFETCH(QString, family);
        QFETCH(QString, language);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#ifndef Q_OS_WIN
        environment.insert("QT_QPA_PLATFORM", "offscreen"); // on Windows its own platform and fonts
#endif
        if (scale.isEmpty() || scale == QLatin1String("demo"))
            environment.remove("QT_SCALE_FACTOR"); // the system's
        else
            environment.insert("QT_SCALE_FACTOR", scale);
        environment.remove("QT_FONT_DPI");
        QStringList arguments{"--walk", scale, family, language};
#ifndef Q_OS_WIN
        std::unique_ptr<PtyPair> simulator_port;
        if (scale == QLatin1String("demo")) {
            // As scripts/demo.sh runs it: sensorsim's pseudo-terminal named with --port, the
            // language the session's.
            simulator_port = std::make_unique<PtyPair>();
            environment.insert("QT_FONT_DPI", "144");
            environment.insert("SENSORCFG_FIT_SCALE", "1.5");
            environment.insert("LANG", language == QLatin1String("en") ? "en_US.UTF-8" : "zh_CN.UTF-8");
            environment.remove("LC_ALL");
            environment.remove("LC_MESSAGES");
            environment.remove("LANGUAGE");
            arguments = QStringList{"--walk-demo", "--port", simulator_port->slave_path()};
        }
#endif
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY2(child.waitForFinished(60000), "the walk did not finish");
        const QString faults = QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(faults));
    }

#ifndef Q_OS_WIN
    void fits_the_screen_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("as_laid_out"); // the window fits as laid out: 480 x 849
        for (const char *language : {"zh", "en"}) {
            QTest::addRow("1366x768 at 96 dpi, %s", language) << QSize(1366, 768) << 96 << language << false;
            QTest::addRow("1920x1080 at 96 dpi, %s", language) << QSize(1920, 1080) << 96 << language << true;
            QTest::addRow("1920x1080 at 120 dpi, %s", language) << QSize(1920, 1080) << 120 << language << false;
            QTest::addRow("1920x1080 at 144 dpi, %s", language) << QSize(1920, 1080) << 144 << language << false;
        }
    }

    void fits_the_screen() {
        QFETCH(QSize, screen);
        QFETCH(int, dpi);
        QFETCH(QString, language);
        QFETCH(bool, as_laid_out);
        for (const char *tool : {"xvfb-run", "xprop", "xrdb"})
            QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                     qPrintable(QStringLiteral("%1 is missing (scripts/setup.sh --tests)").arg(tool)));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        for (const char *name :
             {"QT_SCALE_FACTOR", "QT_FONT_DPI", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR"})
            environment.remove(name);
        // The display keeps what the setup puts on it (-noreset) until the window asks for it.
        const QString server =
            QStringLiteral("-noreset -screen 0 %1x%2x24 -dpi %3").arg(screen.width()).arg(screen.height()).arg(dpi);
        const QString setup = QStringLiteral("echo 'Xft.dpi: %1' | xrdb -nocpp -merge && "
                                             "xprop -root -f _NET_WORKAREA 32cccc -set _NET_WORKAREA '0, 0, %2, %3' && "
                                             "exec \"$0\" --walk-screen \"$1\" \"$2\"")
                                  .arg(dpi)
                                  .arg(screen.width())
                                  .arg(screen.height() - 40);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start("xvfb-run", {"-a", "-s", server, "bash", "-c", setup, QCoreApplication::applicationFilePath(),
                                 language, as_laid_out ? "1" : "0"});
        QVERIFY2(child.waitForFinished(120000), "the walk did not finish");
        const QString said = QString::fromUtf8(child.readAllStandardError());
        for (const QString &line : said.split('\n'))
            if (line.startsWith(QLatin1String("screen ")))
                qDebug("%s", qPrintable(line));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(said));
    }
#endif
};

int main(int argc, char *argv[]) {
    if (argc == 5 && std::strcmp(argv[1], "--walk") == 0)
        return walk_configuration(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--walk-demo") == 0)
        return walk_demo(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--walk-screen") == 0)
        return walk_screen(QString::fromUtf8(argv[2]), std::strcmp(argv[3], "1") == 0);
    QCoreApplication app(argc, argv);
    TestFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_fit.moc"
