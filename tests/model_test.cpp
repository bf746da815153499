#include "search/model.h"

#include <gtest/gtest.h>

#include "platform/cell_format.h"
#include "platform/text_codec.h"
#include "search/address.h"
#include "search/numeric.h"
#include "search/request_check.h"

namespace tavolix {
namespace {

const std::string S(1, TermSeparator);

TEST(Terms, SplitKeepsNonEmptyPiecesAsTheyStand) {
    struct Case {
        std::string text;
        TermList terms;
    } cases[] = {
        {"a" + S + S + "b" + S, {"a", "b"}},
        {S + S + S, {}},
        {"", {}},
        {" a" + S + "a" + S + "a ", {" a", "a", "a "}},
        {"line1\r\nline2", {"line1\r\nline2"}},  // a line break is no separator
        {"x" + S + "x", {"x", "x"}},             // duplicates stay
    };
    for (const auto& c : cases) EXPECT_EQ(SplitContent(c.text), c.terms) << c.text;
}

TEST(Terms, FoldCaseLowersLettersOfTheCommonScripts) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ABC xyZ 123", "abc xyz 123"},
        {"ÀÉÎÕÜ ß Ÿ", "àéîõü ß ÿ"},
        {"ĀĂĄ ĹĽŁ Ž İ", "āăą ĺľł ž i"},
        {"ΑΒΓ Ά Ώ", "αβγ ά ώ"},
        {"ПРИВЕТ Ё Ѐ", "привет ё ѐ"},
        {"ＡＢＣ", "ａｂｃ"},
        {"中文ABC", "中文abc"},
        {"\xff\xfe"
         "A",
         "\xff\xfe"
         "a"},  // invalid bytes stay as they are
    };
    for (const auto& c : cases) EXPECT_EQ(FoldCase(c.in), c.out) << c.in;
    EXPECT_EQ(FoldCase(FoldCase("ĀΑЁＡİ")), FoldCase("ĀΑЁＡİ"));
}

TEST(Terms, BuildSearchTermsFoldsBeforeSplitting) {
    EXPECT_EQ(BuildSearchTerms("AbC" + S + "DEF", true), (TermList{"abc", "def"}));
    EXPECT_EQ(BuildSearchTerms("AbC" + S + "DEF", false), (TermList{"AbC", "DEF"}));
}

TEST(Requests, SearchChecksComeInOrderWithTheirTexts) {
    struct Case {
        std::string text;
        std::size_t files;
        RequestProblem problem;
        std::string_view message;
    } cases[] = {
        {"", 0, RequestProblem::EmptySearchText, "要寻找的内容不能为空"},
        {"", 3, RequestProblem::EmptySearchText, "要寻找的内容不能为空"},
        {S, 0, RequestProblem::NoFiles, "要搜索的文件不能留空,请添加后再试"},  // as typed
        {"a", 1, RequestProblem::None, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckSearchRequest(c.text, c.files), c.problem) << c.text << " " << c.files;
        EXPECT_EQ(RequestProblemText(c.problem), c.message);
    }
    EXPECT_EQ(RequestProblemText(RequestProblem::NoApplication),
              "你的计算机上没有安装EXCEL程序,请使用正式安装版的office或WPS软件");
}

TEST(Rows, NamesAndSpecialRows) {
    EXPECT_EQ(FileNameOf("C:\\data\\a.xls"), "a.xls");
    EXPECT_EQ(FileNameOf("/home/u/b.xlsx"), "b.xlsx");
    EXPECT_EQ(FileNameOf("plain.et"), "plain.et");
    EXPECT_EQ(FormatSheetRef(2, "Sheet2"), "2 (Sheet2)");

    EXPECT_EQ(MissingFileRow("/d/x.xls"),
              (ResultRow{"", "x.xls", "/d/x.xls", "-", "-", "文件不存在", "-"}));
    EXPECT_EQ(OpenFailureRow("/d/x.xls"),
              (ResultRow{"", "x.xls", "/d/x.xls", "-", "-", "-", "打开失败,请手动查找"}));
    EXPECT_EQ(OverlongRow("/d/x.xlsx", true, "1 (S)", "A1", "t").matchedText,
              "xlsx单元格内容超长,软件无法准确识别,请手动查看");
    EXPECT_EQ(OverlongRow("/d/x.xls", false, "1 (S)", "A1", "t").matchedText,
              "单元格内容超长,请手动查看");
}

