// Whole-image decoding through the public calls into per-channel planes, and PGX files of
// opj_decompress read back, for the tests that compare the two.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jp2_decompress.h"
#include "support/counting_allocator.h"
#include "support/images.h"
#include "support/memory_files.h"
#include "support/tools.h"

namespace jp2test {

constexpr uint32_t kByteDepth = 8, kShortDepth = 16;

// One output channel: samples row by row, and how often each was delivered.
struct Plane {
    uint32_t width = 0, height = 0, depth = 0;
    bool is_signed = false;
    std::vector<int64_t> v;
    std::vector<uint8_t> hits;
    int64_t at(uint32_t x, uint32_t y) const { return v[size_t(y) * width + x]; }
};

inline int64_t Cell(const uint8_t *row, uint32_t i, uint32_t depth, bool is_signed) {
    int64_t v = 0;
    if (depth <= kByteDepth) {
        v = row[i];
    } else if (depth <= kShortDepth) {
        uint16_t s;
        std::memcpy(&s, row + 2 * size_t(i), 2);
        v = s;
    } else {
        uint32_t s;
        std::memcpy(&s, row + 4 * size_t(i), 4);
        v = s;
    }
    if (is_signed && depth < 64 && (v >> (depth - 1)) & 1) v -= int64_t(1) << depth;
    return v;
}

// A decoder started on bytes in memory with a counting allocator; Decode runs Image into planes.
class ImageDecoder {
  public:
    explicit ImageDecoder(const std::vector<uint8_t> &bytes) {
        files_.File() = bytes;
        rc_ = JP2_Decompress_Start(&d_, sbtest::CountingAllocator::Jp2Alloc, alloc_.jp2_user(),
                                   sbtest::CountingAllocator::Jp2Free, alloc_.jp2_user(),
                                   sbtest::MemoryFiles::Jp2Read, files_.jp2_user());
    }
    ImageDecoder(const ImageDecoder &) = delete;
    ImageDecoder &operator=(const ImageDecoder &) = delete;
    ~ImageDecoder() {
        if (d_) EXPECT_EQ(JP2_Decompress_End(d_), 0);
        EXPECT_EQ(alloc_.live_blocks(), 0u) << "decoder leaked";
    }
    int32_t start_rc() const { return rc_; }
    JP2_Decompressor *d() { return d_; }
    sbtest::CountingAllocator &alloc() { return alloc_; }
    std::vector<Plane> &planes() { return planes_; }
    uint64_t rows() const { return rows_; }
    // Non-zero makes the output callback answer it at that row (1-based).
    void StopAt(uint64_t row, int32_t result) { stop_at_ = row, stop_result_ = result; }

    uint32_t Prop(int32_t id, int32_t channel = 0) {
        JP2_Value v = 0;
        EXPECT_EQ(JP2_Decompress_GetProp(d_, id, &v, 0, channel), 0) << id;
        return uint32_t(v);
    }

    // Sets up the planes by the channels' sizes at the current scale and decodes.
    int32_t Decode() {
        planes_.clear();
        rows_ = 0;
        const uint32_t n = Prop(JP2_PROP_COMPONENTS);
        for (uint32_t k = 0; k < n; ++k) {
            Plane p;
            p.width = Prop(JP2_PROP_WIDTH, int32_t(k));
            p.height = Prop(JP2_PROP_HEIGHT, int32_t(k));
            p.depth = Prop(JP2_PROP_BITDEPTH, int32_t(k));
            p.is_signed = Prop(JP2_PROP_SIGNED, int32_t(k)) != 0;
            p.v.assign(size_t(p.width) * p.height, 0);
            p.hits.assign(p.v.size(), 0);
            planes_.push_back(std::move(p));
        }
        EXPECT_EQ(JP2_Decompress_SetProp(d_, JP2_PROP_OUTPUT_CALLBACK,
                                         reinterpret_cast<JP2_Value>(&ImageDecoder::Row)),
                  0);
        EXPECT_EQ(
            JP2_Decompress_SetProp(d_, JP2_PROP_OUTPUT_USER, reinterpret_cast<JP2_Value>(this)), 0);
        return JP2_Decompress_Image(d_);
    }

