/*
 * Shows a help document, first by handing it to the desktop and, when that has no viewer, in a
 * text browser window of the program. An RTF file is turned into HTML for that window by a small
 * single-pass reader: it walks the bytes, keeps bold and skip state for each brace group, and
 * passes text to a writer that builds the paragraphs. Other files are loaded by the browser
 * itself. Windows are remembered by path, so asking again raises the one still open. Everything
 * that touches widgets belongs on the GUI thread.
 */
#include "ui/shell/BmHelpWindow.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QTextBrowser>

#include <vector>

#include "framework/strings/BfMessages.h"
#include "ui/kit/KitServices.h"

namespace {

// Windows-1252 characters 0x80-0x9F (the rest of the code page is Latin-1);
// 0 where the code page has none.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Positions the code page leaves empty give a null QChar, which the writer drops. Example: 0x93
// reads entry 0x13 of the table, U+201C.
QChar FromCp1252(int byte)
{
    if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80] ? QChar(kCp1252High[byte - 0x80]) : QChar();
    return QChar(byte);
}

// ASCII only, whatever the locale, since a control word ends at the first character that is no
// ASCII letter.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c)
{
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Builds the HTML while the RTF is read: text goes into the open paragraph,
// bold runs become <b>.
class HtmlWriter {
public:
    void Text(QChar c, bool bold)
    {
        if (c.isNull()) return;
        // The tag is written only when a character arrives with a different weight, so bold
        // switched on and off with no text between leaves no empty tags.
        if (bold != m_bold) {
            m_paragraph += bold ? QStringLiteral("<b>") : QStringLiteral("</b>");
            m_bold = bold;
        }
        // HTML would collapse a tab into a single space.
        if (c == QLatin1Char('\t'))
            m_paragraph += QStringLiteral("&nbsp;&nbsp;");
        else
            m_paragraph += QString(c).toHtmlEscaped();
        m_hasText = m_hasText || !c.isSpace();
    }
    void LineBreak() { m_paragraph += QStringLiteral("<br>"); }
    void EndParagraph()
    {
        // The tag must close inside its paragraph. With m_bold cleared, bold text that goes on in
        // the next paragraph opens a new one.
        if (m_bold) m_paragraph += QStringLiteral("</b>");
        m_bold = false;
        // A paragraph holding only white space or line breaks is dropped, so blank lines in the
        // RTF leave no empty blocks.
        if (m_hasText) m_html += QStringLiteral("<p>") + m_paragraph.trimmed() + QStringLiteral("</p>\n");
        m_paragraph.clear();
        m_hasText = false;
    }
    QString Finish()
    {
        // The last paragraph may have no \par after it; without this its text would be lost.
        EndParagraph();
        return m_html;
    }

private:
    QString m_html;
    QString m_paragraph;
    bool m_bold = false;
    bool m_hasText = false;
};

// Destinations whose text is not part of the document.
bool IsSkippedDestination(const QByteArray& word)
{
    // For a field only the instruction (fldinst) is skipped; the text of its result still comes
    // through.
    static const char* const kSkipped[] = {"fonttbl", "colortbl", "stylesheet", "info",     "pict",   "header",
                                           "footer",  "headerl",  "headerr",    "footerl",  "footerr", "object",
                                           "listtable", "listoverridetable", "rsidtbl", "generator", "themedata",
                                           "latentstyles", "datastore", "xmlnstbl", "fldinst"};
    for (const char* skipped : kSkipped)
        if (word == skipped) return true;
    return false;
}

}  // namespace

