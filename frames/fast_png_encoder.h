// The fast PNG encoder: the same pixels as the default writer's file (8-bit RGBA, IHDR, IDAT
// and IEND only), in a small part of the time and in fewer bytes. Rows are stored as their
// difference from the row above (PNG's Up filter) unless another filter does far better, and
// the stream is compressed by the brick coder (frames/brick_deflate.h) or, for images whose
// bricks all differ, by libdeflate when one thread encodes the whole image; by the brick coder
// in bands, each reaching back into the one before, when several threads share one image.
#pragma once

#include <cstdint>
#include <memory>

#include "frames/png_filters.h"
#include "platform/byte_sink.h"
#include "platform/image.h"

namespace vodu::frames {

// How rows are filtered and how hard they are compressed. The defaults are the ones measured
// on mosaics of seven kinds of content against FFmpeg's PNG encoder (-pred mixed) and
// ImageMagick (bench/fast_png_bench peers): the smallest files of the settings that keep --fast
// at several times the default writer's speed. A brick's rows differ from the rows above by the
// template's shading alone, which Up turns into the same short run of residuals wherever a
// colour repeats, so Up is kept on a row unless another filter's residuals are under half of
// Up's (the first row of a brick under a brick of another colour, grain): libpng's choice of
// the least residuals picks Sub and Paeth, whose residuals are smaller but repeat less, for 5
// to 60 % more bytes than this. The brick coder writes libdeflate level 7's bytes (0.97 to 1.01
// of them) on mosaics whose bricks repeat, in a third of its time or less, where the default's
// zlib level 9 is itself fast; on grain level 7 is 2 to 6 % smaller and about as fast, so an
// image whose middle rows the brick coder cannot bring under a tenth of their bytes goes there.
enum class FilterChoice {
  Fixed,              // fixedFilter on every row
  Cheapest,           // per row, the candidate of least cost (CheapestFilter)
  UpUnlessFarCheaper, // per row, Up unless another candidate costs less than upPercent percent
                      // of Up's cost (UpUnlessFarCheaper in png_filters.h)
};

struct FastPngSettings {
  FilterChoice filters = FilterChoice::UpUnlessFarCheaper;
  RowFilter fixedFilter = RowFilter::Up;
  int upPercent = 50;     // for FilterChoice::UpUnlessFarCheaper
  int wholeLevel = 7;     // libdeflate level (1..12) for an image on one thread
  int bandLevel = 4;      // zlib level (1..9) for an image in bands, without brickBands
  int largeBandLevel = 1; // zlib level for an image beyond WholeImageLimit, without brickBands
  // An image on one thread goes to the brick coder (frames/brick_deflate.h) unless a slice of
  // its rows compresses there to more than brickPercent percent of their bytes (grain): then
  // to libdeflate at wholeLevel. 0: libdeflate always; 100: the brick coder always.
  int brickPercent = 10;
  bool brickBands = true; // bands by the brick coder; false: zlib at bandLevel / largeBandLevel
};

// About this many filtered bytes make one band: a few milliseconds of work, so that a large
// image spreads over every thread, and a 32 KiB dictionary to filter again is 3 % of it.
inline constexpr std::size_t BandTargetBytes = std::size_t(1) << 20; // filtered bytes

// Encodes image (a 32-bit blue, green, red, alpha image, rows top-down) into sink: signature,
// IHDR (8-bit RGBA, not interlaced), IDAT chunks of one zlib stream, IEND. Alpha is the
// image's own. Images whose filtered rows exceed WholeImageLimit go through the band path on
// this thread, so the extra memory stays a band's. False when the image is empty or not
// 32-bit, memory runs out or the sink fails.
inline constexpr std::size_t WholeImageLimit = std::size_t(256) << 20; // filtered bytes
bool EncodeFastPng(const platform::Image& image, platform::ByteSink& sink,
                   const FastPngSettings& settings = {});

// The memory EncodeFastPng takes beside the image for a width x height image, at most: the
// compressed stream's room (only the part written is ever touched), and the filtered rows
// whole for an image that goes to libdeflate (the brick coder filters them a piece at a time
// into its window). The buffers are kept by each thread from one image to the next (fresh
// pages for every frame cost more than the filtering) until ReleaseFastPngMemory or the
// thread's end, which give them back to the page store (platform/page_store.h) for the next
// thread that needs them.
std::uint64_t FastPngWorkingBytes(int width, int height);

// Gives back what the calling thread keeps for encoding.
void ReleaseFastPngMemory();

// One image split into bands of whole rows that several threads compress at once. The image
// must stay unchanged until the last band is written.
class BandedPng {
public:
  // bands is clamped to 1 .. the image's height.
  BandedPng(const platform::Image& image, int bands, const FastPngSettings& settings = {});
  ~BandedPng();
  BandedPng(const BandedPng&) = delete;
  BandedPng& operator=(const BandedPng&) = delete;

  // Bands to cover an image of this many rows of this many pixels: about BandTargetBytes each.
  static int BandsFor(int width, int height);

  int Bands() const { return bands_; }

  // Filters and compresses band k into memory. Each band once; distinct bands may run on
  // different threads at once. False when memory runs out (the band is then empty).
  bool CompressBand(int k);

  // Appends band k's bytes to sink and frees them: before band 0 the signature and IHDR, after
  // the last band the Adler-32 and IEND. Call for k = 0, 1, ... in order on one thread, each
  // once its CompressBand has returned true. False when the sink fails.
  bool WriteBand(int k, platform::ByteSink& sink);

private:
  struct Band;

  const platform::Image& image_;
  FastPngSettings settings_;
  int bands_ = 1;
  std::unique_ptr<Band[]> band_;
  std::uint32_t adler_ = 1; // of the bands written so far
};

} // namespace vodu::frames
