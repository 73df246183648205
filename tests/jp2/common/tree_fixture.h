// A JP2_Image with a coding tree laid out from plain per-tree settings, for geometry and
// quantiser tests that need no compressor.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "jp2/common/codec_memory.h"
#include "jp2/common/coding_tree.h"

namespace jp2test {

// The same coding choices for every tile and component.
struct TreeSettings {
    uint32_t levels = 5;
    uint32_t xcb = 6, ycb = 6;
    uint32_t ppx[33], ppy[33];
    uint16_t layers = 1;
    uint8_t reversible = 1;
    uint8_t use_mct = 0;
    uint8_t quant_style = 0;
    uint8_t guard_bits = 2;
    TreeSettings() {
        for (int r = 0; r < 33; ++r) ppx[r] = ppy[r] = 15;
    }
};

inline void SettingsTile(const void *ctx, uint32_t, JP2_Tile *tile) {
    auto *s = static_cast<const TreeSettings *>(ctx);
    tile->layers = s->layers;
    tile->use_mct = s->use_mct;
}

inline void SettingsComponent(const void *ctx, uint32_t, uint32_t, JP2_TileComponent *tc) {
    auto *s = static_cast<const TreeSettings *>(ctx);
    tc->levels = uint8_t(s->levels);
    tc->xcb = uint8_t(s->xcb);
    tc->ycb = uint8_t(s->ycb);
    tc->reversible = s->reversible;
    tc->quant_style = s->quant_style;
    tc->guard_bits = s->guard_bits;
}

inline void SettingsPrecincts(const void *ctx, uint32_t, uint32_t, uint32_t r, uint32_t *ppx,
                              uint32_t *ppy) {
    auto *s = static_cast<const TreeSettings *>(ctx);
    *ppx = s->ppx[r];
    *ppy = s->ppy[r];
}

// An image record of n components over an aligned buffer, and the tree it walks to.
class TreeImage {
  public:
    explicit TreeImage(uint32_t n) {
        uint64_t size = 0;
        JP2_Image_Size(&size, n);
        record_.assign(size + 16, 0);
        JP2_Image_Init(JP2_Memory_Align16(record_.data()), nullptr, n, &image_);
    }
    JP2_Image *image() { return image_; }

    // One tile covering [x0, x1) x [y0, y1) of the grid, unless tile sizes are set afterwards.
    void SetGrid(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        image_->XOsiz = x0;
        image_->YOsiz = y0;
        image_->Xsiz = x1;
        image_->Ysiz = y1;
        image_->XTsiz = x1;
        image_->YTsiz = y1;
    }
    void SetTiles(uint32_t tile_w, uint32_t tile_h, uint32_t across, uint32_t down) {
        image_->XTsiz = tile_w;
        image_->YTsiz = tile_h;
        image_->tiles_across = across;
        image_->tiles_down = down;
        image_->tile_count = across * down;
    }

    // Sizes, then lays out; returns the walk's result and checks that both walks agree.
    int32_t Build(const TreeSettings &s, uint64_t *size_out = nullptr) {
        settings_ = s;
        JP2_TreeSource source{&settings_, SettingsTile, SettingsComponent, SettingsPrecincts};
        uint64_t size = 0, used = 0;
        int32_t rc = JP2_Tree_Walk(image_, &source, nullptr, &size);
        if (rc != 0) return rc;
        tree_.assign(size + 16, 0);
        rc = JP2_Tree_Walk(image_, &source, JP2_Memory_Align16(tree_.data()), &used);
        if (size_out) *size_out = size;
        if (rc == 0 && used != size) return -1000;
        return rc;
    }

    JP2_TileComponent &Component(uint32_t t, uint32_t c) { return image_->tiles[t].components[c]; }
    JP2_Resolution &Level(uint32_t t, uint32_t c, uint32_t r) {
        return Component(t, c).resolutions[r];
    }

  private:
    std::vector<uint8_t> record_, tree_;
    JP2_Image *image_ = nullptr;
    TreeSettings settings_;
};

}  // namespace jp2test
