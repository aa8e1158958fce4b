#pragma once

#include <QList>

class QAbstractButton;
class QKeyEvent;
class QPainter;
class QRectF;
class QWidget;

// Keyboard focus made visible the way a desktop shows it: a ring round the control that has the
// focus, drawn only while the person moves around the window with the keyboard (Tab, the arrows, a
// shortcut). A click, or a screen handing the focus on by itself, shows none, so a window used with
// the pointer looks exactly as it always did.
namespace FocusRing {

// Whether `widget` draws its ring now: it has the focus and its window is being walked by keyboard.
bool isVisible(const QWidget* widget);
// Whether `widget`'s window is being walked by keyboard, whoever has the focus.
bool isKeyboardWalk(const QWidget* widget);
// Notes that the person walks `widget`'s window with keys that Qt does not count as moving the focus
// (the list's Home or Page Down, Enter on a row). A press of a mouse button in the window ends the walk.
void noteKeyboardWalk(QWidget* widget);
// Ends the walk of `widget`'s window (the pointer was used there).
void endKeyboardWalk(QWidget* widget);
// Draws the ring along the inside of `rect`: the ring's colour outside, a light line inside it, so
// one ring shows on a white card as well as on a blue bar or a picture.
void paint(QPainter& painter, const QRectF& rect, double radius = 0);
// Enter and Return press a focused button as Space does; answers whether the key was taken.
bool clickOnEnter(QAbstractButton* button, QKeyEvent* event);

// A layer over the window (an alert, a sheet, a pop-up menu) keeps Tab inside itself: the widgets in
// `layer` that Tab reaches, in the window's tab order.
QList<QWidget*> tabStops(QWidget* layer);
// Moves the focus to the next (or previous) of the layer's tab stops, round from the last to the first.
// Answers whether there was a stop to move to.
bool cycle(QWidget* layer, bool forward);

}  // namespace FocusRing
