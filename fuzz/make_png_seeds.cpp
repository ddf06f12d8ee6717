// Writes the seed inputs of the PNG fuzz corpus into the folder named on the command line: small
// pictures of every colour type and bit depth, plain and interlaced, with and without tRNS and
// gAMA, and a few of them cut inside the image data. The files are named by what they hold.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/png_fixture.h"

namespace {

using vodu::testing::Bytes;
using vodu::testing::PngPicture;

bool Save(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  struct Form {
    int colourType;
    std::vector<int> depths;
  };
  const std::vector<Form> forms = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  int written = 0;
  for (const Form& form : forms) {
    for (int depth : form.depths) {
      for (int interlaced = 0; interlaced < 2; ++interlaced) {
        PngPicture picture = vodu::testing::NoisePicture(7, 5, form.colourType, depth,
                                                         std::uint32_t(depth + 7 * interlaced));
        picture.interlaced = interlaced != 0;
        const bool withTrns = form.colourType == 0 || form.colourType == 2 || form.colourType == 3;
        if (withTrns && interlaced != 0) {
          if (form.colourType == 3)
            picture.transparent = std::vector<std::uint16_t>{0, 128};
          else
            picture.transparent = std::vector<std::uint16_t>(
                std::size_t(vodu::testing::SamplesPerPixel(form.colourType)), 1);
          picture.gamma = 1.0 / 2.2;
        }
        const Bytes png = vodu::testing::EncodePng(picture);
        if (png.empty()) continue;
        const std::string name = folder + "/seed-c" + std::to_string(form.colourType) + "-d" +
                                 std::to_string(depth) + (interlaced != 0 ? "-adam7" : "") +
                                 (picture.transparent ? "-trns" : "");
        written += Save(name + ".png", png);
        // Cut inside the last IDAT: the rows before the cut decode.
        if (depth == 8)
          written += Save(name + "-cut.png", vodu::testing::CutAt(png, png.size() - 20));
      }
    }
  }
  std::printf("%d seeds written\n", written);
  return 0;
}
