#pragma once

#include <QSize>
#include <QtGlobal>

#include <memory>

// A picture as a JPEG codec holds it inside: luma and, for colour, two chroma planes at half the
// width and half the height (4:2:0), or a single grey plane. Every plane is padded to whole MCUs
// so a compressor can read it directly. Re-encoding a JPEG through these planes skips colour
// conversion and chroma resampling on both sides and holds 1.5 bytes per pixel instead of 4.
class JpegPlanes {
public:
    JpegPlanes() = default;

    // Uninitialised planes for a picture of `size`: 3 components (4:2:0) or 1 (grey). Null when
    // the size is empty or memory cannot be had.
    static JpegPlanes allocate(const QSize& size, int components);

    bool isNull() const { return !data_; }
    QSize size() const { return size_; }
    int components() const { return components_; }
    bool isGrey() const { return components_ == 1; }
    // Rows of the picture per MCU row (16 for 4:2:0 colour, 8 for grey).
    int mcuHeight() const { return isGrey() ? 8 : 16; }
    // 1 for luma and grey, 2 for the chroma planes.
    int subsampling(int component) const { return component == 0 ? 1 : 2; }

    // Samples that belong to the picture in plane `component`.
    int width(int component) const;
    int height(int component) const;
    // Samples per row and rows, padding included.
    qsizetype stride(int component) const { return strides_[component]; }
    int paddedHeight(int component) const { return paddedHeights_[component]; }

    uchar* row(int component, int y) { return planes_[component] + qsizetype(y) * strides_[component]; }
    const uchar* row(int component, int y) const {
        return planes_[component] + qsizetype(y) * strides_[component];
    }

    // Fills the padding right of and below the picture with its last column and row, the way a
    // compressor extends a picture that does not fill its last MCUs.
    void padEdges();

private:
    struct Free {
        void operator()(uchar* data) const;
    };
    std::shared_ptr<uchar> data_;
    QSize size_;
    int components_ = 0;
    uchar* planes_[3] = {nullptr, nullptr, nullptr};
    qsizetype strides_[3] = {0, 0, 0};
    int paddedHeights_[3] = {0, 0, 0};
};
