// An OpenEXR output stream over a file descriptor, shared by the joiner's
// OpenEXR sink and the demo renderer. A failed write is remembered: the
// library writes the table of line offsets in its destructor, where it
// swallows every exception, so the owner asks error() after closing.
#pragma once

#include "document/write_all.h"

#include <OpenEXR/ImfIO.h>
#include <OpenEXR/IexBaseExc.h>
#include <cstdint>
#include <cstring>
#include <string>

class exr_descriptor_stream final : public Imf::OStream {
 public:
  exr_descriptor_stream(int fd, const std::string& path) : Imf::OStream(path.c_str()), fd_(fd) {}

  void write(const char c[], int n) override {
    if (const int error = write_all_at(fd_, c, static_cast<std::size_t>(n), position_)) {
      error_ = std::strerror(error);
      throw Iex::IoExc(error_);
    }
    position_ += static_cast<uint64_t>(n);
  }

  uint64_t tellp() override { return position_; }
  void seekp(uint64_t position) override { position_ = position; }

  const std::string& error() const { return error_; }

 private:
  int fd_;
  uint64_t position_ = 0;
  std::string error_;
};

