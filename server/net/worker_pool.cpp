/*
 * Runs queued jobs (queries, uploads and HTTP requests) on worker threads and hands each reply
 * back to the event loop. The loop calls Submit. A worker takes the job under lock_, answers it
 * with its own stores and services, and calls Done, which queues the reply and signals doneFd_.
 * The loop then calls TakeDone to collect every queued reply. Uploads are prepared by the worker
 * that takes them, but only one worker at a time commits them, in batches, on behalf of all. Start
 * must succeed before Submit, and Stop joins the threads once the queue is empty.
 */
#include "server/net/worker_pool.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "server/http/http_service.h"
#include "server/metrics/operations_endpoints.h"
#include "wire/identify_format.h"
#include "wire/message_format.h"

namespace harkwell_server {

using brek::zomelo::kMessageHeaderSize;

// Each thread has its own Worker, so stores and services are never shared between threads. Only
// the pool's queues, under lock_, are.
struct WorkerPool::Worker {
  WorkerStores stores;
  std::unique_ptr<HttpService> http;
  std::unique_ptr<OperationsEndpoints> operations;
};

WorkerPool::WorkerPool(Policy policy, std::string advertise, ServerCounters& counters,
                       double identifyCpuSeconds, TrustedSources trusted, HeldMemory* memory)
    : policy_(policy),
      advertise_(std::move(advertise)),
      counters_(counters),
      identifyCpuSeconds_(identifyCpuSeconds),
      trusted_(std::move(trusted)),
      memory_(memory) {
  // The event loop waits on this descriptor. It is nonblocking, so TakeDone's read does not wait
  // when the counter is zero. Start checks for failure here.
  doneFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

WorkerPool::~WorkerPool() {
  Stop();
  if (doneFd_ >= 0) close(doneFd_);
}

// Every worker is built before any thread starts. If a store fails to open, -1 is returned with no
// thread running and workers_ unchanged.
int WorkerPool::Start(int threads, const OpenWorkerStores& open, std::string* error) {
  if (doneFd_ < 0) {
    *error = "cannot make an eventfd";
    return -1;
  }
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < threads; ++i) {
    auto worker = std::make_unique<Worker>();
    if (open(&worker->stores, error) != 0) return -1;
    RecordStore& identify =
        worker->stores.identify ? *worker->stores.identify : *worker->stores.store;
    worker->http =
        std::make_unique<HttpService>(advertise_, identify, identifyCpuSeconds_, memory_);
    worker->operations = std::make_unique<OperationsEndpoints>(
        counters_, *worker->stores.store, worker->stores.identify.get());
    workers.push_back(std::move(worker));
  }
  workers_ = std::move(workers);
  counters_.Set(Gauge::kWorkers, long(workers_.size()));
  // Each thread runs Work on its own Worker, held in workers_.
  for (auto& worker : workers_) threads_.emplace_back([this, &worker] { Work(*worker); });
  return 0;
}

void WorkerPool::Submit(Job job) {
  std::lock_guard<std::mutex> guard(lock_);
  // Jobs are taken in the order submitted, one worker woken per job.
  jobs_.push_back(std::move(job));
  counters_.Set(Gauge::kQueuedJobs, long(jobs_.size()));
  wake_.notify_one();
}

std::vector<JobDone> WorkerPool::TakeDone() {
  uint64_t count;
  (void)!read(doneFd_, &count, sizeof count);
  std::vector<JobDone> taken;
  std::lock_guard<std::mutex> guard(lock_);
  taken.swap(done_);
  return taken;
}

void WorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock, so a worker checking the wait predicate cannot miss it.
    stopping_ = true;
    wake_.notify_all();
  }
  // Workers return only once the queue is empty, so every submitted job is answered before the
  // join returns. A second call finds threads_ empty and does nothing.
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void WorkerPool::Done(int connection, std::vector<uint8_t> reply) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The reply is queued before the eventfd write, so any wake-up finds it in done_. An empty
    // reply carries no bytes.
    done_.push_back(JobDone{connection, std::move(reply)});
  }
  const uint64_t one = 1;
  (void)!write(doneFd_, &one, sizeof one);
}

