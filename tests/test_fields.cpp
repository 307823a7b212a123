// The tables of fields (link/profile.h) against the window that walks them: each row names an
// edit field of the layout with its caption beside it, and a profile opened into the fields,
// written to a module, answered and saved again comes back as it was, every value under its key
// and in its bytes of the frame.
#include "link/profile.h"
#include "tests/window_fixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(ModuleKind)

namespace {

const QString fake_port = QStringLiteral("/dev/ttyFAKE0");

// The motion module's parameter report carries the fields one byte further on than the frame
// the host sends, in 23 bytes; its bytes 1, 3 and 4 and from 15 on are not looked at.
Bytes motion_report_from(const Bytes &parameter_frame) {
    Bytes report{0x3C, 0x3A, 0x17, 0x00, 0x00};
    report.insert(report.end(), parameter_frame.begin() + 4, parameter_frame.end() - 3);
    report.resize(23, 0x00);
    return report;
}

QString hex(const Bytes &bytes) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())).toHex(' '));
}

} // namespace

class TestFields : public QObject, private WindowFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void each_row_names_a_field_and_its_caption_data();
    void each_row_names_a_field_and_its_caption();
    void profile_round_trips_through_the_window_and_a_frame_data();
    void profile_round_trips_through_the_window_and_a_frame();
};

void TestFields::init() {
    start();
}

void TestFields::cleanup() {
    stop();
}

void TestFields::each_row_names_a_field_and_its_caption_data() {
    QTest::addColumn<ModuleKind>("kind");
    QTest::addColumn<int>("row");
    for (const ModuleKind kind : {ModuleKind::Motion, ModuleKind::Hand})
        for (std::size_t i = 0; i < fields_of(kind).size(); ++i)
            QTest::addRow("%s %s", qPrintable(kind_name(kind)), fields_of(kind)[i].key) << kind << int(i);
}

// The caption is the label on the field's own line of its group box: a row that named another
// field's widget, or gave another field's caption, fails here.
void TestFields::each_row_names_a_field_and_its_caption() {
    QFETCH(ModuleKind, kind);
    QFETCH(int, row);
    const Field &field = fields_of(kind)[std::size_t(row)];
    auto *edit = window->findChild<QLineEdit *>(QLatin1String(field.edit_widget));
    QVERIFY2(edit, field.edit_widget);
    QWidget *const page = kind == ModuleKind::Motion ? window->Move : window->Presense;
    QVERIFY2(page->isAncestorOf(edit), qPrintable(edit->objectName()));
    QStringList beside;
    for (QLabel *label : edit->parentWidget()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
        if (label->geometry().top() == edit->geometry().top())
            beside << label->text();
    QCOMPARE(beside, QStringList{QString::fromUtf8(field.caption)});
}

void TestFields::profile_round_trips_through_the_window_and_a_frame_data() {
    QTest::addColumn<ModuleKind>("kind");
    QTest::addColumn<QByteArray>("profile");
    // Every value differs from the others, and in each field of more than one byte its bytes
    // differ too, so a value in another field's place, or its bytes in another order, shows.
    QTest::newRow("motion") << ModuleKind::Motion
                            << QByteArray(R"({"delay":30874,"id":3740275252,"light":188,"threshold":1193046})");
    QTest::newRow("hand") << ModuleKind::Hand
                          << QByteArray(R"({"dc":61458,"distance":52,"freq_high":188,"freq_low":222,)"
                                        R"("mask_time":13398,"mode":18,"threshold":30874})");
}

void TestFields::profile_round_trips_through_the_window_and_a_frame() {
    QFETCH(ModuleKind, kind);
    QFETCH(QByteArray, profile);
    const bool motion = kind == ModuleKind::Motion;
    const QJsonObject given = QJsonDocument::fromJson(profile).object();
    QCOMPARE(given.size(), int(fields_of(kind).size()));

    DialogCatcher dialogs; // none is expected; one that came would otherwise wait for a click
    facility->ports = QStringList{fake_port};
    for (int i = 0; i < 200; ++i)
        window->timer_update();
    QTest::mouseClick(window->Open_Ser, Qt::LeftButton);
    QTRY_COMPARE(ser.running_receivers(), 1);
    window->tabWidget->setCurrentIndex(motion ? 0 : 1);
    QTemporaryDir dir;
    auto *chooser = new PathChooser;
    window->file_chooser.reset(chooser);
    chooser->path = dir.filePath("given.json");
    {
        QFile file(chooser->path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(profile) == profile.size());
    }
    window->open_profile_action->trigger();

    // The frame the window writes carries each value in the bytes its row names.
    QTest::mouseClick(motion ? window->Set_Move : window->Set_Hand, Qt::LeftButton);
    const Bytes sent = facility->last_opened->take_written();
    QCOMPARE(sent.size(), std::size_t(motion ? 17 : 18));
    for (const Field &field : fields_of(kind))
        QVERIFY2(field_at(sent, field.offset, field.width) == given.value(QLatin1String(field.key)).toDouble(),
                 qPrintable(QStringLiteral("%1 in %2").arg(QLatin1String(field.key), hex(sent))));

    // The module answers with the values it was sent; the window shows them in emptied fields
    // and saves them as a profile again.
    for (QLineEdit *edit : window->findChildren<QLineEdit *>())
        edit->clear();
    ResultFlag &flag = motion ? ::move.receive_flag : hand.general_flag;
    const unsigned decoded = flag.count();
    // A hand-sweep parameter frame is, byte for byte, the module's parameter reply.
    facility->last_opened->feed(motion ? motion_report_from(sent) : sent);
    QVERIFY(wait_until([&] { return flag.count() != decoded; }, 60000));
    window->timer_update();
    chooser->path = dir.filePath("saved.json");
    (motion ? window->save_profile_with_id_action : window->save_profile_action)->trigger();
    QFile saved(chooser->path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), profile + '\n');
    QCOMPARE(dialogs.seen, QStringList());
}

QTEST_MAIN(TestFields)
#include "test_fields.moc"
