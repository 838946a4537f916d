#pragma once
// SHA-256 of the files a job reads or writes, so that a record names exactly which image or
// user data went where.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orvo::jobs {

class Sha256 {
  public:
    Sha256();
    void Update(const uint8_t* data, size_t length);
    // The digest; the object is spent afterwards.
    std::array<uint8_t, 32> Finish();
    // Lower-case hexadecimal digest of the bytes given so far; the object is spent afterwards.
    std::string FinishHex();

  private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> buffer_{};
    size_t buffered_ = 0;
    uint64_t length_ = 0;
};

std::string Sha256Hex(const uint8_t* data, size_t length);

// Size and SHA-256 of a regular file, read through once; nothing when it cannot be read.
struct FileDigest {
    uint64_t Size = 0;
    std::string Sha256;
};
std::optional<FileDigest> DigestFile(const std::string& path);

}  // namespace orvo::jobs
