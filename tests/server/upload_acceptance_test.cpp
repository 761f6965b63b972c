#include "server/protocol/upload_acceptance.h"

#include <gtest/gtest.h>

#include "server/index/event_keys.h"
#include "server/store/fault_injecting_store.h"
#include "tests/server/server_fixture.h"

namespace harkwell_server {
namespace {

class UploadAcceptance : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite_.UpgradeSchema([](const CheckedRecord& r, std::vector<IndexEntry>* e) {
      AddIndexEntries(r, e);
    }), 0);
  }
  int Accept(const std::string& bytes, std::string* problem) {
    PreparedUpload upload;
    return AcceptUpload(store_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                        &upload, problem);
  }
  int64_t IndexRows() {
    int64_t rows = -1;
    EXPECT_EQ(sqlite_.CountIndexRows(&rows), 0);
    return rows;
  }
  size_t Uploads() {
    size_t n = 0;
    EXPECT_EQ(sqlite_.ListUploads([&](const UploadListing&) {
                ++n;
                return 0;
              }),
              0);
    return n;
  }

  TempDatabase db_;
  SqliteRecordStore sqlite_{db_.path()};
  FaultInjectingStore store_{sqlite_};
};

TEST_F(UploadAcceptance, StoresTheRecordWithFourIndexRowsPerEvent) {
  std::string problem;
  ASSERT_EQ(Accept(RecordBytes("00000000000000a1", "Band", "Song", MakeEvents(25)), &problem), 0)
      << problem;
  EXPECT_EQ(Uploads(), 1u);
  EXPECT_EQ(IndexRows(), 4 * 25);
}

TEST_F(UploadAcceptance, ARefusedUploadLeavesNothing) {
  std::string problem;
  const std::string good = RecordBytes("00000000000000a1", "Band", "Song", MakeEvents(25));
  store_.FailNext(StoreOperation::kStoreUploads);
  EXPECT_EQ(Accept(good, &problem), -1);
  EXPECT_EQ(problem, "not stored: injected failure of StoreUploads");
  EXPECT_EQ(Accept(good.substr(0, good.size() - 1), &problem), -1);
  EXPECT_EQ(problem.rfind("malformed record: ", 0), 0u) << problem;
  EXPECT_EQ(Uploads(), 0u);
  EXPECT_EQ(IndexRows(), 0);
  // The store works again once the fault is over.
  EXPECT_EQ(Accept(good, &problem), 0) << problem;
  EXPECT_EQ(IndexRows(), 4 * 25);
}

}  // namespace
}  // namespace harkwell_server
