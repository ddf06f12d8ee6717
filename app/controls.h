// The main window and its controls: numbers, places and texts.
#pragma once

namespace vodu::app {

inline constexpr int MainWindowNumber = 1;
inline constexpr int MainClientWidth = 900;  // pixels, when the window opens
inline constexpr int MainClientHeight = 600; // pixels, when the window opens
inline constexpr const char* MainWindowTitle = "VODU - Movie";

// Control numbers: events name a control by its number. They are created in this order.
inline constexpr int PathButton = 0;   // chooses the folder of the frames
inline constexpr int PlayButton = 1;   // plays the frames of the current directory
inline constexpr int SaveCheckBox = 2; // ticked: every converted frame is also written
inline constexpr int RateLabel = 3;
inline constexpr int RateSpin = 4;    // frames per second
inline constexpr int FramesLabel = 5; // the achieved rate after a run

// A control's box in pixels from the client area's top-left corner. Every control lies in the
// strip left of the picture (x < 100).
struct ControlBox {
  int left;
  int top;
  int width;
  int height;
};

// The picture area runs from here to the right edge of the client area, over its full height.
inline constexpr int PictureLeft = 100; // pixels

inline constexpr ControlBox PathButtonBox{10, 10, 80, 20};
inline constexpr ControlBox PlayButtonBox{10, 40, 80, 20};
inline constexpr ControlBox SaveCheckBoxBox{10, 80, 80, 20};
inline constexpr ControlBox RateLabelBox{10, 120, 60, 20};
inline constexpr ControlBox RateSpinBox{10, 140, 80, 20};
inline constexpr ControlBox FramesLabelBox{10, 170, 70, 20};

inline constexpr const char* PathText = "Path";
inline constexpr const char* PlayText = "Play";
inline constexpr const char* SaveText = "Save";
inline constexpr const char* RateText = "Frames/sec";
inline constexpr const char* FramesText = "Frames:";

inline constexpr int SlowestRate = 1;  // frames per second
inline constexpr int FastestRate = 25; // frames per second
inline constexpr int RateAtStart = 10; // frames per second

inline constexpr const char* FolderInstruction =
    "Select path of frames (frame-0000.png, frame-0001.png ... )";

} // namespace vodu::app
