#pragma once

class QWidget;

// What assistive tools (a screen reader through AT-SPI) learn about our own widgets beyond what Qt
// knows by itself: the roles of the widgets we draw ourselves (an alert or a sheet is an alert, the
// table a list, a message card one item of it), and the announcement of an alert or a sheet as it
// appears. Names and descriptions are set where each control is made, in the language of the window.
class Accessibility {
public:
    // Installs the factory of our roles; once, before the first window is shown.
    static void install();
    // Tells assistive tools that `widget`, an alert or a sheet, appeared: they read it out at once.
    static void announce(QWidget* widget);
    // Tells assistive tools that `item`, a part of the focused widget that has no focus of its own
    // (the current row of a list), is where the keyboard is now.
    static void focusItem(QWidget* item);
};
