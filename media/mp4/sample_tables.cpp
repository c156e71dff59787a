/*
 * Turns a track's sample table box into flat per-sample vectors, edits them and writes them back
 * as a box. read_sample_tables finds the child boxes, expands their runs and refuses tables that
 * disagree on the sample count. drop_first and append then cut and join tracks, with can_follow
 * telling beforehand whether two may be joined, and write_sample_tables packs the vectors into
 * runs again. Throughout, the length of `sizes` is the sample count, and an empty optional vector
 * means its table is absent.
 */
#include "media/mp4/sample_tables.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

namespace snip::media::mp4 {

namespace {

// Entries of a table whose count is at 4 (8 when `at` says so), each
// `width` bytes from `first`; nothing when they would not fit.
std::optional<std::uint32_t> entry_count(Reader &r, std::size_t at,
                                         std::size_t first, std::size_t width,
                                         std::uint64_t most) {
  // A count too near the end of the box fails the reader, so ok() is asked before n is used. The
  // count is widened before it is multiplied, so that the product is not formed in 32 bits.
  const std::uint32_t n = r.u32(at);
  if (!r.ok() || n > most || first + std::size_t{n} * width > r.size()) {
    return std::nullopt;
  }
  return n;
}

// A run-length table (a count of samples, then a value) made one value a
// sample.
template <typename T>
bool expand_runs(Reader r, std::uint64_t most, std::vector<T> &out) {
  // Runs (3, 1024) and (1, 512) become 1024, 1024, 1024, 512. Fewer values than `most` still
  // succeed here; the caller compares the final size with the sample count.
  const auto n = entry_count(r, 4, 8, 8, most);
  if (!n) {
    return false;
  }
  for (std::uint32_t i = 0; i < *n; ++i) {
    const std::uint32_t count = r.u32(8 + std::size_t{i} * 8);
    // Checked before the insert, since a run of eight bytes can claim billions of samples and
    // would otherwise have them allocated.
    if (out.size() + count > most) {
      return false;
    }
    // For a signed T the cast reads the 32 bits as two's complement, so a composition offset of
    // 0xFFFFFE00 becomes -512.
    out.insert(out.end(), count,
               static_cast<T>(r.u32(12 + std::size_t{i} * 8)));
  }
  return true;
}

bool read_sizes(Reader r, std::uint64_t most, std::vector<std::uint32_t> &out) {
  const std::uint32_t uniform = r.u32(4);
  const std::uint32_t n = r.u32(8);
  if (!r.ok() || n > most) {
    return false;
  }
  // A size other than zero holds for all samples and no table follows, so the box's length says
  // nothing about n; `most` alone bounds it.
  if (uniform != 0) {
    out.assign(n, uniform);
    return true;
  }
  if (12 + std::size_t{n} * 4 > r.size()) {
    return false;
  }
  out.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    out[i] = r.u32(12 + std::size_t{i} * 4);
  }
  return true;
}

bool read_sync(Reader r, std::size_t samples, std::vector<bool> &out) {
  const auto n = entry_count(r, 4, 8, 4, samples);
  if (!n) {
    return false;
  }
  out.assign(samples, false);
  for (std::uint32_t i = 0; i < *n; ++i) {
    const std::uint32_t s = r.u32(8 + std::size_t{i} * 4);
    // Samples are numbered from 1 in the box and from 0 in the vector, so 0 is refused before the
    // subtraction below could wrap.
    if (s == 0 || s > samples) {
      return false;
    }
    out[s - 1] = true;
  }
  return true;
}

// The chunks from the offsets table and the sample-to-chunk runs; every
// sample in one, with the one description.
bool read_chunks(Reader stsc, Reader offsets, bool wide, std::size_t samples,
                 std::vector<Chunk> &out) {
  const auto n = entry_count(offsets, 4, 8, wide ? 8 : 4, samples);
  const auto runs = entry_count(stsc, 4, 8, 12, samples);
  if (!n || !runs) {
    return false;
  }
  // The offsets come first, with no samples yet; the runs below fill in the counts.
  for (std::uint32_t i = 0; i < *n; ++i) {
    out.push_back({wide ? offsets.u64(8 + std::size_t{i} * 8)
                        : offsets.u32(8 + std::size_t{i} * 4),
                   0});
  }
  std::uint64_t placed = 0;
  for (std::uint32_t i = 0; i < *runs; ++i) {
    const std::size_t at = 8 + std::size_t{i} * 12;
    const std::uint32_t first = stsc.u32(at);
    // A run lasts until the next one's first chunk, and the last run to the end of the chunks.
    // With five chunks, runs (1, 10) and (4, 7) give chunks 1 to 3 ten samples and chunks 4 and 5
    // seven, 44 in all.
    const std::uint32_t next = i + 1 < *runs ? stsc.u32(at + 12) : *n + 1;
    const std::uint32_t each = stsc.u32(at + 4);
    // The bounds on `first` and `next` keep c - 1 inside `out` and the runs in order. The third
    // field is the description's number, which can be 1 alone as there is one description.
    if (first == 0 || next < first || next > *n + 1 || stsc.u32(at + 8) != 1) {
      return false;
    }
    for (std::uint32_t c = first; c < next; ++c) {
      out[c - 1].samples = each;
      placed += each;
    }
  }
  // The sizes table and the chunks must agree on the count, as byte_span and drop_first walk both
  // with one running index.
  return placed == samples;
}

bool read_groups(Reader sbgp, std::size_t samples, SampleTables &t) {
  // Version 0 has the count right after the grouping type; a later version may put another field
  // between them, which would move the entries.
  if (sbgp.version() != 0) {
    return false;
  }
  t.group_type = sbgp.u32(4);
  const auto n = entry_count(sbgp, 8, 12, 8, samples);
  if (!n) {
    return false;
  }
  for (std::uint32_t i = 0; i < *n; ++i) {
    const std::uint32_t count = sbgp.u32(12 + std::size_t{i} * 8);
    if (t.groups.size() + count > samples) {
      return false;
    }
    t.groups.insert(t.groups.end(), count, sbgp.u32(16 + std::size_t{i} * 8));
  }
  t.groups.resize(samples, 0); // samples past the runs are in no group
  return true;
}

// Views into the caller's bytes, nothing copied. The description boxes are kept with their headers
// because they are written back whole, while the others are read field by field.
struct Found {
  std::optional<Reader> stts, ctts, stss, stsz, stsc, stco, co64, sdtp, sbgp;
  std::optional<Box> stsd, sgpd;
};

// The boxes of the table, each once; nothing for one this does not take.
std::optional<Found> find_tables(Reader stbl) {
  Found f;
  for (const Box &b : children(stbl)) {
    std::optional<Reader> *slot = b.type == "stts"   ? &f.stts
                                  : b.type == "ctts" ? &f.ctts
                                  : b.type == "stss" ? &f.stss
                                  : b.type == "stsz" ? &f.stsz
                                  : b.type == "stsc" ? &f.stsc
                                  : b.type == "stco" ? &f.stco
                                  : b.type == "co64" ? &f.co64
                                  : b.type == "sdtp" ? &f.sdtp
                                  : b.type == "sbgp" ? &f.sbgp
                                                     : nullptr;
    std::optional<Box> *whole = b.type == "stsd"   ? &f.stsd
                                : b.type == "sgpd" ? &f.sgpd
                                                   : nullptr;
    // A box of no known type refuses the whole table, as it could not be carried through an edit,
    // and so does a second box of one kind.
    if ((slot == nullptr && whole == nullptr) ||
        (slot != nullptr && slot->has_value()) ||
        (whole != nullptr && whole->has_value())) {
      return std::nullopt;
    }
    if (slot != nullptr) {
      *slot = b.body;
    } else {
      *whole = b;
    }
  }
  // Equal negations mean that both offset tables are there or neither is; exactly one is needed. A
  // group description and its sample map are of use only together.
  if (!f.stsd || !f.stts || !f.stsz || !f.stsc || (!f.stco == !f.co64) ||
      f.sgpd.has_value() != f.sbgp.has_value()) {
    return std::nullopt;
  }
  return f;
}

// A table of runs of equal values (a count, then the value), after
// `lead` where the table has a field before its count.
template <typename T, typename Put>
void write_runs(Writer &w, std::string_view type, std::uint8_t version,
                const std::vector<T> &values, Put put,
                std::optional<std::uint32_t> lead = std::nullopt) {
  std::vector<std::pair<std::uint32_t, T>> runs;
  // The reverse of expand_runs: 1024, 1024, 1024, 512 is written as (3, 1024) and (1, 512). The
  // runs are gathered first because their number goes before them.
  for (const T v : values) {
    if (!runs.empty() && runs.back().second == v) {
      ++runs.back().first;
    } else {
      runs.emplace_back(1, v);
    }
  }
  const std::size_t box = w.open_full(type, version, 0);
  if (lead) {
    w.u32(*lead);
  }
  w.u32(static_cast<std::uint32_t>(runs.size()));
  for (const auto &[count, v] : runs) {
    w.u32(count);
    put(v);
  }
  w.close(box);
}

void write_chunks(Writer &w, const SampleTables &t, bool wide,
                  std::uint64_t base) {
  std::size_t box = w.open_full("stsc", 0, 0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs; // first, each
  for (std::size_t c = 0; c < t.chunks.size(); ++c) {
    // A run starts only where the samples a chunk change, so counts 10, 10, 10, 7, 7 give (1, 10)
    // and (4, 7). Chunks are numbered from 1.
    if (runs.empty() || runs.back().second != t.chunks[c].samples) {
      runs.emplace_back(static_cast<std::uint32_t>(c + 1), t.chunks[c].samples);
    }
  }
  w.u32(static_cast<std::uint32_t>(runs.size()));
  for (const auto &[first, each] : runs) {
    w.u32(first);
    w.u32(each);
    w.u32(1);
  }
  w.close(box);
  box = w.open_full(wide ? "co64" : "stco", 0, 0);
  w.u32(static_cast<std::uint32_t>(t.chunks.size()));
  for (const Chunk &c : t.chunks) {
    if (wide) {
      w.u64(base + c.offset);
    } else {
      w.u32(static_cast<std::uint32_t>(base + c.offset));
    }
  }
  w.close(box);
}

void write_sizes(Writer &w, const std::vector<std::uint32_t> &sizes) {
  const std::size_t box = w.open_full("stsz", 0, 0);
  // A first size of zero cannot be written as the uniform one, since zero in that field says that
  // a table follows.
  const bool uniform =
      !sizes.empty() && sizes.front() != 0 &&
      std::all_of(sizes.begin(), sizes.end(),
                  [&](std::uint32_t s) { return s == sizes.front(); });
  w.u32(uniform ? sizes.front() : 0);
  w.u32(static_cast<std::uint32_t>(sizes.size()));
  for (std::size_t i = 0; !uniform && i < sizes.size(); ++i) {
    w.u32(sizes[i]);
  }
  w.close(box);
}

void write_sync(Writer &w, const std::vector<bool> &sync) {
  // Without this box every sample counts as a sync sample, so nothing is written when all are. A
  // track with none still gets the box, with a count of zero.
  if (sync.empty() ||
      std::all_of(sync.begin(), sync.end(), [](bool s) { return s; })) {
    return;
  }
  const std::size_t box = w.open_full("stss", 0, 0);
  w.u32(static_cast<std::uint32_t>(std::count(sync.begin(), sync.end(), true)));
  for (std::size_t i = 0; i < sync.size(); ++i) {
    if (sync[i]) {
      w.u32(static_cast<std::uint32_t>(i + 1));
    }
  }
  w.close(box);
}

template <typename T>
void append_values(std::vector<T> &to, std::size_t had,
                   const std::vector<T> &more, std::size_t adds, T fill) {
  // A table neither side has stays absent. If one has it, the other's samples get `fill`: three
  // samples without offsets followed by two with 512 and 0 give 0, 0, 0, 512, 0.
  if (to.empty() && more.empty()) {
    return;
  }
  to.resize(had, fill);
  if (more.empty()) {
    to.insert(to.end(), adds, fill);
  } else {
    to.insert(to.end(), more.begin(), more.end());
  }
}

// An `esds` box, whole, with its MPEG-4 decoder config's buffer size and
// bitrates left out.
// `at` is where its body starts.
std::string without_rates(std::string esds, std::size_t at) {
  // After the version: the stream's descriptor (tag 3), its length, its
  // number and flags, then the decoder config (tag 4) and its length.
  at += 4;
  // A length takes one to four bytes, seven bits in each, and a set top bit says that another
  // follows. Its value is not needed, only where it ends.
  const auto skip_length = [&] {
    for (int i = 0; i < 4 && at < esds.size(); ++i) {
      if ((static_cast<unsigned char>(esds[at++]) & 0x80U) == 0) {
        break;
      }
    }
  };
  if (at >= esds.size() || esds[at++] != 3) {
    return esds;
  }
  skip_length();
  if (at + 3 > esds.size() || esds[at + 2] != 0) {
    return esds; // a stream with dependencies, an address: left whole
  }
  at += 3;
  if (at >= esds.size() || esds[at++] != 4) {
    return esds;
  }
  skip_length();
  // The object and stream types, then the three fields that tell rates.
  if (at + 13 <= esds.size()) {
    // Two type bytes are kept, then 11 are zeroed: a 3-byte buffer size and two 4-byte bitrates.
    // Zeroing leaves the lengths around them true, which removing the bytes would not.
    std::fill(esds.begin() + static_cast<std::ptrdiff_t>(at + 2),
              esds.begin() + static_cast<std::ptrdiff_t>(at + 13), '\0');
  }
  return esds;
}

// A sample description as two recordings of one stream share it: without
// what tells only a file's own bitrate (a `btrt` box, an MPEG-4 decoder
// config's buffer and rates), which every encoder run writes anew.
std::string comparable(std::string_view description, bool video) {
  const auto *bytes =
      reinterpret_cast<const std::uint8_t *>(description.data());
  const Reader stsd(bytes, description.size());
  // The entries start after 16 bytes: the box header (8), version and flags (4) and the count (4).
  // The min keeps the subtraction from wrapping for a shorter description.
  const std::vector<Box> entries = children(
      stsd.sub(16, stsd.size() - std::min<std::size_t>(16, stsd.size())));
  if (entries.size() != 1) {
    // What cannot be taken apart is compared as it is, so two such descriptions match only when
    // they are equal byte for byte.
    return std::string(description);
  }
  Reader entry = entries.front().body;
  // A picture's fields; a sound's, longer in QuickTime's later versions.
  const std::uint32_t version = entry.u32(8) >> 16U;
  const std::size_t fields = video          ? 78
                             : version == 1 ? 44
                             : version == 2 ? 64
                                            : 28;
  if (!entry.ok() || fields > entry.size()) {
    return std::string(description);
  }
  // The result is a key for comparing, not a valid box: the entry's own size is left out because
  // it would differ wherever one file has a btrt box and the other does not.
  std::string out(entries.front().type);
  out += entry.rest(0).substr(0, fields);
  for (const Box &b : children(entry.sub(fields, entry.size() - fields))) {
    if (b.type == "esds") {
      out +=
          without_rates(std::string(b.whole), b.whole.size() - b.body.size());
    } else if (b.type != "btrt") {
      out += b.whole;
    }
  }
  return out;
}

} // namespace

std::uint64_t SampleTables::media_duration() const {
  // The starting value's type makes the sum 64-bit; with a plain 0 it would be kept in an int.
  return std::accumulate(durations.begin(), durations.end(), std::uint64_t{0});
}

std::pair<std::uint64_t, std::uint64_t> SampleTables::byte_span() const {
  std::uint64_t lo = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t hi = 0;
  std::size_t sample = 0;
  // Chunks need not lie in file order, so both ends are tracked over all of them. Two samples of
  // 10 and 20 bytes at 100 and one of 5 at 50 give 50 and 130.
  for (const Chunk &c : chunks) {
    std::uint64_t end = c.offset;
    for (std::uint32_t k = 0; k < c.samples && sample < sizes.size(); ++k) {
      end += sizes[sample++];
    }
    lo = std::min(lo, c.offset);
    hi = std::max(hi, end);
  }
  return {chunks.empty() ? 0 : lo, hi};
}

std::optional<SampleTables> read_sample_tables(Reader stbl,
                                               std::uint64_t max_samples) {
  const auto f = find_tables(stbl);
  if (!f) {
    return std::nullopt;
  }
  SampleTables t;
  Reader stsd = f->stsd->body;
  if (stsd.u32(4) != 1 || !stsd.ok()) {
    return std::nullopt;
  }
  t.description = std::string(f->stsd->whole);
  // The sizes must be read first: samples() counts them, and that count bounds the tables after
  // them. The texts are copied, so the result does not depend on the box's bytes afterwards.
  if (!read_sizes(*f->stsz, max_samples, t.sizes) ||
      !expand_runs(*f->stts, t.samples(), t.durations) ||
      t.durations.size() != t.samples() ||
      (f->ctts && (!expand_runs(*f->ctts, t.samples(), t.offsets) ||
                   t.offsets.size() != t.samples())) ||
      (f->stss && !read_sync(*f->stss, t.samples(), t.sync)) ||
      !read_chunks(*f->stsc, f->co64 ? *f->co64 : *f->stco, f->co64.has_value(),
                   t.samples(), t.chunks)) {
    return std::nullopt;
  }
  if (f->sdtp) {
    // One byte a sample after version and flags, with no count of its own, so the length has to
    // match exactly.
    t.depends = std::string(f->sdtp->rest(4));
    if (t.depends.size() != t.samples()) {
      return std::nullopt;
    }
  }
  if (f->sgpd) {
    t.group_box = std::string(f->sgpd->whole);
    if (!read_groups(*f->sbgp, t.samples(), t)) {
      return std::nullopt;
    }
  }
  return t;
}

bool can_follow(const SampleTables &a, const SampleTables &b, bool video) {
  // append joins group numbers without renumbering them, so both tracks must have the same group
  // descriptions for a number to mean the same in each.
  return comparable(a.description, video) == comparable(b.description, video) &&
         a.group_box == b.group_box && a.group_type == b.group_type;
}

void drop_first(SampleTables &t, std::size_t n) {
  n = std::min(n, t.samples());
  std::size_t left = n;
  std::size_t sample = 0;
  while (left > 0 && !t.chunks.empty()) {
    Chunk &c = t.chunks.front();
    // Whole chunks go, and the one the cut falls in keeps its tail. Dropping two of three samples
    // of 10, 20 and 30 bytes at 1000 leaves one sample at 1030. A chunk that had no samples is
    // erased on the way.
    const std::size_t take = std::min<std::size_t>(left, c.samples);
    for (std::size_t k = 0; k < take; ++k) {
      c.offset += t.sizes[sample++];
    }
    c.samples -= static_cast<std::uint32_t>(take);
    left -= take;
    if (c.samples == 0) {
      t.chunks.erase(t.chunks.begin());
    }
  }
  // Runs after the loop, which still needs the old sizes. An absent table is skipped, as there is
  // nothing to erase from an empty vector.
  const auto cut = [n](auto &v) {
    if (!v.empty()) {
      v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
    }
  };
  cut(t.durations);
  cut(t.offsets);
  cut(t.sizes);
  cut(t.sync);
  cut(t.depends);
  cut(t.groups);
}

void append(SampleTables &to, const SampleTables &more, std::int64_t shift) {
  // Both counts are taken before anything grows, since samples() changes once the sizes are joined
  // below. The description and group box stay those of `to`, which is right only where can_follow
  // holds.
  const std::size_t had = to.samples();
  const std::size_t adds = more.samples();
  append_values(to.offsets, had, more.offsets, adds, 0);
  // A missing sync table means that all samples are sync samples, hence true as the fill; for the
  // others zero stands for no offset and no group.
  append_values(to.sync, had, more.sync, adds, true);
  append_values(to.groups, had, more.groups, adds, 0U);
  // Dependencies are a hint: kept only where every file has them.
  if ((had == 0 || to.depends.size() == had) && !more.depends.empty()) {
    to.depends += more.depends;
  } else {
    to.depends.clear();
  }
  to.durations.insert(to.durations.end(), more.durations.begin(),
                      more.durations.end());
  to.sizes.insert(to.sizes.end(), more.sizes.begin(), more.sizes.end());
  for (Chunk c : more.chunks) {
    // Added as signed numbers, so that a negative shift can move the chunks towards the start.
    c.offset =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(c.offset) + shift);
    to.chunks.push_back(c);
  }
}

