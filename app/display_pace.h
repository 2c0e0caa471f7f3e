// Showing changes at the display's pace: a change that comes after a quiet
// frame is shown at once and opens a frame of kFrameMs (about 30 frames a
// second); the changes that come while the frame is open are shown
// together when it ends, and the next frame opens if there were any. So
// records arriving faster than a screen refreshes cost one repaint per
// frame, not one per record, and a single change still shows at once. What
// "shown" means is the owner's: the grid reloads its rows, the status lines
// let their labels paint again.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

class DisplayPace : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFrameMs = 33;

  explicit DisplayPace(std::function<void()> show, QObject* parent = nullptr);

  // Something changed. Shown now when no frame is open (and then a frame
  // opens when opensFrame), else when the open frame ends.
  void Changed(bool opensFrame = true);
  // Shows what waits now (the operator is about to act on it).
  void ShowNow();
  bool FrameOpen() const { return frame_.isActive(); }
  bool Pending() const { return pending_; }

 private:
  void FrameEnded();

  std::function<void()> show_;
  QTimer frame_;
  bool pending_ = false;
};
