// minisign signatures: the public key and signature files (each as standard Base64 text of the
// file), and the check of downloaded bytes against them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vorlu::updates::detail {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false; // "ED": the signature covers the BLAKE2b-512 hash of the data
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

Result<PublicKey> decode_public_key(std::string_view base64_file);
Result<Signature> decode_signature(std::string_view base64_file);

// The signature over `data` and the global signature over the signature and trusted comment.
Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

// A version text as a release may write it ("v1.0.1"), without its leading "v" characters.
std::string_view without_leading_v(std::string_view version);

// The version after the first "version:" part of the trusted comment's tab-separated parts; none
// when no part names one.
std::optional<std::string_view> signed_version(const Signature& signature);

// The whole check of a download: decode both, verify, then the "version:" part of the trusted
// comment, when there is one, must name `release_version`.
Status verify_update(std::string_view pubkey_base64, std::string_view signature_base64,
                     std::string_view data, std::string_view release_version);

} // namespace vorlu::updates::detail
