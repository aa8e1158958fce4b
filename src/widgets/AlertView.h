#pragma once

#include "lib/core/DelegatePointer.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class AlertView;
class QAbstractButton;
class QLabel;
class QVBoxLayout;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    // alertView:clickedButtonAtIndex: — index is the button's position in the list it was created with.
    virtual void alertView(AlertView* alertView, int buttonIndex) = 0;
};

// A modal dialog drawn inside the window: the window is dimmed and a white rounded card (270 points wide)
// shows a bold title, the message, an optional accessory widget and the buttons in the given order.
// While it shows it has the keyboard: Tab and the arrows go round its buttons, Space and Enter press
// the focused one, Enter alone the default one, Escape the cancel one; the focus returns where it was.
// The delegate is held safely: one that is destroyed before the tap is simply not called.
class AlertView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardWidth = 270;

    AlertView(const QString& title, const QString& message, AlertViewDelegate* delegate,
              const QStringList& buttons, int cancelButtonIndex = -1);
    ~AlertView() override;

    // The card grows with the accessory up to 80 % of the window's height. The alert takes ownership.
    void setAccessoryWidget(QWidget* w);
    QWidget* accessoryWidget() const;
    // Shows over the host (setHost) or else the active top-level window; Escape taps the cancel button.
    void show();
    void setHost(QWidget* window);
    int tag() const;
    void setTag(int tag);
    QString title() const;
    QString message() const;
    int numberOfButtons() const;
    QString buttonTitleAtIndex(int index) const;
    int cancelButtonIndex() const;
    // The button Enter presses while no button has the focus: the only button, or the only one that is
    // not the cancel button; -1 when that is not one button.
    int defaultButtonIndex() const;
    // Escape taps the cancel button unless that button does more than cancel (declining the agreement
    // closes the client): then Escape leaves the alert as it is.
    void setEscapeTapsCancel(bool taps);
    // What Escape does to the alert; true when the key was the alert's (always, while it shows).
    bool handleEscape();
    QAbstractButton* buttonAtIndex(int index) const;
    // As if the button were tapped: hides, tells the delegate, deletes itself later.
    void clickButtonAtIndex(int index);
    bool isVisibleAlert() const;
    // The alert showing in that window (the topmost one), if any.
    static AlertView* visibleAlert(QWidget* window);
    // The card itself (for pictures and tests).
    QWidget* card() const;

signals:
    void clicked(int buttonIndex);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void layoutCard();

    QString title_;
    QString message_;
    QStringList buttons_;
    int cancelIndex_;
    bool escapeTapsCancel_ = true;
    int tag_ = 0;
    bool clicked_ = false;
    DelegatePointer<AlertViewDelegate> delegate_;
    QPointer<QWidget> host_;
    QPointer<QWidget> focusBefore_;  // gets the focus back when the alert goes
    QWidget* card_;
    QLabel* titleLabel_;
    QLabel* messageLabel_;
    QPointer<QWidget> accessory_;
    QVBoxLayout* cardLayout_;
    QList<QAbstractButton*> buttonWidgets_;
};
