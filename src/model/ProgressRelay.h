#pragma once

#include <QObject>

#include <functional>

// A progress receiver for a transfer that hands every fraction to a function: the attachment
// keeps its own upload progress and passes it on to the screen's receiver.
class ProgressRelay : public QObject {
    Q_OBJECT
public:
    explicit ProgressRelay(std::function<void(float)> onProgress, QObject* parent = nullptr)
        : QObject(parent), onProgress_(std::move(onProgress)) {}

public slots:
    void setProgress(float progress);

private:
    std::function<void(float)> onProgress_;
};
