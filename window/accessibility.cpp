#include "window/accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QPushButton>

namespace {

// A combo box that is not editable: named by its accessible name (or its caption, the label
// whose buddy it is), its current text the value. Its one child is the list it opens. Qt's own
// dialogs' boxes get it too, which only changes their name where they have a caption.
class NamedComboBox : public QAccessibleWidget {
public:
    explicit NamedComboBox(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return box()->currentText();
        const QString text = QAccessibleWidget::text(t);
        // A box with neither a name nor a caption is named by what it shows, as Qt names it.
        if (t == QAccessible::Name && text.isEmpty())
            return box()->currentText();
        return text;
    }
    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        return child && child->object() == box()->view() ? 0 : -1;
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const bool open = box()->view()->isVisible();
        state.expandable = true;
        state.expanded = open;
        state.collapsed = !open;
        return state;
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override {
        if (name == showMenuAction() || name == pressAction()) {
            if (box()->view()->isVisible())
                box()->hidePopup();
            else
                box()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }
};

// A checkable push button: a button that stays pressed while it is checked.
class ToggleButton : public QAccessibleWidget {
public:
    explicit ToggleButton(QAbstractButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        // Named by what it shows, as Qt names a push button, unless it has a name of its own.
        if (t == QAccessible::Name && button()->accessibleName().isEmpty())
            return button()->text().remove(QLatin1Char('&'));
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        state.pressed = button()->isChecked();
        return state;
    }
    QStringList actionNames() const override {
        return QStringList{toggleAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override {
        if (name == toggleAction() || name == pressAction()) {
            button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

QAccessibleInterface *window_interface(const QString &class_name, QObject *object) {
    if (class_name == QLatin1String("QComboBox")) {
        auto *box = qobject_cast<QComboBox *>(object);
        if (box && !box->isEditable())
            return new NamedComboBox(box);
    } else if (class_name == QLatin1String("QPushButton")) {
        auto *button = qobject_cast<QPushButton *>(object);
        if (button && button->isCheckable() && !button->menu())
            return new ToggleButton(button);
    }
    return nullptr;
}

} // namespace

void install_accessibility() {
    QAccessible::installFactory(window_interface);
}

void renew_accessible(QWidget *widget) {
    // Qt may have made one already (the button's texts are set before it is made checkable);
    // asking makes one if not, which is then dropped as well.
    if (QAccessibleInterface *held = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(held));
}
