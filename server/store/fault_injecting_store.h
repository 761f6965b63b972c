// A store for tests that fails chosen operations on demand (or runs them out of memory) and passes every other call to the
// store it wraps. A failed call does not reach the wrapped store.
#pragma once

#include <map>
#include <set>
#include <string>

#include "server/store/record_store.h"

namespace harkwell_server {

enum class StoreOperation {
  kReadSchemaVersion,
  kUpgradeSchema,
  kStoreUploads,
  kWantTracks,
  kLoadTrackUploads,
  kConfirmUploads,
  kLookupKeys,
  kLookupPairKeys,
  kLoadUploadEvents,
  kListUploads,
  kCountIndexRows,
  kCountStoredRows,
};

class FaultInjectingStore : public RecordStore {
 public:
  explicit FaultInjectingStore(RecordStore& target) : target_(target) {}

  // The next `times` calls of `operation` fail with -1 and an error naming the operation.
  void FailNext(StoreOperation operation, int times = 1) { failures_[operation] = times; }
  // The next call of `operation` throws std::bad_alloc, as an allocation failing in it would.
  void ExhaustMemoryNext(StoreOperation operation) { exhausted_.insert(operation); }
  // How many calls of `operation` were failed so far.
  int failed(StoreOperation operation) const;

  int ReadSchemaVersion(int* version) override;
  int UpgradeSchema(const IndexEntriesOf& entriesOf) override;
  int StoreUploads(const NewUpload* uploads, size_t count, Duplicates duplicates,
                   std::vector<bool>* kept) override;
  int WantTracks(const std::vector<std::string>& trackIds, const UploadSource& source,
                 std::vector<bool>* wanted) override;
  int LoadTrackUploads(const std::string& trackId, size_t limit, bool* confirmed,
                       std::vector<TrackUpload>* out) override;
  int ConfirmUploads(const std::vector<int64_t>& uploads) override;
  int LookupKeys(const std::vector<uint32_t>& keys, std::vector<Posting>* postings) override;
  int LookupPairKeys(const std::vector<uint32_t>& keys, std::vector<Posting>* postings) override;
  int LoadUploadEvents(const std::vector<int64_t>& uploads,
                       std::vector<UploadEvents>* out) override;
  int ListUploads(const std::function<int(const UploadListing&)>& each) override;
  int CountIndexRows(int64_t* rows) override;
  int CountStoredRows(int64_t* uploads, int64_t* indexRows) override;
  const std::string& error() const override { return failing_ ? error_ : target_.error(); }

 private:
  // True when this call of `operation` is to fail; sets error().
  bool Fails(StoreOperation operation, const char* name);

  RecordStore& target_;
  std::map<StoreOperation, int> failures_;
  std::map<StoreOperation, int> failed_;
  std::set<StoreOperation> exhausted_;
  bool failing_ = false;
  std::string error_;
};

}  // namespace harkwell_server
