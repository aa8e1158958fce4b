#pragma once

#include <QImage>
#include <QSize>

// Makes a picture smaller by averaging, on the calling thread alone. Qt's own smooth scaling and its
// painter hand a large picture to the GUI library's shared drawing threads; the window's own drawing
// then queues behind that work and the window stands still. Background jobs reduce pictures here.
namespace ImageReducer {

// `image` at `size` (no side larger than the image's; a larger one is taken as the image's), each
// target pixel the average of the source area it covers. 32-bit RGB stays RGB32; anything with alpha
// comes back as premultiplied ARGB32. Null for a null image or an empty size.
QImage reduced(const QImage& image, QSize size);

// `image` scaled down, keeping its proportions, to fit `bounds`; the image itself when it fits.
QImage reducedToFit(const QImage& image, QSize bounds);

}  // namespace ImageReducer
