// The frame is a single-shot timer, restarted while changes keep coming.
#include "display_pace.h"

DisplayPace::DisplayPace(std::function<void()> show, QObject* parent) : QObject(parent), show_(std::move(show)) {
  frame_.setSingleShot(true);
  frame_.setInterval(kFrameMs);
  connect(&frame_, &QTimer::timeout, this, &DisplayPace::FrameEnded);
}

// With a frame open the change only waits. With opensFrame false it is shown now, and no frame
// opens, so the next change is also shown at once.
void DisplayPace::Changed(bool opensFrame) {
  pending_ = true;
  if (frame_.isActive()) return;
  ShowNow();
  if (opensFrame) frame_.start();
}

void DisplayPace::ShowNow() {
  if (!pending_) return;
  pending_ = false;
  show_();
}

// When nothing came during the frame, no new frame opens, so the next change is shown at once.
void DisplayPace::FrameEnded() {
  if (!pending_) return;
  ShowNow();
  frame_.start();
}
