#pragma once

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// The exchange block of the Arcus2 library's entry point: one fixed-size
// record the agent fills with the operation and the library fills with the
// terminal's answer. Only the fields below are used; every text is
// NUL-terminated single-byte text inside its field, and a field is read no
// further than the next one begins, so a library that leaves out the NUL
// cannot lead the reading past it.
struct ArcusBlock
{
    static constexpr std::size_t Size = 976;

    // Offsets of the fields, and where each text field ends.
    static constexpr std::size_t Operation = 8;    // 32-bit integer, in
    static constexpr std::size_t Pan = 72;         // text, out
    static constexpr std::size_t Amount = 197;     // text, in: kopecks
    static constexpr std::size_t Currency = 223;   // text, in
    static constexpr std::size_t Terminal = 227;   // text, out
    static constexpr std::size_t Rrn = 236;        // text, in (refund) and out
    static constexpr std::size_t AuthCode = 249;   // text, out
    static constexpr std::size_t ResponseCode = 258; // text, out, logged
    static constexpr std::size_t Message = 586;    // text, out, logged

    enum OperationCode : std::int32_t { Payment = 1, Cancellation = 2, Refund = 3, Reconciliation = 12 };

    std::array<char, Size> bytes{};

    void setOperation(std::int32_t code) { std::memcpy(bytes.data() + Operation, &code, sizeof code); }
    std::int32_t operation() const
    {
        std::int32_t code = 0;
        std::memcpy(&code, bytes.data() + Operation, sizeof code);
        return code;
    }

    // Writes `text` into the field at `offset`, cut to leave room for its
    // NUL; false when it did not fit.
    bool setText(std::size_t offset, const QByteArray &text)
    {
        const std::size_t room = fieldEnd(offset) - offset - 1;
        const std::size_t length = std::min<std::size_t>(std::size_t(text.size()), room);
        std::memcpy(bytes.data() + offset, text.constData(), length);
        bytes[offset + length] = '\0';
        return length == std::size_t(text.size());
    }
    QByteArray text(std::size_t offset) const
    {
        const char *begin = bytes.data() + offset;
        const std::size_t limit = fieldEnd(offset) - offset;
        const void *nul = std::memchr(begin, '\0', limit);
        return QByteArray(begin, nul ? int(static_cast<const char *>(nul) - begin) : int(limit));
    }

    static constexpr std::size_t fieldEnd(std::size_t offset)
    {
        switch (offset) {
        case Pan:
            return Amount;
        case Amount:
            return Currency;
        case Currency:
            return Terminal;
        case Terminal:
            return Rrn;
        case Rrn:
            return AuthCode;
        case AuthCode:
            return ResponseCode;
        case ResponseCode:
            return Message;
        default:
            return Size;
        }
    }
};

// The library writes into the block through a plain pointer: nothing may
// sit around the bytes.
static_assert(sizeof(ArcusBlock) == ArcusBlock::Size, "the Arcus2 exchange block is 976 bytes");
static_assert(std::is_standard_layout_v<ArcusBlock>);
