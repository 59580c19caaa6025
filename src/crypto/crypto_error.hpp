// The error of every crypto-provider operation, and the small enumerations that name what a
// provider is asked for. Error texts are static so that producing an error never allocates.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace pdf_kiln::crypto {

enum class HashAlgorithm : uint8_t { Md5 = 0, Sha1 = 1, Sha256 = 2, Sha384 = 3, Sha512 = 4 };

// Digest length in bytes; values outside the table count as MD5, as the provider treats them.
size_t digest_length(HashAlgorithm alg);

enum class AlgorithmClass : uint8_t {
    Hash = 0,
    SymmetricCipher = 1,
    SignatureSign = 2,
    SignatureVerify = 3,
    KeyDerivation = 4,
    RandomBytes = 5,
};

std::string_view algorithm_class_text(AlgorithmClass c);

class CryptoError {
public:
    enum class Kind : uint8_t {
        NotPermitted = 0,
        InvalidInput = 1,
        VerificationFailed = 2,
        Backend = 3
    };

    // `name` and `reason` must outlive the error (string literals in practice).
    static constexpr CryptoError not_permitted(AlgorithmClass c, std::string_view name,
                                               std::string_view reason) {
        return CryptoError(Kind::NotPermitted, c, name, reason);
    }
    static constexpr CryptoError invalid_input(std::string_view text) {
        return CryptoError(Kind::InvalidInput, AlgorithmClass::Hash, {}, text);
    }
    static constexpr CryptoError verification_failed(std::string_view text) {
        return CryptoError(Kind::VerificationFailed, AlgorithmClass::Hash, {}, text);
    }
    static constexpr CryptoError backend(std::string_view text) {
        return CryptoError(Kind::Backend, AlgorithmClass::Hash, {}, text);
    }

    Kind kind() const { return kind_; }
    // NotPermitted only.
    AlgorithmClass algorithm_class() const { return class_; }
    std::string_view algorithm_name() const { return name_; }
    // The carried text: the reason of NotPermitted, the static text of the other kinds.
    std::string_view text() const { return text_; }

    // The full text, e.g. "crypto: invalid input — RC4 key must be 1..=256 bytes".
    std::string message() const;

    bool operator==(const CryptoError&) const = default;

private:
    constexpr CryptoError(Kind k, AlgorithmClass c, std::string_view name, std::string_view text)
        : kind_(k), class_(c), name_(name), text_(text) {}

    Kind kind_;
    AlgorithmClass class_;
    std::string_view name_;
    std::string_view text_;
};

template <class T> using CryptoResult = std::expected<T, CryptoError>;

} // namespace pdf_kiln::crypto

template <>
struct fmt::formatter<pdf_kiln::crypto::CryptoError> : fmt::formatter<std::string_view> {
    auto format(const pdf_kiln::crypto::CryptoError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
