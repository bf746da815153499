// The LibreOffice back end against a real office: fixtures are written as flat ODF by the test
// and turned into .xlsx/.xls by soffice itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/office/libreoffice_backend.h"
#include "platform/office/office_process.h"
#include "platform/office/shown_csv.h"
#include "support/cfb_builder.h"
#include "support/xlsx_builder.h"

extern char** environ;

// The UNO runtime keeps its type descriptions in cycles it never frees.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libuno_cppu.so\nleak:libuno_sal.so\n";
}

namespace tavolix {
namespace {

namespace fs = std::filesystem;
using testing::WriteBytes;

// ---- fixtures

std::string Repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

using testing::XmlEscape;

const std::string kLongText = "长文本" + Repeat("x", 3000) + "终";

std::string StringCell(const std::string& text, const std::string& style = "") {
    std::string cell = "<table:table-cell";
    if (!style.empty()) cell += " table:style-name=\"" + style + "\"";
    cell += " office:value-type=\"string\">";
    std::size_t start = 0;
    for (;;) {  // one paragraph per line
        const auto end = text.find('\n', start);
        cell += "<text:p>" + XmlEscape(text.substr(start, end - start)) + "</text:p>";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return cell + "</table:table-cell>";
}

std::string NumberCell(const std::string& value, const std::string& style = "") {
    return "<table:table-cell" + (style.empty() ? "" : " table:style-name=\"" + style + "\"") +
           " office:value-type=\"float\" office:value=\"" + value + "\"/>";
}

std::string FormulaCell(const std::string& formula) {
    return "<table:table-cell table:formula=\"of:" + XmlEscape(formula) + "\"/>";
}

std::string Row(const std::string& cells, int leadingEmpty = 0, const std::string& attrs = "") {
    std::string row = "<table:table-row" + attrs + ">";
    if (leadingEmpty > 0) {
        row += "<table:table-cell table:number-columns-repeated=\"" + std::to_string(leadingEmpty) +
               "\"/>";
    }
    return row + cells + "</table:table-row>";
}

std::string Fods(const std::string& tables, const std::string& extraStyles = "",
                 const std::string& scripts = "") {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" xmlns:script="urn:oasis:names:tc:opendocument:xmlns:script:1.0" xmlns:ooo="http://openoffice.org/2004/office" xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
)" + scripts +
           "<office:automatic-styles>" + extraStyles +
           "</office:automatic-styles><office:body><office:spreadsheet>" + tables +
           "</office:spreadsheet></office:body></office:document>\n";
}

// Number formats of every kind the display depends on.
const char* const kStyles = R"(
<number:number-style style:name="N1"><number:number number:decimal-places="2" number:min-integer-digits="1" number:grouping="true"/></number:number-style>
<number:date-style style:name="N2"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/></number:date-style>
<number:percentage-style style:name="N3"><number:number number:decimal-places="2" number:min-integer-digits="1"/><number:text>%</number:text></number:percentage-style>
<number:time-style style:name="N4"><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:time-style>
<number:text-style style:name="N5"><number:text-content/><number:text> kg</number:text></number:text-style>
<number:number-style style:name="N6"><number:scientific-number number:decimal-places="2" number:min-integer-digits="1" number:min-exponent-digits="2"/></number:number-style>
<number:number-style style:name="N7"><number:number number:decimal-places="0" number:min-integer-digits="1"/><number:text> pcs</number:text></number:number-style>
<number:date-style style:name="N8"><number:day number:style="long"/><number:text>/</number:text><number:month number:style="long"/><number:text>/</number:text><number:year number:style="long"/><number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/></number:date-style>
<number:number-style style:name="N9"><number:fraction number:min-integer-digits="0" number:min-numerator-digits="1" number:min-denominator-digits="1"/></number:number-style>
<style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1"/>
<style:style style:name="ce2" style:family="table-cell" style:data-style-name="N2"/>
<style:style style:name="ce3" style:family="table-cell" style:data-style-name="N3"/>
<style:style style:name="ce4" style:family="table-cell" style:data-style-name="N4"/>
<style:style style:name="ce5" style:family="table-cell" style:data-style-name="N5"/>
<style:style style:name="ce6" style:family="table-cell" style:data-style-name="N6"/>
<style:style style:name="ce7" style:family="table-cell" style:data-style-name="N7"/>
<style:style style:name="ce8" style:family="table-cell" style:data-style-name="N8"/>
<style:style style:name="ce9" style:family="table-cell" style:data-style-name="N9"/>
<style:style style:name="ta1" style:family="table"><style:table-properties table:display="false"/></style:style>
)";

constexpr int kSheets = 6;
constexpr int kBigRows = 2000;
constexpr int kBigColumns = 10;

// 数据 (used area C5:I8, every kind of display), Hidden (hidden and filtered rows and a hidden
// column), Secret (a hidden sheet), Second, Empty and Big.
std::string BookFods() {
    std::string data = "<table:table table:name=\"数据\">";
    data +=
        "<table:table-row table:number-rows-repeated=\"4\"><table:table-cell/></table:table-row>";
    data += Row(StringCell("Hello") + NumberCell("1234.5", "ce1") +
                    "<table:table-cell table:style-name=\"ce2\" office:value-type=\"date\" "
                    "office:date-value=\"2024-03-15\"/>" +
                    FormulaCell("=[.D5]*2") + FormulaCell("=1/0") + StringCell("中文测试") +
                    StringCell(kLongText),
                2);
    data +=
        Row(FormulaCell("=1/3") +
                "<table:table-cell table:style-name=\"ce3\" office:value-type=\"percentage\" "
                "office:value=\"0.125\"/>"
                "<table:table-cell table:style-name=\"ce4\" office:value-type=\"time\" "
                "office:time-value=\"PT12H00M00S\"/>" +
                FormulaCell("=\"a\"&\"b\"") + FormulaCell("=NA()") +
                "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>" +
                StringCell("line1\nline2"),
            2);
    data += Row(StringCell("12", "ce5") + NumberCell("1E+20") + NumberCell("-0.000001") +
                    FormulaCell("=SQRT(-1)") + StringCell("He said \"hi\", ok") +
                    StringCell("  padded  ") + NumberCell("123456.789", "ce6"),
                2);
    data += Row(FormulaCell("=\"\"") +
                    "<table:table-cell table:style-name=\"ce8\" office:value-type=\"date\" "
                    "office:date-value=\"2023-12-31T23:59:00\"/>" +
                    NumberCell("0.75", "ce9") + NumberCell("42", "ce7") +
                    FormulaCell("=INDIRECT(\"XX0\")") + "<table:table-cell/>" +
                    NumberCell("3.14159265358979"),
                2);
    data += "</table:table>";

    std::string hidden =
        "<table:table table:name=\"Hidden\"><table:table-column/>"
        "<table:table-column table:visibility=\"collapse\"/><table:table-column/>";
    const char* visibility[] = {"", " table:visibility=\"collapse\"",
                                " table:visibility=\"filter\"", ""};
    for (int r = 0; r < 4; ++r) {
        std::string cells;
        for (char c : std::string("abc")) cells += StringCell("r" + std::to_string(r + 1) + c);
        hidden += Row(cells, 0, visibility[r]);
    }
    hidden += "</table:table>";

    std::string big = "<table:table table:name=\"Big\">";
    for (int r = 0; r < kBigRows; ++r) {
        std::string cells;
        for (int c = 0; c < kBigColumns; ++c) {
            if (c % 2 == 0) {
                cells += StringCell("t" + std::to_string(r) + "_" + std::to_string(c));
            } else {
                cells += NumberCell(std::to_string(r * 1.25 + c), c == 3 ? "ce1" : "");
            }
        }
        big += Row(cells);
    }
    big += "</table:table>";

    const std::string secret = "<table:table table:name=\"Secret\" table:style-name=\"ta1\">" +
                               Row("<table:table-cell/>") + Row(StringCell("secret text"), 1) +
                               "</table:table>";
    return Fods(data + hidden + secret + "<table:table table:name=\"Second\">" +
                    Row(StringCell("second")) + "</table:table><table:table table:name=\"Empty\">" +
                    Row("<table:table-cell/>") + "</table:table>" + big,
                kStyles);
}

// A workbook whose load event would write `marker` if its macro ever ran.
std::string MacroFods(const std::string& marker) {
    const std::string scripts =
        R"(<office:scripts><office:script script:language="ooo:Basic"><ooo:libraries><ooo:library-embedded ooo:name="Standard"><ooo:module ooo:name="Module1"><ooo:source-code>Sub Main
  Dim n As Integer
  n = FreeFile
  Open ")" +
        marker + R"(" For Output As #n
  Print #n, "ran"
  Close #n
End Sub
Function TOUCHED()
  Main
  TOUCHED = 1
End Function
</ooo:source-code></ooo:module></ooo:library-embedded></ooo:libraries></office:script>
<office:event-listeners><script:event-listener script:language="ooo:script" script:event-name="dom:load" xlink:href="vnd.sun.star.script:Standard.Module1.Main?language=Basic&amp;location=document" xlink:type="simple"/></office:event-listeners></office:scripts>
)";
    return Fods("<table:table table:name=\"Macro\">" + Row(StringCell("has macro")) +
                    Row(FormulaCell("=TOUCHED()")) + "</table:table>",
                "", scripts);
}

