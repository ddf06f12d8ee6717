// Writes a frame folder for playing by hand or under a script: COUNT photographic-like frames
// (tests/support/synthetic_frames.h) of WIDTH x HEIGHT pixels as 8-bit RGB PNG files,
// frame-0000.png on, into FOLDER, which must exist.
//
//   write_photographic_frames FOLDER WIDTH HEIGHT COUNT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frames/frame_names.h"
#include "tests/support/file_bytes.h"
#include "tests/support/frame_png.h"
#include "tests/support/synthetic_frames.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: write_photographic_frames FOLDER WIDTH HEIGHT COUNT\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), count = std::atoi(argv[4]);
  if (width < 1 || height < 1 || count < 1) {
    std::fprintf(stderr, "write_photographic_frames: sizes and count must be positive\n");
    return 2;
  }
  for (int k = 0; k < count; ++k) {
    const std::string name = folder + "/" + vodu::frames::SourceFrameName(k);
    const auto png =
        vodu::testing::EncodeFramePng(vodu::testing::PhotographicFrame(width, height, k));
    if (png.empty() || !vodu::testing::WriteFileBytes(name, png)) {
      std::fprintf(stderr, "write_photographic_frames: %s could not be written\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
