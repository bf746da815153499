// Field texts shared by every workbook format, so a cell reads the same whichever format holds it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavolix {

// Shortest decimal text that reads back to the same double; plain notation for magnitudes from
// 1e-6 up to 1e21, exponent notation beyond. -0 gives "0".
std::string FormatNumber(double value);
void AppendNumber(double value, std::string& out);

enum class DateKind { None, Date, Time, DateTime };

// Classifies a number format: a built-in format id (used when `code` is empty) or a format code.
DateKind ClassifyNumberFormat(int formatId, std::string_view code);
DateKind ClassifyBuiltinFormat(int formatId);
DateKind ClassifyFormatCode(std::string_view code);

// A date serial under a date or time format (any kind but None): yyyy-mm-dd for a whole day,
// hh:mm:ss below one day (1900 system), else yyyy-mm-dd hh:mm:ss; seconds rounded to the
// nearest. Negative serials and serials past 9999-12-31 give FormatNumber(serial).
std::string FormatDateSerial(double serial, bool date1904, DateKind kind);
void AppendDateSerial(double serial, bool date1904, DateKind kind, std::string& out);
// The same for a whole day from 1 on, under any date or time format (the format matters only
// for day 0), without the detour through a double.
void AppendDay(std::uint32_t days, bool date1904, std::string& out);

// The text of a cell holding a number under a number format of the given kind.
inline std::string FormatCellNumber(double value, DateKind kind, bool date1904) {
    return kind == DateKind::None ? FormatNumber(value) : FormatDateSerial(value, date1904, kind);
}
inline void AppendCellNumber(double value, DateKind kind, bool date1904, std::string& out) {
    if (kind == DateKind::None)
        AppendNumber(value, out);
    else
        AppendDateSerial(value, date1904, kind, out);
}

// Spreadsheet error codes as cell texts.
std::string_view ErrorCodeText(std::uint8_t biffCode);  // BIFF error byte: 0x07 -> "#DIV/0!"

}  // namespace tavolix
