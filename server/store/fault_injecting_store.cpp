#include "server/store/fault_injecting_store.h"

#include <new>

namespace harkwell_server {

int FaultInjectingStore::failed(StoreOperation operation) const {
  auto it = failed_.find(operation);
  return it == failed_.end() ? 0 : it->second;
}

bool FaultInjectingStore::Fails(StoreOperation operation, const char* name) {
  if (exhausted_.erase(operation) != 0) throw std::bad_alloc();
  auto it = failures_.find(operation);
  failing_ = it != failures_.end() && it->second > 0;
  if (failing_) {
    --it->second;
    ++failed_[operation];
    error_ = std::string("injected failure of ") + name;
  }
  return failing_;
}

int FaultInjectingStore::ReadSchemaVersion(int* version) {
  if (Fails(StoreOperation::kReadSchemaVersion, "ReadSchemaVersion")) return -1;
  return target_.ReadSchemaVersion(version);
}

int FaultInjectingStore::UpgradeSchema(const IndexEntriesOf& entriesOf) {
  if (Fails(StoreOperation::kUpgradeSchema, "UpgradeSchema")) return -1;
  return target_.UpgradeSchema(entriesOf);
}

int FaultInjectingStore::StoreUploads(const NewUpload* uploads, size_t count,
                                      Duplicates duplicates, std::vector<bool>* kept) {
  if (Fails(StoreOperation::kStoreUploads, "StoreUploads")) return -1;
  return target_.StoreUploads(uploads, count, duplicates, kept);
}

int FaultInjectingStore::WantTracks(const std::vector<std::string>& trackIds,
                                    const UploadSource& source, std::vector<bool>* wanted) {
  if (Fails(StoreOperation::kWantTracks, "WantTracks")) return -1;
  return target_.WantTracks(trackIds, source, wanted);
}

int FaultInjectingStore::LoadTrackUploads(const std::string& trackId, size_t limit,
                                          bool* confirmed, std::vector<TrackUpload>* out) {
  if (Fails(StoreOperation::kLoadTrackUploads, "LoadTrackUploads")) return -1;
  return target_.LoadTrackUploads(trackId, limit, confirmed, out);
}

int FaultInjectingStore::ConfirmUploads(const std::vector<int64_t>& uploads) {
  if (Fails(StoreOperation::kConfirmUploads, "ConfirmUploads")) return -1;
  return target_.ConfirmUploads(uploads);
}

int FaultInjectingStore::LookupKeys(const std::vector<uint32_t>& keys,
                                    std::vector<Posting>* postings) {
  if (Fails(StoreOperation::kLookupKeys, "LookupKeys")) return -1;
  return target_.LookupKeys(keys, postings);
}

int FaultInjectingStore::LookupPairKeys(const std::vector<uint32_t>& keys,
                                        std::vector<Posting>* postings) {
  if (Fails(StoreOperation::kLookupPairKeys, "LookupPairKeys")) return -1;
  return target_.LookupPairKeys(keys, postings);
}

int FaultInjectingStore::LoadUploadEvents(const std::vector<int64_t>& uploads,
                                          std::vector<UploadEvents>* out) {
  if (Fails(StoreOperation::kLoadUploadEvents, "LoadUploadEvents")) return -1;
  return target_.LoadUploadEvents(uploads, out);
}

int FaultInjectingStore::ListUploads(const std::function<int(const UploadListing&)>& each) {
  if (Fails(StoreOperation::kListUploads, "ListUploads")) return -1;
  return target_.ListUploads(each);
}

int FaultInjectingStore::CountIndexRows(int64_t* rows) {
  if (Fails(StoreOperation::kCountIndexRows, "CountIndexRows")) return -1;
  return target_.CountIndexRows(rows);
}

int FaultInjectingStore::CountStoredRows(int64_t* uploads, int64_t* indexRows) {
  if (Fails(StoreOperation::kCountStoredRows, "CountStoredRows")) return -1;
  return target_.CountStoredRows(uploads, indexRows);
}

}  // namespace harkwell_server
