/*
 * Works out in groups of eight which bricks of a frame need a new palette colour, narrowing the
 * list at each pass. ListChanged puts the old palette colours back into the pixels and lists the
 * changed bricks; ListDiffering takes the nearest colours found for that list and picks out the
 * bricks whose index would change; ListNotHolding keeps those whose old colour is no longer close
 * enough. Each pass turns a comparison into an 8-bit mask, packs the kept lanes to the front and
 * advances its count by the bits set. The last two work on positions in the first list, so its
 * order must stay as it was written.
 */
#include "mosaic/palette_mapping_wide.h"

#include <array>
#include <bit>

#include "mosaic/fast_oklab_wide.h"

namespace vodu::mosaic::wide {

#if defined(VODU_WIDE_OKLAB)
namespace {

// For each 8-bit mask, the lanes whose bit is set, lowest first, one per nibble: the lane
// order that packs a group's kept entries to its front.
constexpr auto PackedLanes = [] {
  // Nibbles not filled stay 0, so the unused tail of a packed group repeats lane 0. Mask
  // 0b00100110 keeps lanes 1, 2 and 5 and gives 0x521.
  std::array<std::uint32_t, 256> lanes{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned kept = 0;
    for (unsigned lane = 0; lane < 8; ++lane)
      if (mask >> lane & 1) lanes[mask] |= lane << (4 * kept++);
  }
  return lanes;
}();

// The attribute adds AVX2 alone, not FMA: a multiply and an add stay two roundings, as in the
// plain loops.
#define VODU_AVX2 __attribute__((target("avx2")))

// Spreads the eight nibbles of a table entry over eight lanes, as the permute in StorePacked wants
// one lane number in each. The mask must be below 256, the table's size.
VODU_AVX2 inline __m256i PackOrder(unsigned mask) {
  const __m256i nibbles = _mm256_set1_epi32(int(PackedLanes[mask]));
  return _mm256_and_si256(
      _mm256_srlv_epi32(nibbles, _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28)),
      _mm256_set1_epi32(7));
}

// Writes the lanes of v that order (PackOrder) keeps to out, packed; all 8 lanes are stored.
VODU_AVX2 inline void StorePacked(void* out, __m256i v, __m256i order) {
  // A caller advances by the number kept, so the next store overwrites the tail: after 3 kept
  // lanes it begins at the fourth entry.
  _mm256_storeu_si256(static_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(v, order));
}

// Lanes 0..left-1 set, for the last group of a list.
VODU_AVX2 inline __m256i FirstLanes(std::size_t left) {
  // The clamp comes before the narrowing to int, so a very long list cannot turn negative. With 3
  // left, lanes 0, 1 and 2 are set.
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(int(left < 8 ? left : 8)),
                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Takes the top bit of each lane, which is enough because comparison results are all ones or all
// zeros. Lane 0 becomes bit 0, the order PackedLanes expects.
VODU_AVX2 inline unsigned LaneBits(__m256i v) {
  return unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
}

// A channel plus the mask's offset, clamped to 0..255.
VODU_AVX2 inline __m256i ShiftedChannel(__m256i v, __m256i offset) {
  // The lanes are signed 32-bit, so a sum may leave the byte range before it is clamped: 10 - 20
  // gives 0 and 250 + 20 gives 255.
  return _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(v, offset), _mm256_setzero_si256()),
                          _mm256_set1_epi32(0xFF));
}

// A channel's share of NearestColourTable::Place: its top four, middle two and low two bits
// moved apart, by top, middle and low places.
VODU_AVX2 inline __m256i PlaceBits(__m256i v, int top, int middle, int low) {
  // With the shifts ListChanged passes, the three channels fill 24 bits without overlap: top bits
  // in 12 to 23, middle in 6 to 11, low in 0 to 5. A red of 0xB6 contributes 0xB000, 0x40 and
  // 0x02, together 0xB042.
  const __m256i t = _mm256_slli_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0xF0)), top);
  const __m256i m = _mm256_slli_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0x0C)), middle);
  const __m256i l = _mm256_slli_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0x03)), low);
  return _mm256_or_si256(_mm256_or_si256(t, m), l);
}

