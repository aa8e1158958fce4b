#pragma once

#include "widgets/Theme.h"

#include <QAbstractButton>
#include <QString>

class SwitchButton;

// One row of the settings list: a bold title, an optional grey second line and a disclosure chevron on
// a white ground that greys while held. Tab reaches it, Space and Enter press it.
class ConfigRowView : public QAbstractButton {
    Q_OBJECT
public:
    // Points of the row, as the settings list lays them out.
    static constexpr int kTallHeight = 64, kHeight = 45;
    static constexpr int kTextX = 20, kTitleY = 14, kDetailY = 39;
    static constexpr int kTitlePx = Theme::Type::kCallout, kDetailPx = Theme::Type::kFootnote;
    static constexpr int kChevronRight = 16, kChevronSize = 8;
    static constexpr int kSwitchRight = 12;

    ConfigRowView(const QString& title, const QString& detail, int height, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return title_; }
    QString detail() const { return detail_; }
    // Draws the hairline under the row (every row of a section but the last).
    void setSeparator(bool on);
    QSize sizeHint() const override;
    // Puts an on/off switch where the chevron goes; clicking the row flips it.
    SwitchButton* addSwitch();
    SwitchButton* switchButton() const { return switch_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString title_;
    QString detail_;
    int height_;
    bool separator_ = false;
    SwitchButton* switch_ = nullptr;
};