void WorkerPool::Work(Worker& worker) {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      // The predicate guards against spurious wake-ups.
      wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
      // While stopping, workers keep taking jobs until none are left.
      if (jobs_.empty()) return;  // stopping, and nothing left to do
      job = std::move(jobs_.front());
      jobs_.pop_front();
      counters_.Set(Gauge::kQueuedJobs, long(jobs_.size()));
    }
    // The loop has closed, or will close, the connection of an abandoned job unanswered.
    if (job.abandoned->load(std::memory_order_relaxed)) {
      // An abandoned job still reports back with Done, so every submitted job comes back through
      // TakeDone exactly once.
      Done(job.connection, {});
      continue;
    }
    // Counts the worker as busy while it handles the job. For an upload, this includes any batches
    // it commits for other workers.
    counters_.Add(Gauge::kBusyWorkers, 1);
    if (job.kind == Job::Kind::kUpload) Upload(worker, job);
    else if (job.kind == Job::Kind::kHttp) AnswerHttp(worker, job);
    else Answer(worker, job);
    counters_.Add(Gauge::kBusyWorkers, -1);
  }
}

void WorkerPool::Answer(Worker& worker, Job& job) {
  std::vector<uint8_t> reply;
  std::string problem;
  if (AnswerQuery(*worker.stores.store, policy_, trusted_.SourceOf(job.client), job.bytes.data(),
                  job.bytes.size(), &reply, &problem) != 0) {
    counters_.Add(Counter::kQueryStoreFailures);
    fprintf(stderr, "harkwell-server: rejected: %s\n", problem.c_str());
    return Done(job.connection, {});
  }
  counters_.Add(Counter::kQueries);
  // The ID count is the bytes after the message header divided by the size of one ID.
  fprintf(stderr, "harkwell-server: query of %zu IDs\n",
          (job.bytes.size() - kMessageHeaderSize) / brek::zomelo::kTrackIdBytes);
  Done(job.connection, std::move(reply));
}

