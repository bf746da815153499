// The manual page and the bash completion, written from the registered commands' tables.
#include "cli/generate.h"

#include <string_view>
#include <vector>

#include "cli/command.h"
#include "version.h"

namespace tavolix {

namespace {

// Text for a man page line: backslashes and minus signs escaped, and a line that would start
// with a control character guarded.
std::string Roff(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Each input character is examined once, so the backslashes added here are not escaped
        // again: a-b\c becomes a\-b\ec.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // Only the very first character is tested, so a text of several lines has to be passed line by
    // line. The added \& has no width; with it ".xls" at the start of a line prints as text
    // instead of being taken for a request.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// Returns views into `text`, which must outlive them. Blank lines inside are kept, but a final LF
// adds none: "a\n\nb\n" gives "a", "" and "b", and an empty text gives no lines.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        // The last piece had no LF. Going on would compute npos + 1, which wraps to 0, so nothing
        // would be removed and the loop would not end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Paragraphs of a command's details: filled text, except indented lines, which keep their
// layout (lists, examples).
void AppendDetails(std::string& out, std::string_view details) {
    // inLiteral is true just while a .nf is open, and then inParagraph is true as well.
    bool inParagraph = false, inLiteral = false;
    for (std::string_view line : Lines(details)) {
        // A blank line only closes the paragraph; the next text line writes the .PP, so several
        // blank lines in a row leave no empty paragraphs.
        if (line.empty()) {
            if (inLiteral) out += ".fi\n";
            inParagraph = inLiteral = false;
            continue;
        }
        const bool indented = line.front() == ' ';
        // A change between filled and indented text starts a new paragraph even without a blank
        // line. "Use:" followed by "  a" gives .PP, the first line, then .PP, .nf and the second.
        if (!inParagraph || indented != inLiteral) {
            if (inLiteral) out += ".fi\n";
            out += ".PP\n";
            if (indented) out += ".nf\n";
            inParagraph = true;
            inLiteral = indented;
        }
        out += Roff(line);
        out += '\n';
    }
    // Details may end on an indented line; without this .fi the no-fill mode would run on into the
    // next command's section.
    if (inLiteral) out += ".fi\n";
}

// Joins with single spaces and quotes nothing, so a word containing a space would become two
// entries in a compgen list.
std::string Words(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

}  // namespace

std::string ManualPage() {
    std::string out;
    // The pieces around TAVOLIX_VERSION_TEXT are joined at compile time, so the macro has to
    // expand to a string literal.
    out += ".TH TAVOLIX 1 \"\" \"Tavolix " TAVOLIX_VERSION_TEXT "\" \"User Commands\"\n";
    out += ".SH NAME\ntavolix \\- search many spreadsheet files for texts at once\n";
    out += ".SH SYNOPSIS\n.B tavolix\n.RI [ PATH ...]\n.br\n.B tavolix\n.I COMMAND\n";
    out += ".RI [ OPTION ]...\\ [ ARGUMENT ]...\n";
    out += ".SH DESCRIPTION\n";
    out += Roff(
        "Tavolix searches many spreadsheet files (.xls, .xlsx, .et) at once for one or more texts "
        "and lists every hit: the file, the worksheet, the cell, the text that matched and the "
        "cell's text or its whole row.");
    // Roff adds no line end. The leading LF supplies it, since a request such as .PP is recognised
    // only at the start of a line.
    out += "\n.PP\n";
    out += Roff(
        "Without a command, tavolix opens its window; files and folders given as arguments are "
        "added to its file list (a folder with the spreadsheets of its whole tree). With a "
        "command, it runs the same scans without a display, for scripts.");
    out += "\n.SH COMMANDS\n";
    for (const Command* command : RegisteredCommands()) {
        const CommandDef& def = command->def;
        out += ".SS \"" + Roff(std::string("tavolix ") + std::string(def.name)) + "\"\n";
        out += Roff(def.summary) + "\n.PP\n.nf\n";
        // Kept in a variable because Lines returns views into it, which must stay valid through
        // the loop.
        const std::string synopsis = CommandSynopsis(def, "");
        for (std::string_view line : Lines(synopsis)) out += Roff(line) + '\n';
        out += ".fi\n";
        for (const OptionDef* option : def.options) {
            // An option without a value is set in bold. With a value, .BI alternates the fonts:
            // the name and its space in bold, the value text in italic; the quotes keep that space
            // inside the first argument.
            if (option->kind == ValueKind::None)
                out += ".TP\n.B " + Roff(option->name) + '\n';
            else
                out += ".TP\n.BI \"" + Roff(option->name) + " \" \"" + Roff(ValueText(*option)) +
                       "\"\n";
            // Help is escaped line by line so that Roff guards the start of every line, not just
            // the first.
            for (std::string_view line : Lines(option->help)) out += Roff(line) + '\n';
            if (option->repeatable) out += Roff("(repeatable)") + '\n';
            if (option->required) out += Roff("(required)") + '\n';
        }
        out += ".TP\n.B " + Roff("-h, --help") + "\nshow the command's help\n";
        AppendDetails(out, def.details);
    }
    out += ".SH OPTIONS\n.TP\n.B " + Roff("--help") + "\n" + Roff("list the commands") +
           "\n.TP\n.B " + Roff("--version") + "\n" + Roff("print the version") + '\n';
    out += ".SH FILES\n.TP\n.I ~/.config/tavolix/boot.ini\n";
    out += Roff(
               "The window's options (section 设置). A copy of the program in a folder of the "
               "user's own keeps it beside the program instead.") +
           '\n';
    out += ".SH \"EXIT STATUS\"\n";
    out += Roff(
               "0 when a command produced what it was asked for, 1 when it found nothing, 2 for a "
               "usage error or a run that could not start; each command's section gives its "
               "details.") +
           '\n';
    return out;
}

// The script treats the first word apart, then has one case branch per command. Inside a branch
// the order matters: the previous word is tested for an option awaiting its value, then the
// current word for a leading dash, and only then are operands completed.
std::string BashCompletion() {
    std::vector<std::string> commands;
    for (const Command* command : RegisteredCommands()) commands.emplace_back(command->def.name);

    std::string out =
        "# bash completion for tavolix, written from its option tables\n"
        "_tavolix() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    COMPREPLY=()\n"
        "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
        "        if [[ $cur == -* ]]; then\n"
        "            COMPREPLY=($(compgen -W '--help --version' -- \"$cur\"))\n"
        "        else\n"
        "            COMPREPLY=($(compgen -W '" +
        Words(commands) +
        " help' -- \"$cur\"))\n"
        "            compopt -o filenames\n"
        "            COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
        "        fi\n"
        "        return\n"
        "    fi\n"
        "    case ${COMP_WORDS[1]} in\n";
    for (const Command* command : RegisteredCommands()) {
        const CommandDef& def = command->def;
        out += "    " + std::string(def.name) + ")\n        case $prev in\n";
        // Filled by the same loop that writes the value branches, and used after it for the list
        // of option names.
        std::vector<std::string> names{"--help"};
        for (const OptionDef* option : def.options) {
            names.emplace_back(option->name);
            // The name is already recorded, so a switch is still offered. It takes no value, so it
            // gets no branch on $prev and completion after it goes on as usual.
            if (option->kind == ValueKind::None) continue;
            out += "        " + std::string(option->name) + ")\n";
            if (option->kind == ValueKind::Choice) {
                std::vector<std::string> choices(option->choices.begin(), option->choices.end());
                out +=
                    "            COMPREPLY=($(compgen -W '" + Words(choices) + "' -- \"$cur\"))\n";
            } else if (NamesPaths(option->value)) {
                out +=
                    "            compopt -o filenames\n"
                    "            COMPREPLY=($(compgen -f -- \"$cur\"))\n";
            }
            // A value that is neither a choice nor a path gets this return alone: COMPREPLY stays
            // empty, and file names for the operands are not offered in the value's place.
            out += "            return ;;\n";
        }
        out +=
            "        esac\n"
            "        if [[ $cur == -* ]]; then\n"
            "            COMPREPLY=($(compgen -W '" +
            Words(names) +
            "' -- \"$cur\"))\n"
            "            return\n"
            "        fi\n";
        if (NamesPaths(def.operands))
            out +=
                "        compopt -o filenames\n"
                "        COMPREPLY=($(compgen -f -- \"$cur\"))\n";
        out += "        ;;\n";
    }
    // The catch-all comes last because bash takes the first matching pattern. It serves a first
    // word that is no command, such as a path for the window.
    out +=
        "    help)\n"
        "        COMPREPLY=($(compgen -W '" +
        Words(commands) +
        "' -- \"$cur\")) ;;\n"
        "    *)\n"
        "        compopt -o filenames\n"
        "        COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n"
        "    esac\n"
        "}\n"
        "complete -F _tavolix tavolix\n";
    return out;
}

}  // namespace tavolix
