/*
 * Presents a SimpleSoundStream at another sample rate. When the rates are equal, reads pass
 * straight to the source; otherwise chunks of mono float samples go through libswresample into a
 * pending buffer, and reads take from its front. The length is the source's rescaled, and reads
 * past the output or past that length are padded with zeros. If the source, the rates or the
 * resampler are unusable, moreData stays 0 and every read yields silence.
 */
#include "audio/resampled_sound_stream.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace brek {

namespace {

// Source samples taken per refill.
constexpr int kChunk = 4096;

}  // namespace

ResampledSoundStream::ResampledSoundStream(SimpleSoundStream& source, double targetRate)
    : source_(source) {
  // The negated comparisons also refuse NaN rates.
  if (source.moreData == 0 || !(source.rate > 0.0) || !(targetRate > 0.0)) return;
  rate = targetRate;
  // Rounded to nearest and clamped to int: 1001 frames at 44100 Hz read at 22050 Hz give
  // floor(500.5 + 0.5) = 501.
  const double frames = std::floor(double(source.length()) * targetRate / source.rate + 0.5);
  length_ = frames < 2147483647.0 ? int(frames) : 2147483647;
  if (source.rate != targetRate) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&resampler_, &mono, AV_SAMPLE_FMT_FLT, int(std::lround(targetRate)),
                            &mono, AV_SAMPLE_FMT_FLT, int(std::lround(source.rate)), 0,
                            nullptr) < 0 ||
        swr_init(resampler_) < 0) {
      swr_free(&resampler_);
      return;
    }
  }
  moreData = 1;
}

ResampledSoundStream::~ResampledSoundStream() { swr_free(&resampler_); }

int ResampledSoundStream::Refill() {
  // Samples already delivered are dropped only here, so read just advances pendingStart_ without
  // moving data.
  if (pendingStart_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(pendingStart_));
    pendingStart_ = 0;
  }
  const size_t used = pending_.size();
  // flushed_ then ends read's refill loop, so the resampler is drained only once.
  if (source_.moreData == 0) {
    // The source is over: what the resampler still holds, once.
    const int capacity = swr_get_out_samples(resampler_, 0);
    if (capacity < 0) return capacity;
    pending_.resize(used + size_t(capacity));
    uint8_t* target[1] = {reinterpret_cast<uint8_t*>(pending_.data() + used)};
    const int converted = swr_convert(resampler_, target, capacity, nullptr, 0);
    if (converted < 0) return converted;
    pending_.resize(used + size_t(converted));
    flushed_ = true;
    return 0;
  }
  float input[kChunk];
  // A failing source read ends the refill with its status; nothing is added to pending_.
  if (int status = source_.read(kChunk, input)) return status;
  // The most output kChunk inputs can make together with what the resampler still holds; the
  // buffer shrinks to the count actually converted.
  const int capacity = swr_get_out_samples(resampler_, kChunk);
  if (capacity < 0) return capacity;
  pending_.resize(used + size_t(capacity));
  uint8_t* target[1] = {reinterpret_cast<uint8_t*>(pending_.data() + used)};
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(input)};
  const int converted = swr_convert(resampler_, target, capacity, in, kChunk);
  if (converted < 0) return converted;
  pending_.resize(used + size_t(converted));
  return 0;
}

int ResampledSoundStream::read(int frames, float* out) {
  if (frames <= 0) return -1;
  if (moreData == 0) {
    std::memset(out, 0, sizeof(float) * size_t(frames));
    position += frames;
    return 0;
  }
  if (resampler_ == nullptr) {
    if (int status = source_.read(frames, out)) return status;
  } else {
    // Refills until enough samples are pending or the resampler has been drained.
    while (pending_.size() - pendingStart_ < size_t(frames) && !flushed_) {
      if (int status = Refill()) return status;
    }
    const size_t available = pending_.size() - pendingStart_;
    const size_t delivered = available < size_t(frames) ? available : size_t(frames);
    std::memcpy(out, pending_.data() + pendingStart_, sizeof(float) * delivered);
    // A short tail is padded with zeros, so `frames` samples are always written.
    std::memset(out + delivered, 0, sizeof(float) * (size_t(frames) - delivered));
    pendingStart_ += delivered;
  }
  position += frames;
  // The stream ends by its rescaled length, whatever the resampler still holds.
  if (position >= length_) moreData = 0;
  return 0;
}

}  // namespace brek
