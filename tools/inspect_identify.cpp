/*
 * Runs the identify command's two modes against a server given as HOST:PORT. IdentifyFiles builds
 * a query from each file, posts its formatted body and prints the parsed matches, one JSON line
 * per file. It carries on past a failing file and returns 1 if any failed. IdentifyListening opens
 * a capture source and lets ListenAndIdentify ask the server while it records. It then prints one
 * line with the source, the rounded seconds and the matches.
 */
#include "tools/inspect_identify.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/pulse_capture.h"
#include "query/clip_query.h"
#include "query/identify_client.h"
#include "query/listen.h"
#include "tools/json_lines.h"
#include "wire/identify_format.h"

namespace harkwell_inspect {

namespace {

// 0 with host and port from "HOST:PORT", or -1.
int SplitServer(const std::string& server, std::string* host, int* port) {
  // rfind takes the last colon, so a host that itself contains colons keeps them; "::1:8080" gives
  // host "::1" and port 8080. A colon at the start would leave an empty host and is refused.
  const size_t colon = server.rfind(':');
  if (colon == std::string::npos || colon == 0) return -1;
  char* end = nullptr;
  const long number = strtol(server.c_str() + colon + 1, &end, 10);
  // An empty port parses as 0 and fails the range check; trailing text after the digits fails
  // through end.
  if (*end != '\0' || number < 1 || number > 65535) return -1;
  *host = server.substr(0, colon);
  *port = int(number);
  return 0;
}

int BadServer(const std::string& server) {
  fprintf(stderr, "harkwell-inspect: --server wants HOST:PORT, not '%s'\n", server.c_str());
  return 2;
}

}  // namespace

int IdentifyFiles(const std::string& server, int fileCount, char** files) {
  std::string host;
  int port = 0;
  if (SplitServer(server, &host, &port) != 0) return BadServer(server);
  // Stays 0 unless some file fails; each failure goes to standard error and the loop moves on to
  // the next file.
  int status = 0;
  for (int i = 0; i < fileCount; ++i) {
    const char* path = files[i];
    brek::zomelo::IdentifyQuery query;
    if (harkwell_query::QueryFromFile(path, &query) != 0) {
      fprintf(stderr, "harkwell-inspect: %s: no audio that can be decoded\n", path);
      status = 1;
      continue;
    }
    int httpStatus = 0;
    std::string answer, problem;
    if (harkwell_query::PostIdentify(host, port, brek::zomelo::FormatIdentifyQuery(query),
                                     &httpStatus, &answer, &problem) != 0) {
      fprintf(stderr, "harkwell-inspect: %s: cannot ask the server at %s: %s\n", path,
              server.c_str(), problem.c_str());
      status = 1;
      continue;
    }
    std::vector<brek::zomelo::Match> matches;
    // A non-200 status, or a body ParseMatches refuses, is reported along with the server's raw
    // answer.
    if (httpStatus != 200 || brek::zomelo::ParseMatches(answer, &matches) != 0) {
      fprintf(stderr, "harkwell-inspect: %s: the server at %s answered %d: %s\n", path,
              server.c_str(), httpStatus, answer.c_str());
      status = 1;
      continue;
    }
    nlohmann::ordered_json line;
    line["path"] = path;
    line["matches"] = brek::zomelo::MatchesJson(matches);
    PrintJsonLine(line);
  }
  return status;
}

int IdentifyListening(const std::string& server, const std::string& source, double seconds) {
  std::string host;
  int port = 0;
  if (SplitServer(server, &host, &port) != 0) return BadServer(server);
  brek::PulseCapture capture;
  brek::CaptureFailure failure;
  std::string problem;
  // A source that cannot be opened returns 1 before the server is asked anything.
  if (capture.Open(source, &failure, &problem) != 0) {
    fprintf(stderr, "harkwell-inspect: cannot record: %s\n", problem.c_str());
    return 1;
  }
  const harkwell_query::ListenResult result =
      harkwell_query::ListenAndIdentify(capture, seconds, harkwell_query::AskServer(host, port),
                                        {});
  switch (result.outcome) {
    // A cancelled listen prints result.matches just as an answered one does.
    case harkwell_query::ListenOutcome::kAnswered:
    case harkwell_query::ListenOutcome::kCancelled:
      break;
    case harkwell_query::ListenOutcome::kSilence:
      fprintf(stderr, "harkwell-inspect: heard nothing but silence for %.1f s\n", result.seconds);
      return 1;
    case harkwell_query::ListenOutcome::kCannotRecord:
      fprintf(stderr, "harkwell-inspect: cannot record: %s\n", result.problem.c_str());
      return 1;
    case harkwell_query::ListenOutcome::kCannotAsk:
      fprintf(stderr, "harkwell-inspect: %s\n", result.problem.c_str());
      return 1;
  }
  nlohmann::ordered_json line;
  // kDefaultSource names the input when no source was given.
  line["source"] = source.empty() ? kDefaultSource : source;
  // Rounded to one decimal, for example 7.46 to 7.5.
  line["seconds"] = std::round(result.seconds * 10) / 10;
  line["matches"] = brek::zomelo::MatchesJson(result.matches);
  PrintJsonLine(line);
  return 0;
}

}  // namespace harkwell_inspect
