// Which colour difference maps pictures onto a palette best: every pixel of the sample sequence
// (48 frames of 64 x 48) and of generated frames (test card and photographic, 160 x 90, 12 of
// each) takes its nearest `solid` colour by brute force under CIEDE2000, Oklab and RGB distance,
// and each mapping is judged by all three: the mean difference between source and mapped pixel.
// A mapping is always best under its own yardstick, so the table says how much each choice
// loses under the others. A plain timed program, not a Google Benchmark one.
//
//   build/bench/palette_metric_bench [SAMPLE_FOLDER]     (default: the build's sample/)
#include <cstdio>
#include <string>
#include <vector>

#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "mosaic/colour_difference.h"
#include "mosaic/palette.h"
#include "tests/support/synthetic_frames.h"

namespace {

using vodu::platform::ColourValue;
namespace mosaic = vodu::mosaic;

enum Metric { Ciede, Oklab, Rgb, Metrics };
const char* const MetricNames[Metrics] = {"CIEDE2000", "Oklab", "RGB"};

struct Judged {
  double sum[Metrics][Metrics] = {}; // [mapped by][judged by]
  long pixels = 0;
};

struct PaletteSpaces {
  std::vector<ColourValue> rgb;
  std::vector<mosaic::LabColour> lab;
  std::vector<mosaic::OklabColour> oklab;
};

double Difference(Metric m, ColourValue c, const mosaic::LabColour& lab,
                  const mosaic::OklabColour& ok, const PaletteSpaces& p, std::size_t k) {
  switch (m) {
  case Ciede: return mosaic::Ciede2000(lab, p.lab[k]);
  case Oklab: return 100 * mosaic::OklabDistance(ok, p.oklab[k]); // Oklab L 0..1 as 0..100
  default: return mosaic::RgbDistance(c, p.rgb[k]);
  }
}

void Judge(const vodu::platform::Image& image, const PaletteSpaces& p, Judged& judged) {
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const ColourValue c = image.ReadPixel(x, y);
      const auto lab = mosaic::LabFromSrgb(c);
      const auto ok = mosaic::OklabFromSrgb(c);
      for (int m = 0; m < Metrics; ++m) {
        std::size_t best = 0;
        double bestDifference = 1e300;
        for (std::size_t k = 0; k < p.rgb.size(); ++k) {
          const double d = Difference(Metric(m), c, lab, ok, p, k);
          if (d < bestDifference) bestDifference = d, best = k;
        }
        for (int j = 0; j < Metrics; ++j)
          judged.sum[m][j] += Difference(Metric(j), c, lab, ok, p, best);
      }
      ++judged.pixels;
    }
}

void Print(const char* title, const Judged& judged) {
  std::printf("%s (%ld pixels): mean difference, mapped by (rows) and judged by (columns)\n", title,
              judged.pixels);
  std::printf("  %-10s %10s %10s %10s\n", "", MetricNames[0], "Oklab x100", MetricNames[2]);
  for (int m = 0; m < Metrics; ++m)
    std::printf("  %-10s %10.2f %10.2f %10.2f\n", MetricNames[m], judged.sum[m][0] / judged.pixels,
                judged.sum[m][1] / judged.pixels, judged.sum[m][2] / judged.pixels);
}

} // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : VODU_SAMPLE_DIR;
  const auto solid = mosaic::BuiltInPalette("solid");
  PaletteSpaces p;
  for (const auto& c : solid.palette.colours) {
    p.rgb.push_back(c.colour);
    p.lab.push_back(mosaic::LabFromSrgb(c.colour));
    p.oklab.push_back(mosaic::OklabFromSrgb(c.colour));
  }
  std::printf("palette: solid, %zu colours\n", p.rgb.size());

  Judged sample;
  for (int k = 0;; ++k) {
    vodu::platform::Image frame;
    if (!vodu::frames::LoadFrame(folder + "/" + vodu::frames::SourceFrameName(k), frame)) break;
    Judge(frame, p, sample);
  }
  if (sample.pixels == 0) {
    std::fprintf(stderr, "no sample frames in %s\n", folder.c_str());
    return 1;
  }
  Print("sample sequence", sample);

  Judged card, photo;
  for (int k = 0; k < 12; ++k) {
    Judge(vodu::testing::PatternFrame(160, 90, k), p, card);
    Judge(vodu::testing::PhotographicFrame(160, 90, k), p, photo);
  }
  Print("test card frames", card);
  Print("photographic frames", photo);
  return 0;
}
