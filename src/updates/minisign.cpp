/*
 * Decodes minisign public key and signature files, each handed over as Base64 of the whole file,
 * and checks data against them with libsodium's Ed25519 verification. decode_public_key and
 * decode_signature unwrap the outer Base64, split the text into lines and decode the inner Base64
 * lines into fixed-size fields. verify checks the data signature, then the global signature over
 * signature plus trusted comment. verify_update chains these and then compares the "version:" part
 * of the trusted comment with the announced version. Every libsodium use first goes through
 * ensure_sodium.
 */
#include "updates/minisign.h"

#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "support/semver.h"

namespace vorlu::updates::detail {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

void ensure_sodium() {
    // sodium_init is safe to call more than once and from several threads.
    if (sodium_init() < 0) {
        // No check can go on with an uninitialised library, so a failed init ends the process
        // instead of returning an error.
        std::abort();
    }
}

// Standard Base64, with or without the closing "=" padding.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    ensure_sodium();
    // Upper bound on the decoded size: each 4 characters give at most 3 bytes, plus 3 for an
    // unpadded tail, so 6 characters get room for 6 bytes.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    size_t length = 0;
    // The variant follows the length: a multiple of 4 is read as padded, any other length as
    // unpadded, so a 4-character text and a 6-character one both decode.
    const int variant = text.size() % 4 == 0 ? sodium_base64_VARIANT_ORIGINAL
                                             : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, variant) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The lines of a file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // A last line without '\n' is kept, and a trailing '\n' adds no empty line because the
        // loop stops on empty text: "a\r\nb\n" gives "a" and "b". Empty lines in between are kept,
        // so the line numbers the callers index stay fixed.
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool same_version(std::string_view signed_version, std::string_view release_version) {
    // When both parse they must be equal and carry the same build part, so "v1.0.1" matches
    // "1.0.1"; if either fails to parse, only identical text matches.
    auto a = semver::parse(without_leading_v(signed_version));
    auto b = semver::parse(without_leading_v(release_version));
    if (a && b) {
        return *a == *b && a->build == b->build;
    }
    return signed_version == release_version;
}

} // namespace

Result<PublicKey> decode_public_key(std::string_view base64_file) {
    auto file = base64_decode(base64_file);
    if (!file) {
        return make_error(std::string(kInvalidEncoding));
    }
    auto lines = lines_of(as_text(*file));
    // Only the second line is read; the first is skipped.
    if (lines.size() < 2) {
        return make_error(std::string(kInvalidEncoding));
    }
    auto bin = base64_decode(lines[1]);
    // 42 bytes are the 2-byte tag "Ed", the 8-byte key id and the 32-byte key, split by the copies
    // below.
    if (!bin || bin->size() != 42 || (*bin)[0] != 'E' || (*bin)[1] != 'd') {
        return make_error(std::string(kInvalidEncoding));
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), bin->data() + 2, 8);
    std::memcpy(key.key.data(), bin->data() + 10, 32);
    return key;
}

Result<Signature> decode_signature(std::string_view base64_file) {
    auto file = base64_decode(base64_file);
    if (!file) {
        return make_error(
            "failed to decode base64 signature: the update's `signature` is not valid Base64. "
            "Please check that it is valid Base64 and that it is the contents of the signature "
            "file produced by the packaging tool, as a string");
    }
    auto lines = lines_of(as_text(*file));
    if (lines.size() < 4 ||
        lines[2].substr(0, kTrustedCommentPrefix.size()) != kTrustedCommentPrefix) {
        return make_error(std::string(kInvalidEncoding));
    }
    auto bin = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature.
    if (!bin || bin->size() != 74 || !global || global->size() != 64) {
        return make_error(std::string(kInvalidEncoding));
    }
    Signature sig;
    if ((*bin)[0] == 'E' && (*bin)[1] == 'd') {
        sig.prehashed = false;
    } else if ((*bin)[0] == 'E' && (*bin)[1] == 'D') {
        sig.prehashed = true;
    } else {
        return make_error("Unexpected signature algorithm");
    }
    std::memcpy(sig.key_id.data(), bin->data() + 2, 8);
    std::memcpy(sig.signature.data(), bin->data() + 10, 64);
    // The prefix is dropped, and this text without it is what the global signature covers in
    // verify.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

Status verify(const PublicKey& key, const Signature& sig, std::string_view data) {
    ensure_sodium();
    // Comparing key ids first gives a signature from another key its own message rather than a
    // failed verification.
    if (key.key_id != sig.key_id) {
        return make_error("The signature was created with a different key than the one provided");
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int rc = 0;
    if (sig.prehashed) {
        // crypto_generichash is BLAKE2b; at BYTES_MAX it yields 64 bytes, with no key.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(),
                                         key.key.data());
    } else {
        rc = crypto_sign_verify_detached(sig.signature.data(), bytes, data.size(), key.key.data());
    }
    if (rc != 0) {
        return make_error("The signature verification failed");
    }
    // The global message is the 64 signature bytes followed by the trusted comment, so an altered
    // comment fails here even when the data signature holds.
    std::string global_message(sig.signature.begin(), sig.signature.end());
    global_message += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0) {
        return make_error("The signature verification failed");
    }
    return {};
}

std::string_view without_leading_v(std::string_view version) {
    while (!version.empty() && version.front() == 'v') {
        version.remove_prefix(1);
    }
    return version;
}

std::optional<std::string_view> signed_version(const Signature& signature) {
    std::string_view comment = signature.trusted_comment;
    while (true) {
        // Example: "a:1\tversion:v2.0\tb:x" yields "v2.0". The view points into the signature's
        // trusted comment, so the Signature must outlive it.
        size_t tab = comment.find('\t');
        std::string_view part = comment.substr(0, tab);
        if (part.substr(0, 8) == "version:") {
            return part.substr(8);
        }
        if (tab == std::string_view::npos) {
            return std::nullopt;
        }
        comment.remove_prefix(tab + 1);
    }
}

Status verify_update(std::string_view pubkey_base64, std::string_view signature_base64,
                     std::string_view data, std::string_view release_version) {
    auto key = decode_public_key(pubkey_base64);
    if (!key) {
        return Error{key.error()};
    }
    auto sig = decode_signature(signature_base64);
    if (!sig) {
        return Error{sig.error()};
    }
    if (auto ok = verify(*key, *sig, data); !ok) {
        return ok;
    }
    // The trusted comment is covered by the global signature, so a "version:" part in it is the
    // version the publisher signed; it must agree with what the endpoint announced.
    if (auto signed_for = signed_version(*sig);
        signed_for && !same_version(*signed_for, release_version)) {
        return make_error(fmt::format(
            "The update was signed for version {} but the update endpoint announced version {}. "
            "The endpoint response may have been tampered with to force installing a different "
            "release.",
            *signed_for, release_version));
    }
    // Also reached when the trusted comment has no "version:" part; then no version comparison is
    // made.
    return {};
}

} // namespace vorlu::updates::detail
