// PostgreSQL's binary format for the values the store sends and reads: whole columns travel as
// one array parameter each, so that a batch or a lookup is one statement, not one per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace harkwell_server {

// Type OIDs of the built-in types used (PostgreSQL's catalog, pg_type).
enum class PgType : uint32_t { kBool = 16, kBytea = 17, kInt8 = 20, kInt4 = 23, kText = 25 };

// A one-dimensional array of `element` values in the binary format of array_send.
class PgArray {
 public:
  explicit PgArray(PgType element) : element_(element) {}

  void AddInt4(int32_t value);
  void AddInt8(int64_t value);
  // A text or bytea element: the bytes as they are.
  void AddBytes(const void* bytes, size_t size);
  void AddNull();

  size_t count() const { return count_; }
  // The whole array, header and elements.
  std::string Encode() const;

 private:
  PgType element_;
  size_t count_ = 0;
  bool hasNull_ = false;
  std::string elements_;
};

// Big-endian integers, as binary parameters carry them and binary results hold them.
std::string PgInt4(int32_t value);
int32_t ReadPgInt4(const char* bytes);
int64_t ReadPgInt8(const char* bytes);

}  // namespace harkwell_server
