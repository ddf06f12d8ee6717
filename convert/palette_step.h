// The palette step of a conversion: every frame's picture of one pixel a brick mapped onto the
// palette after its reduction and before its render, on the workers.
//
// Footage is one scene from frame to frame: its frames are mapped in reading order through one
// mapping, so that holding and the diffusion's change test see the previous frame. A worker
// whose frame's turn has not come waits for it; footage workers never wait for memory (the
// reading thread reserves it), and the frame whose turn it is waits for nothing, so the wait
// always ends. A folder's frames are mapped each on its own: its workers may wait for memory
// while holding their own, and each frame file stays what it is alone (a resumed
// --skip-existing run writes the same files).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mosaic/palette.h"
#include "mosaic/palette_mapping.h"
#include "platform/image.h"

namespace vodu::convert {

// A palette as --palette names it, with its lookup, made once per run. The lookup's 16.25 MiB
// are not counted against the frames' budget: they fit in the room ProgramBytes keeps beyond the
// 20 to 40 MiB the program was measured to take.
struct LoadedPalette {
  mosaic::Palette palette;
  std::unique_ptr<mosaic::NearestColourTable> table;
};

// The first frame mapped, for the parts list and the plan.
struct MappedPicture {
  int width = 0; // bricks
  int height = 0;
  std::vector<std::uint8_t> indices; // palette indices, row by row
  std::int64_t frames = 0;           // frames mapped in the pass
};

class PaletteStep {
public:
  // inOrder: the frames are one scene, mapped in reading order (footage).
  PaletteStep(const LoadedPalette& palette, mosaic::MappingSettings settings, bool inOrder);

  // Worker: maps picture, the frame at position order among those read in the pass (from 0).
  // In order, first waits for the frames before it; after Abort it maps nothing.
  void Map(platform::Image& picture, std::int64_t order);

  // Worker, after every frame it took, mapped or not (failed, kept, skipped): the frame's turn
  // is over, so the next frame's worker can go on.
  void Done(std::int64_t order);

  // Before each pass: the first frame maps afresh, as in the first pass (a GIF's two passes map
  // alike).
  void Restart();

  // Ends every wait, now and later in the pass.
  void Abort();

  MappedPicture First() const;

private:
  void Record(const mosaic::PaletteMapping& mapping, std::int64_t order);

  const LoadedPalette& palette_;
  const mosaic::MappingSettings settings_;
  const bool inOrder_;
  mosaic::PaletteMapping sequence_; // in order: used by one worker at a time, in turn

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::int64_t next_ = 0; // the frame whose turn it is
  bool aborted_ = false;
  MappedPicture first_;
  std::int64_t firstOrder_ = -1;
};

} // namespace vodu::convert
