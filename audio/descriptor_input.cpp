#include "audio/descriptor_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

namespace brek {

namespace {

constexpr int kBufferSize = 32768;

// The demuxers of the file types that the scan accepts: MP3, MPEG-4 and AIFF.
constexpr const char* kScannedDemuxers = "mp3,mov,aiff";
// Common audio containers. Neither list holds a playlist or other demuxer made to read further
// files or URLs.
constexpr const char* kAudioDemuxers =
    "mp3,mov,aiff,wav,w64,flac,ogg,matroska,aac,loas,ac3,eac3,dts,truehd,mlp,wv,ape,tta,tak,"
    "mpc,mpc8,au,caf,amr,asf,voc,dsf,rm,mpeg,mpegts,avi,flv";

// A demuxer never opens anything beyond the file it was given (an MPEG-4 data reference, a
// playlist's entries).
int RefuseFurtherInput(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

DescriptorInput::DescriptorInput(int fd, DemuxerChoice demuxers) : fd_(fd), demuxers_(demuxers) {
  struct stat info;
  if (fstat(fd, &info) == 0) size_ = info.st_size;
}

DescriptorInput::~DescriptorInput() {
  if (context_ != nullptr) av_freep(&context_->buffer);
  avio_context_free(&context_);
}

int DescriptorInput::OpenDemuxer(const char* name, AVFormatContext** format,
                                 bool streamInfo) {
  *format = nullptr;
  if (context_ != nullptr) return AVERROR(EINVAL);  // one demuxer per input
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (buffer == nullptr) return AVERROR(ENOMEM);
  context_ = avio_alloc_context(buffer, kBufferSize, 0, this, Read, nullptr, Seek);
  if (context_ == nullptr) {
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  *format = avformat_alloc_context();
  if (*format == nullptr) return AVERROR(ENOMEM);
  (*format)->pb = context_;
  (*format)->flags |= AVFMT_FLAG_CUSTOM_IO;
  (*format)->io_open = RefuseFurtherInput;
  (*format)->format_whitelist =
      av_strdup(demuxers_ == DemuxerChoice::kAnyAudio ? kAudioDemuxers : kScannedDemuxers);
  if ((*format)->format_whitelist == nullptr) {
    avformat_free_context(*format);
    *format = nullptr;
    return AVERROR(ENOMEM);
  }
  // On failure avformat_open_input frees the context and clears `*format`.
  if (int status = avformat_open_input(format, name, nullptr, nullptr)) return status;
  headerEnd_ = avio_tell(context_);
  if (!streamInfo) return 0;
  if (int status = avformat_find_stream_info(*format, nullptr); status < 0) {
    avformat_close_input(format);
    return status;
  }
  return 0;
}

int DescriptorInput::Read(void* opaque, uint8_t* buffer, int size) {
  auto* input = static_cast<DescriptorInput*>(opaque);
  for (;;) {
    ssize_t got = pread(input->fd_, buffer, size_t(size), input->offset_);
    if (got > 0) {
      input->offset_ += got;
      return int(got);
    }
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t DescriptorInput::Seek(void* opaque, int64_t offset, int whence) {
  auto* input = static_cast<DescriptorInput*>(opaque);
  int64_t target;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return input->size_;
    case SEEK_SET: target = offset; break;
    case SEEK_CUR:
      if (__builtin_add_overflow(input->offset_, offset, &target)) return AVERROR(EINVAL);
      break;
    case SEEK_END:
      if (__builtin_add_overflow(input->size_, offset, &target)) return AVERROR(EINVAL);
      break;
    default: return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  input->offset_ = target;
  return target;
}

}  // namespace brek
