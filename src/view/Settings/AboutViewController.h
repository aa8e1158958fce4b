#pragma once

#include "widgets/ViewController.h"

class QLabel;

// The program's name, icon and version.
class AboutViewController : public ViewController {
    Q_OBJECT
public:
    static constexpr int kIconSide = 96, kTop = 48;
    explicit AboutViewController(QWidget* parent = nullptr);
    void viewDidLoad() override;
    // "%@ (%@)": the short version and the build number.
    static QString versionText();
    QLabel* versionLabel() const { return versionLabel_; }

private:
    QLabel* versionLabel_ = nullptr;
};
