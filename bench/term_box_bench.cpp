// Editing a search box that holds 10,000 terms joined by the separator, against the same box
// holding the same terms joined by spaces (offscreen, measured in one run):
//   term_box_bench [ROUNDS]
// Measures typing at the end and in the middle, BackSpace, scrolling and growing, each key
// followed by a synchronous repaint as a user would see it, in the main window's search box
// (716 × 200 while focused) and in an advanced-window content box (one line).
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "search/model.h"
#include "search/ui/term_edit.h"
#include "shell/search_box.h"

namespace {

using tavolix::SearchBox;
using tavolix::TermEdit;

constexpr int kTerms = 10000;
constexpr int kKeys = 20;

// 10,000 nine-digit IDs, each followed by `joint`: 100,000 characters.
QString Terms(QChar joint) {
    QString text;
    text.reserve(kTerms * 10);
    for (int i = 0; i < kTerms; ++i) {
        text += QString::number(310000000 + i * 7);
        text += joint;
    }
    return text;
}

struct Measure {
    const char* name;
    // Puts the box in its starting state (untimed), then runs `kKeys` steps (timed).
    std::function<void(TermEdit&)> prepare;
    std::function<void(TermEdit&, int)> step;
    bool searchBoxOnly = false;
};

void Paint(TermEdit& box) {
    QApplication::processEvents();
    box.repaint();
    box.viewport()->repaint();
}

void Key(TermEdit& box, Qt::Key key) {
    QTest::keyClick(&box, key, Qt::NoModifier);
    Paint(box);
}

std::vector<Measure> Measures() {
    auto atEnd = [](TermEdit& box) { box.moveCursor(QTextCursor::End); };
    auto inMiddle = [](TermEdit& box) {
        QTextCursor cursor = box.textCursor();
        cursor.setPosition(box.document()->characterCount() / 2);
        box.setTextCursor(cursor);
    };
    return {
        {"typing at the end", atEnd, [](TermEdit& box, int) { Key(box, Qt::Key_7); }},
        {"typing in the middle", inMiddle, [](TermEdit& box, int) { Key(box, Qt::Key_7); }},
        {"BackSpace", atEnd, [](TermEdit& box, int) { Key(box, Qt::Key_Backspace); }},
        {"scrolling (PageDown, PageUp)", [](TermEdit& box) { box.moveCursor(QTextCursor::Start); },
         [](TermEdit& box, int i) { Key(box, i % 2 ? Qt::Key_PageUp : Qt::Key_PageDown); }},
        // As the search box does when it gets and loses the focus.
        {"growing and shrinking", [](TermEdit&) {},
         [](TermEdit& box, int i) {
             box.resize(box.width(), i % 2 ? 20 : 200);
             Paint(box);
         },
         true},
    };
}

// Milliseconds per step, for one box, text and measure.
double Time(TermEdit& box, const QString& text, const Measure& measure) {
    box.SetText(text);
    Paint(box);
    measure.prepare(box);
    Paint(box);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kKeys; ++i) measure.step(box, i);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6 / kKeys;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    SearchBox searchBox;
    // As the main window has it while it is focused.
    searchBox.resize(716, 200);
    searchBox.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    searchBox.show();
    TermEdit contentBox;
    contentBox.SetSingleLine(true);
    contentBox.resize(184, 22);
    contentBox.show();
    struct Box {
        const char* name;
        TermEdit* box;
    } boxes[] = {{"search box", &searchBox}, {"content box", &contentBox}};

    const QString separated = Terms(QChar(static_cast<char16_t>(tavolix::TermSeparator)));
    const QString spaced = Terms(QLatin1Char(' '));
    const std::vector<Measure> measures = Measures();
    // Best of the rounds, the two texts interleaved so that a busy neighbour slows both.
    std::vector<double> best(std::size(boxes) * measures.size() * 2, 1e300);
    for (int round = 0; round < rounds; ++round)
        for (std::size_t b = 0; b < std::size(boxes); ++b)
            for (std::size_t m = 0; m < measures.size(); ++m)
                for (int t = 0; t < 2; ++t) {
                    if (measures[m].searchBoxOnly && b > 0) continue;
                    double& slot =
                        best[(b * measures.size() + m) * 2 + static_cast<std::size_t>(t)];
                    slot = std::min(slot,
                                    Time(*boxes[b].box, t == 0 ? separated : spaced, measures[m]));
                }

    std::printf("%d terms, %lld characters, best of %d rounds of %d keys\n\n", kTerms,
                static_cast<long long>(separated.size()), rounds, kKeys);
    std::printf("%-12s %-30s %12s %12s %7s\n", "box", "measure", "separators", "spaces", "ratio");
    double worst = 0;
    for (std::size_t b = 0; b < std::size(boxes); ++b)
        for (std::size_t m = 0; m < measures.size(); ++m) {
            if (measures[m].searchBoxOnly && b > 0) continue;
            const double sep = best[(b * measures.size() + m) * 2];
            const double spc = best[(b * measures.size() + m) * 2 + 1];
            // Below a millisecond both are instant to the user; timer noise would rule the ratio.
            const double ratio = std::max(sep, 1.0) / std::max(spc, 1.0);
            worst = std::max(worst, ratio);
            std::printf("%-12s %-30s %9.2f ms %9.2f ms %7.2f\n", boxes[b].name, measures[m].name,
                        sep, spc, ratio);
        }
    std::printf("\nworst ratio %.2f (target: at most 2)\n", worst);

    // For comparison, the separator laid out as it is (how the box held it before the mark):
    // a few keys only, each takes long.
    QPlainTextEdit raw;
    raw.resize(716, 200);
    raw.show();
    raw.setPlainText(separated);
    QApplication::processEvents();
    raw.moveCursor(QTextCursor::End);
    QElapsedTimer timer;
    timer.start();
    constexpr int kRawKeys = 4;
    for (int i = 0; i < kRawKeys; ++i) {
        QTest::keyClick(&raw, Qt::Key_7);
        QApplication::processEvents();
        raw.viewport()->repaint();
    }
    std::printf("separator laid out as it is, typing at the end: %.2f ms per key\n",
                static_cast<double>(timer.nsecsElapsed()) / 1e6 / kRawKeys);
    return 0;
}
