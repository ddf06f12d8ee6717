// Writes the sample sequence: 48 frames of 64 x 48 pixels, frame-0000.png .. frame-0047.png,
// 8-bit RGB, into the folder given as the only argument. A red ball bounces across a sunset,
// a violet block circles the sun and the hills scroll by; every motion repeats after 48 frames,
// so the sequence loops without a jump.
//
//   make_sample_frames <folder>
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <png.h>

namespace {

constexpr int Width = 64;  // pixels
constexpr int Height = 48; // pixels
constexpr int Frames = 48;

struct Rgb {
  double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Frame k as rows of red, green, blue bytes, top row first.
std::vector<std::uint8_t> DrawFrame(int k) {
  constexpr double Tau = 2 * std::numbers::pi;
  const double t = double(k) / Frames; // 0 .. 1 over one loop
  const Rgb night{28, 40, 110}, dusk{250, 150, 90}, sun{255, 230, 120}, grass{60, 150, 70},
      ball{220, 40, 50}, block{150, 80, 200};
  const double sunX = 44, sunY = 26;
  const double blockX = sunX + 13 * std::cos(Tau * t), blockY = sunY - 9 * std::sin(Tau * t);
  const double ballX = 32 + 24 * std::sin(Tau * t);
  const double ballY = 36 - 18 * std::abs(std::sin(Tau * 2 * t)); // two bounces a loop

  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t(Width) * Height * 3);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      Rgb c = Mix(night, dusk, y / 34.0);
      const double sunDistance = std::hypot(x - sunX, y - sunY);
      if (sunDistance < 7) c = Mix(sun, dusk, (sunDistance - 5) / 2);
      if (std::abs(x - blockX) < 3.5 && std::abs(y - blockY) < 3.5)
        c = Mix(block, Rgb{255, 255, 255}, (blockY - y) / 12 + 0.1);
      // Hills scroll 64 pixels a loop; their 32-pixel period makes that seamless.
      const double hill = 40 + 3 * std::sin(Tau * (x + 64 * t) / 32);
      if (y >= hill) c = Mix(grass, Rgb{20, 70, 30}, (y - hill) / 8);
      const double ballDistance = std::hypot(x - ballX, y - ballY);
      if (ballDistance < 5) {
        const double light = std::hypot(x - ballX + 1.5, y - ballY + 1.5) / 6;
        c = Mix(Rgb{255, 200, 200}, ball, light * 2);
      }
      for (double v : {c.r, c.g, c.b})
        rgb.push_back(std::uint8_t(std::lround(v)));
    }
  return rgb;
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  std::fprintf(stderr, "make_sample_frames: %s\n", message);
  png_longjmp(png, 1);
}

// Writes one 8-bit RGB PNG. Only plain data lives here: libpng leaves by longjmp on errors.
bool WritePng(const char* path, png_bytepp rows) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, nullptr);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, Width, Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_frames <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (int k = 0; k < Frames; ++k) {
    std::vector<std::uint8_t> pixels = DrawFrame(k);
    std::vector<png_bytep> rows;
    for (int y = 0; y < Height; ++y)
      rows.push_back(pixels.data() + std::size_t(y) * Width * 3);
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.png", k);
    const std::string path = (folder / name).string();
    if (!WritePng(path.c_str(), rows.data())) {
      std::fprintf(stderr, "make_sample_frames: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
