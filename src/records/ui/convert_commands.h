// The toolbar command 表格批量转TXT: every listed spreadsheet into a text file of a chosen folder.
#pragma once

namespace tavolix {

class ShellHost;

// Attaches the conversion run to ShellCommand::ConvertToText: the checks, the folder browser,
// then the files converted on workers while the stop window shows. A click while another run
// goes on does nothing.
void RegisterConversionCommands(ShellHost& host);

}  // namespace tavolix
