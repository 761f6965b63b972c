/*
 * Turns the engine's status record and the running process ID into the window's state line,
 * progress line, start-now offer and progress-bar value. A status counts only while it belongs to
 * the engine that is running. A finished run is reported until a different engine starts. Without
 * a usable status, the text depends only on whether an engine runs.
 */
#include "gui/engine_status_view.h"

#include <cinttypes>
#include <cstdio>

namespace brek::zomelo {

namespace {

// 1203 as "1,203".
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  // Inserts a comma every three digits from the right: 1234567 becomes 1234,567 at position 4,
  // then 1,234,567 at position 1, and the loop stops once three or fewer digits remain before the
  // cut.
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

// "1 track", "40 tracks".
std::string Counted(uint64_t n, const char* one, const char* many) {
  return Grouped(n) + " " + (n == 1 ? one : many);
}

void Append(std::string* list, const std::string& item) {
  if (!list->empty()) *list += ", ";
  *list += item;
}

// The counts a run has reached, the ones above zero.
std::string Progress(const EngineCounts& counts) {
  std::string progress;
  if (counts.filesSeen > 0) Append(&progress, Counted(counts.filesSeen, "file", "files") + " seen");
  if (counts.audioFiles > 0) {
    Append(&progress, Counted(counts.audioFiles, "audio file", "audio files"));
  }
  if (counts.known > 0) Append(&progress, Grouped(counts.known) + " already known");
  if (counts.fingerprinted > 0) Append(&progress, Grouped(counts.fingerprinted) + " fingerprinted");
  if (counts.passedOver > 0) Append(&progress, Grouped(counts.passedOver) + " passed over");
  return progress;
}

// "at 14:02", or "on 11 Dec at 14:02" for another day than `now`'s.
std::string When(int64_t changed, time_t now) {
  const time_t when = static_cast<time_t>(changed);
  tm then{}, today{};
  localtime_r(&when, &then);
  localtime_r(&now, &today);
  char text[64];
  // Compares the year and the day of the year, not elapsed hours, so 23:59 and 00:01 count as
  // different days.
  const bool sameDay = then.tm_year == today.tm_year && then.tm_yday == today.tm_yday;
  strftime(text, sizeof text, sameDay ? "at %H:%M" : "on %e %b at %H:%M", &then);
  std::string result = text;
  // %e pads a single-digit day with a blank, so "on  5 Dec" loses one of its two blanks.
  if (const size_t blank = result.find("  "); blank != std::string::npos) result.erase(blank, 1);
  return result;
}

// The track being fingerprinted, counted from 1 and at most the number wanted.
uint64_t Current(const EngineCounts& counts) {
  // Tracks fingerprinted or passed over are behind the current one. The cap keeps the count at 40
  // of 40 once all 40 are fingerprinted (40 + 0 + 1 = 41).
  const uint64_t current = counts.fingerprinted + counts.passedOver + 1;
  return current > counts.wanted ? counts.wanted : current;
}

std::string Fingerprinting(const EngineStatus& status) {
  const EngineCounts& counts = status.counts;
  std::string text = "Fingerprinting";
  if (counts.wanted > 0) {
    text += " " + Grouped(Current(counts)) + " of " + Grouped(counts.wanted);
  }
  std::string track = status.artist;
  // Artist and title are joined with a dash only when both are present; either one alone is shown
  // by itself.
  if (status.title[0] != '\0') track += (track.empty() ? "" : " - ") + std::string(status.title);
  if (!track.empty()) text += ": " + track;
  return text;
}

std::string Finished(const EngineStatus& status, time_t now) {
  const std::string when = When(status.changed, now);
  if (status.phase == EnginePhase::kStopped) {
    return "Stopped " + when + (status.reason[0] != '\0' ? ": " + std::string(status.reason) : "");
  }
  std::string text = "Done " + when + ": " +
                     Counted(status.counts.fingerprinted, "track", "tracks") + " fingerprinted, " +
                     Grouped(status.counts.known) + " already known";
  if (status.counts.passedOver > 0) text += ", " + Grouped(status.counts.passedOver) + " passed over";
  return text;
}

}  // namespace

EngineStatusText DescribeEngineStatus(const EngineStatus* status, pid_t runningEngine,
                                      time_t now) {
  const bool finished = status != nullptr && IsFinalPhase(status->phase);
  if (status != nullptr && !finished && IsCurrentEngineStatus(*status, runningEngine)) {
    switch (status->phase) {
      case EnginePhase::kWaiting:
        return {"Waiting until you leave the computer alone", Progress(status->counts)};
      case EnginePhase::kLookingUp:
        return {"Looking for the analysis server", ""};
      case EnginePhase::kScanning:
        return {"Looking through your music", Progress(status->counts)};
      case EnginePhase::kAsking:
        return {"Asking the analysis server which tracks it needs", Progress(status->counts)};
      default: {  // fingerprinting
        EngineStatusText text{Fingerprinting(*status), Progress(status->counts)};
        const EngineCounts& counts = status->counts;
        if (counts.wanted > 0) {
          // Thousandths of the way through: the 3rd of 8 tracks gives 3 * 1000 / 8 = 375.
          text.fingerprinted = int(Current(counts) * 1000 / counts.wanted);
        }
        return text;
      }
    }
  }
  // The engine that finished may still be ending; any other running engine is a new run that
  // has not told its state yet.
  if (finished && (runningEngine == 0 || runningEngine == status->pid)) {
    // While the finished engine is still ending, the start-now offer stays hidden.
    if (runningEngine != 0) return {Finished(*status, now), ""};
    return {Finished(*status, now), kNotRunningText, true};
  }
  // A running engine whose status is missing, not its own, or from a finished earlier run.
  if (runningEngine != 0) return {"Running", ""};
  return {kNotRunningText, "", true};
}

}  // namespace brek::zomelo
