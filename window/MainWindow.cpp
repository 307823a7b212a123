// The widget tree of the window, written the way uic would emit it from the form: every widget gets its
// properties right after it is made, so the tree reads top to bottom in creation (and focus) order.
#include "window/MainWindow.h"

#include <QCoreApplication>
#include <QFont>
#include <QMetaObject>

// Builds the tree from parent to child, so Qt's parent links own every widget and the fields are
// plain pointers to them. The steps after the widgets depend on each other: buddies, texts and tab
// order need the finished tree, and slots are looked up by object name. Mainwindow's constructor
// calls this first, because everything after it there dereferences the fields.
void Ui_MainWindow::setupUi(QMainWindow *MainWindow) {
    MainWindow->setObjectName(QString::fromUtf8("MainWindow"));
    MainWindow->resize(480, 849);
    // The limits leave one pixel of play in each direction. Nothing inside centralwidget is in a
    // layout, so a larger window would only gain empty space and a smaller one would cut widgets
    // off.
    MainWindow->setMinimumSize(QSize(480, 849));
    MainWindow->setMaximumSize(QSize(481, 850));

    // Only the named attributes are set, so everything else is still inherited from the parent.
    QFont songFont12;
    // install_font_substitutes registers its replacement fonts under exactly this family name.
    // With another spelling here, Qt would not find them on a system that lacks the font.
    songFont12.setFamily(QString::fromUtf8("宋体"));
    songFont12.setPointSize(12);
    QFont songFont13;
    songFont13.setFamily(QString::fromUtf8("宋体"));
    songFont13.setPointSize(13);
    QFont sizeFont13;
    // No family is named, so group and tab titles keep the application font, to which
    // install_font_substitutes appends the CJK families.
    sizeFont13.setPointSize(13);
    // In Qt AlignLeading and AlignLeft are the same flag, so this means left and vertically
    // centred. Without AlignAbsolute, "left" becomes the right edge when a widget runs right to
    // left.
    const Qt::Alignment leftCentred = Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter;

    // The serial panel, the tabs and the status box are direct children of this widget, and their
    // coordinates count from its top left corner.
    centralwidget = new QWidget(MainWindow);
    centralwidget->setObjectName(QString::fromUtf8("centralwidget"));

    Serial = new QGroupBox(centralwidget);
    Serial->setObjectName(QString::fromUtf8("Serial"));
    // The panel ends at y = 10 + 191 = 201 and at x = 10 + 211 = 221. The tabs start at y 210 and
    // the status box at x 250, so a larger panel soon runs into them.
    Serial->setGeometry(QRect(10, 10, 211, 191));
    Serial->setFont(songFont12);
    Serial->setAutoFillBackground(false);
    Serial->setAlignment(leftCentred);
    // The list stays empty here. update_com_display fills it when the connected ports change and
    // finds the earlier choice again by its text, the same text open_serial passes on as the port
    // name.
    Port_Num = new QComboBox(Serial);
    Port_Num->setObjectName(QString::fromUtf8("Port_Num"));
    // This is only the starting state: allow_button disables both combo boxes while a port is
    // open, and forbid_button enables them again.
    Port_Num->setEnabled(true);
    Port_Num->setGeometry(QRect(100, 30, 91, 35));
    Port_Num->setFont(songFont12);
    Port_Num->setLayoutDirection(Qt::LeftToRight);
    // The caption is made after the combo box so that it lies above the box's left edge, which it overlaps.
    Ser_Label = new QLabel(Serial);
    Ser_Label->setObjectName(QString::fromUtf8("Ser_Label"));
    // The caption covers x 15 to 106 and the combo box starts at x 100, so they share six pixels.
    Ser_Label->setGeometry(QRect(15, 30, 91, 35));
    Ser_Label->setFont(songFont13);
    Baud_Num = new QComboBox(Serial);
    Baud_Num->setObjectName(QString::fromUtf8("Baud_Num"));
    Baud_Num->setEnabled(true);
    Baud_Num->setGeometry(QRect(100, 80, 91, 35));
    Baud_Num->setFont(songFont12);
    Baud_Num->setLayoutDirection(Qt::LeftToRight);
    // The rates arrive as item texts in retranslateUi; the first item added becomes the current one.
    for (int i = 0; i < 7; ++i)
        Baud_Num->addItem(QString());
    Baud_Label = new QLabel(Serial);
    Baud_Label->setObjectName(QString::fromUtf8("Baud_Label"));
    Baud_Label->setGeometry(QRect(15, 80, 91, 35));
    Baud_Label->setFont(songFont13);
    // The constructor makes this button checkable afterwards, and the checked state that clicked()
    // carries tells open_serial whether to open or to close the port.
    Open_Ser = new QPushButton(Serial);
    Open_Ser->setObjectName(QString::fromUtf8("Open_Ser"));
    Open_Ser->setGeometry(QRect(20, 130, 171, 35));
    Open_Ser->setFont(songFont13);

    tabWidget = new QTabWidget(centralwidget);
    tabWidget->setObjectName(QString::fromUtf8("tabWidget"));
    // The height of 581 is an input to tab_height_max in main.cpp, which has to be worked out
    // again if it changes.
    tabWidget->setGeometry(QRect(10, 210, 450, 581));
    tabWidget->setFont(sizeFont13);
    tabWidget->setAutoFillBackground(true);

    // The pages are made without a parent; addTab hands them to the tab widget once they are filled.
    Move = new QWidget();
    Move->setObjectName(QString::fromUtf8("Move"));
    widget_3 = new QWidget(Move);
    widget_3->setObjectName(QString::fromUtf8("widget_3"));
    // The sheet has a fixed size and does not follow its page; whatever reaches beyond the page is
    // clipped. The group box on it ends at 25 + 421 = 446, well inside.
    widget_3->setGeometry(QRect(0, 0, 450, 551));
    widget_3->setAutoFillBackground(true);
    groupBox_6 = new QGroupBox(widget_3);
    groupBox_6->setObjectName(QString::fromUtf8("groupBox_6"));
    groupBox_6->setGeometry(QRect(20, 25, 361, 421));
    groupBox_6->setFont(sizeFont13);
    groupBox_6->setAutoFillBackground(true);
    // Made before the read button but placed to its right (x 210 against x 50), which is one
    // reason the focus order is set by hand at the end.
    Set_Move = new QPushButton(groupBox_6);
    Set_Move->setObjectName(QString::fromUtf8("Set_Move"));
    Set_Move->setGeometry(QRect(210, 332, 100, 40));
    Set_Move->setFont(songFont13);
    Ligth_Label_Move = new QLabel(groupBox_6);
    Ligth_Label_Move->setObjectName(QString::fromUtf8("Ligth_Label_Move"));
    Ligth_Label_Move->setGeometry(QRect(50, 177, 105, 40));
    Ligth_Label_Move->setFont(songFont13);
    Read_Move = new QPushButton(groupBox_6);
    Read_Move->setObjectName(QString::fromUtf8("Read_Move"));
    Read_Move->setGeometry(QRect(50, 332, 100, 40));
    Read_Move->setFont(songFont13);
    Threshold_Label_Move = new QLabel(groupBox_6);
    Threshold_Label_Move->setObjectName(QString::fromUtf8("Threshold_Label_Move"));
    // The four rows of this page are 60 pixels apart, at y 57, 117, 177 and 237. At 40 pixels
    // high, that leaves 20 between rows; captions start at x 50 and fields at x 200.
    Threshold_Label_Move->setGeometry(QRect(50, 57, 105, 40));
    Threshold_Label_Move->setFont(songFont13);
    Delay_Label_Move = new QLabel(groupBox_6);
    Delay_Label_Move->setObjectName(QString::fromUtf8("Delay_Label_Move"));
    Delay_Label_Move->setGeometry(QRect(50, 117, 105, 40));
    Delay_Label_Move->setFont(songFont13);
    // None of the edits gets a validator or a length limit, so they accept any text. Entries are
    // checked only when a button or a profile action reads them.
    Light_Threshold_Move = new QLineEdit(groupBox_6);
    Light_Threshold_Move->setObjectName(QString::fromUtf8("Light_Threshold_Move"));
    Light_Threshold_Move->setGeometry(QRect(200, 177, 120, 40));
    Light_Threshold_Move->setFont(songFont13);
    Light_Threshold_Move->setAlignment(leftCentred);
    // write_move_data accepts 0 to 65535 here, as the frame has two bytes for it: 65535 is sent,
    // while 65536 brings up the input error dialog and nothing goes out.
    Delay_Value_Move = new QLineEdit(groupBox_6);
    Delay_Value_Move->setObjectName(QString::fromUtf8("Delay_Value_Move"));
    Delay_Value_Move->setGeometry(QRect(200, 117, 120, 40));
    Delay_Value_Move->setFont(songFont13);
    Delay_Value_Move->setAlignment(leftCentred);
    Threshold_Move = new QLineEdit(groupBox_6);
    Threshold_Move->setObjectName(QString::fromUtf8("Threshold_Move"));
    Threshold_Move->setGeometry(QRect(200, 57, 120, 40));
    Threshold_Move->setFont(songFont13);
    Threshold_Move->setAlignment(leftCentred);
    ID_Label_Move = new QLabel(groupBox_6);
    ID_Label_Move->setObjectName(QString::fromUtf8("ID_Label_Move"));
    ID_Label_Move->setGeometry(QRect(50, 237, 105, 40));
    ID_Label_Move->setFont(songFont13);
    // The ID may use four bytes, so 4294967295 is the largest entry write_move_data accepts.
    // save_profile leaves this field out unless the ID is asked for.
    ID_Num_Move = new QLineEdit(groupBox_6);
    ID_Num_Move->setObjectName(QString::fromUtf8("ID_Num_Move"));
    ID_Num_Move->setGeometry(QRect(200, 237, 120, 40));
    ID_Num_Move->setFont(songFont13);
    ID_Num_Move->setAlignment(leftCentred);
    // This page must be added first: mode_switch, current_kind and the profile menu all take index
    // 0 for the motion module. The first page added also becomes current, but currentChanged is
    // connected only after setupUi, so mode_switch does not run because of it.
    tabWidget->addTab(Move, QString());

    Presense = new QWidget();
    Presense->setObjectName(QString::fromUtf8("Presense"));
    widget_2 = new QWidget(Presense);
    widget_2->setObjectName(QString::fromUtf8("widget_2"));
    widget_2->setGeometry(QRect(0, 0, 450, 561));
    widget_2->setAutoFillBackground(true);
    groupBox_7 = new QGroupBox(widget_2);
    groupBox_7->setObjectName(QString::fromUtf8("groupBox_7"));
    // The box ends at y = 10 + 401 = 411, nine pixels above the firmware box at 420, so another
    // row here means moving that box too.
    groupBox_7->setGeometry(QRect(30, 10, 391, 401));
    groupBox_7->setFont(sizeFont13);
    groupBox_7->setAutoFillBackground(true);
    Set_Hand = new QPushButton(groupBox_7);
    Set_Hand->setObjectName(QString::fromUtf8("Set_Hand"));
    Set_Hand->setGeometry(QRect(160, 340, 80, 40));
    Set_Hand->setFont(songFont13);
    Frequency_H_Label = new QLabel(groupBox_7);
    Frequency_H_Label->setObjectName(QString::fromUtf8("Frequency_H_Label"));
    Frequency_H_Label->setGeometry(QRect(60, 156, 105, 40));
    Frequency_H_Label->setFont(songFont13);
    Read_Hand = new QPushButton(groupBox_7);
    Read_Hand->setObjectName(QString::fromUtf8("Read_Hand"));
    Read_Hand->setGeometry(QRect(50, 340, 80, 40));
    Read_Hand->setFont(songFont13);
    block_timeLabel = new QLabel(groupBox_7);
    block_timeLabel->setObjectName(QString::fromUtf8("block_timeLabel"));
    // Rows on this page are 42 to 45 pixels apart, at y 27, 70, 112, 156, 200, 242 and 287. The
    // widgets are made in a different order, so a row is found by its y value, not by its place in
    // the code.
    block_timeLabel->setGeometry(QRect(60, 70, 105, 40));
    block_timeLabel->setFont(songFont13);
    Threshold_Label = new QLabel(groupBox_7);
    Threshold_Label->setObjectName(QString::fromUtf8("Threshold_Label"));
    Threshold_Label->setGeometry(QRect(60, 112, 105, 40));
    Threshold_Label->setFont(songFont13);
    // write_hand_data refuses a negative entry and passes the others through
    // HandModel::limit_data, with width 1 for the mode, both frequencies and the distance, and
    // width 2 for the other three.
    Frequency_H_Data = new QLineEdit(groupBox_7);
    Frequency_H_Data->setObjectName(QString::fromUtf8("Frequency_H_Data"));
    Frequency_H_Data->setGeometry(QRect(210, 156, 120, 35));
    Frequency_H_Data->setFont(songFont13);
    Frequency_H_Data->setAlignment(leftCentred);
    Threshold_Data = new QLineEdit(groupBox_7);
    Threshold_Data->setObjectName(QString::fromUtf8("Threshold_Data"));
    Threshold_Data->setGeometry(QRect(210, 112, 120, 35));
    Threshold_Data->setFont(songFont13);
    Threshold_Data->setAlignment(leftCentred);
    // The caption of this field is block_timeLabel. The names do not match, so the pair is held
    // together only by setBuddy below and by the equal order of profile_fields and
    // profile_captions.
    Mask_Time_Data = new QLineEdit(groupBox_7);
    Mask_Time_Data->setObjectName(QString::fromUtf8("Mask_Time_Data"));
    Mask_Time_Data->setGeometry(QRect(210, 70, 120, 35));
    Mask_Time_Data->setFont(songFont13);
    Mask_Time_Data->setAlignment(leftCentred);
    Frequency_L_Label = new QLabel(groupBox_7);
    Frequency_L_Label->setObjectName(QString::fromUtf8("Frequency_L_Label"));
    Frequency_L_Label->setGeometry(QRect(60, 200, 105, 40));
    Frequency_L_Label->setFont(songFont13);
    Frequency_L_Data = new QLineEdit(groupBox_7);
    Frequency_L_Data->setObjectName(QString::fromUtf8("Frequency_L_Data"));
    Frequency_L_Data->setGeometry(QRect(210, 200, 120, 35));
    Frequency_L_Data->setFont(songFont13);
    Frequency_L_Data->setAlignment(leftCentred);
    Distance_Data = new QLineEdit(groupBox_7);
    Distance_Data->setObjectName(QString::fromUtf8("Distance_Data"));
    Distance_Data->setGeometry(QRect(210, 287, 120, 35));
    Distance_Data->setFont(songFont13);
    Distance_Data->setAlignment(leftCentred);
    Distance_Label = new QLabel(groupBox_7);
    Distance_Label->setObjectName(QString::fromUtf8("Distance_Label"));
    Distance_Label->setGeometry(QRect(60, 287, 105, 40));
    Distance_Label->setFont(songFont13);
    Direct_Label = new QLabel(groupBox_7);
    Direct_Label->setObjectName(QString::fromUtf8("Direct_Label"));
    Direct_Label->setGeometry(QRect(60, 242, 105, 40));
    Direct_Label->setFont(songFont13);
    Direct_Data = new QLineEdit(groupBox_7);
    Direct_Data->setObjectName(QString::fromUtf8("Direct_Data"));
    Direct_Data->setGeometry(QRect(210, 242, 120, 35));
    Direct_Data->setFont(songFont13);
    Direct_Data->setAlignment(leftCentred);
    // Created late but shown in the top row. It comes first in the focus order and in the field
    // lists of write_hand_data and profile_fields, whose order must match their widths and
    // captions.
    Mode_Data = new QLineEdit(groupBox_7);
    Mode_Data->setObjectName(QString::fromUtf8("Mode_Data"));
    Mode_Data->setGeometry(QRect(210, 27, 120, 35));
    Mode_Data->setFont(songFont13);
    Mode_Data->setAlignment(leftCentred);
    Mode_Label = new QLabel(groupBox_7);
    Mode_Label->setObjectName(QString::fromUtf8("Mode_Label"));
    Mode_Label->setGeometry(QRect(60, 27, 105, 40));
    Mode_Label->setFont(songFont13);
    // Sends the module a save request that carries none of the entries above. Saving the entries
    // to a file is a separate action in the profile menu.
    Save_Data = new QPushButton(groupBox_7);
    Save_Data->setObjectName(QString::fromUtf8("Save_Data"));
    Save_Data->setGeometry(QRect(280, 340, 80, 40));
    Save_Data->setFont(songFont13);
    groupBox_9 = new QGroupBox(widget_2);
    groupBox_9->setObjectName(QString::fromUtf8("groupBox_9"));
    // The bottom edge, 420 + 121 = 541, is the lowest on either page. With tabs 34 high and a
    // frame of 5, the page keeps 581 - 34 - 5 = 542 pixels, so one pixel is spare; a taller box
    // needs a lower tab_height_max.
    groupBox_9->setGeometry(QRect(30, 420, 391, 121));
    groupBox_9->setFont(sizeFont13);
    groupBox_9->setAutoFillBackground(true);
    // Output only: forbid_button and allow_button both keep it read-only, and hand_display writes
    // the reply into it. The constructor's call of forbid_button applies this first.
    Firmware_Data = new QLineEdit(groupBox_9);
    Firmware_Data->setObjectName(QString::fromUtf8("Firmware_Data"));
    Firmware_Data->setGeometry(QRect(130, 50, 120, 35));
    Firmware_Data->setFont(songFont13);
    Firmware_Data->setAlignment(leftCentred);
    Firmware_Label = new QLabel(groupBox_9);
    Firmware_Label->setObjectName(QString::fromUtf8("Firmware_Label"));
    Firmware_Label->setGeometry(QRect(20, 50, 105, 40));
    Firmware_Label->setFont(songFont13);
    Read_Firmware = new QPushButton(groupBox_9);
    Read_Firmware->setObjectName(QString::fromUtf8("Read_Firmware"));
    Read_Firmware->setGeometry(QRect(280, 50, 81, 40));
    Read_Firmware->setFont(songFont13);
    // Must be the second page: mode_switch switches the receiver to the hand-sweep module at index
    // 1. The title stays empty until retranslateUi.
    tabWidget->addTab(Presense, QString());

    groupBox_8 = new QGroupBox(centralwidget);
    groupBox_8->setObjectName(QString::fromUtf8("groupBox_8"));
    groupBox_8->setGeometry(QRect(250, 10, 201, 191));
    groupBox_8->setFont(sizeFont13);
    groupBox_8->setAutoFillBackground(true);
    // The status pictures are set by the window controller; the label starts empty and never scales them.
    img = new QLabel(groupBox_8);
    img->setObjectName(QString::fromUtf8("img"));
    // Centred across the box: 25 + 151 = 176 leaves 25 of its 201 pixels on the right. A picture
    // larger than 151 by 151 is cut, not shrunk.
    img->setGeometry(QRect(25, 30, 151, 151));

    // From here the window's own layout places centralwidget between menu bar and status bar. With
    // a 26 pixel menu bar, 849 - 26 = 823 remain, and the tabs end at 210 + 581 = 791, leaving 32
    // for the status bar.
    MainWindow->setCentralWidget(centralwidget);
    // Left empty here; add_profile_menu puts the profile menu into it. The geometry is just a
    // starting value, since the window's layout sizes the bar.
    menubar = new QMenuBar(MainWindow);
    menubar->setObjectName(QString::fromUtf8("menubar"));
    menubar->setGeometry(QRect(0, 0, 480, 26));
    MainWindow->setMenuBar(menubar);
    statusbar = new QStatusBar(MainWindow);
    statusbar->setObjectName(QString::fromUtf8("statusbar"));
    MainWindow->setStatusBar(statusbar);

    // Each caption names its field: a screen reader announces an edit by its caption, and a
    // click on the caption puts the cursor into the field.
    Ser_Label->setBuddy(Port_Num);
    // The buddies are set in one block because several captions, such as Frequency_H_Label, are
    // made before their field, whose pointer would still be null at that point.
    Baud_Label->setBuddy(Baud_Num);
    Threshold_Label_Move->setBuddy(Threshold_Move);
    Delay_Label_Move->setBuddy(Delay_Value_Move);
    Ligth_Label_Move->setBuddy(Light_Threshold_Move);
    ID_Label_Move->setBuddy(ID_Num_Move);
    Mode_Label->setBuddy(Mode_Data);
    block_timeLabel->setBuddy(Mask_Time_Data);
    Threshold_Label->setBuddy(Threshold_Data);
    Frequency_H_Label->setBuddy(Frequency_H_Data);
    Frequency_L_Label->setBuddy(Frequency_L_Data);
    Direct_Label->setBuddy(Direct_Data);
    Distance_Label->setBuddy(Distance_Data);
    Firmware_Label->setBuddy(Firmware_Data);

    // Has to come after the combo box items and both addTab calls: setItemText and setTabText do
    // nothing for an index that does not exist yet.
    retranslateUi(MainWindow);

    // Tab runs as the window reads, top to bottom and left to right, rather than in the order the
    // widgets were made: the serial panel, the tabs, a page's fields and then its buttons, read
    // before write.
    QWidget *const focus_order[] = {
        Port_Num,         Baud_Num,    Open_Ser,      tabWidget, Threshold_Move, Delay_Value_Move, Light_Threshold_Move,
        ID_Num_Move,      Read_Move,   Set_Move,      Mode_Data, Mask_Time_Data, Threshold_Data,   Frequency_H_Data,
        Frequency_L_Data, Direct_Data, Distance_Data, Read_Hand, Set_Hand,       Save_Data,        Firmware_Data,
        Read_Firmware};
    // Each call puts one widget directly behind the one before it, so the 22 entries need 21 calls
    // made in forward order. Both widgets must be in the same window, which holds for the page
    // widgets only after addTab has given their pages a parent.
    for (std::size_t i = 1; i < sizeof(focus_order) / sizeof(focus_order[0]); ++i)
        QWidget::setTabOrder(focus_order[i - 1], focus_order[i]);

    // Page 0 is already current because it was added first, so this emits no signal. It keeps the
    // starting page fixed if pages are ever added in another way.
    tabWidget->setCurrentIndex(0);

    // Connects slots of the window named on_<object name>_<signal>, so it needs the names and the
    // parent links in place. The buttons are wired by explicit connect calls in the constructor;
    // such a slot for one of them would run in addition.
    QMetaObject::connectSlotsByName(MainWindow);
}

