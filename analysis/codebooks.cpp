/*
 * Decodes the embedded constant block once into the head and two codebooks, and lays each codebook
 * out once with components side by side. A lookup computes all 256 squared distances of a 64-value
 * vector with the best instruction set present, then keeps a sorted shortlist of the nearest.
 * quantizeBlocks runs this over an event's four blocks, block 0 against codebook A and the rest
 * against B. The decoded constants and arranged codebooks are built on first use and kept for the
 * life of the program.
 */
#include "analysis/codebooks.h"

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <memory>

// The distance loop is compiled once per instruction set and chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "analysis/codebooks.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace brek::zomelo::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The squared distance of `vector` to every codeword. The lanes run over codewords, so each
// distance is still summed over j = 0 .. 63 in order: float difference, float square, double sum.
void SquaredDistances(const float* vector, const CodebookLanes& codebook, double* out) {
#if HWY_TARGET == HWY_SCALAR
  // Each codeword adds its components in the order j = 0 .. 63, the same order each vector lane
  // follows.
  for (int c = 0; c < kCodewordCount; ++c) out[c] = 0.0;
  for (int j = 0; j < kBlockSize; ++j) {
    for (int c = 0; c < kCodewordCount; ++c) {
      const float diff = vector[j] - codebook.component[j][c];
      out[c] += double(diff * diff);
    }
  }
#else
  const hn::ScalableTag<float> df;
  const hn::Half<decltype(df)> dh;
  const hn::Repartition<double, decltype(df)> dd;
  const size_t n = hn::Lanes(df);
  // Two float vectors of codewords at a time, four double sums: enough independent additions to
  // hide their latency.
  constexpr size_t kGroups = 2;
  // Each pass covers 2n codewords; with n = 8, first takes 0, 16, ..., 240, which is sixteen
  // passes.
  for (size_t first = 0; first < size_t(kCodewordCount); first += kGroups * n) {
    hn::Vec<decltype(dd)> lower[kGroups], upper[kGroups];
    for (size_t g = 0; g < kGroups; ++g) lower[g] = upper[g] = hn::Zero(dd);
    for (int j = 0; j < kBlockSize; ++j) {
      const auto component = hn::Set(df, vector[j]);
      for (size_t g = 0; g < kGroups; ++g) {
        // An aligned load: the rows of CodebookLanes start on 64-byte boundaries and every offset
        // is a multiple of n.
        const auto diff = hn::Sub(component, hn::Load(df, &codebook.component[j][first + g * n]));
        const auto square = hn::Mul(diff, diff);
        lower[g] = hn::Add(lower[g], hn::PromoteTo(dd, hn::LowerHalf(dh, square)));
        upper[g] = hn::Add(upper[g], hn::PromoteTo(dd, hn::UpperHalf(dh, square)));
      }
    }
    for (size_t g = 0; g < kGroups; ++g) {
      // lower[g] holds codewords first + g·n .. + n/2 − 1 and upper[g] the next n/2; with first =
      // 0, g = 1 and n = 8 they go to out + 8 and out + 12.
      hn::StoreU(lower[g], dd, out + first + g * n);
      hn::StoreU(upper[g], dd, out + first + g * n + n / 2);
    }
  }
#endif
}

}  // namespace brek::zomelo::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace brek::zomelo {

extern "C" const unsigned char kEmbeddedAnalysisConstants[];
extern "C" const size_t kEmbeddedAnalysisConstantsSize;