TEST(Rows, ResultsAccumulateAndRenumber) {
    ResultList list;
    list.AppendResult({"", "a", "a", "1 (S)", "A1", "x", "x"});
    list.RenumberResults();
    list.Append({ResultRow{"7", "b", "b", "1 (S)", "B1", "y", "y"},
                 ResultRow{"", "c", "c", "1 (S)", "C1", "z", "z"}});
    EXPECT_EQ(list.Rows()[1].index, "");  // appended rows start unnumbered
    list.RenumberResults();
    ASSERT_EQ(list.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(list.Rows()[i].index, std::to_string(i + 1));
}

TEST(Rows, NotFoundListHoldsTheTermsNoRowAccountsFor) {
    ResultList list;
    // Rows for 3.50 show 3.5; Banana was searched folded; 007 found 7; a special row holds "-";
    // a row from an opened record (no search noted it) shows abc.
    list.Append({ResultRow{"", "a", "a", "1 (S)", "A1", "3.5", "3.5"},
                 ResultRow{"", "a", "a", "1 (S)", "B1", "banana", "Banana"},
                 ResultRow{"", "a", "a", "1 (S)", "C1", "7", "7"}, OpenFailureRow("b"),
                 ResultRow{"", "r", "r", "1 (S)", "D1", "abc", "abcdef"}});
    const std::string searched = "3.50" + S + "xyz" + S + S + "Banana" + S + "007";
    list.NoteFoundTerms(FoundTermsOf(searched, {true, false, true, true}));
    // Found by their rows (3.50, Banana, 007) or by a row showing them (3.5, banana, -, abc);
    // case counts in the second way (BANANA), and a term is listed as often as it is given.
    EXPECT_EQ(NotFoundList(searched + S + "3.5" + S + "-" + S + "xyz" + S + "banana" + S + "abc" +
                               S + "BANANA" + S + "ab",
                           list.Found(), list.Rows()),
              (TermList{"xyz", "xyz", "BANANA", "ab"}));
    EXPECT_EQ(NotFoundList(S + S, list.Found(), list.Rows()), TermList{});
    list.Clear();
    EXPECT_EQ(NotFoundList("007" + S + "7", list.Found(), list.Rows()), (TermList{"007", "7"}));
    // A run's term indexes are those of the unfolded text's terms.
    const std::string mixed = "Äb" + S + S + "ΣΑ" + S + "x\xC3" + S + "Ｚ";
    EXPECT_EQ(BuildSearchTerms(mixed, true).size(), SplitContent(mixed).size());
    EXPECT_EQ(FoundTermsOf(mixed, {false, true, false, true}), (TermList{"ΣΑ", "Ｚ"}));
}

TEST(Addresses, ColumnLettersAreBijectiveBase26) {
    const std::pair<int, const char*> cases[] = {{1, "A"},     {26, "Z"},     {27, "AA"},
                                                 {52, "AZ"},   {53, "BA"},    {702, "ZZ"},
                                                 {703, "AAA"}, {16384, "XFD"}};
    for (auto [n, letters] : cases) EXPECT_EQ(ColumnLetters(n), letters) << n;
    EXPECT_EQ(ColumnLetters(0), "");
    EXPECT_EQ(MakeCellAddress(3, 7), "C7");
    EXPECT_EQ(MakeCellAddress(28, 12), "AB12");
}

TEST(Numbers, NumericTextGrammar) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"3.50", 3.5},   {" -2 ", -2.0},    {"+.5", 0.5},
        {"1e3", 1000.0}, {"1.5E-2", 0.015}, {"007", 7.0},
        {"5.", 5.0},     {"abc", {}},       {"", {}},
        {".", {}},       {"1e", {}},        {"0x10", {}},
        {"1,000", {}},   {"inf", {}},       {"nan", {}},
        {"1 2", {}},     {"--1", {}},       {"1e999", 1.7976931348623157e308},
        {"1e-999", 0.0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseNumericText(text), value) << text;
}

TEST(Numbers, NumberTextIsShortestAndReadsBack) {
    const std::pair<double, const char*> cases[] = {{1.5, "1.5"},
                                                    {2.0, "2"},
                                                    {0.1, "0.1"},
                                                    {-0.0, "0"},
                                                    {123456789012.0, "123456789012"},
                                                    {0.30000000000000004, "0.30000000000000004"},
                                                    {1e-7, "1e-07"},
                                                    {1e21, "1e+21"},
                                                    // past 2^53 the digits, not the exact integer
                                                    {9007199254740992.0, "9007199254740992"},
                                                    {1.10101199003071e17, "110101199003071000"},
                                                    {-123456789012345000.0, "-123456789012345000"},
                                                    {1e20, "100000000000000000000"},
                                                    {9.999999999999999e20, "999999999999999900000"},
                                                    {-3.25, "-3.25"}};
    for (auto [value, text] : cases) {
        EXPECT_EQ(NumberText(value), text);
        EXPECT_EQ(ParseNumericText(NumberText(value)), value == 0 ? 0.0 : value);
    }
}

