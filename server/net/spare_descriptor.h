// A file descriptor held in reserve for the moment the process has none left: given up while
// a connection that no descriptor was left for is taken and closed, then taken back. Another
// thread may take the freed descriptor meanwhile, or none may be free when it is to be taken
// back: then it is taken back at a later Keep() or Lend(), once one is free.
//
// One thread uses an object.
#pragma once

#include <functional>

namespace harkwell_server {

class SpareDescriptor {
 public:
  SpareDescriptor();   // takes it, if a descriptor is free
  ~SpareDescriptor();  // gives it up
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  // Takes it back when it is not held. Call it often while descriptors may be free (the
  // loop's tick), so that the spare is at hand when they are not.
  void Keep();
  // Gives it up while `use` runs, which may take one descriptor and must give it back, then
  // takes it back: false, without running `use`, when it is not held and cannot be taken.
  bool Lend(const std::function<void()>& use);
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace harkwell_server