// The palette's colours of each lane's index, in Oklab.
VODU_AVX2 inline Lab8 PaletteLab(const FastLab* palette, __m256i index) {
  // The indices go through memory so that each lane can fetch its own l, a and b; each must lie
  // inside the palette, as nothing here checks it.
  alignas(32) std::uint32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
  const FastLab* c[8];
  for (int i = 0; i < 8; ++i)
    c[i] = &palette[at[i]];
  return {_mm256_setr_ps(c[0]->l, c[1]->l, c[2]->l, c[3]->l, c[4]->l, c[5]->l, c[6]->l, c[7]->l),
          _mm256_setr_ps(c[0]->a, c[1]->a, c[2]->a, c[3]->a, c[4]->a, c[5]->a, c[6]->a, c[7]->a),
          _mm256_setr_ps(c[0]->b, c[1]->b, c[2]->b, c[3]->b, c[4]->b, c[5]->b, c[6]->b, c[7]->b)};
}

// The Oklab distance of each lane's colour from the palette colour of its index, as
// FastDistance.
VODU_AVX2 inline __m256 DistanceTo(const Lab8& lab, const FastLab* palette, __m256i index) {
  const Lab8 colour = PaletteLab(palette, index);
  const __m256 dl = _mm256_sub_ps(lab.l, colour.l);
  const __m256 da = _mm256_sub_ps(lab.a, colour.a);
  const __m256 db = _mm256_sub_ps(lab.b, colour.b);
  // Float addition depends on its grouping, so l and a are summed before b is added; another order
  // could round differently and tip a brick that sits at the tolerance.
  return _mm256_sqrt_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dl, dl), _mm256_mul_ps(da, da)),
                                      _mm256_mul_ps(db, db)));
}

} // namespace

bool Available() {
  // The processor is asked once, on the first call. The passes below contain AVX2 instructions, so
  // they may run only after this has answered true.
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

VODU_AVX2 std::size_t ListChanged(std::uint8_t* pixels, std::uint32_t offset, std::uint32_t brick,
                                  std::size_t count, bool sameScene, const int* mask,
                                  std::uint32_t* previousBytes, const std::uint8_t* indices,
                                  const std::uint32_t* paletteBytes, const ChangedLists& lists,
                                  std::size_t listed) {
  const __m256i colour = _mm256_set1_epi32(0xFFFFFF), byte = _mm256_set1_epi32(0xFF);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i laneBytes = _mm256_slli_epi32(lanes, 2);
  const __m256i offset8 = mask != nullptr
                              ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask))
                              : _mm256_setzero_si256();
  // Whole groups are read and written with no test for a short one, hence the multiple of 8: a
  // count of 12 would touch 16 bricks.
  for (std::size_t done = 0; done < count; done += 8, pixels += 32, offset += 32, brick += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
    const __m256i rgb = _mm256_and_si256(px, colour);
    __m256i* recorded = reinterpret_cast<__m256i*>(previousBytes + brick);
    // The untouched pixel is compared, not the shifted target: a brick meets the same mask offset
    // in every frame, so equal bytes mean an equal target. The recorded bytes must be read before
    // the store below replaces them.
    const __m256i same =
        sameScene ? _mm256_cmpeq_epi32(rgb, _mm256_loadu_si256(recorded)) : _mm256_setzero_si256();
    _mm256_storeu_si256(recorded, rgb);
    const __m256i index =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(indices + brick)));
    const __m256i before = Lookup8(paletteBytes, index);
    // The old colour goes into every brick, so only bricks given a new index need writing later.
    // Palette entries must have a zero top byte, or they would disturb the alpha merged in here.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels),
                        _mm256_or_si256(before, _mm256_andnot_si256(colour, px)));
    __m256i r = _mm256_srli_epi32(rgb, 16);
    __m256i g = _mm256_and_si256(_mm256_srli_epi32(rgb, 8), byte);
    __m256i b = _mm256_and_si256(rgb, byte);
    if (mask != nullptr)
      r = ShiftedChannel(r, offset8), g = ShiftedChannel(g, offset8),
      b = ShiftedChannel(b, offset8);
    // The pixel has red in bits 16 to 23 while a ColourValue has it lowest, so the ends swap:
    // 0x302010 becomes 0x102030 when there is no mask.
    const __m256i target =
        _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)), _mm256_slli_epi32(b, 16));
    const __m256i place = _mm256_or_si256(
        _mm256_or_si256(PlaceBits(r, 8, 4, 0), PlaceBits(g, 12, 6, 2)), PlaceBits(b, 16, 8, 4));
    // Inverting also sets the 24 bits above the lanes, which must go before the value indexes the
    // 256-entry table. In a new scene all eight bits are set.
    const unsigned changed = ~LaneBits(same) & 0xFF;
    const __m256i order = PackOrder(changed);
    StorePacked(lists.bricks + listed, _mm256_add_epi32(_mm256_set1_epi32(int(brick)), lanes),
                order);
    StorePacked(lists.offsets + listed, _mm256_add_epi32(_mm256_set1_epi32(int(offset)), laneBytes),
                order);
    StorePacked(lists.targets + listed, target, order);
    StorePacked(lists.places + listed, place, order);
    StorePacked(lists.previous + listed, index, order);
    listed += std::size_t(std::popcount(changed));
  }
  return listed;
}

