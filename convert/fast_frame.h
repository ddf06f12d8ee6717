// Writing a converted frame with the fast PNG encoder, through the one safe file replacement.
#pragma once

#include <string>

#include "convert/band_pool.h"
#include "platform/file_replace.h"
#include "platform/image.h"

namespace vodu::convert {

// Writes mosaic (32-bit) to path as the fast encoder's PNG file: as a whole on this thread
// when pool is null, otherwise in bands shared with the pool's idle workers. The file is
// replaced only once complete; an encoder failure (memory) leaves it as it was.
platform::ReplaceResult WriteFastFrame(const std::string& path, const platform::Image& mosaic,
                                       BandPool* pool);

} // namespace vodu::convert
