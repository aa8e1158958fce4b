#pragma once

#include "widgets/Theme.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;

// The skinned navigation bar: a stretched background image chosen by tag, an optional soft shadow under
// it, a centred bold white title and a button on each side.
class CustomNavigationBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = Theme::Metrics::kBarHeight;

    explicit CustomNavigationBar(QWidget* parent = nullptr);

    // 0: "top_default.png", 1: "top_imagebrowser.png".
    void setBackgroundTag(int tag);
    int backgroundTag() const;
    void setShadow(bool shadow);
    bool hasShadow() const;
    void setTitle(const QString& title);
    QString title() const;
    // The bar takes the button (reparents it); the previous one is hidden and handed back to nobody:
    // screens keep their buttons alive through their own pointers, so the old one is only detached.
    void setLeftButton(QAbstractButton* button);
    void setRightButton(QAbstractButton* button);
    QAbstractButton* leftButton() const;
    QAbstractButton* rightButton() const;
    // The black translucent style of the photo preview (drawn instead of the background image).
    void setTranslucentBlack(bool on);
    bool isTranslucentBlack() const;

    static QAbstractButton* imageButton(const QString& image, const QString& pressedImage = {},
                                        QSize pointSize = {});
    // A plain text button; backText() gets a back chevron in front of it.
    static QAbstractButton* textButton(const QString& text);
    // "返回" in the window's language: the text of every bar's back button.
    static QString backText() { return tr("返回"); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void layoutButtons();
    void orderButtons();
    void placeButton(QPointer<QAbstractButton>& slot, QAbstractButton* button);

    int tag_ = 0;
    bool shadow_ = false;
    bool translucentBlack_ = false;
    QLabel* titleLabel_;
    QPointer<QAbstractButton> left_;
    QPointer<QAbstractButton> right_;
};
