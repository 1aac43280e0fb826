// An OpenEXR output stream over a file descriptor, shared by the joiner's
// OpenEXR sink and the demo renderer. A failed write is remembered: the
// library writes the table of line offsets in its destructor, where it
// swallows every exception, so the owner asks error() after closing.
#pragma once

#include <OpenEXR/ImfIO.h>
#include <OpenEXR/IexBaseExc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

class exr_descriptor_stream final : public Imf::OStream {
 public:
  exr_descriptor_stream(int fd, const std::string& path) : Imf::OStream(path.c_str()), fd_(fd) {}

  void write(const char c[], int n) override {
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
      const ssize_t written = ::pwrite(fd_, c, left, static_cast<off_t>(position_));
      if (written < 0) {
        if (errno == EINTR) continue;
        error_ = std::strerror(errno);
        throw Iex::IoExc(error_);
      }
      c += written;
      left -= static_cast<std::size_t>(written);
      position_ += static_cast<uint64_t>(written);
    }
  }

  uint64_t tellp() override { return position_; }
  void seekp(uint64_t position) override { position_ = position; }

  const std::string& error() const { return error_; }

 private:
  int fd_;
  uint64_t position_ = 0;
  std::string error_;
};

