/*
 * start checks the file with QImageReader on a pool thread and posts the answer back to the main
 * thread, where deliver builds an AnimatedGifView, hands it to the delegate and emits finished.
 * The cancelled flag lives in a shared_ptr so the pool task can still read it after the generator
 * is destroyed; cancel and the destructor both set it. A QPointer to the generator keeps a late
 * answer from reaching a deleted object.
 */
#include "widgets/GifGenerator.h"

#include "platform/MainThread.h"
#include "widgets/AnimatedGifView.h"

#include <QImageReader>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

GifGenerator::GifGenerator(const QString& path, QSize size, GifGeneratorDelegate* delegate)
    : path_(path), size_(size), delegate_(delegate), cancelled_(std::make_shared<std::atomic_bool>(false)) {}

GifGenerator::~GifGenerator() { cancelled_->store(true); }

void GifGenerator::start() {
    PARCELO_CHECK_MAIN_THREAD();
    // A start while one is running, or after cancel, does nothing; after a delivery running_ is
    // false again, so start may run once more.
    if (running_ || cancelled_->load()) return;
    running_ = true;
    // Copies are captured so the pool thread never reads the generator's members.
    const QString path = path_;
    auto cancelled = cancelled_;
    QPointer<GifGenerator> self(this);
    // Reading the whole file and counting frames is the slow part; it happens on a pool thread and
    // only the answer comes back.
    (void)QtConcurrent::run([path, cancelled, self] {
        bool playable = false;
        if (!cancelled->load()) {
            QImageReader reader(path);
            playable = reader.canRead() && reader.supportsAnimation() && reader.imageCount() != 0;
        }
        MainThread::post([self, cancelled, playable] {
            // The flag is checked again here because cancel may come after the pool thread read
            // it.
            if (self && !cancelled->load()) self->deliver(playable);
        });
    });
}

void GifGenerator::deliver(bool playable) {
    running_ = false;
    GifGeneratorDelegate* d = delegate_.get();
    if (!playable || !d) {
        emit finished(false);
        return;
    }
    auto* view = new AnimatedGifView(path_, size_);
    // If the delegate destroys the generator during the call, self becomes null and no signal is
    // sent.
    QPointer<GifGenerator> self(this);
    d->asynRenderGifImage(view);
    if (self) emit finished(true);
}

void GifGenerator::cancel() {
    // A result still on its way is dropped by the check in the posted lambda.
    cancelled_->store(true);
    running_ = false;
}

bool GifGenerator::isCancelled() const { return cancelled_->load(); }
bool GifGenerator::isRunning() const { return running_; }
