#pragma once

#include "widgets/ViewController.h"

class QTextBrowser;

// The user agreement: the same document the first start asks the owner to accept.
class AppInfoViewController : public ViewController {
    Q_OBJECT
public:
    explicit AppInfoViewController(QWidget* parent = nullptr);
    void viewDidLoad() override;
    QTextBrowser* document() const { return document_; }

private:
    QTextBrowser* document_ = nullptr;
};
