#pragma once

#include <QProgressBar>

// A progress bar that a transfer can drive directly: the attachment download calls setProgress
// with fractions from 0 to 1.
class DownloadProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit DownloadProgressBar(QWidget* parent = nullptr);
    float fraction() const { return fraction_; }

protected:
    void paintEvent(QPaintEvent* event) override;

public slots:
    void setProgress(float fraction);

private:
    float fraction_ = 0;
};
