// The hashes and stream cipher of old binary office files. Workbooks whose structure is protected
// are stored encrypted under a well-known default password; these undo that. They are no
// protection of anything and must not be used as such.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavolix {

std::array<std::uint8_t, 16> Md5(std::string_view data);
std::array<std::uint8_t, 20> Sha1(std::string_view data);

// XOR obfuscation (method 1) of the oldest protected workbooks: the 16-bit key and verifier a
// password gives, and the 16-byte array the data is XORed with. `password` is its bytes.
std::uint16_t XorKeyMethod1(std::string_view password);
std::uint16_t XorVerifierMethod1(std::string_view password);
std::array<std::uint8_t, 16> XorArrayMethod1(std::string_view password);

class Rc4 {
  public:
    Rc4(const std::uint8_t* key, std::size_t length);
    // XORs the next `n` keystream bytes into `data`.
    void Apply(std::uint8_t* data, std::size_t n);
    void Skip(std::size_t n);

  private:
    std::uint8_t NextByte();
    std::uint8_t s_[256];
    std::uint8_t i_ = 0, j_ = 0;
};

}  // namespace tavolix
