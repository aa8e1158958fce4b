#pragma once

#include "lib/core/DelegatePointer.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>

class AnimatedGifView;

class GifGeneratorDelegate {
public:
    virtual ~GifGeneratorDelegate() = default;
    // The receiver takes the view (it arrives without a parent).
    virtual void asynRenderGifImage(AnimatedGifView* view) = 0;
};

// Opens and checks a GIF off the main thread (reading a large file and counting its frames would stall
// scrolling) and delivers a ready view on the main thread, unless cancelled or the receiver is gone.
class GifGenerator : public QObject {
    Q_OBJECT
public:
    GifGenerator(const QString& path, QSize size, GifGeneratorDelegate* delegate);
    ~GifGenerator() override;

    void start();
    void cancel();
    bool isCancelled() const;
    bool isRunning() const;

signals:
    // Also when the file is not a playable GIF (delivered = false).
    void finished(bool delivered);

private:
    void deliver(bool playable);

    QString path_;
    QSize size_;
    DelegatePointer<GifGeneratorDelegate> delegate_;
    std::shared_ptr<std::atomic_bool> cancelled_;
    bool running_ = false;
};