// Unknown control words are passed over while their group's text is kept; only the skipped
// destinations and groups marked \* lose theirs.
QString BmRtfToHtml(const QByteArray& rtf)
{
    struct Group {
        bool bold = false;
        bool skip = false;
        int unicodeSkip = 1;  // characters after \uN standing in for it
    };
    std::vector<Group> groups{Group{}};
    HtmlWriter out;
    int pendingSkip = 0;  // stand-in characters still to drop after \uN
    const qsizetype size = rtf.size();
    qsizetype i = 0;
    const auto put = [&](QChar c) {
        if (pendingSkip > 0) {
            --pendingSkip;
            return;
        }
        if (!groups.back().skip) out.Text(c, groups.back().bold);
    };
    while (i < size) {
        const char c = rtf[i];
        if (c == '{') {
            // A group starts with its parent's state, and dropping the copy at the closing brace
            // restores what held before.
            groups.push_back(groups.back());
            pendingSkip = 0;
            ++i;
            continue;
        }
        if (c == '}') {
            // The outermost entry stays even with surplus closing braces, because groups.back()
            // needs one.
            if (groups.size() > 1) groups.pop_back();
            pendingSkip = 0;
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            put(FromCp1252(uchar(c)));
            ++i;
            continue;
        }
        // A control symbol or word.
        if (++i >= size) break;
        const char symbol = rtf[i];
        if (!IsLetter(symbol)) {
            ++i;
            switch (symbol) {
            case '\\':
            case '{':
            case '}': put(QChar(uchar(symbol))); break;
            case '~': put(QChar(0x00A0)); break;
            case '_': put(QChar(0x2011)); break;
            case '*': groups.back().skip = true; break;  // an optional destination
            case '\'':
                // Example: \'93 gives 9 * 16 + 3 = 0x93, a left double quote. Without two hex
                // digits only the \' is consumed and what follows is read as usual.
                if (i + 1 < size && HexValue(rtf[i]) >= 0 && HexValue(rtf[i + 1]) >= 0) {
                    put(FromCp1252(HexValue(rtf[i]) * 16 + HexValue(rtf[i + 1])));
                    i += 2;
                }
                break;
            // A backslash before a line end means the same as \par.
            case '\r':
            case '\n':
                if (!groups.back().skip) out.EndParagraph();
                break;
            default: break;  // \- (optional hyphen) and unknown symbols
            }
            continue;
        }
        const qsizetype start = i;
        while (i < size && IsLetter(rtf[i])) ++i;
        const QByteArray word = rtf.mid(start, i - start);
        bool hasValue = false;
        int value = 0;
        bool negative = false;
        // A minus belongs to the word only when a digit follows; otherwise it stays in the text.
        if (i < size && rtf[i] == '-' && i + 1 < size && IsDigit(rtf[i + 1])) {
            negative = true;
            ++i;
        }
        while (i < size && IsDigit(rtf[i])) {
            hasValue = true;
            // Further digits are consumed but ignored, which keeps the value at 999999999 or less
            // and so within an int.
            if (value < 100000000) value = value * 10 + (rtf[i] - '0');
            ++i;
        }
        if (negative) value = -value;
        if (i < size && rtf[i] == ' ') ++i;  // the delimiter belongs to the word

        Group& group = groups.back();
        if (IsSkippedDestination(word)) {
            group.skip = true;
        } else if (word == "par" || word == "sect" || word == "page") {
            if (!group.skip) out.EndParagraph();
        } else if (word == "line") {
            if (!group.skip) out.LineBreak();
        } else if (word == "tab") {
            put(QLatin1Char('\t'));
        } else if (word == "b") {
            // \b and \b1 switch bold on, \b0 switches it off.
            group.bold = !hasValue || value != 0;
        } else if (word == "plain") {
            group.bold = false;
        } else if (word == "uc") {
            group.unicodeSkip = hasValue ? qMax(0, value) : 1;
        } else if (word == "u" && hasValue) {
            put(QChar(char16_t(value < 0 ? value + 65536 : value)));
            pendingSkip = group.unicodeSkip;
        } else if (word == "bullet") {
            put(QChar(0x2022));
        } else if (word == "lquote") {
            put(QChar(0x2018));
        } else if (word == "rquote") {
            put(QChar(0x2019));
        } else if (word == "ldblquote") {
            put(QChar(0x201C));
        } else if (word == "rdblquote") {
            put(QChar(0x201D));
        } else if (word == "emdash") {
            put(QChar(0x2014));
        } else if (word == "endash") {
            put(QChar(0x2013));
        } else if (word == "emspace" || word == "enspace") {
            put(QLatin1Char(' '));
        }
    }
    return out.Finish();
}

namespace {

// The program's own windows, one a file, brought forward when asked again.
QHash<QString, QPointer<QTextBrowser>>& OwnWindows()
{
    static QHash<QString, QPointer<QTextBrowser>> windows;
    return windows;
}

// The main window the help window belongs to (closed with it), if any.
QWidget* MainWindow()
{
    // An active window of any kind is preferred, a dialog included; the first visible main window
    // comes next.
    if (QWidget* active = QApplication::activeWindow()) return active->window();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(top) && top->isVisible()) return top;
    return nullptr;
}

QTextBrowser* OwnWindow(const QString& path, const QString& title)
{
    // This reference into the hash is held until the new window is stored below, so nothing in
    // between may add an entry. It turns null when its window is destroyed, and the next request
    // then builds a new one.
    QPointer<QTextBrowser>& window = OwnWindows()[path];
    if (window) return window;
    auto* browser = new QTextBrowser(MainWindow());
    // With a parent but without this flag the browser would be embedded in the parent instead of
    // being a window.
    browser->setWindowFlag(Qt::Window);
    browser->setAttribute(Qt::WA_DeleteOnClose);
    browser->setObjectName(QStringLiteral("HelpWindow"));
    // Links inside the page move within it; web addresses go to the
    // desktop through the same gate as every other address.
    browser->setOpenLinks(false);
    // Web addresses are tested first, so one with a fragment still goes to the desktop. A link
    // with neither a web scheme nor a fragment does nothing.
    QObject::connect(browser, &QTextBrowser::anchorClicked, browser, [browser](const QUrl& url) {
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            (void)KitOpenUrl(url);
        else if (url.hasFragment())
            browser->scrollToAnchor(url.fragment());
    });
    const QFileInfo info(path);
    if (info.suffix().compare(QLatin1String("rtf"), Qt::CaseInsensitive) == 0) {
        QFile file(path);
        browser->document()->setDocumentMargin(20);
        if (file.open(QIODevice::ReadOnly)) browser->setHtml(BmRtfToHtml(file.readAll()));
    } else {
        // Loading by URL lets relative images and styles be found beside the file.
        browser->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    }
    if (!title.isEmpty())
        browser->setWindowTitle(title);
    else if (!browser->documentTitle().isEmpty())
        browser->setWindowTitle(browser->documentTitle());
    else
        browser->setWindowTitle(info.fileName());
    browser->resize(720, 820);
    window = browser;
    return browser;
}

}  // namespace

// Null means either that no such file exists, after a warning, or that the desktop took it, so
// callers can't read it as failure. The title counts only when a window is newly made.
QWidget* BmShowHelpDocument(const QString& path, const QString& title)
{
    if (!QFileInfo(path).isFile()) {
        KitAlert alert;
        alert.kind = KitAlert::Warning;
        alert.message = QString::fromUtf8(BfFormatMessage("Errors/File/5", XpStringT<char>(path.toUtf8().constData())).GetBuffer());
        (void)KitRunAlert(alert);
        return nullptr;
    }
    // The desktop says false when it has no viewer to hand the file to.
    if (KitOpenFile(path)) return nullptr;
    QTextBrowser* window = OwnWindow(path, title);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
