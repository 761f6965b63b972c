/*
 * Tests nearest-codeword search and block quantization, both on the shipped analysis constants and
 * on a hand-built ramp codebook. DefinedSearch is the reference: it fixes the exact arithmetic and
 * the tie rule, and nearestCodewords must match it bit for bit under each SIMD target that
 * ForEachSimdTarget runs. The remaining tests check that quantizeBlocks takes codebook A for block
 * 0 and codebook B for the others. They also check that the trained file decodes only at its exact
 * size and holds zero-mean, nonzero codewords.
 */
#include "analysis/codebooks.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "tests/analysis/simd_targets.h"

namespace brek::zomelo {
namespace {

// A codebook whose codeword c is c/4 in component 0 and -c/4 in component 1 (exact floats).
std::vector<float> Ramp() {
  // Codeword c fills book[c * kBlockSize] to book[c * kBlockSize + kBlockSize - 1]. Only
  // components 0 and 1 are set, so distances depend on those two alone; codeword 6, for example,
  // is (1.5, -1.5, 0, ...).
  std::vector<float> book(kCodewordCount * kBlockSize, 0.0f);
  for (int c = 0; c < kCodewordCount; ++c) {
    book[c * kBlockSize] = c / 4.0f;
    book[c * kBlockSize + 1] = -c / 4.0f;
  }
  return book;
}

TEST(Codebooks, AVectorEqualToACodewordFindsItAtDistanceZero) {
  const AnalysisConstants& constants = TheAnalysisConstants();
  unsigned char index = 0;
  // Starts at 1, not 0, so a result of 0.0 shows that the call wrote it.
  double distance = 1;
  nearestCodewords(constants.codebookA + 17 * kBlockSize, constants.codebookA, 1, &index,
                   &distance);
  EXPECT_EQ(index, 17);
  EXPECT_EQ(distance, 0.0);
}

TEST(Codebooks, TiesGoToTheLowerNumberAndCountGivesTheNearestInOrder) {
  std::vector<float> book = Ramp();
  // Codewords 3 and 5 both lie at squared distance 2 * 0.25^2 from a vector at 4/4.
  std::vector<float> vector(kBlockSize, 0.0f);
  // The vector (1, -1, 0, ...) equals codeword 4. Codewords 3 and 5 are 0.25 off in both
  // components, so each is at 0.0625 + 0.0625 = 0.125.
  vector[0] = 1.0f;
  vector[1] = -1.0f;
  // With every component of codeword 4 at 9, its distance is 64 + 100 + 62 * 81, so it falls out
  // and codewords 3 and 5 tie for first.
  for (int j = 0; j < kBlockSize; ++j) book[4 * kBlockSize + j] = 9.0f;  // move 4 away
  harkwell_test::ForEachSimdTarget([&] {
    unsigned char indices[3];
    double distances[3];
    nearestCodewords(vector.data(), book.data(), 3, indices, distances);
    EXPECT_EQ(indices[0], 3);
    EXPECT_EQ(indices[1], 5);
    EXPECT_EQ(distances[0], distances[1]);
    // Codewords 2 and 6 both lie at 0.25 + 0.25 = 0.5, and the tie rule gives the third slot to
    // the lower number, 2.
    EXPECT_EQ(indices[2], 2);
    EXPECT_LT(distances[1], distances[2]);
    nearestCodewords(vector.data(), book.data(), 1, indices, distances);
    EXPECT_EQ(indices[0], 3);
  });
}

// The search as defined: one codeword after the other, each distance a double sum over j = 0..63
// of float squares of float differences, inserted at the first strictly greater entry.
void DefinedSearch(const float* vector, const float* book, int count, unsigned char* indices,
                   double* distances) {
  // Each slot starts at DBL_MAX, so the first codewords always fill the list; a slot that no
  // codeword reaches keeps index 0.
  for (int p = 0; p < count; ++p) {
    indices[p] = 0;
    distances[p] = DBL_MAX;
  }
  for (int c = 0; c < kCodewordCount; ++c) {
    double d = 0.0;
    for (int j = 0; j < kBlockSize; ++j) {
      const float diff = vector[j] - book[c * kBlockSize + j];
      // Each square is taken in float and only then widened and added in double; nearestCodewords
      // must follow this exact order to match bit for bit.
      d += double(diff * diff);
    }
    int p = 0;
    while (p < count && !(d < distances[p])) ++p;
    if (p == count) continue;
    // Shifts entries from the end down to p, so the last entry is dropped to make room.
    for (int q = count - 1; q > p; --q) {
      distances[q] = distances[q - 1];
      indices[q] = indices[q - 1];
    }
    distances[p] = d;
    indices[p] = uint8_t(c);
  }
}

TEST(Codebooks, TheSearchGivesTheDefinedResultBitForBitOnEverySimdTarget) {
  const AnalysisConstants& constants = TheAnalysisConstants();
  std::mt19937 random(13);
  std::normal_distribution<float> spread(0.0f, 0.4f);
  std::vector<std::vector<float>> vectors;
  // The cases are the zero vector, an exact codeword of B (number 77, at distance 0) and 300
  // Gaussian vectors.
  vectors.emplace_back(kBlockSize, 0.0f);
  vectors.emplace_back(constants.codebookB + 77 * kBlockSize,
                       constants.codebookB + 78 * kBlockSize);
  for (int i = 0; i < 300; ++i) {
    std::vector<float> v(kBlockSize);
    for (float& x : v) x = spread(random);
    vectors.push_back(v);
  }
  harkwell_test::ForEachSimdTarget([&] {
    for (const float* book : {constants.codebookA, constants.codebookB}) {
      // 1, 3 and 256 cover a single slot, a short list and a long one.
      for (int count : {1, 3, 256}) {
        for (size_t i = 0; i < vectors.size(); ++i) {
          const size_t n = size_t(count);
          std::vector<unsigned char> want(n), got(n);
          std::vector<double> wantDistances(n), gotDistances(n);
          DefinedSearch(vectors[i].data(), book, count, want.data(), wantDistances.data());
          nearestCodewords(vectors[i].data(), book, count, got.data(), gotDistances.data());
          ASSERT_EQ(got, want) << "vector " << i << ", count " << count;
          ASSERT_EQ(gotDistances, wantDistances) << "vector " << i << ", count " << count;
        }
      }
    }
  });
}

TEST(Codebooks, QuantizeBlocksUsesCodebookAForBlockZeroOnly) {
  const AnalysisConstants& constants = TheAnalysisConstants();
  std::vector<float> blocks(4 * kBlockSize);
  // Block 0 is A's codeword 200 and blocks 1 to 3 are B's 10, 20 and 30. With a count of 1,
  // indices[b] and distances[b] belong to block b.
  std::copy_n(constants.codebookA + 200 * kBlockSize, kBlockSize, blocks.begin());
  for (int b = 1; b < 4; ++b) {
    std::copy_n(constants.codebookB + (10 * b) * kBlockSize, kBlockSize,
                blocks.begin() + b * kBlockSize);
  }
  unsigned char indices[4];
  double distances[4];
  quantizeBlocks(blocks.data(), 1, indices, distances);
  EXPECT_EQ(indices[0], 200);
  EXPECT_EQ(indices[1], 10);
  EXPECT_EQ(indices[2], 20);
  EXPECT_EQ(indices[3], 30);
  for (double d : distances) EXPECT_EQ(d, 0.0);
}

TEST(Codebooks, TheTrainedFileHasTheLayoutAndZeroMeanCodewords) {
  std::ifstream file(HARKWELL_CODEBOOKS, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), {});
  ASSERT_EQ(bytes.size(), kConstantBlockSize);
  auto constants = std::make_unique<AnalysisConstants>();
  ASSERT_EQ(DecodeAnalysisConstants(bytes.data(), bytes.size(), constants.get()), 0);
  // One byte short of kConstantBlockSize must be refused with -1.
  EXPECT_EQ(DecodeAnalysisConstants(bytes.data(), bytes.size() - 1, constants.get()), -1);
  for (const float* book : {constants->codebookA, constants->codebookB}) {
    for (int c = 0; c < kCodewordCount; ++c) {
      double sum = 0, length = 0;
      for (int j = 0; j < kBlockSize; ++j) {
        sum += book[c * kBlockSize + j];
        length += double(book[c * kBlockSize + j]) * book[c * kBlockSize + j];
      }
      EXPECT_NEAR(sum / kBlockSize, 0.0, 3e-7) << c;
      EXPECT_GT(length, 0.0) << c;  // no dead codeword left at the origin
    }
  }
}

}  // namespace
}  // namespace brek::zomelo
