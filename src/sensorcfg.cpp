// Entry point of the tool: the window controller lives in main.cpp so that tests link it.
#include "main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Mainwindow window;
    window.show();
    return window.timer_init();
}
