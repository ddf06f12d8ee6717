// vodu-convert: converts a frame sequence into brick mosaics without the player's window.
#include <csignal>
#include <string_view>
#include <vector>

#include "convert/run.h"

int main(int argc, char** argv) {
  // A write past the file size limit (ulimit -f) then fails with EFBIG, where SIGXFSZ would end
  // the process on the spot: the file being written is removed and the reason told, as on a
  // full device.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vodu::convert::RunConvert(args);
}