    // Every sample of every plane delivered exactly once.
    std::string Coverage() const {
        for (size_t k = 0; k < planes_.size(); ++k)
            for (size_t i = 0; i < planes_[k].hits.size(); ++i)
                if (planes_[k].hits[i] != 1)
                    return "channel " + std::to_string(k) + " sample " + std::to_string(i) +
                           " delivered " + std::to_string(planes_[k].hits[i]) + " times";
        return "";
    }
    std::string error;  // the first delivery outside a plane

  private:
    static int32_t Row(void *row, uint32_t channel, uint32_t y, uint32_t x, uint32_t width,
                       JP2_Value user) {
        auto *self = reinterpret_cast<ImageDecoder *>(user);
        ++self->rows_;
        if (self->stop_at_ && self->rows_ == self->stop_at_) return self->stop_result_;
        if (channel >= self->planes_.size()) {
            if (self->error.empty()) self->error = "channel " + std::to_string(channel);
            return 0;
        }
        Plane &p = self->planes_[channel];
        if (y >= p.height || uint64_t(x) + width > p.width) {
            if (self->error.empty())
                self->error = "row at " + std::to_string(x) + "," + std::to_string(y) + " of " +
                              std::to_string(width) + " outside channel " + std::to_string(channel);
            return 0;
        }
        const auto *bytes = static_cast<const uint8_t *>(row);
        for (uint32_t i = 0; i < width; ++i) {
            const size_t at = size_t(y) * p.width + x + i;
            p.v[at] = Cell(bytes, i, p.depth, p.is_signed);
            ++p.hits[at];
        }
        return 0;
    }

    sbtest::MemoryFiles files_;
    sbtest::CountingAllocator alloc_;
    JP2_Decompressor *d_ = nullptr;
    int32_t rc_ = 0;
    std::vector<Plane> planes_;
    uint64_t rows_ = 0, stop_at_ = 0;
    int32_t stop_result_ = 0;
};

// The regular files of a folder, sorted.
inline std::vector<std::string> FilesIn(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d))
        if (e->d_type == DT_REG) out.push_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// A PGX file: "PG ML|LM +|- depth width height", then samples of 1, 2 or 4 bytes.
inline bool ReadPgx(const std::string &path, Plane *p) {
    const std::vector<uint8_t> b = sbtest::ReadFileBytes(path);
    const size_t nl = std::find(b.begin(), b.end(), uint8_t('\n')) - b.begin();
    if (nl >= b.size()) return false;
    const std::string head(b.begin(), b.begin() + long(nl));
    char order[3] = {}, sign = 0;
    unsigned depth = 0, w = 0, h = 0;
    if (std::sscanf(head.c_str(), "PG %2s %c %u %u %u", order, &sign, &depth, &w, &h) != 5 &&
        std::sscanf(head.c_str(), "PG %2s %c%u %u %u", order, &sign, &depth, &w, &h) != 5)
        return false;
    const bool big = std::string(order) == "ML";
    const size_t cell = depth <= kByteDepth ? 1 : depth <= kShortDepth ? 2 : 4;
    if (b.size() < nl + 1 + cell * w * h) return false;
    p->width = w, p->height = h, p->depth = depth, p->is_signed = sign == '-';
    p->v.assign(size_t(w) * h, 0);
    const uint8_t *s = b.data() + nl + 1;
    for (size_t i = 0; i < p->v.size(); ++i) {
        uint64_t v = 0;
        for (size_t k = 0; k < cell; ++k)
            v = big ? (v << 8) | s[i * cell + k] : v | uint64_t(s[i * cell + k]) << (8 * k);
        int64_t sv = int64_t(v);
        if (p->is_signed && (v >> (depth - 1)) & 1) sv -= int64_t(1) << depth;
        p->v[i] = sv;
    }
    return true;
}

