#include "media/preview/boxes.hpp"

#include "base/iso_box.hpp"

#include <cstdint>

namespace snip::media {

namespace {

struct Box {
  std::string_view type;
  std::size_t header = 0; // bytes before the payload
  std::size_t size = 0;   // the whole box
};

// The box at the start of `b`; size 0 when it is cut or malformed.
Box box_at(std::string_view b) {
  const auto box = iso::box_header(b, b.size());
  if (!box) {
    return {};
  }
  return {box->type, static_cast<std::size_t>(box->header),
          static_cast<std::size_t>(box->size)};
}

} // namespace

Boxes split_boxes(std::string_view mp4) {
  Boxes out;
  // The media boxes are nearly all of it: one buffer, never grown.
  out.media.reserve(mp4.size());
  while (!mp4.empty()) {
    const Box box = box_at(mp4);
    if (box.size == 0) {
      break;
    }
    const std::string_view whole = mp4.substr(0, box.size);
    if (box.type == "ftyp" || box.type == "moov") {
      out.init.append(whole);
    } else if (box.type != "mfra" && box.type != "sidx") {
      out.media.append(whole);
    }
    mp4.remove_prefix(box.size);
  }
  return out;
}

Boxes split_boxes(std::string &&mp4) {
  // As the muxer writes them: the init boxes, then media boxes alone. The
  // media then keep the buffer, moved down in place.
  std::size_t init_end = 0;
  std::size_t end = 0;
  bool in_init = true;
  for (std::string_view rest(mp4); !rest.empty();) {
    const Box box = box_at(rest);
    if (box.size == 0) {
      break;
    }
    const bool init = box.type == "ftyp" || box.type == "moov";
    if ((init && !in_init) || box.type == "mfra" || box.type == "sidx") {
      return split_boxes(std::string_view(mp4));
    }
    in_init = in_init && init;
    end += box.size;
    if (in_init) {
      init_end = end;
    }
    rest.remove_prefix(box.size);
  }
  Boxes out;
  out.init = mp4.substr(0, init_end);
  mp4.resize(end);
  mp4.erase(0, init_end);
  out.media = std::move(mp4);
  return out;
}

std::string_view find_box(std::string_view data, std::string_view type) {
  // Containers down to a sample entry, and how many bytes of fields come
  // before a container's children.
  struct Container {
    std::string_view type;
    std::size_t skip;
  };
  static constexpr Container kContainers[] = {
      {"moov", 0}, {"trak", 0},  {"mdia", 0},  {"minf", 0},  {"stbl", 0},
      {"stsd", 8}, {"avc1", 78}, {"avc3", 78}, {"hev1", 78}, {"hvc1", 78}};
  while (!data.empty()) {
    const Box box = box_at(data);
    if (box.size == 0) {
      return {};
    }
    const std::string_view payload =
        data.substr(box.header, box.size - box.header);
    if (box.type == type) {
      return payload;
    }
    for (const Container &c : kContainers) {
      if (box.type == c.type && payload.size() >= c.skip) {
        if (auto found = find_box(payload.substr(c.skip), type);
            !found.empty()) {
          return found;
        }
      }
    }
    data.remove_prefix(box.size);
  }
  return {};
}

} // namespace snip::media
