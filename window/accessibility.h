#pragma once
// What a screen reader hears of the window's controls where Qt's own description falls short:
// Qt names a combo box by its current value on Unix ("/dev/pts/4", "9600") rather than by its
// caption, and announces a checkable push button as a check box. The window's interfaces give
// a combo box its accessible name (its caption) with the current text as its value, and a
// checkable push button the push-button role with its checkable and checked states, which is
// how Qt describes a toggle button.

class QWidget;

// Once the application object exists (the window's constructor calls it): Qt asks the factory
// installed last first, so the window's interfaces come before the ones the application
// installed for Qt's widgets. Installing again does nothing.
void install_accessibility();

// After a widget has become what one of these interfaces is for (a push button made
// checkable): Qt's interface for it, made earlier, is dropped so that the next question gets
// the window's. Before the window is shown, while no screen reader holds on to it.
void renew_accessible(QWidget *widget);
