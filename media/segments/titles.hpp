#pragma once

#include "media/segments.hpp"

#include <string>

namespace snip::media {

// Segment `i`'s chapter in a join: its label, or "Segment N"; in a join of
// several files, the file's name and its label.
std::string chapter_title(const ExportRequest &request, std::size_t i);

} // namespace snip::media
