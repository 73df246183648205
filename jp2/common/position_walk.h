#pragma once

namespace {

// The position-driven orders (RPCL, PCRL, CPRL) walk the tile on the reference grid and emit
// the next precinct of (c, r) with all its layers wherever one of its precincts starts. Only
// positions where some (c, r) of the walk can start are visited: ty0 (tx0) and the multiples of
// the precinct steps, which gives the same order as a walk over every position.
struct PositionWalk {
    JP2_Compressor *compressor;
    JP2_Tile *tile;
    uint32_t t;
    uint32_t c0, c1, r0, r1;  // inclusive ranges; r is clipped to each component's levels

    uint64_t Step(uint32_t c, uint32_t r, bool vertical) const {
        const JP2_TileComponent *tc = &tile->components[c];
        const JP2_Resolution *res = &tc->resolutions[r];
        const uint32_t sub = vertical ? compressor->image->YRsiz[c] : compressor->image->XRsiz[c];
        const uint32_t exponent = (vertical ? res->PPy : res->PPx) + tc->levels - r;
        return uint64_t(sub ? sub : 1) << (exponent > 47 ? 47 : exponent);
    }

    bool IsStart(uint32_t c, uint32_t r, uint64_t x, uint64_t y) const {
        const JP2_Resolution *res = &tile->components[c].resolutions[r];
        const bool ystart =
            y % Step(c, r, true) == 0 || (y == tile->ty0 && (res->try0 & ((1u << res->PPy) - 1)));
        const bool xstart =
            x % Step(c, r, false) == 0 || (x == tile->tx0 && (res->trx0 & ((1u << res->PPx) - 1)));
        return ystart && xstart;
    }

    uint32_t LastResolution(uint32_t c) const {
        const uint32_t levels = tile->components[c].levels;
        return r1 < levels ? r1 : levels;
    }

    // The smallest multiple above v of any step of the walk.
    uint64_t Next(uint64_t v, bool vertical) const {
        uint64_t next = UINT64_MAX;
        for (uint32_t c = c0; c <= c1; ++c) {
            for (uint32_t r = r0; r <= LastResolution(c); ++r) {
                const uint64_t step = Step(c, r, vertical);
                const uint64_t m = (v / step + 1) * step;
                if (m < next) next = m;
            }
        }
        return next;
    }

    int32_t EmitNext(uint32_t c, uint32_t r) const {
        JP2_Resolution *res = &tile->components[c].resolutions[r];
        const uint32_t k = res->next_precinct++;
        if (k >= JP2_Resolution_PrecinctCount(res)) return 0;
        for (uint32_t l = 0; l < tile->layers; ++l) {
            const int32_t rc =
                JP2_Packet_Emit(compressor, &res->precincts[k], res->band_count, l, t);
            if (rc != 0) return rc;
        }
        return 0;
    }

    int32_t At(uint64_t x, uint64_t y) const {
        for (uint32_t c = c0; c <= c1; ++c) {
            for (uint32_t r = r0; r <= LastResolution(c); ++r) {
                if (!IsStart(c, r, x, y)) continue;
                const int32_t rc = EmitNext(c, r);
                if (rc != 0) return rc;
            }
        }
        return 0;
    }

    int32_t Run() const {
        for (uint64_t y = tile->ty0; y < tile->ty1; y = Next(y, true)) {
            for (uint64_t x = tile->tx0; x < tile->tx1; x = Next(x, false)) {
                const int32_t rc = At(x, y);
                if (rc != 0) return rc;
            }
        }
        return 0;
    }
};

}  // namespace
