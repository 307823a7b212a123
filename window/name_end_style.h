#pragma once
// The port box's look: its current text, where it is too long for the box, is cut at its start
// ("…/pts/4") rather than at its end ("/dev/pts,"), since the end of a port name is what tells
// two ports apart. Everything else is the application's style.

#include <QProxyStyle>

class NameEndStyle : public QProxyStyle {
public:
    NameEndStyle() = default;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
};
