#include "audio/simple_sound_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/descriptor_input.h"
#include "library/file_reading.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libswresample/swresample.h>
}

namespace brek {

namespace {

// Damaged packets (or decoded frames) in a row that are passed over as zeros; one more and the
// rest of the file is taken to be unreadable.
constexpr int kMaxBadInARow = 16;
// How far the decoded data may fall short of the length before the shortfall counts as a
// failure to read the track: more than any codec's priming and padding.
constexpr int64_t kShortfallFrames = 8192;
constexpr int kMaxChannels = 64;
// Frames whose rate is this many times above or below the rate found at open are taken to be
// damaged, so that one frame cannot make millions of samples.
constexpr int64_t kMaxRateRatio = 16;
// Delivered samples kept before the buffer is compacted.
constexpr size_t kCompactAfter = 65536;
// float(double(v) * kSampleScale) equals float(double(v) / 32767.0) for every 16-bit v (the
// tests check all of them), and a multiplication costs less than a division.
constexpr double kSampleScale = 1.0 / 32767.0;
// Bounds that keep a hostile duration's arithmetic finite; both far beyond any length accepted.
constexpr double kTooLong = 1e15;
constexpr int64_t kMaxTicks = int64_t(1) << 62;

// A failure as the stream reports it: a positive errno for a failed system call, else -1.
int StatusOf(int averror) { return averror < -1 && averror > -4096 ? -averror : -1; }

// The next packet of stream `index`: 0, AVERROR_EOF at the end of the data, or the failure that
// ends reading: an I/O error, or kMaxBadInARow demuxing errors in a row.
int ReadStreamPacket(AVFormatContext* format, int index, AVPacket* packet) {
  for (int errors = 0;;) {
    const int status = av_read_frame(format, packet);
    if (status == 0) {
      if (packet->stream_index == index) return 0;
      av_packet_unref(packet);
      continue;
    }
    if (format->pb != nullptr && format->pb->error < 0) return format->pb->error;
    if (status == AVERROR_EOF || ++errors >= kMaxBadInARow) return status;
  }
}

// Whether every frame of the stream takes block_align bytes of an AIFF file's sound data.
bool IsAiffPcm(const AVFormatContext& format, const AVCodecParameters& codec) {
  const int bits = av_get_bits_per_sample(codec.codec_id);
  if (std::strcmp(format.iformat->name, "aiff") != 0) return false;
  return codec.codec_id >= AV_CODEC_ID_PCM_S16LE && codec.codec_id < AV_CODEC_ID_ADPCM_IMA_QT &&
         bits > 0 && bits % 8 == 0 && codec.ch_layout.nb_channels > 0 &&
         codec.block_align == codec.ch_layout.nb_channels * bits / 8;
}

// Whether the last packet of an MPEG-4 sample table lies inside a file of `size` bytes.
bool SampleTableInsideFile(const AVFormatContext& format, AVStream* stream, int64_t size) {
  if (std::strncmp(format.iformat->name, "mov,", 4) != 0) return false;
  const int count = avformat_index_get_entries_count(stream);
  if (count <= 0) return false;
  const AVIndexEntry* last = avformat_index_get_entry(stream, count - 1);
  return last != nullptr && last->pos >= 0 && last->pos <= size && last->size <= size - last->pos;
}

}  // namespace

SimpleSoundFile_QT::SimpleSoundFile_QT(const char* path, DemuxerChoice demuxers)
    : demuxers_(demuxers) {
  if (Open(path)) {
    moreData = 1;
  } else {
    close();
  }
}

SimpleSoundFile_QT::~SimpleSoundFile_QT() { close(); }

bool SimpleSoundFile_QT::Open(const char* path) {
  if (path == nullptr) return false;
  fd_ = zomelo::OpenRegularFile(path, O_RDONLY);
  if (fd_ < 0) return false;
  input_ = std::make_unique<DescriptorInput>(fd_, demuxers_);
  if (input_->OpenDemuxer(path, &format_) != 0) return false;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      streamIndex_ = int(i);
      break;
    }
  }
  if (streamIndex_ < 0) return false;
  AVStream* stream = format_->streams[streamIndex_];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (decoder == nullptr) return false;
  codec_ = avcodec_alloc_context3(decoder);
  if (codec_ == nullptr || avcodec_parameters_to_context(codec_, stream->codecpar) < 0) {
    return false;
  }
  codec_->thread_count = 1;
  if (avcodec_open2(codec_, decoder, nullptr) < 0) return false;
  outRate_ = codec_->sample_rate;
  if (codec_->ch_layout.nb_channels <= 0 || outRate_ <= 0) return false;

  const int64_t frames = MeasureLength(path);
  if (frames < 1 || frames > 2147483647) return false;
  mediaLength_ = int(frames);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (packet_ == nullptr || frame_ == nullptr) return false;
  rate = double(outRate_);
  return true;
}

