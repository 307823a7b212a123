#include "window/name_end_style.h"

#include <QStyleOptionComboBox>

void NameEndStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const {
    const auto *box = qstyleoption_cast<const QStyleOptionComboBox *>(option);
    if (element != CE_ComboBoxLabel || !box || box->editable) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    QStyleOptionComboBox shown(*box);
    // The room the label is drawn in, as the style draws it (a pixel kept free on either side).
    QRect room = subControlRect(CC_ComboBox, box, SC_ComboBoxEditField, widget).adjusted(1, 0, -1, 0);
    if (!box->currentIcon.isNull())
        room.setLeft(room.left() + box->iconSize.width() + 4);
    shown.currentText = box->fontMetrics.elidedText(box->currentText, Qt::ElideLeft, room.width());
    QProxyStyle::drawControl(element, &shown, painter, widget);
}
