// Picks the printer of an output form.
#include "cli/row_printer.h"

namespace tavolix {

// Maps a form to a new printer on the given stream; Xlsx gives null, so callers must deal with
// that form before printing.
std::unique_ptr<RowPrinter> MakeRowPrinter(RowForm form, std::FILE* out) {
    switch (form) {
        case RowForm::JsonLines:
            return MakeJsonLinesPrinter(out);
        case RowForm::Tsv:
            return MakeTsvPrinter(out);
        case RowForm::Csv:
            return MakeCsvPrinter(out);
        case RowForm::Xlsx:
            return nullptr;
    }
    // Reached only by a value outside the enumerators.
    return MakeJsonLinesPrinter(out);
}

}  // namespace tavolix
