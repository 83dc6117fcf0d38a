/*
 * Enciphers a password by hashing the key text with SHA-1 into a Blowfish key, running 8-bit
 * cipher feedback over the bytes and writing the result in Base64 through nettle. Deciphering
 * checks the length, decodes the Base64 by hand with lenient rules and runs the feedback
 * backwards. Each call builds its own CipherState, so every operation starts from the same shift
 * register, and equal text and key give equal output. The state and the temporary bytes are zeroed
 * with explicit_bzero once they are no longer needed.
 */
#include "shared/password_cipher.h"

#include <nettle/base64.h>
#include <nettle/blowfish.h>
#include <nettle/cfb.h>
#include <nettle/sha1.h>
#include <string.h>

#include <cstdint>

namespace vek {
namespace {

constexpr std::size_t kBlock = BLOWFISH_BLOCK_SIZE;

// Adapts blowfish_encrypt to the block-function signature that nettle's CFB helpers take. CFB uses
// the block encryption in both directions, so no decrypt adapter is needed.
void BlowfishBlock(const void* ctx, std::size_t length, std::uint8_t* dst, const std::uint8_t* src) {
  blowfish_encrypt(static_cast<const blowfish_ctx*>(ctx), length, dst, src);
}

// Key schedule and shift register of one operation; wiped when it ends so no
// key material lingers in freed memory.
class CipherState {
 public:
  explicit CipherState(std::string_view key_text) {
    std::uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_ctx sha;
    sha1_init(&sha);
    sha1_update(&sha, key_text.size(), reinterpret_cast<const std::uint8_t*>(key_text.data()));
    sha1_digest(&sha, sizeof digest, digest);
    // A zero return only flags a weak key; the schedule is usable all the same.
    blowfish_set_key(&ctx_, sizeof digest, digest);
    memset(register_, 0xFF, sizeof register_);
    blowfish_encrypt(&ctx_, kBlock, register_, register_);
    explicit_bzero(digest, sizeof digest);
    explicit_bzero(&sha, sizeof sha);
  }
  ~CipherState() {
    explicit_bzero(&ctx_, sizeof ctx_);
    explicit_bzero(register_, sizeof register_);
  }
  CipherState(const CipherState&) = delete;
  CipherState& operator=(const CipherState&) = delete;

  // Encrypt and Decrypt advance register_, so one object serves a single operation. A second call
  // on the same object would continue the feedback chain instead of starting over.
  void Encrypt(std::string& bytes) {
    auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
    cfb8_encrypt(&ctx_, BlowfishBlock, kBlock, register_, bytes.size(), data, data);
  }
  void Decrypt(std::string& bytes) {
    auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
    cfb8_decrypt(&ctx_, BlowfishBlock, kBlock, register_, bytes.size(), data, data);
  }

 private:
  blowfish_ctx ctx_;
  std::uint8_t register_[kBlock];
};

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  return 63;  // "/" and anything else: older stores were written by a decoder that did the same
}

// Expects a length that is a multiple of 4, which DecipherPassword checks first; every group is
// read whole. Only the last group can be short: a third "=" gives one byte and a fourth "=" gives
// two, so "HLo=" decodes to 2 bytes.
std::string DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const int v0 = Base64Value(text[i]), v1 = Base64Value(text[i + 1]);
    const int v2 = Base64Value(text[i + 2]), v3 = Base64Value(text[i + 3]);
    std::size_t bytes = 3;
    if (i + 4 == text.size()) {
      if (text[i + 2] == '=') bytes = 1;
      else if (text[i + 3] == '=') bytes = 2;
    }
    out.push_back(static_cast<char>((v0 << 2) | (v1 >> 4)));
    if (bytes > 1) out.push_back(static_cast<char>(((v1 & 0x0F) << 4) | (v2 >> 2)));
    if (bytes > 2) out.push_back(static_cast<char>(((v2 & 0x03) << 6) | v3));
  }
  return out;
}

}  // namespace

std::string EncipherPassword(std::string_view text, std::string_view key_text) {
  if (text.empty()) return {};
  std::string bytes(text);
  {
    // The block ends the state's lifetime, so the key schedule is wiped before Base64 encoding
    // begins.
    CipherState state(key_text);
    state.Encrypt(bytes);
  }
  // Raw encoding writes "=" padding and no line breaks; 5 bytes give (5 + 2) / 3 * 4 = 8
  // characters.
  std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  explicit_bzero(bytes.data(), bytes.size());
  return out;
}

Result<std::string> DecipherPassword(std::string_view base64_text, std::string_view key_text) {
  if (base64_text.size() % 4 != 0) {
    return Status::Error(kErrorInvalidData, "enciphered text of " + std::to_string(base64_text.size()) +
                                                " characters is not Base64");
  }
  std::string bytes = DecodeBase64(base64_text);
  if (!bytes.empty()) {
    CipherState state(key_text);
    state.Decrypt(bytes);
  }
  return bytes;
}

}  // namespace vek
