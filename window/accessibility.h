#pragma once
// What a screen reader hears of the window's controls where Qt's own description falls short:
// Qt names a combo box by its current value on Unix ("/dev/pts/4", "9600") rather than by its
// caption, and announces a checkable push button as a check box. The window's interfaces give
// a combo box its accessible name (its caption) with the current text as its value, and a
// checkable push button the push-button role with its checkable and checked states, which is
// how Qt describes a toggle button.

class QWidget;

// Before the application object exists: the window's interfaces are then asked before Qt's
// own, which the application installs when it is made.
void prepare_accessibility();

// After a widget has become what one of these interfaces is for (a push button made
// checkable): a screen reader that is already listening may hold Qt's interface for it, which
// is dropped so that the next question gets the window's.
void renew_accessible(QWidget *widget);
