#pragma once
// The errors that the card library's public operations throw. Three kinds:
// KeyError (no single card key available), DataError (malformed card
// identifiers) and CardError (the radio or the location service is not in a
// usable state). Each holds one case; its code is the case's position,
// counted from 0, and its message is the case's English text looked up in the
// host app's main string table on every access, so a host app translates the
// messages in its own "Localizable" table. Plain values: safe on any thread.
#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace vlmmcard {

// What the three error kinds share. Catch this to handle any library error.
class MobileCardError : public std::exception {
public:
    // The case's position in its enumeration, counted from 0.
    int code() const noexcept { return code_; }
    // "vlmmcard.KeyError", "vlmmcard.DataError" or "vlmmcard.CardError".
    QString domain() const;
    // The case's name, e.g. "poweredOff".
    QString textForm() const;
    // The message: the host app's translation of the case's English text,
    // else that text itself. Looked up afresh on every call.
    QString errorDescription() const;
    QString localizedDescription() const;
    // The message as it read when the error was made, in UTF-8.
    const char* what() const noexcept override;

    // One row of a kind's case table (kept by the library, static).
    struct CaseInfo {
        const char* name;    // the case's name
        const char* text;    // the English message, UTF-8
        const char* comment; // the translator's comment
    };

protected:
    MobileCardError(const char* domain, const CaseInfo& info, int code);

private:
    const char* domain_;
    const CaseInfo* info_;
    int code_;
    std::string what_;
};

class KeyError final : public MobileCardError {
public:
    enum class Case { notFound, duplicate };

    explicit KeyError(Case errorCase);
    Case errorCase() const noexcept { return case_; }

    friend bool operator==(const KeyError& a, const KeyError& b) noexcept { return a.case_ == b.case_; }
    friend bool operator==(const KeyError& a, Case b) noexcept { return a.case_ == b; }
    friend size_t qHash(const KeyError& e, size_t seed = 0) noexcept { return ::qHash(e.code(), seed); }

private:
    Case case_;
};

class DataError final : public MobileCardError {
public:
    enum class Case { invalidDataSize, invalidDataFormat, invalidDataNumberFormat, notBase64Format };

    explicit DataError(Case errorCase);
    Case errorCase() const noexcept { return case_; }

    friend bool operator==(const DataError& a, const DataError& b) noexcept { return a.case_ == b.case_; }
    friend bool operator==(const DataError& a, Case b) noexcept { return a.case_ == b; }
    friend size_t qHash(const DataError& e, size_t seed = 0) noexcept { return ::qHash(e.code(), seed); }

private:
    Case case_;
};

class CardError final : public MobileCardError {
public:
    // 1-5 mirror the Bluetooth manager states, 6-10 the location
    // authorisation states.
    enum class Case {
        success,
        unknown,
        resetting,
        unsupported,
        unauthorized,
        poweredOff,
        notDetermined,
        restricted,
        denied,
        authorizedAlways,
        authorizedWhenInUse,
        etc,
    };

    explicit CardError(Case errorCase);
    Case errorCase() const noexcept { return case_; }

    friend bool operator==(const CardError& a, const CardError& b) noexcept { return a.case_ == b.case_; }
    friend bool operator==(const CardError& a, Case b) noexcept { return a.case_ == b; }
    friend size_t qHash(const CardError& e, size_t seed = 0) noexcept { return ::qHash(e.code(), seed); }

private:
    Case case_;
};

} // namespace vlmmcard

// Hashing goes by the case alone.
template <>
struct std::hash<vlmmcard::KeyError> {
    size_t operator()(const vlmmcard::KeyError& e) const noexcept { return std::hash<int>{}(e.code()); }
};
template <>
struct std::hash<vlmmcard::DataError> {
    size_t operator()(const vlmmcard::DataError& e) const noexcept { return std::hash<int>{}(e.code()); }
};
template <>
struct std::hash<vlmmcard::CardError> {
    size_t operator()(const vlmmcard::CardError& e) const noexcept { return std::hash<int>{}(e.code()); }
};
