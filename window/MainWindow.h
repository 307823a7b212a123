/*
 * Holds a pointer to each widget of the window and the two functions that build and caption them.
 * setupUi creates the tree, fills the pointers and calls retranslateUi itself. Until then they are
 * null, so the window calls setupUi before touching a field. Qt's parent links own the widgets, so
 * nothing is deleted here.
 */
#pragma once
// The widget tree of the window: one field per widget, named as its object name.

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QWidget>

// Not a widget itself: the window passes itself to setupUi and then uses the fields by name.
class Ui_MainWindow {
public:
    QWidget *centralwidget = nullptr;
    QGroupBox *Serial = nullptr;
    QComboBox *Port_Num = nullptr;
    QLabel *Ser_Label = nullptr;
    QComboBox *Baud_Num = nullptr;
    QLabel *Baud_Label = nullptr;
    QPushButton *Open_Ser = nullptr;
    QTabWidget *tabWidget = nullptr;
    QWidget *Move = nullptr;
    QWidget *widget_3 = nullptr;
    QGroupBox *groupBox_6 = nullptr;
    QPushButton *Set_Move = nullptr;
    QLabel *Ligth_Label_Move = nullptr;
    QPushButton *Read_Move = nullptr;
    QLabel *Threshold_Label_Move = nullptr;
    QLabel *Delay_Label_Move = nullptr;
    QLineEdit *Light_Threshold_Move = nullptr;
    QLineEdit *Delay_Value_Move = nullptr;
    QLineEdit *Threshold_Move = nullptr;
    QLabel *ID_Label_Move = nullptr;
    QLineEdit *ID_Num_Move = nullptr;
    QWidget *Presense = nullptr;
    QWidget *widget_2 = nullptr;
    QGroupBox *groupBox_7 = nullptr;
    QPushButton *Set_Hand = nullptr;
    QLabel *Frequency_H_Label = nullptr;
    QPushButton *Read_Hand = nullptr;
    QLabel *block_timeLabel = nullptr;
    QLabel *Threshold_Label = nullptr;
    QLineEdit *Frequency_H_Data = nullptr;
    QLineEdit *Threshold_Data = nullptr;
    QLineEdit *Mask_Time_Data = nullptr;
    QLabel *Frequency_L_Label = nullptr;
    QLineEdit *Frequency_L_Data = nullptr;
    QLineEdit *Distance_Data = nullptr;
    QLabel *Distance_Label = nullptr;
    QLabel *Direct_Label = nullptr;
    QLineEdit *Direct_Data = nullptr;
    QLineEdit *Mode_Data = nullptr;
    QLabel *Mode_Label = nullptr;
    QPushButton *Save_Data = nullptr;
    QGroupBox *groupBox_9 = nullptr;
    QLineEdit *Firmware_Data = nullptr;
    QLabel *Firmware_Label = nullptr;
    QPushButton *Read_Firmware = nullptr;
    QGroupBox *groupBox_8 = nullptr;
    QLabel *img = nullptr;
    QMenuBar *menubar = nullptr;
    QStatusBar *statusbar = nullptr;

    // Meant to run once per window; a second call would build another tree and point the fields at
    // that.
    void setupUi(QMainWindow *MainWindow);
    // Dereferences the fields unchecked, so setupUi must have created them.
    void retranslateUi(QMainWindow *MainWindow);
};