TEST(Numbers, DecimalsKeepEveryDigitAsWritten) {
    struct Case {
        const char* text;
        bool negative;
        const char* digits;
        std::int64_t exponent;
        const char* numberText;
    } cases[] = {
        {"110101199003071234", false, "110101199003071234", 0, "110101199003071234"},
        {" 0110101199003071234.000 ", false, "110101199003071234", 0, "110101199003071234"},
        {"-1234567890123456.78", true, "123456789012345678", -2, "-1234567890123456.78"},
        {"1234567890123456789012345", false, "1234567890123456789012345", 0,
         "1.234567890123456789012345e+24"},
        {"0.0000001234567890123456", false, "1234567890123456", -22, "1.234567890123456e-07"},
        {"0.000001234567890123456", false, "1234567890123456", -21, "0.000001234567890123456"},
        {"12345678901234567e3", false, "12345678901234567", 3, "12345678901234567000"},
        {"3.50", false, "35", -1, "3.5"},
        {"+.5e1", false, "5", 0, "5"},
        {"-0.000", false, "", 0, "0"},
        {"1e999", false, "1", 999, "1.7976931348623157e+308"},  // a short number: its double
    };
    for (const auto& c : cases) {
        auto d = ParseDecimal(c.text);
        ASSERT_TRUE(d) << c.text;
        EXPECT_EQ(d->negative, c.negative) << c.text;
        EXPECT_EQ(d->digits, c.digits) << c.text;
        EXPECT_EQ(d->exponent, c.exponent) << c.text;
        EXPECT_EQ(d->value, ParseNumericText(c.text)) << c.text;
        EXPECT_EQ(NumberText(*d), c.numberText) << c.text;
    }
    for (const char* text : {"", "abc", "1e", ".", "1 2"}) EXPECT_FALSE(ParseDecimal(text)) << text;
}

TEST(Numbers, ToleranceHoldsForTheDecimalsAsWritten) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"0.3000001", "0.3", true},
        {"1.0000001", "1", true},
        {"0.9999999", "1", true},
        {"1e-7", "0", true},
        {"-0.0000001", "0", true},
        {"0.00000005", "-0.00000005", true},
        {"0.00000005", "-0.000000050001", false},
        {"0.30000011", "0.3", false},
        {"0.3000002", "0.3", false},
        {"1.00000010000000000001", "1", false},
        {"110101199003071234", "110101199003071235", false},
        {"110101199003071234", "110101199003071234.00000001", true},
        {"-110101199003071234", "-110101199003071234", true},
        {"1e-7", "1e-400", true},
        {"1e-7", "-1e-400", false},
        {"5e-8", "-1e-400", true},
        {"1e400", "1e401", false},
        {"1e-400", "0", true},
        {"2", "2.5", false},
    };
    for (const auto& [a, b, within] : cases) {
        EXPECT_EQ(WithinNumericTolerance(*ParseDecimal(a), *ParseDecimal(b)), within)
            << a << " / " << b;
        EXPECT_EQ(WithinNumericTolerance(*ParseDecimal(b), *ParseDecimal(a)), within)
            << b << " / " << a;
    }
}

TEST(Numbers, DisplayRules) {
    EXPECT_EQ(ApplyNumberDisplay("110101199003071234", NumberDisplay::Always),
              "110101199003071234");
    EXPECT_EQ(ApplyNumberDisplay("0110101199003071234.50", NumberDisplay::WithDecimalPoint),
              "110101199003071234.5");
    EXPECT_EQ(ApplyNumberDisplay("007", NumberDisplay::Always), "7");
    EXPECT_EQ(ApplyNumberDisplay("007", NumberDisplay::WithDecimalPoint), "007");
    EXPECT_EQ(ApplyNumberDisplay("2.50", NumberDisplay::WithDecimalPoint), "2.5");
    EXPECT_EQ(ApplyNumberDisplay("2.50", NumberDisplay::Never), "2.50");
    EXPECT_EQ(ApplyNumberDisplay("a.b", NumberDisplay::Always), "a.b");
}

