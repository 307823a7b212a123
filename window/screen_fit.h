#pragma once
// The window on the screen it opens on. The window keeps the screen's scale (Qt's, which holds
// for the whole screen); where the window at that scale is taller than the screen's free area,
// it is made shorter by what is missing and its two tab pages scroll, so every control can
// still be reached at full size. Where it fits, nothing changes.

#include <QMargins>

class QScrollArea;
class QWidget;

// What a window manager's frame takes around the window (title bar and borders), in logical
// pixels; it cannot be asked before the window is shown, so this much room is kept for it.
constexpr QMargins frame_allowance{0, 32, 0, 8};
// The tab widget keeps at least this height, so a page always shows a few rows; on a still
// smaller screen the window stays taller than the screen.
constexpr int least_tab_height = 250;

struct WindowFit {
    int height = 0; // the window's height, without its frame
    int cut = 0;    // how much shorter the tab widget is than laid out; 0: the window as laid out
};

// For a window `height` high with a tab widget `tab_height` high, on a screen with
// `available_height` free (logical pixels, the frame not yet taken off).
WindowFit fit_window(int height, int tab_height, int available_height);

// Makes `page` scroll: its one child `content` (the background widget that holds the page's
// controls) goes into a scroll area that fills the page. Returns the scroll area.
QScrollArea *scroll_page(QWidget *page, QWidget *content);