// opj_decompress's PGX planes of a file (a temporary copy named by its kind), reduced by
// 2^reduce; empty when OpenJPEG does not decode it.
inline std::vector<Plane> OpenJpegPlanes(const std::vector<uint8_t> &bytes, bool jp2,
                                         uint32_t reduce = 0) {
    sbtest::TempDir dir;
    const std::string in = dir.File(jp2 ? "in.jp2" : "in.j2k");
    sbtest::WriteFileBytes(in, bytes);
    std::string cmd = "opj_decompress -allow-partial -i " + sbtest::ShellQuote(in) + " -o " +
                      sbtest::ShellQuote(dir.File("out.pgx"));
    if (reduce) cmd += " -r " + std::to_string(reduce);
    std::vector<Plane> planes;
    if (sbtest::RunTool(cmd).exit_code != 0) return planes;
    for (uint32_t k = 0;; ++k) {
        Plane p;
        if (!ReadPgx(dir.File("out_" + std::to_string(k) + ".pgx"), &p)) {
            if (k == 0 && ReadPgx(dir.File("out.pgx"), &p)) planes.push_back(std::move(p));
            break;
        }
        planes.push_back(std::move(p));
    }
    return planes;
}

// The largest difference between two planes of the same size; -1 for different sizes.
inline int64_t MaxDifference(const Plane &a, const Plane &b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int64_t most = 0;
    for (size_t i = 0; i < a.v.size(); ++i) {
        const int64_t d = a.v[i] > b.v[i] ? a.v[i] - b.v[i] : b.v[i] - a.v[i];
        if (d > most) most = d;
    }
    return most;
}

// Where two planes first differ, for failure messages.
inline std::string FirstDifference(const Plane &a, const Plane &b) {
    for (size_t i = 0; i < a.v.size() && i < b.v.size(); ++i)
        if (a.v[i] != b.v[i])
            return "first at " + std::to_string(i % a.width) + "," + std::to_string(i / a.width) +
                   ": " + std::to_string(a.v[i]) + " against " + std::to_string(b.v[i]);
    return "";
}

// Planes compared in order, plane k of ours against plane k of theirs: "" when they agree in
// number and size and no sample differs by more than `tolerance`, else where they part.
inline std::string PlanesDiffer(const std::vector<Plane> &ours, const std::vector<Plane> &theirs,
                                int64_t tolerance) {
    if (ours.size() != theirs.size())
        return std::to_string(ours.size()) + " planes against " + std::to_string(theirs.size());
    for (size_t k = 0; k < ours.size(); ++k) {
        const int64_t diff = MaxDifference(ours[k], theirs[k]);
        const std::string plane = "plane " + std::to_string(k) + ": ";
        if (diff < 0)
            return plane + std::to_string(ours[k].width) + "x" + std::to_string(ours[k].height) +
                   " against " + std::to_string(theirs[k].width) + "x" +
                   std::to_string(theirs[k].height);
        if (diff > tolerance) return plane + FirstDifference(ours[k], theirs[k]);
    }
    return "";
}

// Whether every tile-component of the image uses the reversible filter.
inline bool AllReversible(JP2_Decompressor *d) {
    JP2_Information *info = nullptr;
    if (JP2_Decompress_GetInformation(d, &info) != 0) return false;
    for (uint32_t t = 0; t < info->tiles_across * info->tiles_down; ++t)
        for (uint32_t c = 0; c < info->components; ++c)
            if (info->tiles[t].components[c].filter != 1) return false;
    return true;
}

// Our decoder's output of a codestream in memory as an image of the shape of `like`, samples
// all zero where the decoder gives planes of another number or size (failures to start or
// decode are reported by the test's expectations).
inline sbtest::Image DecodeLike(const std::vector<uint8_t> &cs, const sbtest::Image &like) {
    ImageDecoder d(cs);
    EXPECT_EQ(d.start_rc(), 0);
    EXPECT_EQ(d.Decode(), 0);
    sbtest::Image out;
    out.Resize(like.width, like.height, like.channels, like.depth);
    if (d.planes().size() != like.channels) return out;
    for (uint32_t c = 0; c < like.channels; ++c) {
        const Plane &p = d.planes()[c];
        if (p.width != like.width || p.height != like.height) return out;
        for (uint32_t y = 0; y < like.height; ++y)
            for (uint32_t x = 0; x < like.width; ++x) out.at(x, y, c) = uint16_t(p.at(x, y));
    }
    return out;
}

}  // namespace jp2test
