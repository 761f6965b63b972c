#include "server/store/postgres_binary.h"

#include "wire/message_format.h"

namespace harkwell_server {

namespace {

void AppendU32(std::string* out, uint32_t value) {
  uint8_t bytes[4];
  brek::zomelo::PutU32BE(bytes, value);
  out->append(reinterpret_cast<const char*>(bytes), 4);
}

}  // namespace

void PgArray::AddInt4(int32_t value) {
  AppendU32(&elements_, 4);
  AppendU32(&elements_, uint32_t(value));
  ++count_;
}

void PgArray::AddInt8(int64_t value) {
  AppendU32(&elements_, 8);
  AppendU32(&elements_, uint32_t(uint64_t(value) >> 32));
  AppendU32(&elements_, uint32_t(uint64_t(value)));
  ++count_;
}

void PgArray::AddBytes(const void* bytes, size_t size) {
  AppendU32(&elements_, uint32_t(size));
  elements_.append(static_cast<const char*>(bytes), size);
  ++count_;
}

void PgArray::AddNull() {
  AppendU32(&elements_, 0xFFFFFFFFu);  // length -1
  hasNull_ = true;
  ++count_;
}

std::string PgArray::Encode() const {
  // Dimensions, null flag, element type; then per dimension its length and lower bound (1).
  // An empty array has no dimension.
  std::string out;
  AppendU32(&out, count_ == 0 ? 0 : 1);
  AppendU32(&out, hasNull_ ? 1 : 0);
  AppendU32(&out, uint32_t(element_));
  if (count_ == 0) return out;
  AppendU32(&out, uint32_t(count_));
  AppendU32(&out, 1);
  out += elements_;
  return out;
}

std::string PgInt4(int32_t value) {
  std::string out;
  AppendU32(&out, uint32_t(value));
  return out;
}

int32_t ReadPgInt4(const char* bytes) {
  return int32_t(brek::zomelo::GetU32BE(reinterpret_cast<const uint8_t*>(bytes)));
}

int64_t ReadPgInt8(const char* bytes) {
  return int64_t(brek::zomelo::GetU64BE(reinterpret_cast<const uint8_t*>(bytes)));
}

}  // namespace harkwell_server
