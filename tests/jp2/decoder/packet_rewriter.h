// Test-side codestream surgery: splits the tile-parts of a stream coded with SOP and EPH into
// packets, and writes the same stream with its packet headers packed into PPT segments of each
// tile-part or into PPM segments of the main header, in slots of a chosen size.
#pragma once

#include <cstdint>
#include <vector>

namespace jp2test {

struct TilePart {
    uint32_t tile = 0;
    std::vector<uint8_t> header;                       // SOT up to (without) SOD
    std::vector<std::vector<uint8_t>> packed_headers;  // per packet: header with its EPH
    std::vector<std::vector<uint8_t>> bodies;          // per packet: SOP and body
    size_t sot = 0, data = 0, end = 0;                 // positions in the source stream
};

struct SplitStream {
    std::vector<uint8_t> main;  // SOC up to the first SOT
    std::vector<TilePart> parts;
};

inline uint32_t Get16(const std::vector<uint8_t> &b, size_t p) {
    return p + 1 < b.size() ? (uint32_t(b[p]) << 8) | b[p + 1] : 0;
}
inline uint32_t Get32(const std::vector<uint8_t> &b, size_t p) {
    return (Get16(b, p) << 16) | Get16(b, p + 2);
}

// The tile-parts of a codestream with Psot set; packets split when `packets` is set (the stream
// must carry SOP and EPH). False when the stream does not parse.
inline bool Split(const std::vector<uint8_t> &s, SplitStream *out, bool packets) {
    size_t p = 2;
    while (p + 4 <= s.size() && Get16(s, p) != 0xFF90) p += 2 + Get16(s, p + 2);
    if (p + 4 > s.size()) return false;
    out->main.assign(s.begin(), s.begin() + long(p));
    while (p + 12 <= s.size() && Get16(s, p) == 0xFF90) {
        TilePart tp;
        tp.tile = Get16(s, p + 4);
        const uint32_t psot = Get32(s, p + 6);
        tp.sot = p;
        tp.end = psot ? p + psot : s.size() - 2;
        size_t q = p + 12;
        while (q + 2 <= s.size() && Get16(s, q) != 0xFF93) q += 2 + Get16(s, q + 2);
        if (q + 2 > tp.end) return false;
        tp.header.assign(s.begin() + long(p), s.begin() + long(q));
        tp.data = q + 2;
        for (size_t k = tp.data; packets && k < tp.end;) {
            if (Get16(s, k) != 0xFF91) return false;
            size_t e = k + 6;
            while (e + 1 < tp.end && Get16(s, e) != 0xFF92) ++e;
            if (e + 1 >= tp.end) return false;
            tp.packed_headers.emplace_back(s.begin() + long(k + 6), s.begin() + long(e + 2));
            size_t b = e + 2;
            while (b + 1 < tp.end && Get16(s, b) != 0xFF91) ++b;
            if (b + 1 >= tp.end) b = tp.end;
            std::vector<uint8_t> body(s.begin() + long(k), s.begin() + long(k + 6));
            body.insert(body.end(), s.begin() + long(e + 2), s.begin() + long(b));
            tp.bodies.push_back(body);
            k = b;
        }
        out->parts.push_back(tp);
        p = tp.end;
    }
    return true;
}

inline void Put16(std::vector<uint8_t> &b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void Put32(std::vector<uint8_t> &b, uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v);
}

// Segments of marker `code` carrying `data` in chunks of at most `chunk` bytes, Z from *z on.
inline void PackedSegments(std::vector<uint8_t> &out, uint32_t code,
                           const std::vector<uint8_t> &data, size_t chunk, uint32_t *z) {
    for (size_t k = 0; k < data.size() || (k == 0 && data.empty()); k += chunk) {
        const size_t n = std::min(chunk, data.size() - k);
        Put16(out, code);
        Put16(out, uint32_t(n + 3));
        out.push_back(uint8_t((*z)++));
        out.insert(out.end(), data.begin() + long(k), data.begin() + long(k + n));
        if (data.empty()) break;
    }
}

// The stream with its packet headers moved into PPT (ppm false) or PPM segments.
inline std::vector<uint8_t> Pack(const SplitStream &split, bool ppm, size_t chunk) {
    std::vector<uint8_t> out = split.main;
    if (ppm) {
        std::vector<uint8_t> all;
        for (const TilePart &tp : split.parts) {
            size_t n = 0;
            for (const auto &h : tp.packed_headers) n += h.size();
            Put32(all, uint32_t(n));
            for (const auto &h : tp.packed_headers) all.insert(all.end(), h.begin(), h.end());
        }
        uint32_t z = 0;
        PackedSegments(out, 0xFF60, all, chunk, &z);
    }
    std::vector<uint32_t> zppt(65536, 0);
    for (const TilePart &tp : split.parts) {
        std::vector<uint8_t> part(tp.header);
        if (!ppm) {
            std::vector<uint8_t> headers;
            for (const auto &h : tp.packed_headers)
                headers.insert(headers.end(), h.begin(), h.end());
            PackedSegments(part, 0xFF61, headers, chunk, &zppt[tp.tile]);
        }
        Put16(part, 0xFF93);
        for (const auto &b : tp.bodies) part.insert(part.end(), b.begin(), b.end());
        const uint32_t psot = uint32_t(part.size());
        for (int i = 0; i < 4; ++i) part[6 + size_t(i)] = uint8_t(psot >> (24 - 8 * i));
        out.insert(out.end(), part.begin(), part.end());
    }
    Put16(out, 0xFFD9);
    return out;
}

}  // namespace jp2test
