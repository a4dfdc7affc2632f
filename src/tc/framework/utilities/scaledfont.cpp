#include "tc/framework/utilities/scaledfont.h"

#include <cmath>
#include <cstdlib>

using namespace platform::gdi;

Object CreateScaledFont(DeviceContext dc, const char* faceName, int deciPointHeight, int deciPointWidth,
                        unsigned attributes, bool useLogicalResolution) {
  if (!dc) return 0;
  saveContext(dc);
  double perInchX = 0, perInchY = 0;
  if (useLogicalResolution) {
    perInchX = getDeviceCaps(dc, logPixelsX);
    perInchY = getDeviceCaps(dc, logPixelsY);
  } else {
    const int sizeX = getDeviceCaps(dc, horzSize), sizeY = getDeviceCaps(dc, vertSize);
    perInchX = sizeX ? 25.4 * getDeviceCaps(dc, horzRes) / sizeX : 0;
    perInchY = sizeY ? 25.4 * getDeviceCaps(dc, vertRes) / sizeY : 0;
  }
  Point point{static_cast<int>(deciPointWidth * perInchX / 72), static_cast<int>(deciPointHeight * perInchY / 72)};
  deviceToLogical(dc, &point, 1);
  FontSpec spec;
  spec.height = -static_cast<int>(std::fabs(point.y) / 10.0 + 0.5);
  spec.weight = attributes & 1 ? 700 : 0;
  spec.italic = attributes & 2;
  spec.underline = attributes & 4;
  spec.strikeOut = attributes & 8;
  spec.face = faceName ? faceName : "";
  Object font = createFont(spec);
  if (deciPointWidth != 0 && point.y != 0 && font) {
    // The width follows the face's own average width at that height.
    const Object before = selectObject(dc, font);
    TextMetrics metrics;
    getTextMetrics(dc, metrics);
    selectObject(dc, before);
    deleteObject(font);
    spec.width = static_cast<int>(metrics.averageCharWidth * std::fabs(point.x) / std::fabs(point.y) + 0.5);
    font = createFont(spec);
  }
  restoreContext(dc, -1);
  return font;
}
