// The sound stream of an audio file (MP3, AIFF, MPEG-4 audio; other containers on request),
// decoded with FFmpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/demuxer_choice.h"
#include "audio/simple_sound_stream.h"

struct AVFormatContext;
struct AVCodecContext;
struct SwrContext;
struct AVPacket;
struct AVFrame;

namespace brek {

class DescriptorInput;

// Opens the file's first audio stream and decodes it to signed 16-bit PCM at the rate found at
// open, mixed down to one channel: the integer average of each decoded frame's own channels
// (truncated toward zero) divided by 32767.0. A frame whose channels, rate or sample format differ
// from the first ones is converted from its own. Only a regular file is opened, with the demuxers
// that `demuxers` allows, and never in a way that blocks. length() is what the file holds: the
// container's duration where the file can be seen to hold it, else counted over the packets. Any
// failure to open leaves moreData 0 and length() 0. One thread at a time.
class SimpleSoundFile_QT : public SimpleSoundStream {
 public:
  explicit SimpleSoundFile_QT(const char* path,
                              DemuxerChoice demuxers = DemuxerChoice::kScannedTypes);
  ~SimpleSoundFile_QT() override;
  SimpleSoundFile_QT(const SimpleSoundFile_QT&) = delete;
  SimpleSoundFile_QT& operator=(const SimpleSoundFile_QT&) = delete;

  // A damaged packet is passed over (its samples are zeros); when decoding cannot go on (an I/O
  // error, damage that persists, data ending well before length()), the result is non-zero (a
  // positive errno, or -1) and stays so.
  int read(int frames, float* out) override;
  int length() override { return mediaLength_; }
  // Releases the decoder and the file; safe to call twice.
  void close();

 private:
  bool Open(const char* path);
  // The length in sample frames at the decoded rate; -1 when it cannot be told.
  int64_t MeasureLength(const char* path);
  int64_t CountLength(const char* path);
  // Decodes until `samples` mono samples are buffered or the data ends: 0, or the failure that
  // read reports.
  int Fill(size_t samples);
  // Appends the mono mix of a decoded frame: 0, or -1 for a frame that cannot be converted.
  int Append(const AVFrame& frame);
  // Converts `count` input samples (none to drain the converter) and appends their mono mix.
  int Convert(const uint8_t* const* input, int count);
  // Appends the mono mix of `count` interleaved frames of inChannels_ 16-bit samples.
  void Average(const int16_t* samples, int count);
  void AppendZeros(int64_t frames);
  // Samples ready for read: those in pcm_, then the zeros ahead.
  size_t Buffered() const;

  DemuxerChoice demuxers_;
  int fd_ = -1;
  std::unique_ptr<DescriptorInput> input_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int streamIndex_ = -1;
  int mediaLength_ = 0;
  int outRate_ = 0;
  // What the converter was made for: the input's channel count, rate and sample format.
  int inChannels_ = 0;
  int inRate_ = 0;
  int inFormat_ = -1;
  int badInARow_ = 0;  // damaged packets or frames since the last good frame
  bool endOfData_ = false;
  int failure_ = 0;
  std::vector<int16_t> scratch_;  // converted interleaved samples of one frame
  std::vector<float> pcm_;        // mono samples, delivered up to pcmStart_
  size_t pcmStart_ = 0;
  int64_t zerosAhead_ = 0;        // zeros (for damaged packets) that follow pcm_
};

}  // namespace brek