void WorkerPool::AnswerHttp(Worker& worker, Job& job) {
  const bool operations = IsOperationsTarget(job.head.target);
  // Operations targets reached on a port other than the service port go to the operations
  // endpoints. On the service port they fall through to HttpService like any other target.
  if (operations && job.endpoints != HttpEndpoints::kService) {
    // Scrapes and probes come every few seconds: they are not logged.
    const std::string bytes = FormatHttpResponse(worker.operations->Respond(job.head));
    return Done(job.connection, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  std::string note;
  HttpResponse response;
  WorkBudget::Spent spentBy = WorkBudget::Spent::kNo;
  // The operations-only port answers every other target 404. That 404 is counted below as a
  // refused request.
  if (job.endpoints == HttpEndpoints::kOperations) {
    note = "metrics port: " + job.head.method + " " + job.head.target + " not found";
    response = HttpResponse{404, "text/plain", "not found"};
  } else {
    response = worker.http->Respond(job.head, job.bytes.data() + job.head.headSize, &note,
                                    job.abandoned, job.holder, &spentBy);
  }
  // Identification is counted by outcome. Any other request counts as a lookup if answered 200 and
  // as refused otherwise.
  if (job.endpoints != HttpEndpoints::kOperations && job.head.target == kIdentifyTarget) {
    // The body of an answer without matches, as the wire format writes it.
    static const std::string kNoMatches = brek::zomelo::FormatMatches({});
    switch (response.status) {
      case 200:
        counters_.Add(response.body == kNoMatches ? Counter::kIdentificationsEmpty
                                                  : Counter::kIdentificationsAnswered);
        break;
      case 500: counters_.Add(Counter::kIdentifyStoreFailures); break;
      case 503:
        // An abandoned one is counted by the loop, as timed out.
        if (spentBy == WorkBudget::Spent::kMemory) {
          counters_.Add(Counter::kIdentifyOverMemory);
        } else if (!job.abandoned->load(std::memory_order_relaxed)) {
          counters_.Add(Counter::kIdentifyOverBudget);
        }
        break;
      default: counters_.Add(Counter::kBadIdentifyRequests); break;
    }
  } else {
    counters_.Add(response.status == 200 ? Counter::kLookups : Counter::kRefusedHttpRequests);
  }
  fprintf(stderr, "harkwell-server: %s\n", note.c_str());
  const std::string bytes = FormatHttpResponse(response);
  Done(job.connection, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void WorkerPool::Upload(Worker& worker, Job& job) {
  QueuedUpload queued{job.connection, std::move(job.bytes), std::make_unique<PreparedUpload>(),
                      trusted_.SourceOf(job.client)};
  std::string problem;
  // Parsing and checking run on this worker without the lock; only storing is serialized.
  if (PrepareUpload(queued.bytes.data() + kMessageHeaderSize,
                    queued.bytes.size() - kMessageHeaderSize, queued.upload.get(), &problem) != 0) {
    counters_.Add(Counter::kMalformedRecords);
    fprintf(stderr, "harkwell-server: rejected: %s\n", problem.c_str());
    return Done(job.connection, {});
  }
  std::unique_lock<std::mutex> guard(lock_);
  uploads_.push_back(std::move(queued));
  if (committing_) return;  // the committing worker takes it with its next batch
  // This worker becomes the committer. It takes the oldest uploads, at most
  // kMaxUploadsPerTransaction at a time, until none remain, releasing the lock during each Commit
  // so other workers can keep queueing.
  committing_ = true;
  while (!uploads_.empty()) {
    std::vector<QueuedUpload> batch;
    const size_t count = std::min(uploads_.size(), kMaxUploadsPerTransaction);
    std::move(uploads_.begin(), uploads_.begin() + ptrdiff_t(count), std::back_inserter(batch));
    uploads_.erase(uploads_.begin(), uploads_.begin() + ptrdiff_t(count));
    guard.unlock();
    Commit(worker, batch);
    guard.lock();
  }
  // Cleared under the lock only after uploads_ is found empty. An upload queued in the meantime is
  // either taken by this loop, or its worker finds committing_ false and commits the upload
  // itself.
  committing_ = false;
}

// Stores the whole batch in one StoreUploads call. The rows point into `batch`, which outlives the
// call. kept[i] says whether upload i was stored or found to be a duplicate.
void WorkerPool::Commit(Worker& worker, std::vector<QueuedUpload>& batch) {
  std::vector<NewUpload> rows;
  for (const QueuedUpload& queued : batch) {
    rows.push_back(NewUpload{&queued.upload->record, queued.bytes.data() + kMessageHeaderSize,
                             queued.bytes.size() - kMessageHeaderSize, &queued.upload->entries,
                             queued.source});
  }
  // The engine's policy "new" wants a track only while it is not confirmed (WantTracks).
  const Duplicates duplicates =
      policy_ == Policy::kNew ? Duplicates::kSameTrack : Duplicates::kSameRecord;
  std::vector<bool> kept;
  const bool stored =
      worker.stores.store->StoreUploads(rows.data(), rows.size(), duplicates, &kept) == 0;
  for (size_t i = 0; i < batch.size(); ++i) {
    const CheckedRecord& record = batch[i].upload->record;
    // Tags as sent, for the log: a control byte (a line break, an escape sequence) is shown as
    // \xNN, so that no upload can forge a log line or drive a terminal.
    auto info = [&record](const char* key) {
      std::string shown;
      auto it = record.info.find(key);
      if (it == record.info.end()) return shown;
      for (const char c : it->second) {
        // Bytes below 0x20 and 0x7f are escaped. A line feed becomes "\x0a", and escaped[5] fits
        // its four characters and the NUL.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[5];
          snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
          shown += escaped;
        } else {
          shown += c;
        }
      }
      return shown;
    };
    const UploadSource& source = batch[i].source;
    // `kept` is read only after a successful store.
    if (!stored) {
      counters_.Add(Counter::kUploadStoreFailures);
      fprintf(stderr, "harkwell-server: rejected: not stored: %s\n",
              worker.stores.store->error().c_str());
      Done(batch[i].connection, {});
      continue;
    }
    if (kept[i]) {
      counters_.Add(Counter::kUploadsStored);
      fprintf(stderr, "harkwell-server: stored %s (%s - %s), %zu events, from %s%s\n",
              record.trackId.c_str(), info("Artist").c_str(), info("Title").c_str(),
              record.events.size(), source.name.c_str(), source.trusted ? " (trusted)" : "");
    } else {
      counters_.Add(Counter::kDuplicateUploads);
      fprintf(stderr, "harkwell-server: duplicate of a stored upload: %s (%s - %s), from %s\n",
              record.trackId.c_str(), info("Artist").c_str(), info("Title").c_str(),
              source.name.c_str());
    }
    // A record that agrees with another source's confirms the track, stored or not.
    Confirmation confirmation = Confirmation::kBefore;
    std::string problem;
    // Runs for stored uploads and duplicates alike. A failure here is logged, but the upload is
    // still answered below.
    if (ConfirmByAgreement(*worker.stores.store, *batch[i].upload, source, &confirmation,
                           &problem) != 0) {
      fprintf(stderr, "harkwell-server: %s: %s\n", record.trackId.c_str(), problem.c_str());
    } else if (confirmation == Confirmation::kConfirmed) {
      fprintf(stderr, "harkwell-server: confirmed %s (%s - %s): records from two sources agree\n",
              record.trackId.c_str(), info("Artist").c_str(), info("Title").c_str());
    }
    // Every upload in the batch is answered, including those queued by other workers, whose own
    // calls to Upload have already returned.
    Done(batch[i].connection, {});
  }
}

}  // namespace harkwell_server
