#pragma once

#include <QLabel>
#include <QSize>

class QMovie;

// A label playing an animated GIF, scaled to fit its size with the aspect ratio kept.
class AnimatedGifView : public QLabel {
    Q_OBJECT
public:
    AnimatedGifView(const QString& path, QSize size, QWidget* parent = nullptr);
    ~AnimatedGifView() override;

    QMovie* movie() const;
    bool isPlaying() const;
    int frameCount() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyScale();
    QMovie* movie_;
};