// A text document: the office opens it, but not as a workbook.
std::string WriterFodt() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text><text:p>a letter</text:p></office:text></office:body></office:document>
)";
}

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

std::string Base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += table[(v >> k) & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// An .ods whose content is encrypted with a password nobody gives.
std::string EncryptedOds() {
    const std::string manifest =
        R"(<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
<manifest:file-entry manifest:full-path="/" manifest:version="1.2" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>
<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml" manifest:size="4000">
<manifest:encryption-data manifest:checksum-type="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0#sha256-1k" manifest:checksum=")" +
        Base64(RandomBytes(32, 1)) +
        R"(">
<manifest:algorithm manifest:algorithm-name="http://www.w3.org/2001/04/xmlenc#aes256-cbc" manifest:initialisation-vector=")" +
        Base64(RandomBytes(16, 2)) +
        R"("/>
<manifest:start-key-generation manifest:start-key-generation-name="http://www.w3.org/2000/09/xmldsig#sha256" manifest:key-size="32"/>
<manifest:key-derivation manifest:key-derivation-name="PBKDF2" manifest:key-size="32" manifest:iteration-count="100000" manifest:salt=")" +
        Base64(RandomBytes(16, 3)) + R"("/>
</manifest:encryption-data></manifest:file-entry></manifest:manifest>
)";
    return testing::ZipArchive({
        {"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
        {"content.xml", RandomBytes(4000, 4), false},
        {"META-INF/manifest.xml", manifest, true},
    });
}

// An .xlsx protected by a password: the OOXML package inside a compound file.
std::string EncryptedXlsx() {
    std::string info;
    testing::PutLe16(info, 4);
    testing::PutLe16(info, 4);
    testing::PutLe32(info, 0x40);
    const auto attrs = [](unsigned seed) {
        return std::string(
                   R"(saltSize="16" blockSize="16" keyBits="256" hashSize="64" cipherAlgorithm="AES" cipherChaining="ChainingModeCBC" hashAlgorithm="SHA512" saltValue=")") +
               Base64(RandomBytes(16, seed)) + "\"";
    };
    info +=
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<encryption xmlns="http://schemas.microsoft.com/office/2006/encryption" xmlns:p="http://schemas.microsoft.com/office/2006/keyEncryptor/password"><keyData )" +
        attrs(5) + R"(/><dataIntegrity encryptedHmacKey=")" + Base64(RandomBytes(64, 6)) +
        R"(" encryptedHmacValue=")" + Base64(RandomBytes(64, 7)) +
        R"("/><keyEncryptors><keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password"><p:encryptedKey spinCount="100000" )" +
        attrs(8) + R"( encryptedVerifierHashInput=")" + Base64(RandomBytes(16, 9)) +
        R"(" encryptedVerifierHashValue=")" + Base64(RandomBytes(64, 10)) +
        R"(" encryptedKeyValue=")" + Base64(RandomBytes(32, 11)) +
        R"("/></keyEncryptor></keyEncryptors></encryption>)";
    std::string package;
    testing::PutLe32(package, 5000);
    testing::PutLe32(package, 0);
    package += RandomBytes(5008, 12);
    return testing::BuildCompoundFile({{"EncryptionInfo", info}, {"EncryptedPackage", package}});
}

