/*
 * Hands each progress fraction to the stored function, and does nothing when no function was
 * given.
 */
#include "model/ProgressRelay.h"

void ProgressRelay::setProgress(float progress) {
    if (onProgress_) onProgress_(progress);
}
