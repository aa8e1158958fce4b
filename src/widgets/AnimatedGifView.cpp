/*
 * A QLabel that plays a QMovie loaded from the given path. The movie keeps no decoded frames and
 * is scaled to fit the label with its aspect ratio kept. It starts in the constructor, is rescaled
 * on each resize and is stopped when the view is destroyed.
 */
#include "widgets/AnimatedGifView.h"

#include <QMovie>

AnimatedGifView::AnimatedGifView(const QString& path, QSize size, QWidget* parent)
    : QLabel(parent), movie_(new QMovie(path, QByteArray(), this)) {
    setAlignment(Qt::AlignCenter);
    movie_->setCacheMode(QMovie::CacheNone);
    setMovie(movie_);
    resize(size);
    applyScale();
    movie_->start();
}

AnimatedGifView::~AnimatedGifView() { movie_->stop(); }

QMovie* AnimatedGifView::movie() const { return movie_; }
bool AnimatedGifView::isPlaying() const { return movie_->state() == QMovie::Running; }
int AnimatedGifView::frameCount() const { return movie_->frameCount(); }

// Before any frame is available the whole label size is used. Example: a 200x100 picture in a
// 100x100 label is scaled to 100x50.
void AnimatedGifView::applyScale() {
    // Fit inside the label, keeping the picture's proportions.
    const QSize natural = movie_->currentImage().size().isEmpty() ? QSize() : movie_->currentImage().size();
    QSize target = size();
    if (!natural.isEmpty()) target = natural.scaled(size(), Qt::KeepAspectRatio);
    if (!target.isEmpty()) movie_->setScaledSize(target);
}

void AnimatedGifView::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    applyScale();
}
