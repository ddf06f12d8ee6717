// Writing a converted frame with the fast PNG encoder, under the same file rules as the default
// writer (frames::WriteFrame).
#pragma once

#include <string>

#include "convert/band_pool.h"
#include "frames/png_writer.h"
#include "platform/image.h"

namespace vodu::convert {

// Writes mosaic (32-bit) to path as the fast encoder's PNG file: as a whole on this thread
// when pool is null, otherwise in bands shared with the pool's idle workers.
frames::WriteResult WriteFastFrame(const std::string& path, const platform::Image& mosaic,
                                   BandPool* pool);

} // namespace vodu::convert
