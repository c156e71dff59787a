#pragma once

#include "media/preview/convert.hpp"

// The two kinds of conversion, which open_conversion chooses between.
namespace snip::media {

Result<std::unique_ptr<Conversion>> open_sound_conversion(const AVStream *in);
Result<std::unique_ptr<Conversion>> open_picture_conversion(const AVStream *in);

} // namespace snip::media