VODU_AVX2 std::size_t ListDiffering(const std::uint8_t* nearest, const std::uint32_t* previous,
                                    const platform::ColourValue* targets, std::size_t count,
                                    std::uint32_t* which, platform::ColourValue* colours) {
  std::size_t found = 0;
  for (std::size_t k = 0; k < count; k += 8) {
    const __m256i best =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(nearest + k)));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(previous + k));
    // A lane counts when the indices differ and it lies within the list; without the second
    // condition, leftovers past count could be reported as bricks.
    const unsigned differing =
        LaneBits(_mm256_andnot_si256(_mm256_cmpeq_epi32(best, before), FirstLanes(count - k)));
    const __m256i order = PackOrder(differing);
    StorePacked(
        which + found,
        _mm256_add_epi32(_mm256_set1_epi32(int(k)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
        order);
    StorePacked(colours + found, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(targets + k)),
                order);
    found += std::size_t(std::popcount(differing));
  }
  return found;
}

VODU_AVX2 std::size_t ListNotHolding(const platform::ColourValue* colours,
                                     const std::uint32_t* which, std::size_t asks,
                                     const std::uint8_t* nearest, const std::uint32_t* previous,
                                     const FastLab* palette, float tolerance,
                                     std::uint32_t* failing) {
  const float* linear = LinearLightTable();
  std::size_t failed = 0;
  for (std::size_t j = 0; j < asks; j += 8) {
    // The last group may be short, so this mask both keeps the lookups in range and drops the
    // spare lanes from the result.
    const __m256i valid = FirstLanes(asks - j);
    // Past the last ask, lane 0's entries stand in, so that every lookup reads inside the lists.
    const __m256i k =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(which + j)), valid);
    const Lab8 lab =
        FastOklab8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + j)), linear);
    const __m256i best = Lookup8(nearest, k);
    const __m256i before = Lookup8(previous, k);
    const __m256 gap =
        _mm256_sub_ps(DistanceTo(lab, palette, before), DistanceTo(lab, palette, best));
    // A gap equal to the tolerance still holds. At a tolerance of 0.02, an old colour 0.05 away
    // stays when the nearest is 0.04 away, but not when it is 0.02 away.
    const __m256 holds = _mm256_cmp_ps(gap, _mm256_set1_ps(tolerance), _CMP_LE_OQ);
    const unsigned fails = LaneBits(_mm256_andnot_si256(_mm256_castps_si256(holds), valid));
    // Stores k, the position in the changed list, rather than j, so a caller can index nearest and
    // previous with it directly.
    StorePacked(failing + failed, k, PackOrder(fails));
    failed += std::size_t(std::popcount(fails));
  }
  return failed;
}

#else

bool Available() { return false; }

std::size_t ListChanged(std::uint8_t*, std::uint32_t, std::uint32_t, std::size_t, bool, const int*,
                        std::uint32_t*, const std::uint8_t*, const std::uint32_t*,
                        const ChangedLists&, std::size_t listed) {
  return listed;
}

std::size_t ListDiffering(const std::uint8_t*, const std::uint32_t*, const platform::ColourValue*,
                          std::size_t, std::uint32_t*, platform::ColourValue*) {
  return 0;
}

std::size_t ListNotHolding(const platform::ColourValue*, const std::uint32_t*, std::size_t,
                           const std::uint8_t*, const std::uint32_t*, const FastLab*, float,
                           std::uint32_t*) {
  return 0;
}

#endif

} // namespace vodu::mosaic::wide
