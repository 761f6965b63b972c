// The server's workers: a few threads, each with store connections of its own, that do all the
// work a whole message asks for (a query, a record's check and storing, an HTTP request) while
// the event loop keeps the sockets. The loop submits jobs and collects what they answer.
//
// Uploads are stored in batches, one transaction each: a worker that has checked a record
// queues it, and a worker that finds no batch being committed commits everything queued; what
// arrives meanwhile waits for the next batch, so a burst costs few commits. An upload's job is
// done only when its batch is committed or has failed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/http/http_request_parser.h"
#include "server/identify/work_budget.h"
#include "server/metrics/server_counters.h"
#include "server/net/held_memory.h"
#include "server/net/proxy_header.h"
#include "server/net/upload_source.h"
#include "server/protocol/analysis_protocol.h"
#include "server/protocol/upload_acceptance.h"
#include "server/store/record_store.h"

namespace harkwell_server {

// Uploads stored in one transaction at most.
constexpr size_t kMaxUploadsPerTransaction = 128;

// Which HTTP targets a port answers: the service's (lookup, identification), the operations
// endpoints (metrics, health, readiness), or both when no port of their own is given.
enum class HttpEndpoints { kService, kOperations, kBoth };

struct Job {
  enum class Kind { kQuery, kUpload, kHttp };
  int connection;  // the loop's, handed back with the answer
  Kind kind;
  std::vector<uint8_t> bytes;  // the whole message or request
  HttpRequestHead head;        // kHttp: the parsed head
  HttpEndpoints endpoints = HttpEndpoints::kBoth;  // kHttp: those of the port it came on
  ClientAddress client;        // the peer, or the client its balancer named (--proxy-protocol)
  // Set by the loop when the answer is no longer wanted (the connection timed out): a job not
  // started is dropped, and an identification under way is given up.
  std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
  // Whose share of the held bytes an identification's memory counts against: set by the loop,
  // which knows whether the client's address is limited.
  MemoryHolder holder{};
};

struct JobDone {
  int connection;
  std::vector<uint8_t> reply;  // empty: close without answering
};

// A worker's stores: its own connection for everything, and for identification another (a
// read replica), or none to use the first.
struct WorkerStores {
  std::unique_ptr<RecordStore> store;
  std::unique_ptr<RecordStore> identify;
};
using OpenWorkerStores = std::function<int(WorkerStores* stores, std::string* error)>;

class WorkerPool {
 public:
  // An identification may take `identifyCpuSeconds` of CPU time (0: no limit), and build what
  // `memory` (null: not counted) has room for. Uploads and want queries from `trusted` sources
  // confirm their tracks by themselves.
  WorkerPool(Policy policy, std::string advertise, ServerCounters& counters,
             double identifyCpuSeconds = kIdentifyCpuSeconds,
             TrustedSources trusted = TrustedSources(), HeldMemory* memory = nullptr);
  ~WorkerPool();  // Stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Opens the stores of `threads` workers and starts them: 0, or -1 with `error` and none
  // started.
  int Start(int threads, const OpenWorkerStores& open, std::string* error);
  void Submit(Job job);
  // The jobs done since the last call. doneFd() (an eventfd) is readable while there are some.
  std::vector<JobDone> TakeDone();
  int doneFd() const { return doneFd_; }
  // Does every job submitted, then ends the workers.
  void Stop();

 private:
  struct Worker;
  struct QueuedUpload {
    int connection;
    std::vector<uint8_t> bytes;
    std::unique_ptr<PreparedUpload> upload;
    UploadSource source;
  };

  void Work(Worker& worker);
  void Answer(Worker& worker, Job& job);
  void AnswerHttp(Worker& worker, Job& job);
  void Upload(Worker& worker, Job& job);
  void Commit(Worker& worker, std::vector<QueuedUpload>& batch);
  void Done(int connection, std::vector<uint8_t> reply);

  const Policy policy_;
  const std::string advertise_;
  ServerCounters& counters_;
  const double identifyCpuSeconds_;
  const TrustedSources trusted_;
  HeldMemory* const memory_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<QueuedUpload> uploads_;  // checked, waiting for a batch
  bool committing_ = false;
  std::vector<JobDone> done_;
  int doneFd_ = -1;
};

}  // namespace harkwell_server
