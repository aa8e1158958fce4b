#pragma once

#include "widgets/ViewController.h"

#include <QList>
#include <QString>

#include <utility>

class QLabel;

// The program's name, icon and version, and the keys of the window.
class AboutViewController : public ViewController {
    Q_OBJECT
public:
    static constexpr int kIconSide = 96, kTop = 48;
    explicit AboutViewController(QWidget* parent = nullptr);
    void viewDidLoad() override;
    // "%@ (%@)": the short version and the build number.
    static QString versionText();
    QLabel* versionLabel() const { return versionLabel_; }
    // The keys of the message list, each with what it does, in the order the list shows them.
    static QList<std::pair<QString, QString>> keys();
    QLabel* keysLabel() const { return keysLabel_; }

private:
    QLabel* versionLabel_ = nullptr;
    QLabel* keysLabel_ = nullptr;
};
