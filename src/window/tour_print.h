// The tour on paper (or in a PDF file): the picture on the first page, scaled to fit,
// and the list of stops on the pages after it.
#pragma once

#include <QImage>
#include <QPagedPaintDevice>
#include <vector>

#include "window/tour_export.h"

namespace ravlen {

// Paints the pages onto `device` (a QPrinter, a QPdfWriter). False when the device
// cannot be painted on.
bool PaintTourPages(QPagedPaintDevice* device, const QImage& picture,
                    const std::vector<TourRow>& rows);

}  // namespace ravlen
