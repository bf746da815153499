// Record lines: the cipher of the head and marker lines, and the plain result lines.
#include "records/record_codec.h"

#include <sodium.h>

#include <stdexcept>

#include "platform/text_codec.h"
#include "records/record_config.h"
#include "records/result_line.h"

namespace tavolix {

namespace {

using LineKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// The record key text is short and fixed, so it is not a secret worth stretching; hashing it
// under a context of its own keeps the cipher key apart from any other use of the same text.
LineKey DeriveLineKey(std::string_view keyText) {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
    static constexpr std::string_view kContext = "Tavolix record line key, v1";
    LineKey k{};
    crypto_generichash(k.data(), k.size(), reinterpret_cast<const unsigned char*>(keyText.data()),
                       keyText.size(), reinterpret_cast<const unsigned char*>(kContext.data()),
                       kContext.size());
    return k;
}

const LineKey& RecordLineKey() {
    static const LineKey key = DeriveLineKey(kRecordKeyText);
    return key;
}

std::string Encode(std::string_view text, const LineKey& key) {
    const std::string plain = Utf8ToGb18030(text);
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out,
                          key.data());
    std::string line(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(line.data(), line.size(), out, box.size(), sodium_base64_VARIANT_ORIGINAL);
    line.resize(line.size() - 1);  // the terminating zero
    return line;
}

std::optional<std::string> Decode(std::string_view line, const LineKey& key) {
    constexpr std::size_t kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Base64 holds three bytes in four characters: the box cannot be longer than that.
    std::string box(line.size() / 4 * 3 + 3, '\0');
    std::size_t boxSize = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), line.data(),
                          line.size(), nullptr, &boxSize, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != line.data() + line.size() || boxSize < kOverhead) {
        return std::nullopt;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(box.data());
    std::string plain(boxSize - kOverhead, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   in + crypto_secretbox_NONCEBYTES,
                                   boxSize - crypto_secretbox_NONCEBYTES, in, key.data()) != 0) {
        return std::nullopt;
    }
    return Gb18030ToUtf8(plain);
}

}  // namespace

std::string EncodeRecordLine(std::string_view text) { return Encode(text, RecordLineKey()); }

std::optional<std::string> DecodeRecordLine(std::string_view line) {
    return Decode(line, RecordLineKey());
}

std::string EncodeRecordLineUnderKey(std::string_view text, std::string_view keyText) {
    return Encode(text, DeriveLineKey(keyText));
}

std::optional<std::string> DecodeRecordLineUnderKey(std::string_view line,
                                                    std::string_view keyText) {
    return Decode(line, DeriveLineKey(keyText));
}

ResultTexts ResultTextsOf(const ResultRow& row) {
    return {row.fileName, row.filePath,    row.sheetRef,
            row.cellRef,  row.matchedText, row.contentText};
}

std::string FormatResultLine(const ResultRow& row) {
    std::string text;
    AppendResultLineUtf8(row, text);
    return Utf8ToGb18030(text);
}

ResultRow ParseResultLine(std::string_view line) {
    return ParseResultLineUtf8(Gb18030ToUtf8(line));
}

}  // namespace tavolix