TEST(FieldTexts, Utf8CheckSeesPastLongAsciiRuns) {
    // Eight ASCII bytes are skipped at a time; what follows such a run is still checked.
    const std::string ascii = "abcdefghijklmnop";
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {ascii, true},
        {ascii + "\xFF", false},
        {ascii + "\xE4\xB8", false},    // cut character at the end
        {ascii + "\xC0\x80", false},    // overlong
        {"abcdefg\xE4\xB8\xAD", true},  // a character across the eight-byte step
        {"abcdefg\xE4\xB8\xADhijklmnop\xED\xA0\x80", false},  // surrogate
        {ascii + "中" + ascii, true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

TEST(FieldTexts, DateFormatsAndSerials) {
    EXPECT_EQ(ClassifyBuiltinFormat(14), DateKind::Date);
    EXPECT_EQ(ClassifyBuiltinFormat(21), DateKind::Time);
    EXPECT_EQ(ClassifyBuiltinFormat(22), DateKind::DateTime);
    EXPECT_EQ(ClassifyBuiltinFormat(2), DateKind::None);
    const std::pair<const char*, DateKind> codes[] = {
        {"yyyy\"年\"m\"月\"d\"日\"", DateKind::Date},
        {"General", DateKind::None},
        {"0.00E+00", DateKind::None},
        {"[Red]0.00", DateKind::None},
        {"\"day\" 0", DateKind::None},
        {"hh:mm AM/PM", DateKind::Time},
        {"[h]:mm:ss", DateKind::Time},
        {"yyyy-mm-dd hh:mm", DateKind::DateTime},
        {"mmm-yy", DateKind::Date},
        {"[$-804]yyyy/m/d", DateKind::Date},
        {"#,##0.00_);[Red](#,##0.00)", DateKind::None},
        {"[$-804]AAAA", DateKind::Date},  // the day of the week
        {"yyyy/m/d aaa", DateKind::Date},
        {"aaaa hh:mm", DateKind::DateTime},
        {"a/p h", DateKind::Time},
    };
    for (auto [code, kind] : codes) EXPECT_EQ(ClassifyFormatCode(code), kind) << code;

    // The value decides what a date or time format gives, never the kind of format.
    struct Case {
        double serial;
        bool date1904;
        DateKind kind;
        const char* text;
    };
    const Case cases[] = {
        {45000, false, DateKind::Date, "2023-03-15"},
        {1, false, DateKind::Date, "1900-01-01"},
        {60, false, DateKind::Date, "1900-02-29"},
        {61, false, DateKind::Date, "1900-03-01"},
        {0, true, DateKind::Date, "1904-01-01"},
        {45000.5, false, DateKind::DateTime, "2023-03-15 12:00:00"},
        {45000, false, DateKind::DateTime, "2023-03-15"},         // a whole day
        {45000.5, false, DateKind::Date, "2023-03-15 12:00:00"},  // a time the format hides
        {1.5, false, DateKind::Time, "1900-01-01 12:00:00"},      // elapsed time past a day
        {0.75, false, DateKind::Time, "18:00:00"},
        {0.5, false, DateKind::Date, "12:00:00"},  // below one day
        {0, false, DateKind::Date, "00:00:00"},    // never 1900-01-00
        {0.5, true, DateKind::Time, "12:00:00"},   // a time typed into a 1904 workbook
        {0, true, DateKind::Time, "00:00:00"},
        {0.5, true, DateKind::Date, "1904-01-01 12:00:00"},  // day 0 is a date there
        {0.5, true, DateKind::DateTime, "1904-01-01 12:00:00"},
        {1.5, true, DateKind::Time, "1904-01-02 12:00:00"},
        {0.999999999, false, DateKind::DateTime, "1900-01-01"},  // rounds to midnight
        {45000.99999999, false, DateKind::Date, "2023-03-16"},
        {0.5 + 0.5 / 86400, false, DateKind::Time, "12:00:01"},  // half a second rounds up
        {0.5 + 0.49 / 86400, false, DateKind::Time, "12:00:00"},
        {0.524259259259259, false, DateKind::Time, "12:34:56"},  // as stored to 15 digits
        {-1, false, DateKind::Date, "-1"},                       // no date: the number
        {-0.5, false, DateKind::Time, "-0.5"},
        {2958465, false, DateKind::Date, "9999-12-31"},
        {2958465.5, false, DateKind::Date, "9999-12-31 12:00:00"},
        {2958466, false, DateKind::Date, "2958466"},
        {2958465.999999999, false, DateKind::Date, "2958465.999999999"},
        {2957003, true, DateKind::Date, "9999-12-31"},
        {2957004, true, DateKind::Date, "2957004"},
        {45000, false, DateKind::None, "45000"},
        // Recently formatted days are remembered: the same serial in the other date system,
        // and another day that would share its place, still read right.
        {45000, true, DateKind::Date, "2027-03-16"},
        {45256, false, DateKind::Date, "2023-11-26"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateSerial(c.serial, c.date1904, c.kind), c.text)
            << c.serial << (c.date1904 ? " (1904)" : "");
}

}  // namespace
}  // namespace tavolix