void write_sample_tables(Writer &w, const SampleTables &t, bool wide,
                         std::uint64_t base) {
  const std::size_t stbl = w.open("stbl");
  // Already a whole box with its header, so it is copied without open and close; the group
  // description below is too.
  w.bytes(t.description);
  write_runs(w, "stts", 0, t.durations, [&](std::uint32_t d) { w.u32(d); });
  write_sync(w, t.sync);
  if (!t.depends.empty()) {
    const std::size_t box = w.open_full("sdtp", 0, 0);
    w.bytes(t.depends);
    w.close(box);
  }
  if (!t.offsets.empty()) {
    // Version 0 holds unsigned offsets, so version 1 is written as soon as one is negative. The
    // cast in the writer keeps the bits as they are.
    const bool negative = std::any_of(t.offsets.begin(), t.offsets.end(),
                                      [](std::int32_t o) { return o < 0; });
    write_runs(w, "ctts", negative ? 1 : 0, t.offsets,
               [&](std::int32_t o) { w.u32(static_cast<std::uint32_t>(o)); });
  }
  write_chunks(w, t, wide, base);
  write_sizes(w, t.sizes);
  if (!t.group_box.empty()) {
    w.bytes(t.group_box);
    // The grouping type goes before the count, where read_groups looks for it.
    write_runs(
        w, "sbgp", 0, t.groups, [&](std::uint32_t g) { w.u32(g); },
        t.group_type);
  }
  w.close(stbl);
}

} // namespace snip::media::mp4