int64_t SimpleSoundFile_QT::MeasureLength(const char* path) {
  AVStream* stream = format_->streams[streamIndex_];
  const AVCodecParameters& codec = *stream->codecpar;
  int64_t claimed = -1;
  if (stream->duration > 0) {
    const double frames = double(stream->duration) * av_q2d(stream->time_base) * outRate_;
    claimed = int64_t(std::floor(std::min(frames, kTooLong) + 0.5));
  }
  // The sound data present bounds the header's claim (a truncated file).
  if (IsAiffPcm(*format_, codec) && input_->size() >= input_->headerEnd()) {
    const int64_t present = (input_->size() - input_->headerEnd()) / codec.block_align;
    return claimed >= 0 ? std::min(claimed, present) : present;
  }
  if (claimed >= 0 && SampleTableInsideFile(*format_, stream, input_->size())) return claimed;
  // Anything else (an MP3 above all, whose duration is a guess from the bit rate or a header's
  // claim) is counted.
  return CountLength(path);
}

int64_t SimpleSoundFile_QT::CountLength(const char* path) {
  DescriptorInput input(fd_, demuxers_);
  AVFormatContext* format = nullptr;
  if (input.OpenDemuxer(path, &format, false) != 0) return -1;
  AVPacket* packet = av_packet_alloc();
  int64_t ticks = 0;    // packet durations in the stream's time base
  int64_t trimmed = 0;  // samples the decoder drops at the start and the end
  int status = packet == nullptr ? AVERROR(ENOMEM) : 0;
  if (streamIndex_ >= int(format->nb_streams)) status = AVERROR_INVALIDDATA;
  while (status == 0 && (status = ReadStreamPacket(format, streamIndex_, packet)) == 0) {
    if (packet->duration > 0) ticks += std::min(packet->duration, kMaxTicks - ticks);
    size_t size = 0;
    const uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (skip != nullptr && size >= 8) trimmed += int64_t(AV_RL32(skip)) + AV_RL32(skip + 4);
    av_packet_unref(packet);
  }
  const AVRational timeBase = format->streams[streamIndex_]->time_base;
  const int sourceRate = format_->streams[streamIndex_]->codecpar->sample_rate;
  const bool ioError = format->pb->error < 0;
  av_packet_free(&packet);
  avformat_close_input(&format);
  // Damage that stops the demuxer ends the count as it will end the decoding; an I/O error
  // leaves the length unknown.
  if (ioError || status == AVERROR(ENOMEM) || timeBase.num <= 0 || timeBase.den <= 0) return -1;
  double seconds = double(ticks) * av_q2d(timeBase);
  if (sourceRate > 0) seconds -= double(trimmed) / sourceRate;
  return seconds > 0 ? int64_t(std::floor(std::min(seconds * outRate_, kTooLong) + 0.5)) : 0;
}

void SimpleSoundFile_QT::close() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  swr_free(&resampler_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
  input_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  streamIndex_ = -1;
  mediaLength_ = 0;
  moreData = 0;
}

size_t SimpleSoundFile_QT::Buffered() const {
  return pcm_.size() - pcmStart_ + size_t(zerosAhead_);
}

void SimpleSoundFile_QT::AppendZeros(int64_t frames) {
  // Never more than the length leaves room for, whatever a damaged packet claims; counted, not
  // stored, since that may be hours.
  const int64_t room = int64_t(mediaLength_) - position - int64_t(Buffered());
  zerosAhead_ += std::max<int64_t>(0, std::min(frames, room));
}

void SimpleSoundFile_QT::Average(const int16_t* samples, int count) {
  // Samples decoded now go after the zeros still ahead, of which there are fewer than one read
  // asks for (Fill decodes only then).
  const size_t used = pcm_.size();
  pcm_.resize(used + size_t(zerosAhead_) + size_t(count));
  float* out = pcm_.data() + used + zerosAhead_;
  zerosAhead_ = 0;
  // The integer average truncated toward zero, then / 32767.0 in double, in forms that the
  // compiler vectorises for the common channel counts.
  switch (inChannels_) {
    case 1:
      for (int i = 0; i < count; ++i) out[i] = float(double(samples[i]) * kSampleScale);
      break;
    case 2:
      for (int i = 0; i < count; ++i) {
        out[i] = float(double((samples[2 * i] + samples[2 * i + 1]) / 2) * kSampleScale);
      }
      break;
    default:
      for (int i = 0; i < count; ++i, samples += inChannels_) {
        int sum = 0;
        for (int c = 0; c < inChannels_; ++c) sum += samples[c];
        out[i] = float(double(sum / inChannels_) * kSampleScale);
      }
  }
}

int SimpleSoundFile_QT::Convert(const uint8_t* const* input, int count) {
  const int capacity = swr_get_out_samples(resampler_, count);
  if (capacity < 0) return -1;
  if (capacity == 0) return 0;
  scratch_.resize(size_t(capacity) * size_t(inChannels_));
  uint8_t* target[1] = {reinterpret_cast<uint8_t*>(scratch_.data())};
  const int converted =
      swr_convert(resampler_, target, capacity, const_cast<const uint8_t**>(input), count);
  if (converted < 0) return -1;
  Average(scratch_.data(), converted);
  return 0;
}

