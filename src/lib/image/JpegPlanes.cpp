#include "lib/image/JpegPlanes.h"

#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

namespace {
int roundUp(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }
}  // namespace

void JpegPlanes::Free::operator()(uchar* data) const { std::free(data); }

JpegPlanes JpegPlanes::allocate(const QSize& size, int components) {
    if (size.isEmpty() || (components != 1 && components != 3)) return JpegPlanes();
    if (size.width() > 65535 || size.height() > 65535) return JpegPlanes();
    JpegPlanes planes;
    planes.size_ = size;
    planes.components_ = components;
    const int mcu = planes.mcuHeight();
    const int lumaStride = roundUp(size.width(), mcu);
    const int lumaRows = roundUp(size.height(), mcu);
    size_t total = 0;
    size_t offsets[3] = {0, 0, 0};
    for (int c = 0; c < components; ++c) {
        // Rows start on cache lines: turned sideways, the planes are written in short runs per row.
        planes.strides_[c] = roundUp(lumaStride / planes.subsampling(c), 64);
        planes.paddedHeights_[c] = lumaRows / planes.subsampling(c);
        offsets[c] = total;
        total += size_t(planes.strides_[c]) * size_t(planes.paddedHeights_[c]);
    }
    // Large planes are asked to live on huge pages: fresh memory is handed out zeroed, and
    // faulting a picture in 4 KiB at a time costs as much as the codec work on it.
    constexpr size_t kHugePage = size_t(2) << 20;
    const size_t alignment = total >= kHugePage ? kHugePage : 64;
    const size_t rounded = (total + alignment - 1) / alignment * alignment;
    void* data = nullptr;
    if (posix_memalign(&data, alignment, rounded) != 0) return JpegPlanes();
#ifdef MADV_HUGEPAGE
    if (alignment == kHugePage) madvise(data, rounded, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    // Every page is written soon anyway: one call that maps them all costs far less than a fault
    // per page. Older kernels refuse the advice, and the pages then come one fault at a time.
    if (alignment == kHugePage) madvise(data, rounded, MADV_POPULATE_WRITE);
#endif
    planes.data_ = std::shared_ptr<uchar>(static_cast<uchar*>(data), Free());
    for (int c = 0; c < components; ++c) planes.planes_[c] = planes.data_.get() + offsets[c];
    return planes;
}

int JpegPlanes::width(int component) const {
    const int s = subsampling(component);
    return (size_.width() + s - 1) / s;
}

int JpegPlanes::height(int component) const {
    const int s = subsampling(component);
    return (size_.height() + s - 1) / s;
}

void JpegPlanes::padEdges() {
    for (int c = 0; c < components_; ++c) {
        const int w = width(c);
        const int h = height(c);
        const qsizetype stride = strides_[c];
        if (w < stride) {
            for (int y = 0; y < h; ++y) {
                uchar* r = row(c, y);
                std::memset(r + w, r[w - 1], size_t(stride - w));
            }
        }
        for (int y = h; y < paddedHeights_[c]; ++y) std::memcpy(row(c, y), row(c, h - 1), size_t(stride));
    }
}
