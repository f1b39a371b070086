/*
 * Checks the path from a signed document to a Manifest or a refusal: verify, the reading of the
 * public key, and the Ed25519 check against published vectors. The fixture makes a key pair and a
 * payload; helpers then build envelopes that are either correctly signed, to reach the rules on
 * the payload, or altered in one part, to stop before them. Errors are compared whole, and since
 * some documents are wrong in two ways, they also fix the order of the checks.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "kit/releases.h"
#include "manifest_records.h"
#include "nkbase/json.h"
#include "nkbase/signature.h"
#include "nkrelease/sign.h"
#include "nkupdate/manifest.h"

namespace manifest_verify_test {
namespace {

using nkupdate::manifest::Manifest;
using nkupdate::manifest::PublicKey;

// A fixed clock for the expiry cases. The expiry must lie after it: 1700000000 is refused,
// 1700000001 passes.
constexpr std::int64_t kNow = 1'700'000'000;

std::string b64(std::string_view bytes) { return nkbase::signature::encode_base64(bytes); }

// The parts are pasted in as they are, so a case can put a JSON escape in one; neither may hold a
// bare quote.
std::string envelope(const std::string& payload_b64, const std::string& signature_b64) {
  return R"({"payload":")" + payload_b64 + R"(","signature":")" + signature_b64 + R"("})";
}

// Two digits make one byte, so "0aff" gives 0x0a and 0xff. The loop bound needs a full pair: a
// single last digit is left out.
std::string bytes_from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// Signs apart from any envelope, so that a case can join the signature to a different payload. The
// length argument is null since an Ed25519 signature always has crypto_sign_BYTES (64) bytes.
std::string signature_b64(std::string_view payload, const nkrelease::KeyPair& keys) {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size(), keys.secret_key.data());
  return b64({reinterpret_cast<char*>(sig), sizeof sig});
}

// head must end with a comma, as the releases member follows it directly.
std::string payload_with(const std::string& head) { return "{" + head + R"("releases":[]})"; }

// GoogleTest builds a new fixture for each test, so each has its own key pair. key_ is derived
// from keys_ and must stay declared after it, since members are initialized in declaration order.
class VerifyTest : public ::testing::Test {
 protected:
  nkrelease::KeyPair keys_ = nkrelease::generate_key_pair();
  PublicKey key_ = *nkupdate::manifest::public_key(nkrelease::public_key_text(keys_));
  std::string payload_ = *nkupdate::manifest::manifest_text(nktest::manifest_of(
      {nktest::valid_release("a", "1.0.0"), nktest::valid_release("b", "2.0.0")}));
  std::string signed_payload(std::string_view payload) {
    return nkrelease::sign_payload(payload, keys_);
  }
};

TEST_F(VerifyTest, GoodManifestKeepsReleasesInOrder) {
  auto manifest = nkupdate::manifest::verify(signed_payload(payload_), key_, kNow);
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->format, 1u);
  EXPECT_EQ(manifest->channel, "stable");
  ASSERT_EQ(manifest->releases.size(), 2u);
  EXPECT_EQ(manifest->releases[0], nktest::valid_release("a", "1.0.0"));
  EXPECT_EQ(manifest->releases[1], nktest::valid_release("b", "2.0.0"));
}

// The cases with two faults fix the order: size before JSON, Base64 before the signature, the
// signature before the expiry, and the channel before the expiry.
TEST_F(VerifyTest, Refusals) {
  const std::string sig = signature_b64(payload_, keys_);
  // White space after the closing brace is allowed, so this document can be padded to exactly
  // 262144 bytes, and to one more, without adding another fault.
  const std::string good = envelope(b64(payload_), sig);
  auto sign = [this](const std::string& payload) { return signed_payload(payload); };
  auto release_json = [](const nkupdate::manifest::Release& r) {
    return *nkbase::json::compact(
        json_record(std::type_identity<nkupdate::manifest::Release>{}).write(r));
  };
  // The dot makes the id invalid, and the platform differs from the good release's: verify must
  // refuse the whole manifest and not just pass over the entry.
  auto bad_windows = nktest::valid_release("bad.id");
  bad_windows.platform = "windows";

  struct Case {
    const char* what;
    std::function<std::string()> document;
    const char* error;  // nullptr: verifies
  } cases[] = {
      {"exactly 262144 bytes", [&] { return good + std::string(262144 - good.size(), ' '); },
       nullptr},
      {"262145 bytes", [&] { return good + std::string(262145 - good.size(), ' '); },
       "更新清单过大"},
      {"too large and not even JSON", [] { return std::string(262145, 'x'); }, "更新清单过大"},
      {"third envelope member", [&] { return R"({"key_id":"k",)" + good.substr(1); },
       "unknown member \"key_id\" in Envelope"},
      {"envelope without signature", [&] { return R"({"payload":")" + b64(payload_) + "\"}"; },
       "missing member \"signature\" in Envelope"},
      {"payload flipped byte",
       [&] {
         std::string changed = payload_;
         changed[10] ^= 1;
         return envelope(b64(changed), sig);
       },
       "Ed25519 signature does not verify"},
      {"same JSON with other spacing",
       [&] { return envelope(b64(*nkbase::json::pretty(*nkbase::json::parse(payload_))), sig); },
       "Ed25519 signature does not verify"},
      {"signature over another payload",
       [&] { return envelope(b64(payload_), signature_b64(payload_ + " ", keys_)); },
       "Ed25519 signature does not verify"},
      {"signature of 63 bytes", [&] { return envelope(b64(payload_), b64(std::string(63, 'x'))); },
       "更新签名长度无效"},
      {"signature of 65 bytes", [&] { return envelope(b64(payload_), b64(std::string(65, 'x'))); },
       "更新签名长度无效"},
      {"payload Base64 with a line break",
       [&] {
         std::string text = b64(payload_);
         // The doubled backslash writes a JSON escape, so the parser yields Base64 text with a
         // real line break in it. A bare line break inside the string would already fail as JSON.
         return envelope(text.substr(0, 40) + "\\n" + text.substr(40), sig);
       },
       "invalid Base64 text"},
      {"payload Base64 without padding",
       [&] {
         std::string text = b64(payload_ + " ");  // 1 or 2 "=" unless the length divides by 3
         // With one space the length may divide by 3 and leave no padding to strip; a second space
         // then leaves a remainder: 299 payload bytes give 300 and no "=", then 301 and "==".
         if (text.back() != '=') text = b64(payload_ + "  ");
         while (text.back() == '=') text.pop_back();
         // The signature does not cover the added space either, so this error also shows that
         // Base64 is judged before the signature.
         return envelope(text, sig);
       },
       "invalid Base64 text"},
      {"signature Base64 with non-zero unused bits",
       [&] {
         std::string text = sig;  // 64 bytes: two unused bits before "=="
         char& last = text[text.size() - 3];
         last = last == 'A' ? 'B' : 'A' + 1;
         return envelope(b64(payload_), text);
       },
       "invalid Base64 text"},
      {"signature Base64 with a space", [&] { return envelope(b64(payload_), " " + sig); },
       "invalid Base64 text"},
      {"forged and expired",
       [&] { return envelope(b64(payload_with(R"("format":1,"expires_at":0,)")), sig); },
       "Ed25519 signature does not verify"},
      {"payload not a Manifest",
       [&] { return sign(payload_with(R"("format":1,"expires_at":1e10,)")); },
       "member \"expires_at\" of Manifest: expected a signed 64-bit integer, got a number with "
       "a fraction or exponent 10000000000.0"},
      {"payload not JSON", [&] { return sign("not json"); },
       "parse error at line 1, column 2: syntax error while parsing value - invalid literal; "
       "last read: 'no'"},
      {"channel absent",
       [&] { return sign(payload_with(R"("format":1,"expires_at":1800000000,)")); }, nullptr},
      {"channel internal",
       [&] {
         return sign(payload_with(R"("format":1,"channel":"internal","expires_at":1800000000,)"));
       },
       nullptr},
      {"channel Stable",
       [&] {
         return sign(payload_with(R"("format":1,"channel":"Stable","expires_at":1800000000,)"));
       },
       "更新渠道无效"},
      {"unknown channel and expired",
       [&] { return sign(payload_with(R"("format":1,"channel":"beta","expires_at":0,)")); },
       "更新渠道无效"},
      {"format 2", [&] { return sign(payload_with(R"("format":2,"expires_at":1800000000,)")); },
       "更新清单过期或协议不兼容"},
      {"expires now", [&] { return sign(payload_with(R"("format":1,"expires_at":1700000000,)")); },
       "更新清单过期或协议不兼容"},
      {"expires a second from now",
       [&] { return sign(payload_with(R"("format":1,"expires_at":1700000001,)")); }, nullptr},
      {"negative expiry", [&] { return sign(payload_with(R"("format":1,"expires_at":-1,)")); },
       "更新清单过期或协议不兼容"},
      {"an invalid windows release refuses everything",
       [&] {
         return sign(R"({"format":1,"expires_at":1800000000,"releases":[)" +
                     release_json(nktest::valid_release()) + "," + release_json(bad_windows) +
                     "]}");
       },
       "构建标识无效"},
      {"release with an unknown member",
       [&] {
         std::string r = release_json(nktest::valid_release());
         return sign(R"({"format":1,"expires_at":1800000000,"releases":[)" +
                     r.substr(0, r.size() - 1) + R"(,"key":1}]})");
       },
       "member \"releases\" of Manifest: element 0: unknown member \"key\" in Release"},
  };
  for (const auto& c : cases) {
    auto manifest = nkupdate::manifest::verify(c.document(), key_, kNow);
    if (c.error == nullptr) {
      EXPECT_TRUE(manifest) << c.what << ": " << manifest.error().message();
    } else {
      ASSERT_FALSE(manifest) << c.what;
      EXPECT_EQ(manifest.error().message(), c.error) << c.what;
    }
  }
}

// White space is trimmed at both ends, the ideographic space U+3000 included, but not inside the
// text. The decoded key must have 32 bytes and then be a fit point. Thirty-two 0xff bytes hold,
// without the sign bit, y = 2^255 - 1, which is not below the field prime 2^255 - 19 and so is not
// canonical.
TEST(PublicKey, Texts) {
  const auto keys = nkrelease::generate_key_pair();
  const std::string good = nkrelease::public_key_text(keys);
  // Points of small order: y = 0 (order 4), the neutral element y = 1, and y = -1 (order 2).
  const std::string order_4(32, '\0');
  const std::string neutral = std::string(1, '\1') + std::string(31, '\0');
  // A point is stored as y in little-endian order with the sign of x in the top bit. Modulo the
  // field prime, -1 is 2^255 - 20, hence 0xec first, then 0xff bytes and 0x7f last.
  const std::string order_2 = std::string(1, '\xec') + std::string(30, '\xff') + '\x7f';
  // A good key plus the point of order 2: on the curve, of mixed order.
  std::string mixed(32, '\0');
  // libsodium returns nonzero if either input is not a point of the curve. The sum has twice the
  // prime order, so it is not of small order and only the subgroup rule refuses it.
  ASSERT_EQ(crypto_core_ed25519_add(reinterpret_cast<unsigned char*>(mixed.data()),
                                    keys.public_key.data(),
                                    reinterpret_cast<const unsigned char*>(order_2.data())),
            0);
  const std::string off_curve = std::string(1, '\2') + std::string(31, '\0');  // y = 2
  struct Case {
    std::string text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {good, nullptr},
      {" \t\n" + good + "\n\u3000", nullptr},
      {good.substr(0, 43), "invalid Base64 text"},
      {good.substr(0, 20) + " " + good.substr(20), "invalid Base64 text"},
      {b64(std::string(31, 'k')), "更新公钥必须为 32 字节"},
      {b64(std::string(33, 'k')), "更新公钥必须为 32 字节"},
      {b64(std::string(32, '\xff')), "invalid Ed25519 public key: non-canonical encoding"},
      {b64(off_curve), "invalid Ed25519 public key: not a point of the curve"},
      {b64(order_4), "invalid Ed25519 public key: a point of small order"},
      {b64(neutral), "invalid Ed25519 public key: a point of small order"},
      {b64(order_2), "invalid Ed25519 public key: a point of small order"},
      {b64(mixed), "invalid Ed25519 public key: a point outside the prime-order subgroup"},
  };
  for (const auto& c : cases) {
    auto key = nkupdate::manifest::public_key(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(key) << c.text << ": " << key.error().message();
    } else {
      ASSERT_FALSE(key) << c.text;
      EXPECT_EQ(key.error().message(), c.error) << c.text;
    }
  }
}

// ---- Published Ed25519 vectors, checked through the verifier the manifest uses. ----

std::filesystem::path vectors() { return std::filesystem::path(NK_VECTORS_DIR) / "ed25519"; }

// The parse result is unwrapped at once, so the file must exist and be valid JSON; the callers
// skip first if the directory is missing.
nkbase::json::Value load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return *nkbase::json::parse(text.str());
}

bool strict_verify(const std::string& key_hex, const std::string& sig_hex,
                   const std::string& msg_hex) {
  std::string key = bytes_from_hex(key_hex);
  std::string sig = bytes_from_hex(sig_hex);
  // The spans below have fixed sizes and must not be made over shorter strings. A vector with a
  // wrong length counts as refused.
  if (key.size() != 32 || sig.size() != 64) return false;
  return nkbase::signature::check(std::span<const std::uint8_t, 32>(
                                      reinterpret_cast<const std::uint8_t*>(key.data()), 32),
                                  std::span<const std::uint8_t, 64>(
                                      reinterpret_cast<const std::uint8_t*>(sig.data()), 64),
                                  bytes_from_hex(msg_hex))
      .has_value();
}

TEST(Ed25519Vectors, Rfc8032SignAndVerify) {
  if (!std::filesystem::exists(vectors())) GTEST_SKIP() << "vectors not found at " << vectors();
  for (const auto& v : load(vectors() / "rfc8032_7.1_ed25519.json")) {
    std::string seed = bytes_from_hex(v["secret_key"].get<std::string>());
    std::array<std::uint8_t, 32> seed_bytes{};
    // The vector's secret key is the 32-byte seed from which the key pair is derived; the copy
    // needs all 32 bytes to be there.
    std::memcpy(seed_bytes.data(), seed.data(), 32);
    nkrelease::KeyPair keys = nkrelease::key_pair_from_seed(seed_bytes);
    std::string message = bytes_from_hex(v["message"].get<std::string>());
    EXPECT_EQ(keys.public_key,
              *nkupdate::manifest::decode_sha256(v["public_key"].get<std::string>()))
        << v["name"];
    // The document the publisher would serve for this message verifies the same way.
    std::string document = nkrelease::sign_payload(message, keys);
    auto envelope = *nkbase::json::parse(document);
    // Ed25519 signatures are deterministic, so this one can be compared byte for byte with the
    // published one.
    EXPECT_EQ(bytes_from_hex(v["signature"].get<std::string>()),
              *nkbase::signature::decode_base64(envelope["signature"].get<std::string>()))
        << v["name"];
    EXPECT_TRUE(strict_verify(v["public_key"], v["signature"], v["message"])) << v["name"];
  }
}

TEST(Ed25519Vectors, WycheproofStrictVerifierAgrees) {
  if (!std::filesystem::exists(vectors())) GTEST_SKIP() << "vectors not found at " << vectors();
  int count = 0;
  // The loop below walks a reference into this value, so it needs a name to stay alive for the
  // whole loop.
  const auto suite = load(vectors() / "wycheproof_ed25519_test.json");
  for (const auto& group : suite["testGroups"]) {
    const std::string key = group["publicKey"]["pk"];
    for (const auto& t : group["tests"]) {
      EXPECT_EQ(strict_verify(key, t["sig"], t["msg"]), t["result"] == "valid")
          << "tcId " << t["tcId"] << " " << t["comment"];
      ++count;
    }
  }
  // Guards against a cut or empty file, which would otherwise pass by running too few cases.
  EXPECT_EQ(count, 151);
}

// These vectors are edge cases on which Ed25519 verifiers disagree, so the expectation is taken
// from the entry for libsodium and not from a plain valid or invalid.
TEST(Ed25519Vectors, SpeccheckLibsodiumSemantics) {
  if (!std::filesystem::exists(vectors())) GTEST_SKIP() << "vectors not found at " << vectors();
  const auto cases = load(vectors() / "speccheck_expected.json");
  EXPECT_EQ(cases.size(), 12u);
  for (const auto& c : cases) {
    EXPECT_EQ(strict_verify(c["pub_key"], c["signature"], c["message"]),
              c["expected_libsodium_semantics"] == "accept")
        << "case " << c["index"] << ": " << c["condition"];
  }
}

}  // namespace
}  // namespace manifest_verify_test
