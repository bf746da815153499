// The edit box for search texts (the main search box, the advanced window's content boxes): the
// term separator shown as a visible mark, Ctrl+D to add one.
#pragma once

#include <QPlainTextEdit>

namespace tavolix {

// Read and write its text with Text() and SetText(), never toPlainText(): the document holds the
// mark where the text holds the separator. Copy, cut, paste and drops carry the text itself.
class TermEdit : public QPlainTextEdit {
    Q_OBJECT
  public:
    explicit TermEdit(QWidget* parent = nullptr);

    // The text with line breaks as "\n", every other character as typed or set (separators and
    // carriage returns included).
    QString Text() const;
    void SetText(const QString& text);
    // One separator at the very end of the text, wherever the cursor is.
    void AppendSeparator();

    // One line high and Enter does nothing (the advanced window's boxes); a longer text wraps as
    // in a taller box, and the box shows the line with the cursor (one unwrapped line of
    // 100,000 characters takes twice as long per key to lay out and draw).
    void SetSingleLine(bool on);
    bool SingleLine() const { return singleLine_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // What the box shows for a separator. The separator itself is a control character that no
    // font draws and after which no line may break: 10,000 terms joined by it are one
    // 100,000-character word, and wrapping that word takes the layout a quarter of a second per
    // key. This mark is in the usual fonts and a line may break after it, so the same terms lay
    // out as fast as words and spaces.
    static constexpr char16_t kSeparatorMark = u'\u205E';  // VERTICAL FOUR DOTS
    // What the box shows for a carriage return of a text (an imported cell's "\r\n"), which the
    // document would otherwise take as a line break and give back as "\n". The document holds
    // the text through an exchange of these characters, so a mark that is really part of a term
    // comes back as itself.
    static constexpr char16_t kReturnMark = u'\u240D';  // SYMBOL FOR CARRIAGE RETURN

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;

  private:
    // Inserts `text` (a text, not the document's form) at the cursor.
    void InsertText(const QString& text);

    bool singleLine_ = false;
};

}  // namespace tavolix