int SimpleSoundFile_QT::Append(const AVFrame& frame) {
  const int channels = frame.ch_layout.nb_channels;
  if (frame.nb_samples <= 0 || channels <= 0 || channels > kMaxChannels ||
      frame.sample_rate <= 0 || int64_t(frame.sample_rate) > int64_t(outRate_) * kMaxRateRatio ||
      int64_t(frame.sample_rate) * kMaxRateRatio < outRate_) {
    return -1;
  }
  // Interleaved 16-bit samples at the stream's rate need no converter.
  const bool direct = frame.format == AV_SAMPLE_FMT_S16 && frame.sample_rate == outRate_;
  if (channels != inChannels_ || frame.sample_rate != inRate_ || frame.format != inFormat_) {
    // What the old converter still holds comes out before the new one takes over.
    if (resampler_ != nullptr && Convert(nullptr, 0) != 0) return -1;
    swr_free(&resampler_);
    inChannels_ = 0;
    if (!direct) {
      // The channels are averaged as they are, so the layout is the same on both sides.
      AVChannelLayout layout;
      av_channel_layout_default(&layout, channels);
      int made = swr_alloc_set_opts2(&resampler_, &layout, AV_SAMPLE_FMT_S16, outRate_, &layout,
                                     AVSampleFormat(frame.format), frame.sample_rate, 0, nullptr);
      av_channel_layout_uninit(&layout);
      if (made < 0 || swr_init(resampler_) < 0) {
        swr_free(&resampler_);
        return -1;
      }
    }
    inChannels_ = channels;
    inRate_ = frame.sample_rate;
    inFormat_ = frame.format;
  }
  if (direct) {
    Average(reinterpret_cast<const int16_t*>(frame.data[0]), frame.nb_samples);
    return 0;
  }
  return Convert(frame.extended_data, frame.nb_samples);
}

int SimpleSoundFile_QT::Fill(size_t samples) {
  while (Buffered() < samples && !endOfData_) {
    const int received = avcodec_receive_frame(codec_, frame_);
    if (received == 0) {
      const int appended = Append(*frame_);
      av_frame_unref(frame_);
      if (appended == 0) {
        badInARow_ = 0;
      } else if (++badInARow_ >= kMaxBadInARow) {
        return -1;
      }
      continue;
    }
    if (received == AVERROR_EOF) {
      if (resampler_ != nullptr && Convert(nullptr, 0) != 0) return -1;
      endOfData_ = true;
      break;
    }
    if (received != AVERROR(EAGAIN)) {
      if (++badInARow_ >= kMaxBadInARow) return -1;
      continue;
    }
    // The decoder wants input: the next packet of our stream, or the flush at the end.
    const int status = ReadStreamPacket(format_, streamIndex_, packet_);
    if (status == AVERROR_EOF) {
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (status < 0) return StatusOf(status);
    if (avcodec_send_packet(codec_, packet_) < 0) {
      // A damaged packet is passed over; its place in the track is kept with zeros.
      AVStream* stream = format_->streams[streamIndex_];
      AppendZeros(av_rescale_q(packet_->duration, stream->time_base, AVRational{1, outRate_}));
      if (++badInARow_ >= kMaxBadInARow) {
        av_packet_unref(packet_);
        return -1;
      }
    }
    av_packet_unref(packet_);
  }
  // Data that ends well before the length was not read to its end: the file held less than it
  // claimed, or the rest could not be decoded.
  if (endOfData_ && position + int64_t(Buffered()) + kShortfallFrames < mediaLength_) {
    return -1;
  }
  return 0;
}

int SimpleSoundFile_QT::read(int frames, float* out) {
  if (frames <= 0) return -1;
  if (moreData == 0) {
    std::memset(out, 0, sizeof(float) * size_t(frames));
    position += frames;
    return 0;
  }
  if (failure_ != 0) return failure_;
  // Nothing past the length is decoded or delivered: the track is length() frames long.
  const size_t wanted = size_t(std::min<int64_t>(frames, int64_t(mediaLength_) - position));
  if (int status = Fill(wanted)) {
    failure_ = status;
    return status;
  }
  const size_t decoded = std::min(pcm_.size() - pcmStart_, wanted);
  std::memcpy(out, pcm_.data() + pcmStart_, sizeof(float) * decoded);
  pcmStart_ += decoded;
  zerosAhead_ -= std::min<int64_t>(zerosAhead_, int64_t(wanted - decoded));
  std::memset(out + decoded, 0, sizeof(float) * (size_t(frames) - decoded));
  // What was delivered is dropped now and then, not at every read.
  if (pcmStart_ == pcm_.size() || pcmStart_ >= kCompactAfter) {
    pcm_.erase(pcm_.begin(), pcm_.begin() + std::ptrdiff_t(pcmStart_));
    pcmStart_ = 0;
  }
  position += frames;
  if (position >= mediaLength_) moreData = 0;
  return 0;
}

}  // namespace brek
