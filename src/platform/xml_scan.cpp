// The tokenizer for virtual handlers, and the buffers every scanner of a thread reuses.
#include "platform/xml_scan_impl.h"

namespace tavolix {

namespace xml_detail {

void ScanBuffers::Recycle() {
    // What the usual workbook part needs stays; a tag or text of megabytes does not.
    constexpr std::size_t kKeep = 256 * 1024;
    if (capacity > kKeep) {
        buffer.reset();
        capacity = 0;
    }
    if (text.capacity() > kKeep) std::string().swap(text);
    if (values.capacity() > kKeep) std::string().swap(values);
    if (decoded.capacity() > kKeep / sizeof decoded[0]) decoded = {};
}

}  // namespace xml_detail

template class BasicXmlScanner<XmlHandler>;

}  // namespace tavolix
