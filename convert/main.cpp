// vodu-convert: converts a frame sequence into brick mosaics without the player's window.
#include <string_view>
#include <vector>

#include "convert/run.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vodu::convert::RunConvert(args);
}