// An .xls whose records are RC4-encrypted with a password other than the default one.
std::string EncryptedXls() {
    testing::BiffBook book;
    std::string filepass;
    testing::PutLe16(filepass, 1);  // RC4
    testing::PutLe16(filepass, 1);
    testing::PutLe16(filepass, 1);
    filepass += RandomBytes(48, 13);  // salt, verifier, verifier hash
    book.globalsHead = testing::Record(0x002F, filepass);
    testing::BiffSheet sheet;
    sheet.name = "Secret";
    sheet.body = testing::NumberCell(0, 0, 0, 42);
    book.sheets.push_back(sheet);
    return testing::BuildXls(book);
}

// ---- processes

struct Proc {
    pid_t pid;
    pid_t pgid;
    std::string cmdline;
};

// Live (not zombie) processes whose command line holds `needle`.
std::vector<Proc> ProcessesWith(const std::string& needle) {
    std::vector<Proc> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') {
            continue;
        }
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        long ppid = 0, pgid = 0;
        fields >> state >> ppid >> pgid;
        std::ifstream cmd(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(cmd)),
                            std::istreambuf_iterator<char>());
        if (cmdline.find(needle) != std::string::npos) {
            found.push_back(
                {static_cast<pid_t>(std::stoi(name)), static_cast<pid_t>(pgid), cmdline});
        }
    }
    return found;
}

// What pgrep -f finds for the pattern (the brackets keep pgrep's own shell out of the match).
int PgrepCount(const std::string& name) {
    const std::string command = "pgrep -f '[" + name.substr(0, 1) + "]" + name.substr(1) + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    int count = 0;
    char line[64];
    while (std::fgets(line, sizeof line, pipe) != nullptr) ++count;
    ::pclose(pipe);
    return count;
}

