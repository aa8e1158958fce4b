#pragma once

#include "widgets/ViewController.h"

// The settings screen, opened from the list's settings button in its own navigation stack.
class ConfigViewController : public ViewController {
    Q_OBJECT
public:
    explicit ConfigViewController(QWidget* parent = nullptr);
    void viewDidLoad() override;
};
