// The line test: four fans of lines in four pen styles from the window's edges to its centre; an
// interactive run draws one to nine shapes and asks how many there are.
#include <vector>

#include "common/text/debugoutput.h"
#include "common/streams/persistent.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/video/patterns/patterntest.h"
#include "tc/video/patterns/patternwindow.h"

using namespace platform::gdi;

namespace {

// Carries one run from the test object to its window. DrawRunNumbers puts the count of shapes
// here, and LineWindowProc reads it with the interactive and capture flags when it paints. An
// unattended paint draws the fans and then sends the window a user message; an interactive one
// draws shapes and returns without sending it. The file has one instance, so two DLineTest objects
// share it.
PatternRunState runState;

struct Shape {
  Colour colour;
  std::vector<Point> vertices;
};
// The last entry is drawn as lines, not as a polygon, so it repeats its first vertex to close. It
// joins the same five points as the pentagon at index 2, in star order. It must stay at index 5,
// which drawShape tests for.
const Shape shapes[6] = {
    {rgb(100, 30, 30), {{0, 0}, {50, 0}, {0, 50}}},
    {rgb(100, 130, 30), {{0, 0}, {50, 0}, {50, 50}, {0, 50}}},
    {rgb(200, 230, 30), {{50, 0}, {100, 36}, {81, 95}, {20, 95}, {0, 36}}},
    {rgb(200, 30, 130), {{25, 0}, {75, 0}, {100, 43}, {75, 86}, {25, 86}, {0, 43}}},
    {rgb(20, 190, 200), {{50, 0}, {120, 0}, {170, 50}, {170, 120}, {120, 170}, {50, 170}, {0, 120}, {0, 50}}},
    {rgb(200, 10, 50), {{0, 36}, {100, 36}, {20, 95}, {50, 0}, {81, 95}, {0, 36}}},
};

void drawShape(DeviceContext dc, int which, Point at) {
  const Shape& s = shapes[which];
  std::vector<Point> points;
  // Vertices are offsets from the cell's corner: (50, 0) in a cell at (213, 160) lands at (263,
  // 160).
  for (const Point& p : s.vertices) points.push_back({at.x + p.x, at.y + p.y});
  if (which == 5) {
    // The star: lines of a 3-pixel pen, the path restarted at each vertex.
    const Object pen = createPen(penSolid, 3, s.colour);
    const Object before = selectObject(dc, pen);
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      moveTo(dc, points[i].x, points[i].y);
      lineTo(dc, points[i + 1].x, points[i + 1].y);
    }
    selectObject(dc, before);
    deleteObject(pen);
    return;
  }
  const Object brush = createSolidBrush(s.colour);
  const Object before = selectObject(dc, brush);
  polygon(dc, points.data(), static_cast<int>(points.size()));
  // The brush has to leave the context before it is deleted: GDI does not delete an object that is
  // still selected.
  selectObject(dc, before);
  deleteObject(brush);
}

void fan(DeviceContext dc, int style, Colour colour, const std::vector<Point>& starts, Point centre) {
  const Object pen = createPen(style, 1, colour);
  const Object before = selectObject(dc, pen);
  for (const Point& p : starts) {
    moveTo(dc, p.x, p.y);
    lineTo(dc, centre.x, centre.y);
  }
  selectObject(dc, before);
  deleteObject(pen);
}

std::intptr_t LineWindowProc(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  cRandomNumber random(-1);
  const DisplayNow display = displayNow();
  debugPrint("TestName is %s", "linetest");
  const std::intptr_t common = commonPatternMessage(runState, lineTestId, window, message, wParam, lParam);
  if (message != platform::WindowMessage::paint) return common;
  Rect client;
  const DeviceContext dc = beginPaint(window, &client);
  if (!runState.interactive) {
    const Point centre{client.right / 2, client.bottom / 2};
    std::vector<Point> top, right, bottom, left;
    // One start every 10 pixels: a client 640 wide gives x = 0 to 630, so 64 lines in the top fan
    // and 64 in the bottom one.
    for (int x = 0; x < client.right; x += 10) top.push_back({x, 0}), bottom.push_back({x, client.bottom});
    for (int y = client.top; y < client.bottom; y += 10) right.push_back({client.right, y}), left.push_back({client.left, y});
    fan(dc, penSolid, rgb(0, 0, 0), top, centre);
    fan(dc, penDashDot, rgb(255, 0, 0), right, centre);
    fan(dc, penDot, rgb(0, 255, 0), bottom, centre);
    fan(dc, penDash, rgb(0, 0, 255), left, centre);
  }
  // Thirds in whole pixels, row by row: 640 x 480 gives c = 213 and b = 160, so a count of 4 fills
  // the top row and the cell at (0, 160).
  const int c = client.right / 3, b = client.bottom / 3;
  const Point cells[9] = {{0, 0}, {c, 0}, {2 * c, 0}, {0, b}, {c, b}, {2 * c, b}, {0, 2 * b}, {c, 2 * b}, {2 * c, 2 * b}};
  const Object brush = createSolidBrush(rgb(10, 100, 100));
  const Object before = selectObject(dc, brush);
  setBackgroundColour(dc, rgb(255, 255, 255));
  setTextColour(dc, 0);
  if (runState.interactive) {
    const int shape = static_cast<int>(random.NextInRange(5));
    for (int i = 0; i < runState.number && i < 9; ++i) drawShape(dc, shape, cells[i]);
  }
  // Captured before the prompt is drawn, so the picture holds the pattern without the prompt text.
  if (runState.capture) capturePattern(window, display, "linetest");
  if (runState.interactive) {
    DrawPromptText(dc, 64);
    selectObject(dc, before);
    endPaint(window, dc);
    deleteObject(brush);
    return 0;
  }
  selectObject(dc, before);
  endPaint(window, dc);
  deleteObject(brush);
  // Sent only after endPaint, when the fans are complete. The call returns once the message is
  // handled; this procedure has no branch for it, so commonPatternMessage gets it.
  platform::sendWindowMessage(window, platform::WindowMessage::user, 0, 0);
  return 0;
}

const PatternMember lineMember{"DLineTest",
                           "DLineTest",
                           "Line Test/DirectX",
                           "This test verifies the functionality of the graphics controller accelerator line "
                           "subsystem. The video adapter will draw lines in a window to confirm the hardware correct "
                           "operation.",
                           "Line Test",
                           lineTestId,
                           "Line Test Failure",
                           0x249016,
                           true,
                           true,
                           false,
                           LineWindowProc,
                           &runState};

}  // namespace

ZUN_REGISTER_PERSISTENT(DLineTest);

PatternRunState& lineRunState() { return runState; }

DLineTest::DLineTest() : DPatternTest(lineMember) {}
DLineTest::DLineTest(Device* device, bool catalog) : DPatternTest(lineMember, device, catalog) {}
void DLineTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// The paint takes its loop bound from this number, so it must be drawn before the window paints.
void DLineTest::DrawRunNumbers() {
  // A count of shapes: a drawn 0 is one, so no run shows none.
  runState.number = RandomDigit();
  if (runState.number == 0) runState.number = 1;
}