int RunAndWait(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> store = args;
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = extraEnv;
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A crash or a sanitizer report must not leave the offices of this run behind.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

std::atomic<pid_t> gXvfb{0};

void EndOfficesNow() {
    KillLibreOfficeProcessesNow();
    if (const pid_t xvfb = gXvfb.load(); xvfb > 0) ::kill(xvfb, SIGKILL);
}

void EndOfficesOnCrash() {
    struct sigaction action {};
    action.sa_handler = [](int sig) {
        EndOfficesNow();
        ::raise(sig);
    };
    action.sa_flags = SA_RESETHAND;
    for (int sig : {SIGABRT, SIGTERM, SIGINT}) ::sigaction(sig, &action, nullptr);
    if (__sanitizer_set_death_callback != nullptr) {
        // The sanitizers report faults themselves, and call this before they end the program.
        __sanitizer_set_death_callback(EndOfficesNow);
    } else {
        for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::sigaction(sig, &action, nullptr);
    }
}

// ---- environment: soffice, a display, the converted fixtures

class OfficeEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // The helper child only needs the office, not the fixtures.
        if (std::getenv("TAVOLIX_ABANDON_PROFILE") != nullptr) return;
        root = testing::MakeTempDir();
        // Profiles of the offices in these tests stay in the temp folder, under one name for
        // every run: a run that was killed leaves its office on a profile the next run cleans.
        const auto cache =
            fs::temp_directory_path() / ("tavolix-office-test-cache-" + std::to_string(::getuid()));
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        EndOfficesOnCrash();
        std::string error;
        available = office::FindOffice("", install, error);
        if (!available) {
            why = error;
            return;
        }
        StartDisplay();
        available = MakeBooks();
    }

    // Converting takes two office runs, and ctest starts this program once per test, so the
    // books are kept in the temp folder under a name that changes with their content.
    bool MakeBooks() {
        const std::string fods = BookFods();
        char key[32];
        std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(fods + install.soffice));
        books = (fs::temp_directory_path() / ("tavolix-office-books-" + std::string(key))).string();
        if (fs::exists(books + "/book.et")) return true;
        const std::string work = root + "/books";
        WriteBytes(work + "/book.fods", fods);
        // One soffice run per target format; a profile of its own keeps it apart from ours.
        for (const char* format : {"xlsx", "xls"}) {
            const std::string command =
                "cd '" + work + "' && timeout 300 '" + install.soffice +
                "' -env:UserInstallation=" + office::FileUrl(root + "/convert-profile") +
                " --headless --norestore --convert-to " + format + " --outdir '" + work +
                "' book.fods >convert.log 2>&1";
            if (std::system(command.c_str()) != 0 || !fs::exists(work + "/book." + format)) {
                why = std::string("soffice --convert-to ") + format + " failed";
                return false;
            }
        }
        fs::remove(work + "/convert.log");
        // An .et is a BIFF workbook under another name.
        fs::copy_file(work + "/book.xls", work + "/book.et");
        std::error_code ec;
        fs::rename(work, books, ec);  // fails when a parallel run got there first
        if (!fs::exists(books + "/book.et")) books = work;
        return true;
    }

    void TearDown() override {
        if (xvfb > 0) {
            gXvfb = 0;
            ::kill(xvfb, SIGTERM);
            ::waitpid(xvfb, nullptr, 0);
        }
        // Every pipe name carries this program's pid: nothing of ours may still run.
        const std::string prefix = "tavolix_" + std::to_string(::getpid()) + "_";
        EXPECT_EQ(PgrepCount(prefix), 0) << "an office outlived the tests";
        EXPECT_TRUE(ProcessesWith(prefix).empty());
    }

    void StartDisplay() {
        const char* display = std::getenv("DISPLAY");
        if (display != nullptr && *display != '\0') return;
        const std::string server = "/usr/bin/Xvfb";
        if (::access(server.c_str(), X_OK) != 0) return;
        for (int n = 90; n < 110; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            std::vector<std::string> args = {server, ":" + std::to_string(n), "-screen",
                                             "0",    "1280x1024x24",          "-nolisten",
                                             "tcp"};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            ::posix_spawn_file_actions_init(&actions);
            ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            pid_t pid = 0;
            const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
            ::posix_spawn_file_actions_destroy(&actions);
            if (rc != 0) return;
            for (int i = 0; i < 100 && !fs::exists(socket); ++i) {
                if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                    pid = 0;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (pid > 0 && fs::exists(socket)) {
                xvfb = pid;
                gXvfb = pid;
                ::setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
                return;
            }
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }

    std::string root;
    std::string books;  // book.fods and its .xlsx, .xls and .et copies
    bool available = false;
    std::string why;
    office::OfficeInstall install;
    pid_t xvfb = 0;
};

OfficeEnvironment* const gEnv =
    static_cast<OfficeEnvironment*>(::testing::AddGlobalTestEnvironment(new OfficeEnvironment));

#define REQUIRE_OFFICE()                                           \
    do {                                                           \
        if (!gEnv->available) {                                    \
            if (std::getenv("CI") != nullptr) FAIL() << gEnv->why; \
            GTEST_SKIP() << "no LibreOffice here: " << gEnv->why;  \
        }                                                          \
    } while (0)

LibreOfficeOptions TestOptions() {
    LibreOfficeOptions options;
    // Generous: a loaded CI machine may be slow, and a hang still ends.
    options.startTimeoutMs = 120000;
    options.loadTimeoutMs = 120000;
    options.callTimeoutMs = 60000;
    return options;
}

// One office shared by the tests that do not end it on purpose.
class OfficeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!gEnv->available) return;
        office_ = new LibreOfficeBackend(TestOptions());
        started_ = office_->StartApplication();
    }
    static void TearDownTestSuite() {
        if (office_ == nullptr) return;
        const std::string pipe = office_->PipeName();
        office_->QuitApplication();
        EXPECT_TRUE(ProcessesWith(pipe).empty());
        delete office_;
        office_ = nullptr;
    }
    void SetUp() override {
        if (!gEnv->available) return;
        ASSERT_TRUE(started_) << office_->LastError();
    }
    static std::string Fixture(const std::string& name) { return gEnv->books + "/" + name; }

    static LibreOfficeBackend* office_;
    static bool started_;
};
LibreOfficeBackend* OfficeTest::office_ = nullptr;
bool OfficeTest::started_ = false;