// Texts are looked up at the moment of the call, so a translator has to be installed before the
// window is built. Without a match the Chinese source text is shown. The context here is
// "MainWindow", while main.cpp uses "Mainwindow"; they are different contexts, and a text
// translated for one is not found for the other.
void Ui_MainWindow::retranslateUi(QMainWindow *MainWindow) {
    MainWindow->setWindowTitle(QCoreApplication::translate("MainWindow", "MainWindow", nullptr));
    Serial->setTitle(QCoreApplication::translate("MainWindow", "串口配置", nullptr));
    Ser_Label->setText(QCoreApplication::translate("MainWindow", "端口号：", nullptr));
    // The indexes 0 to 6 match the seven empty items made in setupUi; a further rate needs one
    // more item there as well. Item 0 is the rate selected at start. open_serial passes the shown
    // text on as the baud rate, so a translation must leave the digits alone.
    Baud_Num->setItemText(0, QCoreApplication::translate("MainWindow", "9600", nullptr));
    Baud_Num->setItemText(1, QCoreApplication::translate("MainWindow", "14400", nullptr));
    Baud_Num->setItemText(2, QCoreApplication::translate("MainWindow", "19200", nullptr));
    Baud_Num->setItemText(3, QCoreApplication::translate("MainWindow", "38400", nullptr));
    Baud_Num->setItemText(4, QCoreApplication::translate("MainWindow", "57600", nullptr));
    Baud_Num->setItemText(5, QCoreApplication::translate("MainWindow", "115200", nullptr));
    Baud_Num->setItemText(6, QCoreApplication::translate("MainWindow", "256000", nullptr));
    Baud_Label->setText(QCoreApplication::translate("MainWindow", "波特率：", nullptr));
    // This is the caption for a closed port. open_serial and com_opening_break change it later, so
    // whoever calls this function while a port is open must set the other caption again.
    Open_Ser->setText(QCoreApplication::translate("MainWindow", "打开串口", nullptr));

    groupBox_6->setTitle(QCoreApplication::translate("MainWindow", "模组配置", nullptr));
    Set_Move->setText(QCoreApplication::translate("MainWindow", "配置", nullptr));
    Ligth_Label_Move->setText(QCoreApplication::translate("MainWindow", "光感门限：", nullptr));
    // The three read buttons share this source text with no disambiguation, so they also share one
    // translation.
    Read_Move->setText(QCoreApplication::translate("MainWindow", "读取", nullptr));
    // Error messages about a profile reuse these captions: caption_name cuts the trailing colon,
    // full-width or ASCII, and names the field with the rest.
    Threshold_Label_Move->setText(QCoreApplication::translate("MainWindow", "雷达门限：", nullptr));
    Delay_Label_Move->setText(QCoreApplication::translate("MainWindow", "输出延时：", nullptr));
    // The module ID caption really ends in an ASCII colon, unlike its neighbours.
    ID_Label_Move->setText(QCoreApplication::translate("MainWindow", "模组ID:", nullptr));
    // The title is attached through the page pointer, so it follows the page to whatever index it
    // has. open_profile also puts the current title into its messages to name the module kind.
    tabWidget->setTabText(tabWidget->indexOf(Move), QCoreApplication::translate("MainWindow", "移动感应", nullptr));

    groupBox_7->setTitle(QCoreApplication::translate("MainWindow", "模组配置", nullptr));
    Set_Hand->setText(QCoreApplication::translate("MainWindow", "配置", nullptr));
    Frequency_H_Label->setText(QCoreApplication::translate("MainWindow", "频率高：", nullptr));
    Read_Hand->setText(QCoreApplication::translate("MainWindow", "读取", nullptr));
    block_timeLabel->setText(QCoreApplication::translate("MainWindow", "封锁时间：", nullptr));
    Threshold_Label->setText(QCoreApplication::translate("MainWindow", "阈值：", nullptr));
    Frequency_L_Label->setText(QCoreApplication::translate("MainWindow", "频率低：", nullptr));
    Distance_Label->setText(QCoreApplication::translate("MainWindow", "距离：", nullptr));
    Direct_Label->setText(QCoreApplication::translate("MainWindow", "直流分量：", nullptr));
    Mode_Label->setText(QCoreApplication::translate("MainWindow", "控制模式：", nullptr));
    Save_Data->setText(QCoreApplication::translate("MainWindow", "保存", nullptr));
    groupBox_9->setTitle(QCoreApplication::translate("MainWindow", "模组信息", nullptr));
    Firmware_Label->setText(QCoreApplication::translate("MainWindow", "固件版本：", nullptr));
    Read_Firmware->setText(QCoreApplication::translate("MainWindow", "读取", nullptr));
    // A page that was never added would give index -1, and setTabText would ignore the call.
    tabWidget->setTabText(tabWidget->indexOf(Presense), QCoreApplication::translate("MainWindow", "手扫感应", nullptr));

    groupBox_8->setTitle(QCoreApplication::translate("MainWindow", "配置状态", nullptr));

#if QT_CONFIG(accessibility)
    // What a screen reader says of each input: its caption without the colon, and for a button
    // whose text alone is ambiguous, what it does.
    Port_Num->setAccessibleName(QCoreApplication::translate("MainWindow", "端口号", nullptr));
    Baud_Num->setAccessibleName(QCoreApplication::translate("MainWindow", "波特率", nullptr));
    // Only a description is set: the button's own text changes with the port's state and serves as
    // its name, while this sentence covers both states.
    Open_Ser->setAccessibleDescription(QCoreApplication::translate("MainWindow", "打开或关闭所选串口", nullptr));
    Threshold_Move->setAccessibleName(QCoreApplication::translate("MainWindow", "雷达门限", nullptr));
    Delay_Value_Move->setAccessibleName(QCoreApplication::translate("MainWindow", "输出延时", nullptr));
    Light_Threshold_Move->setAccessibleName(QCoreApplication::translate("MainWindow", "光感门限", nullptr));
    ID_Num_Move->setAccessibleName(QCoreApplication::translate("MainWindow", "模组ID", nullptr));
    // The visible text is the same on all three read buttons, so the spoken name adds what is
    // read.
    Read_Move->setAccessibleName(QCoreApplication::translate("MainWindow", "读取参数", nullptr));
    Read_Move->setAccessibleDescription(
        QCoreApplication::translate("MainWindow", "从模组读取参数，填入输入框", nullptr));
    Set_Move->setAccessibleName(QCoreApplication::translate("MainWindow", "配置参数", nullptr));
    // The values are taken from the fields at the click; if one is refused, nothing is sent.
    Set_Move->setAccessibleDescription(QCoreApplication::translate("MainWindow", "把输入框中的参数写入模组", nullptr));
    Mode_Data->setAccessibleName(QCoreApplication::translate("MainWindow", "控制模式", nullptr));
    Mask_Time_Data->setAccessibleName(QCoreApplication::translate("MainWindow", "封锁时间", nullptr));
    Threshold_Data->setAccessibleName(QCoreApplication::translate("MainWindow", "阈值", nullptr));
    Frequency_H_Data->setAccessibleName(QCoreApplication::translate("MainWindow", "频率高", nullptr));
    Frequency_L_Data->setAccessibleName(QCoreApplication::translate("MainWindow", "频率低", nullptr));
    Direct_Data->setAccessibleName(QCoreApplication::translate("MainWindow", "直流分量", nullptr));
    Distance_Data->setAccessibleName(QCoreApplication::translate("MainWindow", "距离", nullptr));
    Read_Hand->setAccessibleName(QCoreApplication::translate("MainWindow", "读取参数", nullptr));
    Read_Hand->setAccessibleDescription(
        QCoreApplication::translate("MainWindow", "从模组读取参数，填入输入框", nullptr));
    Set_Hand->setAccessibleName(QCoreApplication::translate("MainWindow", "配置参数", nullptr));
    Set_Hand->setAccessibleDescription(QCoreApplication::translate("MainWindow", "把输入框中的参数写入模组", nullptr));
    Save_Data->setAccessibleName(QCoreApplication::translate("MainWindow", "保存参数", nullptr));
    // Says that the module keeps the values it holds now. Edits in the fields count only after
    // they have been written with the set button.
    Save_Data->setAccessibleDescription(QCoreApplication::translate("MainWindow", "让模组保存它现在的参数", nullptr));
    Firmware_Data->setAccessibleName(QCoreApplication::translate("MainWindow", "固件版本", nullptr));
    Read_Firmware->setAccessibleName(QCoreApplication::translate("MainWindow", "读取固件版本", nullptr));
    Read_Firmware->setAccessibleDescription(QCoreApplication::translate("MainWindow", "从模组读取固件版本", nullptr));
    img->setAccessibleName(QCoreApplication::translate("MainWindow", "配置状态", nullptr));
    // A picture has no text of its own, so this names the three outcomes that show_picture
    // displays for a request: started, succeeded or failed.
    img->setAccessibleDescription(
        QCoreApplication::translate("MainWindow", "最后一次请求的结果：开始、成功或失败", nullptr));
#endif
}
