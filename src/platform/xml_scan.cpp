#include "platform/xml_scan_impl.h"

namespace tavolix {

template class BasicXmlScanner<XmlHandler>;

}  // namespace tavolix
