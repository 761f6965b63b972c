// An FFmpeg demuxer over a file descriptor that the caller opened and checked.
#pragma once

#include <cstdint>

#include "audio/demuxer_choice.h"

struct AVFormatContext;
struct AVIOContext;

namespace brek {

// Reads an open regular file for FFmpeg through pread, at an offset of its own, so that several
// demuxers can share one descriptor without opening the path again. The descriptor stays the
// caller's and must outlive this object.
class DescriptorInput {
 public:
  explicit DescriptorInput(int fd, DemuxerChoice demuxers = DemuxerChoice::kScannedTypes);
  ~DescriptorInput();
  DescriptorInput(const DescriptorInput&) = delete;
  DescriptorInput& operator=(const DescriptorInput&) = delete;

  // Opens the demuxer (of those the choice allows) whose format the file's content shows (`name` is
  // a hint only), with its stream information unless `streamInfo` is false (enough to read
  // packets), never letting it open anything else: 0 and `*format` set, or FFmpeg's negative
  // status with `*format` null.
  // The demuxer must be closed (avformat_close_input) before this object is destroyed.
  int OpenDemuxer(const char* name, AVFormatContext** format, bool streamInfo = true);

  int64_t size() const { return size_; }
  // The offset reached when the demuxer had read the file's header: where the data begins.
  int64_t headerEnd() const { return headerEnd_; }

 private:
  static int Read(void* opaque, uint8_t* buffer, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  int fd_;
  DemuxerChoice demuxers_;
  int64_t offset_ = 0;
  int64_t size_ = 0;
  int64_t headerEnd_ = 0;
  AVIOContext* context_ = nullptr;
};

}  // namespace brek
