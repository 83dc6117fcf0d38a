/*
 * Seals one item in a self-describing envelope. The envelope is a header, then the AES-256-GCM
 * ciphertext of the item, then the GCM tag. The key comes from the password through
 * PBKDF2-HMAC-SHA256, using the salt and iteration count stored in the header. The whole header is
 * fed to GCM as associated data, so altering the version, count, salt or nonce fails the tag check
 * just as a wrong password does. The file helpers read a whole item of at most 1 GiB, pass it
 * through these byte functions and write the result with mode 0600.
 */
#include "cipher/item_cipher.h"

#include <nettle/gcm.h>
#include <nettle/memops.h>
#include <nettle/pbkdf2.h>

#include <cstring>

#include "platform/files.h"
#include "platform/system.h"

namespace vek::cipher {
namespace {

constexpr char kMagic[8] = {'V', 'E', 'K', 'C', 'I', 'P', 'H', 0x1A};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kNonceBytes = 12;
constexpr std::uint64_t kMaxItemBytes = 1ull << 30;

// The key clears its bytes when it goes out of scope, on every return path of both byte functions.
struct Key {
  std::uint8_t bytes[32];
  ~Key() { std::memset(bytes, 0, sizeof bytes); }
};

void Derive(std::string_view password, const std::uint8_t* salt, std::uint32_t iterations, Key& key) {
  pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const std::uint8_t*>(password.data()), iterations, kSaltBytes,
                     salt, sizeof key.bytes, key.bytes);
}

const std::uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }
std::uint8_t* Bytes(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

Status Invalid(const char* why) { return Status::Error(kErrorInvalidData, why); }

}  // namespace

// The header is filled as follows: magic in bytes 0–7, version in byte 8, bytes 9–11 left zero,
// iteration count in bytes 12–15, salt in 16–31 and nonce in 32–43. kHeaderBytes must therefore be
// at least 44.
std::string EncryptBytes(std::string_view plain, std::string_view password, std::uint32_t iterations) {
  std::string out(kHeaderBytes, '\0');
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  out[8] = static_cast<char>(kVersion);
  // The count is stored little-endian. For example, 100000 (0x000186A0) becomes the bytes A0 86 01
  // 00.
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<char>((iterations >> (8 * i)) & 0xFF);
  // A single random draw fills the salt and the nonce together, so each item gets a fresh key and
  // a fresh nonce.
  platform::RandomBytes(Bytes(out) + 16, kSaltBytes + kNonceBytes);
  Key key;
  Derive(password, Bytes(out) + 16, iterations, key);
  gcm_aes256_ctx ctx;
  gcm_aes256_set_key(&ctx, key.bytes);
  gcm_aes256_set_iv(&ctx, kNonceBytes, Bytes(out) + 16 + kSaltBytes);
  // The header is authenticated before any data, and it is not encrypted.
  gcm_aes256_update(&ctx, kHeaderBytes, Bytes(out));
  out.resize(kHeaderBytes + plain.size() + kTagBytes);
  gcm_aes256_encrypt(&ctx, plain.size(), Bytes(out) + kHeaderBytes, Bytes(plain));
  gcm_aes256_digest(&ctx, kTagBytes, Bytes(out) + kHeaderBytes + plain.size());
  std::memset(&ctx, 0, sizeof ctx);
  return out;
}

Result<std::string> DecryptBytes(std::string_view sealed, std::string_view password) {
  // This check keeps the computed length from going negative. An input holding only a header and a
  // tag decrypts to an empty item.
  if (sealed.size() < kHeaderBytes + kTagBytes || std::memcmp(sealed.data(), kMagic, sizeof kMagic) != 0) {
    return Invalid("Not an encrypted item");
  }
  if (static_cast<std::uint8_t>(sealed[8]) != kVersion) return Invalid("Unknown version");
  std::uint32_t iterations = 0;
  for (int i = 3; i >= 0; --i) iterations = iterations << 8 | static_cast<std::uint8_t>(sealed[12 + i]);
  // A zero count or one above kMaxIterations is rejected before any key is derived. This bounds
  // the PBKDF2 work that a damaged header can demand.
  if (iterations == 0 || iterations > kMaxIterations) return Invalid("Damaged or wrong password");
  Key key;
  Derive(password, Bytes(sealed) + 16, iterations, key);
  gcm_aes256_ctx ctx;
  gcm_aes256_set_key(&ctx, key.bytes);
  gcm_aes256_set_iv(&ctx, kNonceBytes, Bytes(sealed) + 16 + kSaltBytes);
  gcm_aes256_update(&ctx, kHeaderBytes, Bytes(sealed));
  const std::size_t length = sealed.size() - kHeaderBytes - kTagBytes;
  std::string plain(length, '\0');
  // Plaintext is produced before the tag is checked. It is wiped and withheld if the tag does not
  // match.
  gcm_aes256_decrypt(&ctx, length, Bytes(plain), Bytes(sealed) + kHeaderBytes);
  std::uint8_t tag[kTagBytes];
  gcm_aes256_digest(&ctx, kTagBytes, tag);
  std::memset(&ctx, 0, sizeof ctx);
  // The tag is compared in constant time. A wrong password and damaged bytes give the same error.
  if (!memeql_sec(tag, Bytes(sealed) + kHeaderBytes + length, kTagBytes)) {
    std::memset(plain.data(), 0, plain.size());
    return Invalid("Damaged or wrong password");
  }
  return plain;
}

Status EncryptItemFile(std::string_view source, std::string_view target, std::string_view password) {
  Result<std::string> plain = platform::ReadWholeFile(source, kMaxItemBytes);
  if (!plain.ok()) return plain.status();
  // Uses the iteration count from the header's default argument.
  return platform::WriteFileAtomic(target, EncryptBytes(*plain, password), 0600);
}

Status DecryptItemFile(std::string_view source, std::string_view target, std::string_view password) {
  Result<std::string> sealed = platform::ReadWholeFile(source, kMaxItemBytes);
  if (!sealed.ok()) return sealed.status();
  Result<std::string> plain = DecryptBytes(*sealed, password);
  if (!plain.ok()) return plain.status();
  return platform::WriteFileAtomic(target, *plain, 0600);
}

}  // namespace vek::cipher