TEST(OfficeStart, MissingOfficeFailsClearly) {
    LibreOfficeOptions options;
    options.soffice = "/nonexistent/program/soffice";
    LibreOfficeBackend office(options);
    EXPECT_FALSE(office.StartApplication());
    EXPECT_NE(office.LastError().find("not installed"), std::string::npos) << office.LastError();
    EXPECT_FALSE(office.IsApplicationStarted());
    EXPECT_FALSE(office.OpenWorkbook(gEnv->books + "/book.fods"));
}

TEST_F(OfficeTest, SheetsInOrderWithNames) {
    REQUIRE_OFFICE();
    EXPECT_TRUE(office_->IsApplicationStarted());
    EXPECT_TRUE(office_->BindWorkbook());
    for (const char* file : {"book.xlsx", "book.xls", "book.et", "book.fods"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(office_->OpenWorkbook(Fixture(file))) << office_->LastError();
        ASSERT_EQ(office_->SheetCount(), kSheets);
        std::vector<std::string> names;
        for (int n = 1; n <= kSheets; ++n) {
            office_->SelectSheet(n);
            names.push_back(office_->SheetName());
        }
        EXPECT_EQ(names,
                  (std::vector<std::string>{"数据", "Hidden", "Secret", "Second", "Empty", "Big"}));
        office_->CloseWorkbook();
    }
    // Opening read-only leaves no lock file beside the workbook.
    for (const auto& entry : fs::directory_iterator(gEnv->books)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".~lock", 0), std::string::npos)
            << entry.path();
    }
}

TEST_F(OfficeTest, UsedAreaIsCalcsOwn) {
    REQUIRE_OFFICE();
    ASSERT_TRUE(office_->OpenWorkbook(Fixture("book.xlsx"))) << office_->LastError();
    struct Case {
        int sheet;
        UsedRange range;
    };
    const Case cases[] = {
        {1, {5, 8, 3, 9}},
        {2, {1, 4, 1, 3}},
        {3, {2, 2, 2, 2}},
        {4, {1, 1, 1, 1}},
        {5, {1, 1, 1, 1}},  // an empty sheet gives A1
        {6, {1, kBigRows, 1, kBigColumns}},
    };
    for (const auto& c : cases) {
        office_->SelectSheet(c.sheet);
        const UsedRange r = office_->ReadUsedRange();
        EXPECT_EQ(r.firstRow, c.range.firstRow) << c.sheet;
        EXPECT_EQ(r.lastRow, c.range.lastRow) << c.sheet;
        EXPECT_EQ(r.firstColumn, c.range.firstColumn) << c.sheet;
        EXPECT_EQ(r.lastColumn, c.range.lastColumn) << c.sheet;
    }
    office_->CloseWorkbook();
}

