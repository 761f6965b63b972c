// Which of FFmpeg's demuxers a file may be opened with.
#pragma once

namespace brek {

enum class DemuxerChoice {
  // The file types that the scan accepts: MP3, MPEG-4 and AIFF.
  kScannedTypes,
  // Any common audio container (WAV, FLAC, Ogg, Matroska, raw AAC, ... as well), for clips that
  // a user hands over to be identified.
  kAnyAudio,
};

}  // namespace brek
