// Opens arbitrary bytes as a workbook and reads every sheet: it must never crash, hang or
// allocate without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/workbook_reader.h"

namespace {
class CountingSink final : public tavolix::RowSink {
  public:
    void OnRow(std::uint32_t, std::span<const tavolix::CellValue> cells) override {
        for (const auto& c : cells) total += c.text.size();
    }
    std::size_t total = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto opened = tavolix::OpenWorkbookBytes(bytes);
    if (!opened.reader) return 0;
    CountingSink sink;
    for (std::size_t i = 0; i < opened.reader->SheetNames().size(); ++i)
        opened.reader->ReadSheet(i, sink);
    return 0;
}
