#include "window/screen_fit.h"

#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

WindowFit fit_window(int height, int tab_height, int available_height) {
    const int room = available_height - frame_allowance.top() - frame_allowance.bottom();
    WindowFit fit;
    fit.height = height;
    if (height <= room)
        return fit;
    fit.cut = std::min(height - room, std::max(0, tab_height - least_tab_height));
    fit.height = height - fit.cut;
    return fit;
}

QScrollArea *scroll_page(QWidget *page, QWidget *content) {
    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(page->objectName() + QStringLiteral("_Scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content is laid out for the page's width; only the height is short.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area is no stop of its own on the way through the controls: tabbing to a
    // control scrolls it into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(false);
    scroll->setWidget(content);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    return scroll;
}