TEST_F(OfficeTest, BulkTextsEqualCellByCellTexts) {
    REQUIRE_OFFICE();
    for (const char* file : {"book.xlsx", "book.xls", "book.fods"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(office_->OpenWorkbook(Fixture(file))) << office_->LastError();
        for (int sheet = 1; sheet < kSheets; ++sheet) {
            SCOPED_TRACE(sheet);
            office_->SelectSheet(sheet);
            const UsedRange r = office_->ReadUsedRange();
            // One row and column beyond the used area too: those are read one by one.
            for (auto row = std::max<std::int64_t>(1, r.firstRow - 1); row <= r.lastRow + 1;
                 ++row) {
                for (auto col = std::max<std::int64_t>(1, r.firstColumn - 1);
                     col <= r.lastColumn + 1; ++col) {
                    EXPECT_EQ(office_->CellText(col, row), office_->CellTextDirect(col, row))
                        << "column " << col << " row " << row;
                }
            }
        }
        office_->CloseWorkbook();
    }
}

TEST_F(OfficeTest, TextsAsCalcShowsThem) {
    REQUIRE_OFFICE();
    ASSERT_TRUE(office_->OpenWorkbook(Fixture("book.xlsx"))) << office_->LastError();
    office_->SelectSheet(1);
    const auto before = office_->GetStats();
    struct Case {
        const char* cell;
        std::string text;
    };
    const Case cases[] = {
        {"C5", "Hello"},
        {"D5", "1,234.50"},
        {"E5", "2024-03-15"},
        {"F5", "2469"},
        {"G5", "#DIV/0!"},
        {"H5", "中文测试"},
        {"I5", kLongText},
        {"C6", "0.333333333333333"},
        {"D6", "12.50%"},
        {"E6", "12:00:00"},
        {"F6", "ab"},
        {"G6", "#N/A"},
        {"I6", "line1\nline2"},
        {"C7", "12 kg"},
        {"E7", "-0.000001"},
        {"G7", "He said \"hi\", ok"},
        {"H7", "  padded  "},
        {"C8", ""},
        {"F8", "42 pcs"},
        {"G8", "#REF!"},
        {"H8", ""},
        {"A1", ""},
    };
    for (const auto& c : cases) {
        const std::int64_t col = c.cell[0] - 'A' + 1;
        const std::int64_t row = std::atoi(c.cell + 1);
        EXPECT_EQ(office_->CellText(col, row), c.text) << c.cell;
    }
    const auto after = office_->GetStats();
    EXPECT_EQ(after.bulkReads - before.bulkReads, 1);
    EXPECT_EQ(after.directReads - before.directReads, 1);  // A1 lies outside the used area
    // Absurd coordinates give empty text, not an error from the office.
    EXPECT_EQ(office_->CellText(0, 0), "");
    EXPECT_EQ(office_->CellText(std::int64_t{1} << 40, 3), "");
    // A hidden sheet counts in the sheet numbers of the bulk read too.
    office_->SelectSheet(3);
    EXPECT_EQ(office_->CellText(2, 2), "secret text");
    office_->SelectSheet(4);
    EXPECT_EQ(office_->CellText(1, 1), "second");
    office_->CloseWorkbook();
}

TEST_F(OfficeTest, BulkReadCostAgainstCellByCell) {
    REQUIRE_OFFICE();
    ASSERT_TRUE(office_->OpenWorkbook(Fixture("book.xlsx"))) << office_->LastError();
    office_->SelectSheet(kSheets);
    const UsedRange r = office_->ReadUsedRange();
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    std::size_t chars = 0;
    for (auto row = r.firstRow; row <= r.lastRow; ++row) {
        for (auto col = r.firstColumn; col <= r.lastColumn; ++col)
            chars += office_->CellText(col, row).size();
    }
    const auto t1 = Clock::now();
    int compared = 0;
    for (auto row = r.firstRow; row <= r.lastRow; row += 37) {
        for (auto col = r.firstColumn; col <= r.lastColumn; ++col, ++compared) {
            EXPECT_EQ(office_->CellText(col, row), office_->CellTextDirect(col, row));
        }
    }
    const auto t2 = Clock::now();
    for (int i = 0; i < 200; ++i) EXPECT_EQ(office_->SheetCount(), kSheets);
    const auto t3 = Clock::now();
    EXPECT_EQ(office_->CellText(2, 2), "2.25");
    EXPECT_EQ(office_->CellText(4, 2), "4.25");
    EXPECT_EQ(office_->CellText(1, kBigRows), "t" + std::to_string(kBigRows - 1) + "_0");
    const double bulkMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double cellUs = std::chrono::duration<double, std::micro>(t2 - t1).count() / compared;
    const double callUs = std::chrono::duration<double, std::micro>(t3 - t2).count() / 200;
    std::cout << "[ measure  ] " << (r.lastRow * r.lastColumn) << " cells (" << chars
              << " bytes) in one bulk read: " << bulkMs << " ms; one cell read alone: " << cellUs
              << " us; one office call: " << callUs << " us\n";
    RecordProperty("bulk_ms", std::to_string(bulkMs));
    RecordProperty("cell_us", std::to_string(cellUs));
    RecordProperty("call_us", std::to_string(callUs));
    office_->CloseWorkbook();
}

TEST_F(OfficeTest, HostileFilesFailOrShowTheirContent) {
    REQUIRE_OFFICE();
    const std::string dir = gEnv->root + "/hostile";
    const std::string marker = dir + "/macro-ran.txt";
    const std::string book = [] {
        std::ifstream in(gEnv->books + "/book.xlsx", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
    };
    const Case cases[] = {
        {"truncated.xlsx", book.substr(0, book.size() / 2), false},
        {"garbage.xls", RandomBytes(5000, 21), false},
        {"garbage.xlsx", RandomBytes(5000, 22), false},
        {"garbage.et", RandomBytes(5000, 23), false},
        {"text.xls", "name,value\nalpha,1\nbeta,2\n", false},
        {"text.et", "just some words\n", false},
        {"page.xlsx", "<html><body><table><tr><td>x</td></tr></table></body></html>", false},
        {"empty.xlsx", "", false},
        {"encrypted.xlsx", EncryptedXlsx(), false},
        {"encrypted.xls", EncryptedXls(), false},
        {"encrypted.ods", EncryptedOds(), false},
        {"writer.xlsx", WriterFodt(), false},
        {"macro.fods", MacroFods(marker), true},
    };
    const auto startsBefore = office_->GetStats().starts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        WriteBytes(path, c.bytes);
        const bool opened = office_->OpenWorkbook(path);
        EXPECT_EQ(opened, c.opens) << office_->LastError();
        if (opened) {
            office_->SelectSheet(1);
            EXPECT_EQ(office_->SheetName(), "Macro");
            EXPECT_EQ(office_->CellText(1, 1), "has macro");
            office_->CellText(1, 2);
            office_->CloseWorkbook();
        } else {
            EXPECT_FALSE(office_->LastError().empty());
        }
        EXPECT_FALSE(fs::exists(marker)) << "a macro ran";
        // The office is still the same one, and it still works.
        ASSERT_TRUE(office_->OpenWorkbook(Fixture("book.xlsx"))) << office_->LastError();
        EXPECT_EQ(office_->SheetCount(), kSheets);
        office_->CloseWorkbook();
    }
    EXPECT_EQ(office_->GetStats().starts, startsBefore);
    EXPECT_FALSE(office_->OpenWorkbook(dir + "/no-such-file.xlsx"));
}

TEST_F(OfficeTest, ShowCellSelectsTheRangeOnItsSheet) {
    REQUIRE_OFFICE();
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display and no Xvfb";
    struct Case {
        int sheet;
        std::string range;
    };
    for (const Case& c : {Case{2, "A2:C2"}, Case{1, "E6"}, Case{kSheets, "B7:F7"}}) {
        SCOPED_TRACE(c.range);
        ASSERT_TRUE(office_->OpenWorkbook(Fixture("book.xlsx"))) << office_->LastError();
        ASSERT_TRUE(office_->ShowCell(c.sheet, c.range)) << office_->LastError();
        const auto view = office_->QueryView();
        ASSERT_TRUE(view.has_value()) << office_->LastError();
        EXPECT_EQ(view->activeSheet, c.sheet);
        EXPECT_EQ(view->selection, c.range);
        EXPECT_TRUE(view->visible);
        // The shown workbook stays open for the user, also when a scan opens it again.
        office_->CloseWorkbook();
        ASSERT_TRUE(office_->OpenWorkbook(Fixture("book.xlsx"))) << office_->LastError();
        office_->CloseWorkbook();
        ASSERT_TRUE(office_->OpenWorkbook(Fixture("book.xlsx"))) << office_->LastError();
        EXPECT_EQ(office_->SheetCount(), kSheets);
        office_->CloseWorkbook();
    }
    ASSERT_TRUE(office_->OpenWorkbook(Fixture("book.xls")));
    EXPECT_FALSE(office_->ShowCell(1, "not a range"));
    EXPECT_FALSE(office_->ShowCell(9, "A1"));
    EXPECT_FALSE(office_->ShowCell(1, "XFE1"));  // past the last column
    const auto hidden = office_->QueryView();
    ASSERT_TRUE(hidden.has_value());
    EXPECT_FALSE(hidden->visible);
    office_->CloseWorkbook();
}

TEST(OfficeRecovery, KilledOrHungOfficeIsReplaced) {
    REQUIRE_OFFICE();
    LibreOfficeBackend office(TestOptions());
    ASSERT_TRUE(office.StartApplication()) << office.LastError();
    const std::string book = gEnv->books + "/book.xlsx";

    // Killed while a workbook is open: the reads fail quietly, the next file works.
    ASSERT_TRUE(office.OpenWorkbook(book));
    office.SelectSheet(1);
    EXPECT_EQ(office.CellText(3, 5), "Hello");
    const std::string firstPipe = office.PipeName();
    ASSERT_EQ(::kill(-office.OfficePid(), SIGKILL), 0);
    EXPECT_EQ(office.CellText(4, 5), "1,234.50");  // served from the bulk read
    EXPECT_EQ(office.CellTextDirect(4, 5), "");
    EXPECT_EQ(office.SheetName(), "");
    EXPECT_FALSE(office.IsApplicationStarted());
    ASSERT_TRUE(office.OpenWorkbook(book)) << office.LastError();
    office.SelectSheet(1);
    EXPECT_EQ(office.CellText(8, 5), "中文测试");
    EXPECT_TRUE(ProcessesWith(firstPipe).empty());

    // Hung (stopped) during a load: the time limit ends it, that file fails, the next one opens.
    const std::string secondPipe = office.PipeName();
    office.CloseWorkbook();
    ASSERT_EQ(::kill(-office.OfficePid(), SIGSTOP), 0);
    office.SetTimeouts(3000, 3000);
    EXPECT_FALSE(office.OpenWorkbook(book));
    EXPECT_NE(office.LastError().find("time limit"), std::string::npos) << office.LastError();
    office.SetTimeouts(TestOptions().loadTimeoutMs, TestOptions().callTimeoutMs);
    ASSERT_TRUE(office.OpenWorkbook(book)) << office.LastError();
    EXPECT_EQ(office.SheetCount(), kSheets);
    EXPECT_TRUE(ProcessesWith(secondPipe).empty());
    EXPECT_EQ(office.GetStats().starts, 3);

    const std::string lastPipe = office.PipeName();
    office.QuitApplication();
    EXPECT_FALSE(office.IsApplicationStarted());
    EXPECT_TRUE(ProcessesWith(lastPipe).empty());
    EXPECT_EQ(PgrepCount(lastPipe), 0);
}

// Run as a child by the next test: starts an office and dies without ending it, as a killed
// program would. With TAVOLIX_ABANDON_CUT it first kills the office's watching shell, as if
// that had failed too.
TEST(OfficeRecovery, AbandonOfficeHelper) {
    const char* profile = std::getenv("TAVOLIX_ABANDON_PROFILE");
    const char* pipeFile = std::getenv("TAVOLIX_ABANDON_PIPE_FILE");
    if (profile == nullptr || pipeFile == nullptr) GTEST_SKIP() << "helper of the next test";
    LibreOfficeOptions options = TestOptions();
    options.profileDir = profile;
    auto* office = new LibreOfficeBackend(options);
    if (!office->StartApplication()) std::_Exit(3);
    std::ofstream(pipeFile) << office->PipeName();
    if (std::getenv("TAVOLIX_ABANDON_CUT") != nullptr) {
        for (const auto& p : ProcessesWith("tavolix-office")) {
            if (p.pgid == office->OfficePid() && p.cmdline.rfind("/bin/sh", 0) == 0) {
                ::kill(p.pid, SIGKILL);
            }
        }
    }
    std::_Exit(0);
}

// Waits (bounded) until no live process has `needle` in its command line.
bool GoneWithin(const std::string& needle, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (ProcessesWith(needle).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(OfficeRecovery, NoOfficeOutlivesAKilledProgram) {
    REQUIRE_OFFICE();
    const std::string profile = gEnv->root + "/abandon-profile";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto abandon = [&](bool cut) {
        const std::string pipeFile = gEnv->root + "/abandon-pipe.txt";
        fs::remove(pipeFile);
        std::vector<std::string> env = {"TAVOLIX_ABANDON_PROFILE=" + profile,
                                        "TAVOLIX_ABANDON_PIPE_FILE=" + pipeFile};
        if (cut) env.push_back("TAVOLIX_ABANDON_CUT=1");
        EXPECT_EQ(RunAndWait({self, "--gtest_filter=OfficeRecovery.AbandonOfficeHelper"}, env), 0);
        std::string pipe;
        std::ifstream(pipeFile) >> pipe;
        return pipe;
    };

    // The office goes away with the program that started it, however that ended.
    const std::string first = abandon(false);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(GoneWithin(first, 60)) << "the office outlived its program";

    // Even without its watching shell, the next start on the profile ends it.
    const std::string second = abandon(true);
    ASSERT_FALSE(second.empty());
    EXPECT_FALSE(ProcessesWith(second).empty()) << "the cut office should still run";
    LibreOfficeOptions options = TestOptions();
    options.profileDir = profile;
    {
        LibreOfficeBackend office(options);
        ASSERT_TRUE(office.StartApplication()) << office.LastError();
        EXPECT_TRUE(ProcessesWith(second).empty()) << "the abandoned office still runs";
        ASSERT_TRUE(office.OpenWorkbook(gEnv->books + "/book.xlsx")) << office.LastError();
        // A second program at the same time gets a profile folder of its own.
        LibreOfficeBackend other(options);
        ASSERT_TRUE(other.StartApplication()) << other.LastError();
        ASSERT_TRUE(other.OpenWorkbook(gEnv->books + "/book.xls")) << other.LastError();
        other.SelectSheet(4);
        EXPECT_EQ(other.CellText(1, 1), "second");
        EXPECT_EQ(office.SheetCount(), kSheets);
    }
    EXPECT_TRUE(ProcessesWith(second).empty());
}

// ---- the CSV export reader, without an office

TEST(ShownTable, ParsesCalcsCsvExport) {
    office::ShownTable table;
    ASSERT_TRUE(table.Parse(",,\n,a,\"b,\"\"c\"\"\"\n\"multi\nline\",,x\r\n\"cr\r\",\n", 10, 10));
    EXPECT_EQ(table.RowCount(), 4u);
    struct Case {
        std::size_t row, col;
        const char* text;
    };
    const Case cases[] = {{0, 0, ""}, {1, 1, "a"}, {1, 2, "b,\"c\""}, {2, 0, "multi\nline"},
                          {2, 1, ""}, {2, 2, "x"}, {3, 0, "cr\r"},    {3, 1, ""},
                          {9, 9, ""}, {1, 3, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(table.Text(c.row, c.col), c.text) << c.row << "," << c.col;
    EXPECT_FALSE(table.Parse("a,b,c\n", 10, 2));
    EXPECT_FALSE(table.Parse("a\nb\nc\n", 2, 10));
    EXPECT_FALSE(table.Parse("\"open", 10, 10));
    EXPECT_TRUE(table.Parse("", 10, 10));
    EXPECT_EQ(table.RowCount(), 0u);
}

}  // namespace
}  // namespace tavolix