namespace {

// The most significant byte comes first; memcpy reinterprets the 32 bits as a float.
float BigEndianFloat(const unsigned char* p) {
  const uint32_t bits =
      (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

HWY_EXPORT(SquaredDistances);

}  // namespace

int DecodeAnalysisConstants(const unsigned char* bytes, size_t size, AnalysisConstants* out) {
  static_assert(sizeof(AnalysisConstants) == kConstantBlockSize);
  // 131104 = 8 × 4 head bytes + 2 × 256 × 64 × 4 codebook bytes.
  if (size != kConstantBlockSize) return -1;
  // The static_assert makes the struct exactly the block's size, so the 32776 floats fill head,
  // then codebookA, then codebookB.
  float* values = out->head;  // the struct is the block's floats in order
  for (size_t i = 0; i < kConstantBlockSize / 4; ++i) values[i] = BigEndianFloat(bytes + 4 * i);
  const float head[8] = {0.0f, 1.0f, 0.5f, 0.33333334f, 0.25f, 0.0f, 0.0f, 0.0f};
  // out is already filled even when the head does not match.
  return std::memcmp(out->head, head, sizeof head) == 0 ? 0 : -1;
}

const AnalysisConstants& TheAnalysisConstants() {
  // A function-local static runs the lambda once; abort means no caller ever gets constants that
  // failed to decode.
  static const AnalysisConstants* constants = [] {
    auto* decoded = new AnalysisConstants;
    if (DecodeAnalysisConstants(kEmbeddedAnalysisConstants, kEmbeddedAnalysisConstantsSize,
                                decoded) != 0) {
      abort();  // the build embedded a broken file
    }
    return decoded;
  }();
  return *constants;
}

// component[j][c] = codebook[64c + j]; codeword 3, component 5 comes from float 197.
void ArrangeCodebook(const float* codebook, CodebookLanes* out) {
  for (int c = 0; c < kCodewordCount; ++c) {
    for (int j = 0; j < kBlockSize; ++j) out->component[j][c] = codebook[c * kBlockSize + j];
  }
}

const CodebookLanes& TheCodebookLanesA() {
  static const CodebookLanes* lanes = [] {
    auto* arranged = new CodebookLanes;
    ArrangeCodebook(TheAnalysisConstants().codebookA, arranged);
    return arranged;
  }();
  return *lanes;
}

const CodebookLanes& TheCodebookLanesB() {
  static const CodebookLanes* lanes = [] {
    auto* arranged = new CodebookLanes;
    ArrangeCodebook(TheAnalysisConstants().codebookB, arranged);
    return arranged;
  }();
  return *lanes;
}

void nearestCodewords(const float* vector, const CodebookLanes& codebook, int count,
                      unsigned char* indices, double* distances) {
  double all[kCodewordCount];
  HWY_DYNAMIC_DISPATCH(SquaredDistances)(vector, codebook, all);
  // Every slot starts at DBL_MAX, so any finite distance displaces it; slots stay index 0 and
  // DBL_MAX only when count exceeds 256.
  for (int p = 0; p < count; ++p) {
    indices[p] = 0;
    distances[p] = DBL_MAX;
  }
  for (int c = 0; c < kCodewordCount; ++c) {
    const double d = all[c];
    int p = 0;
    while (p < count && !(d < distances[p])) ++p;
    if (p == count) continue;
    // Shifts the later entries down one slot, dropping the last.
    for (int q = count - 1; q > p; --q) {
      distances[q] = distances[q - 1];
      indices[q] = indices[q - 1];
    }
    distances[p] = d;
    indices[p] = uint8_t(c);
  }
}

void nearestCodewords(const float* vector, const float* codebook, int count, unsigned char* indices,
                      double* distances) {
  // 65536 bytes, arranged afresh on the heap for each call.
  auto arranged = std::make_unique<CodebookLanes>();
  ArrangeCodebook(codebook, arranged.get());
  nearestCodewords(vector, *arranged, count, indices, distances);
}

// Results are block-major; with count 3, block 2 fills indices and distances 6 .. 8.
void quantizeBlocks(const float* blocks, int count, unsigned char* indices, double* distances) {
  for (int b = 0; b < kBlocksPerEvent; ++b) {
    nearestCodewords(blocks + b * kBlockSize, b == 0 ? TheCodebookLanesA() : TheCodebookLanesB(),
                     count, indices + b * count, distances + b * count);
  }
}

}  // namespace brek::zomelo
#endif  // HWY_ONCE
