// The one argument loop, the one unknown-option path, and the help made from the option tables.
#include "cli/args.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace tavolix {

namespace {

constexpr std::size_t kHelpWidth = 100;
constexpr std::size_t kOptionColumn = 24;  // wider option texts put their help on the next line

// Columns on a terminal: a character of three or more UTF-8 bytes (CJK) takes two.
std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80) width += c >= 0xE0 ? 2 : 1;
    }
    return width;
}

const OptionDef* FindOption(const CommandDef& command, std::string_view name) {
    for (const OptionDef* option : command.options)
        if (option->name == name) return option;
    return nullptr;
}

std::optional<long long> ParseInteger(std::string_view text) {
    long long n = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, n);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return n;
}

bool SameLetters(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// A choice is taken in any case of letters ("UTF-8" as "utf-8") and kept as the table writes it.
void CheckValue(const OptionDef& option, std::string& value) {
    switch (option.kind) {
        case ValueKind::None:
        case ValueKind::Text:
            return;
        case ValueKind::Choice: {
            const auto it = std::find_if(option.choices.begin(), option.choices.end(),
                                         [&](std::string_view c) { return SameLetters(c, value); });
            if (it == option.choices.end())
                throw UsageError{"unknown value for " + std::string(option.name) + ": " + value +
                                 " (" + ValueText(option) + ")"};
            value = std::string(*it);
            return;
        }
        case ValueKind::Integer: {
            auto n = ParseInteger(value);
            if (!n || *n < option.min || *n > option.max)
                throw UsageError{std::string(option.name) + " takes a number from " +
                                 std::to_string(option.min) + " to " + std::to_string(option.max)};
            return;
        }
    }
}

const ParsedArgs::Occurrence* Last(const ParsedArgs& parsed, const OptionDef& option) {
    for (auto it = parsed.options.rbegin(); it != parsed.options.rend(); ++it)
        if (it->option == &option) return &*it;
    return nullptr;
}

}  // namespace

std::string ValueText(const OptionDef& option) {
    if (option.kind != ValueKind::Choice) return std::string(option.value);
    std::string text;
    for (std::string_view choice : option.choices) {
        if (!text.empty()) text += '|';
        text += choice;
    }
    return text;
}

std::string OptionText(const OptionDef& option) {
    std::string text(option.name);
    if (option.kind != ValueKind::None) text += ' ' + ValueText(option);
    return text;
}

bool NamesPaths(std::string_view text) {
    if (text.ends_with("...")) text.remove_suffix(3);
    return text == "F" || text == "FILE" || text == "DIR" || text == "PATH";
}

bool ParsedArgs::Has(const OptionDef& option) const { return Last(*this, option) != nullptr; }

std::string ParsedArgs::Value(const OptionDef& option, std::string_view fallback) const {
    const Occurrence* last = Last(*this, option);
    return last ? last->value : std::string(fallback);
}

std::vector<std::string> ParsedArgs::Values(std::initializer_list<const OptionDef*> wanted) const {
    std::vector<std::string> values;
    for (const auto& occurrence : options)
        if (std::find(wanted.begin(), wanted.end(), occurrence.option) != wanted.end())
            values.push_back(occurrence.value);
    return values;
}

std::size_t ParsedArgs::Choice(const OptionDef& option, std::size_t fallback) const {
    const Occurrence* last = Last(*this, option);
    if (!last) return fallback;
    auto it = std::find(option.choices.begin(), option.choices.end(), last->value);
    return static_cast<std::size_t>(it - option.choices.begin());
}

long long ParsedArgs::Integer(const OptionDef& option, long long fallback) const {
    const Occurrence* last = Last(*this, option);
    return last ? ParseInteger(last->value).value_or(fallback) : fallback;
}

ParsedArgs ParseArgs(const CommandDef& command, std::span<const std::string> args) {
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            parsed.helpRequested = true;
            return parsed;
        }
        std::string_view name = arg;
        std::optional<std::string> attached;
        if (std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            name = name.substr(0, eq);
            attached = arg.substr(eq + 1);
        }
        const OptionDef* option = FindOption(command, name);
        if (!option) throw UsageError{"unknown option: " + std::string(name)};
        std::string value;
        if (option->kind == ValueKind::None) {
            if (attached) throw UsageError{std::string(name) + " takes no value"};
        } else if (attached) {
            value = std::move(*attached);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            throw UsageError{std::string(name) + " needs a value"};
        }
        CheckValue(*option, value);
        parsed.options.push_back({option, std::move(value)});
    }
    for (const OptionDef* option : command.options)
        if (option->required && !parsed.Has(*option))
            throw UsageError{OptionText(*option) + " is required"};
    const std::size_t n = parsed.operands.size();
    if (n < command.minOperands || n > command.maxOperands) {
        std::string what = command.minOperands == 1 && command.maxOperands == 1
                               ? " takes one "
                               : (n < command.minOperands ? " needs " : " takes at most ");
        if (what == " takes at most ") what += std::to_string(command.maxOperands) + ' ';
        throw UsageError{std::string(command.name) + what + std::string(command.operands)};
    }
    return parsed;
}

std::string CommandSynopsis(const CommandDef& command, std::string_view lead) {
    std::string out(lead);
    out += "tavolix ";
    out += command.name;
    const std::size_t indent = out.size() + 1;
    std::size_t lineStart = 0;
    auto add = [&](const std::string& word) {
        if (out.size() - lineStart + 1 + word.size() > kHelpWidth) {
            out += '\n';
            lineStart = out.size();
            out.append(indent - 1, ' ');
        }
        out += ' ';
        out += word;
    };
    for (const OptionDef* option : command.options) {
        std::string word = OptionText(*option);
        if (!option->required) word = '[' + word + ']';
        if (option->repeatable) word += "...";
        add(word);
    }
    if (!command.operands.empty()) add(std::string(command.operands));
    out += '\n';
    return out;
}

std::string CommandHelp(const CommandDef& command) {
    std::string out = CommandSynopsis(command, "usage: ");
    out += '\n';
    out += command.summary;
    out += "\n\noptions:\n";
    auto row = [&](const std::string& left, std::string_view help) {
        std::string line = "  " + left;
        if (line.size() + 2 > kOptionColumn) {
            out += line + '\n';
            line.clear();
        }
        line.resize(kOptionColumn, ' ');
        std::size_t width = kOptionColumn;
        bool lineEmpty = true;
        auto flush = [&] {
            out += line + '\n';
            line.assign(kOptionColumn, ' ');
            width = kOptionColumn;
            lineEmpty = true;
        };
        for (std::size_t start = 0; start <= help.size();) {
            std::size_t end = help.find_first_of(" \n", start);
            if (end == std::string_view::npos) end = help.size();
            std::string_view word = help.substr(start, end - start);
            const std::size_t w = DisplayWidth(word);
            if (!lineEmpty && width + 1 + w > kHelpWidth) flush();
            if (!lineEmpty) {
                line += ' ';
                ++width;
            }
            line += word;
            width += w;
            lineEmpty = false;
            if (end < help.size() && help[end] == '\n') flush();
            start = end + 1;
        }
        if (!lineEmpty) flush();
    };
    for (const OptionDef* option : command.options) {
        std::string help(option->help);
        if (option->repeatable) help += " (repeatable)";
        if (option->required) help += " (required)";
        row(OptionText(*option), help);
    }
    row("-h, --help", "show this help");
    if (!command.details.empty()) {
        out += '\n';
        out += command.details;
        if (command.details.back() != '\n') out += '\n';
    }
    return out;
}

}  // namespace tavolix
