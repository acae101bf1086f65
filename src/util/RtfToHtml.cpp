/*
 * Turns RTF bytes into HTML, plain text, a title and pictures in one pass. A stack of group states
 * carries destination and formatting: an opening brace copies the top state, a closing brace drops
 * the copy, and formatting words change the top one. 8-bit text gathers in a byte buffer that must
 * be flushed before a brace or word changes the state, so that it is decoded and styled as it was
 * read. Decoded text becomes runs, and endParagraph() writes the runs out as one HTML paragraph
 * and one plain-text entry. Pictures gather as hex digits and join the runs when their group
 * closes.
 */
#include "util/RtfToHtml.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <vector>

namespace qv {

namespace {

// Maps one byte of code page 874 to one character. Thai letters are a plain offset: 0xD2 gives
// 0x0E01 + 0x31 = U+0E32. A byte without a character, such as 0x81 or 0xDB, becomes U+FFFD, so the
// output has as many characters as the input has bytes.
QChar thaiCodePageChar(uchar b)
{
    if (b < 0x80)
        return QChar(b);
    switch (b) {
    case 0x80: return QChar(0x20AC);
    case 0x85: return QChar(0x2026);
    case 0x91: return QChar(0x2018);
    case 0x92: return QChar(0x2019);
    case 0x93: return QChar(0x201C);
    case 0x94: return QChar(0x201D);
    case 0x95: return QChar(0x2022);
    case 0x96: return QChar(0x2013);
    case 0x97: return QChar(0x2014);
    case 0xA0: return QChar(0x00A0);
    default: break;
    }
    // The Thai block keeps the byte order of the code page, with holes at
    // 0xDB-0xDE and above 0xFB.
    if ((b >= 0xA1 && b <= 0xDA) || (b >= 0xDF && b <= 0xFB))
        return QChar(0x0E01 + (b - 0xA1));
    return QChar(QChar::ReplacementCharacter);
}

// Windows font character sets that name a code page of their own.
int codePageOfCharset(int charset)
{
    switch (charset) {
    case 222: return 874;  // Thai
    case 238: return 1250; // Eastern European
    case 204: return 1251; // Cyrillic
    case 161: return 1253; // Greek
    case 162: return 1254; // Turkish
    case 177: return 1255; // Hebrew
    case 178: return 1256; // Arabic
    case 186: return 1257; // Baltic
    default: return 0;     // the document's code page
    }
}

// Run text passes through here on its way into the HTML, so an angle bracket or ampersand in the
// manual shows as a character and is not read as markup.
QString htmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Compared as a whole by text(), which extends a run only while all fields are equal. A field
// added here takes part in that by itself.
struct CharFormat
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    // The unit of \fs; the default 24 is written as 12pt.
    int halfPoints = 24;
    bool operator==(const CharFormat &) const = default;
};

// Lengths are in twips until px() converts them.
struct ParaFormat
{
    // The order must match the aligns table in endParagraph(), which is indexed by this value.
    enum Align { Left, Center, Right, Justify };
    Align align = Left;
    int leftTwips = 0;
    int firstTwips = 0;
    int beforeTwips = 0;
    int afterTwips = 0;
};

// What happens to the content of a group. Nested groups inherit it with the copied state, so
// whatever lies inside a skipped group is skipped too.
enum class Destination {
    Text, // shown
    Skip, // read over
    FontTable,
    Info, // read over, but for its \title
    Title,
    Picture,
};

// What a closing brace restores. Values that outlive a group, such as the document's code page,
// are members of Converter instead.
struct GroupState
{
    Destination dest = Destination::Text;
    CharFormat chars;
    ParaFormat para;
    int font = -1;
    int unicodeSkip = 1;
};

// Serves for one conversion: position, runs and output are not reset. The input is held by
// reference and must outlive the object.
class Converter
{
public:
    explicit Converter(const QByteArray &rtf) : m_in(rtf) {}

    // The bottom state pushed here is not popped again, so state() is valid throughout. Input that
    // breaks off is treated as if its closing braces were there, which also finishes a picture or
    // font table cut short, and a last paragraph without \par is still written.
    RtfHtml run()
    {
        m_stack.push_back(GroupState{});
        while (m_pos < m_in.size()) {
            const char c = m_in.at(m_pos++);
            if (c == '{') {
                flushBytes();
                // Deep nesting is never legitimate in a manual; a file that
                // opens groups without end is read flat instead of growing
                // without bound.
                if (m_stack.size() < MaxDepth)
                    m_stack.push_back(m_stack.back());
                else
                    ++m_flatGroups;
            } else if (c == '}') {
                // Must come before the pop: text() styles with the top state, which is still that
                // of the closing group.
                flushBytes();
                closeGroup();
            } else if (c == '\\') {
                readControl();
            } else if (c == '\r' || c == '\n') {
                // line breaks in the file are not text
            } else {
                byteOfText(static_cast<uchar>(c));
            }
        }
        flushBytes();
        while (m_stack.size() > 1)
            closeGroup();
        // After a final \par both are empty, and no extra blank paragraph is added.
        if (!m_runs.empty() || !m_paraPlain.isEmpty())
            endParagraph();
        RtfHtml out;
        out.html = QStringLiteral("<html><body>") + m_html + QStringLiteral("</body></html>");
        out.plainText = m_plain.join(QLatin1Char('\n'));
        out.title = m_title.trimmed();
        out.images = m_images;
        return out;
    }

private:
    // The bottom state counts as well, so 255 nested groups get a state of their own.
    static constexpr size_t MaxDepth = 256;

    // The reference holds until the next push or pop.
    GroupState &state() { return m_stack.back(); }

    // Undoes one opening brace. Groups read flat were opened last, so they are closed first and
    // without a pop: with m_flatGroups at 2, two closing braces only count down and the third
    // pops.
    void closeGroup()
    {
        if (m_flatGroups > 0) {
            --m_flatGroups;
            return;
        }
        if (m_stack.size() <= 1)
            return; // a stray closing brace
        const GroupState closing = m_stack.back();
        // Groups nested in a picture inherit its destination, so only the outermost one ends it.
        // This runs before the pop because endPicture() looks at the state below the top.
        if (closing.dest == Destination::Picture && m_stack[m_stack.size() - 2].dest != Destination::Picture)
            endPicture();
        // The last font of the table has no further \f to store it, so the end of the table does.
        if (closing.dest == Destination::FontTable && m_stack[m_stack.size() - 2].dest != Destination::FontTable)
            m_fontCharset.insert(m_fontDef, m_fontDefCharset);
        m_stack.pop_back();
    }

    // Reads what follows a backslash: one symbol, or letters with an optional signed number. \fs28
    // and a space give "fs" with 28, and the space is consumed; \par before a brace gives "par"
    // without a number and leaves the brace to run().
    void readControl()
    {
        if (m_pos >= m_in.size())
            return;
        const char c = m_in.at(m_pos);
        if (!isAsciiLetter(c)) {
            ++m_pos;
            controlSymbol(c);
            return;
        }
        const qsizetype start = m_pos;
        while (m_pos < m_in.size() && isAsciiLetter(m_in.at(m_pos)))
            ++m_pos;
        const QByteArray word = m_in.mid(start, m_pos - start);
        bool hasParam = false;
        int param = 0;
        bool negative = false;
        // A minus without a digit after it is not part of the word and stays in the input as text.
        if (m_pos < m_in.size() && m_in.at(m_pos) == '-' && m_pos + 1 < m_in.size() && isDigit(m_in.at(m_pos + 1))) {
            negative = true;
            ++m_pos;
        }
        qint64 value = 0;
        while (m_pos < m_in.size() && isDigit(m_in.at(m_pos))) {
            hasParam = true;
            // Further digits are consumed but not added, which keeps the value at 999999999 or
            // less and so within an int.
            if (value < 100000000)
                value = value * 10 + (m_in.at(m_pos) - '0');
            ++m_pos;
        }
        param = static_cast<int>(negative ? -value : value);
        if (m_pos < m_in.size() && m_in.at(m_pos) == ' ')
            ++m_pos; // the delimiter belongs to the control word
        controlWord(word, hasParam, param);
    }

    static bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void controlSymbol(char c)
    {
        switch (c) {
        case '\'': {
            // Two hex digits; a cut or broken escape is dropped, not shown.
            const QByteArray digits = m_in.mid(m_pos, 2);
            // Near the end of the input fewer than two bytes may be left, so the position moves by
            // what was there.
            m_pos += digits.size();
            bool ok = false;
            const uint b = digits.toUInt(&ok, 16);
            // The length is tested too, since a single hex digit would convert without an error.
            if (ok && digits.size() == 2)
                byteOfText(static_cast<uchar>(b));
            return;
        }
        case '\\':
        case '{':
        case '}': byteOfText(static_cast<uchar>(c)); return;
        case '~': text(QString(QChar(0x00A0))); return;
        case '_': text(QString(QChar(0x2011))); return;
        case '*':
            // The next control word names a destination an older reader may
            // skip; it is skipped unless it is one read here.
            m_starred = true;
            return;
        case '\n':
        case '\r':
            // A backslash before a line break acts like \par, but only in shown text; in a skipped
            // group it must not cut the enclosing paragraph.
            flushBytes();
            if (state().dest == Destination::Text)
                endParagraph();
            return;
        default: return; // \- (optional hyphen), \| and others: nothing to show
        }
    }

    // Handles a word according to the group's destination. Picture, font table, skipped and info
    // groups are dealt with first and return, so a \par or \b inside them changes nothing that is
    // shown.
    void controlWord(const QByteArray &word, bool hasParam, int param)
    {
        // Taken and cleared before any return, so the mark counts for this word alone.
        const bool starred = m_starred;
        m_starred = false;
        GroupState &s = state();

        if (s.dest == Destination::Picture) {
            pictureWord(word, hasParam, param);
            return;
        }
        if (s.dest == Destination::FontTable) {
            if (word == "f") {
                // A new \f completes the font before it. With \f0\fcharset0\f1\fcharset222,
                // reading \f1 stores charset 0 for font 0; the end of the table stores 222 for
                // font 1.
                m_fontCharset.insert(m_fontDef, m_fontDefCharset);
                m_fontDef = param;
                m_fontDefCharset = 0;
            } else if (word == "fcharset") {
                m_fontDefCharset = param;
            }
            return;
        }
        if (s.dest == Destination::Skip)
            return;
        if (s.dest == Destination::Info) {
            if (word == "title")
                s.dest = Destination::Title;
            return;
        }

        if (word == "u") {
            flushBytes();
            // The parameter is a signed 16-bit number: -3913 becomes 61623, which is U+F0B7.
            text(QString(QChar(static_cast<char16_t>(param < 0 ? param + 65536 : param))));
            // Set after text(), which would otherwise take the character itself for a fallback and
            // drop it.
            m_skipBytes = s.unicodeSkip;
            return;
        }
        // The words below can change font, formatting or destination, so bytes read earlier are
        // decoded first.
        flushBytes();

        // Destinations.
        if (word == "fonttbl") {
            s.dest = Destination::FontTable;
            m_fontDef = -1;
            m_fontDefCharset = 0;
            return;
        }
        if (word == "info") {
            s.dest = Destination::Info;
            return;
        }
        if (word == "pict") {
            s.dest = Destination::Picture;
            m_picture = Picture{};
            return;
        }
        // Returning before the test of starred keeps these groups visible even when they are
        // written with \*.
        if (word == "shppict" || word == "fldrslt" || word == "pntext" || word == "listtext")
            return; // text or pictures that are shown
        if (isSkippedDestination(word) || starred) {
            s.dest = Destination::Skip;
            return;
        }

        if (s.dest == Destination::Title) {
            return;
        }

        // Character formatting.
        if (word == "b") {
            // \b and \b1 switch bold on, \b0 switches it off.
            s.chars.bold = !hasParam || param != 0;
        } else if (word == "i") {
            s.chars.italic = !hasParam || param != 0;
        } else if (word == "ul") {
            s.chars.underline = !hasParam || param != 0;
        } else if (word == "ulnone") {
            s.chars.underline = false;
        } else if (word == "fs") {
            // A size outside 1 to 1999 half points is ignored and the current size stays.
            if (hasParam && param > 0 && param < 2000)
                s.chars.halfPoints = param;
        } else if (word == "plain") {
            s.chars = CharFormat{};
        } else if (word == "f") {
            s.font = param;
        } else if (word == "ansicpg") {
            // Kept outside the stack, so it applies to the whole document and not just to this
            // group.
            m_codePage = param;
        } else if (word == "uc") {
            s.unicodeSkip = qBound(0, param, 10);
        }
        // Paragraph formatting.
        else if (word == "pard") {
            s.para = ParaFormat{};
        } else if (word == "ql") {
            s.para.align = ParaFormat::Left;
        } else if (word == "qc") {
            s.para.align = ParaFormat::Center;
        } else if (word == "qr") {
            s.para.align = ParaFormat::Right;
        } else if (word == "qj") {
            s.para.align = ParaFormat::Justify;
        } else if (word == "li") {
            s.para.leftTwips = param;
        } else if (word == "fi") {
            s.para.firstTwips = param;
        } else if (word == "sb") {
            s.para.beforeTwips = param;
        } else if (word == "sa") {
            s.para.afterTwips = param;
        }
        // Text.
        else if (word == "par") {
            endParagraph();
        } else if (word == "line") {
            lineBreak();
        } else if (word == "tab") {
            text(QStringLiteral("\t"));
        } else if (word == "bullet") {
            text(QString(QChar(0x2022)));
        } else if (word == "emdash") {
            text(QString(QChar(0x2014)));
        } else if (word == "endash") {
            text(QString(QChar(0x2013)));
        } else if (word == "lquote") {
            text(QString(QChar(0x2018)));
        } else if (word == "rquote") {
            text(QString(QChar(0x2019)));
        } else if (word == "ldblquote") {
            text(QString(QChar(0x201C)));
        } else if (word == "rdblquote") {
            text(QString(QChar(0x201D)));
        } else if (word == "emspace" || word == "enspace" || word == "qmspace") {
            text(QStringLiteral(" "));
        }
        // Anything else is a word this reader does not need.
    }

    // Destinations left out even without \*, since their text would otherwise show up in the
    // manual. \nonshppict is among them because it repeats the picture of \shppict in an older
    // form.
    static bool isSkippedDestination(const QByteArray &word)
    {
        static const QSet<QByteArray> skipped = {"colortbl",     "stylesheet",
                                                 "listtable",    "listoverridetable",
                                                 "rsidtbl",      "generator",
                                                 "xmlnstbl",     "mmathPr",
                                                 "themedata",    "colorschememapping",
                                                 "latentstyles", "datastore",
                                                 "pgdsctbl",     "filetbl",
                                                 "revtbl",       "header",
                                                 "headerl",      "headerr",
                                                 "headerf",      "footer",
                                                 "footerl",      "footerr",
                                                 "footerf",      "footnote",
                                                 "fldinst",      "nonshppict",
                                                 "objdata",      "pn",
                                                 "bkmkstart",    "bkmkend",
                                                 "author",       "operator",
                                                 "keywords",     "comment",
                                                 "doccomm",      "subject",
                                                 "company",      "creatim",
                                                 "revtim",       "printim",
                                                 "buptim",       "userprops",
                                                 "passwordhash", "wgrffmtfilter",
                                                 "pnseclvl",     "template",
                                                 "falt",         "panose"};
        return skipped.contains(word);
    }

    // --- text ----------------------------------------------------------------

    void byteOfText(uchar b)
    {
        if (m_skipBytes > 0) {
            // The fallback of a \u character, for readers without Unicode.
            --m_skipBytes;
            return;
        }
        const Destination dest = state().dest;
        if (dest == Destination::Picture) {
            m_picture.hex.append(static_cast<char>(b));
            return;
        }
        if (dest == Destination::FontTable || dest == Destination::Skip || dest == Destination::Info)
            return;
        // The first byte fixes the code page for the buffer. A font word or a brace flushes, so
        // the bytes in it share one code page.
        if (m_pendingBytes.isEmpty())
            m_pendingCodePage = currentCodePage();
        // Collected instead of decoded singly, because a UTF-8 character spans several bytes.
        m_pendingBytes.append(static_cast<char>(b));
    }

    // The charset of the current font wins over \ansicpg: charset 222 gives 874 even in a document
    // that declares 1252. An unknown font gives the document's code page.
    int currentCodePage() const
    {
        const int font = m_stack.back().font;
        const int fromFont = codePageOfCharset(m_fontCharset.value(font, 0));
        return fromFont ? fromFont : m_codePage;
    }

    void flushBytes()
    {
        if (m_pendingBytes.isEmpty())
            return;
        const QString decoded = decodeCodePage(m_pendingBytes, m_pendingCodePage);
        // Emptied before text() is called, because text() flushes a filled buffer itself and would
        // recurse.
        m_pendingBytes.clear();
        text(decoded);
    }

    void text(const QString &t)
    {
        // 8-bit text read before this comes first.
        if (!m_pendingBytes.isEmpty())
            flushBytes();
        if (m_skipBytes > 0 && t.size() == 1 && state().dest != Destination::Picture) {
            // A control symbol standing as the fallback of a \u character.
            --m_skipBytes;
            return;
        }
        const Destination dest = state().dest;
        if (dest == Destination::Title) {
            m_title += t;
            return;
        }
        if (dest != Destination::Text)
            return;
        const CharFormat &f = state().chars;
        // After a break or a picture a fresh run is needed: endParagraph() writes just the break
        // or the tag for those and would lose text added to them.
        if (m_runs.empty() || !(m_runs.back().format == f) || m_runs.back().lineBreak
            || !m_runs.back().image.isEmpty()) {
            Run fresh;
            fresh.format = f;
            m_runs.push_back(fresh);
        }
        m_runs.back().text += t;
        m_paraPlain += t;
    }

    void lineBreak()
    {
        if (state().dest != Destination::Text)
            return;
        Run lineEnd;
        lineEnd.format = state().chars;
        lineEnd.lineBreak = true;
        m_runs.push_back(lineEnd);
        m_paraPlain += QLatin1Char('\n');
    }

    // 1440 twips and 96 pixels make an inch, hence 15. The division drops the remainder: 100 twips
    // give 6px.
    static QString px(int twips) { return QString::number(twips / 15) + QStringLiteral("px"); }

    // Writes the runs as one paragraph and clears them. Alignment, indents and spacing stay in the
    // group state and apply to the next paragraph until \pard.
    void endParagraph()
    {
        // The paragraph takes the formatting in force when it ends.
        const ParaFormat &p = state().para;
        // pre-wrap keeps tabs and repeated spaces. A negative left indent is raised to 0, while a
        // negative first-line indent is kept for hanging bullets.
        QString style = QStringLiteral("white-space:pre-wrap;margin-top:%1;margin-bottom:%2;margin-left:%3;"
                                       "text-indent:%4;")
                            .arg(px(p.beforeTwips), px(p.afterTwips), px(qMax(0, p.leftTwips)), px(p.firstTwips));
        static const char *aligns[] = {"left", "center", "right", "justify"};
        style += QStringLiteral("text-align:%1;").arg(QLatin1String(aligns[p.align]));
        m_html += QStringLiteral("<p style=\"") + style + QStringLiteral("\">");
        for (const Run &run : m_runs) {
            if (run.lineBreak) {
                m_html += QStringLiteral("<br/>");
                continue;
            }
            QString css = QStringLiteral("font-size:%1pt;").arg(run.format.halfPoints / 2.0);
            if (run.format.bold)
                css += QStringLiteral("font-weight:bold;");
            if (run.format.italic)
                css += QStringLiteral("font-style:italic;");
            if (run.format.underline)
                css += QStringLiteral("text-decoration:underline;");
            if (run.image.isEmpty())
                m_html += QStringLiteral("<span style=\"") + css + QStringLiteral("\">") + htmlEscaped(run.text)
                    + QStringLiteral("</span>");
            else
                m_html += run.image;
        }
        // Gives a blank paragraph some content, so that it keeps its height.
        if (m_runs.empty())
            m_html += QStringLiteral("&nbsp;");
        m_html += QStringLiteral("</p>");
        m_plain << m_paraPlain;
        m_runs.clear();
        m_paraPlain.clear();
    }

    // --- pictures ------------------------------------------------------------

    struct Picture
    {
        QByteArray format; // "png", "jpeg", or empty: not shown
        QByteArray hex;
        int widthGoal = 0;  // twips
        int heightGoal = 0; // twips
        int scaleX = 100;
        int scaleY = 100;
    };

    // Other picture formats leave format empty, and endPicture() then drops the picture. A size or
    // scale without a number is ignored.
    void pictureWord(const QByteArray &word, bool hasParam, int param)
    {
        if (word == "pngblip")
            m_picture.format = "png";
        else if (word == "jpegblip")
            m_picture.format = "jpeg";
        else if (word == "picwgoal" && hasParam)
            m_picture.widthGoal = param;
        else if (word == "pichgoal" && hasParam)
            m_picture.heightGoal = param;
        else if (word == "picscalex" && hasParam)
            m_picture.scaleX = param;
        else if (word == "picscaley" && hasParam)
            m_picture.scaleY = param;
        else if (word == "bin" && hasParam && param > 0) {
            // Raw bytes instead of hex: taken over as they are.
            const qsizetype n = qMin<qsizetype>(param, m_in.size() - m_pos);
            // Turned into hex so that endPicture() sees one form. The position moves past the raw
            // bytes, whose braces or backslashes would otherwise be read as RTF.
            m_picture.hex += m_in.mid(m_pos, n).toHex();
            m_pos += n;
        }
    }

    void endPicture()
    {
        if (m_picture.format.isEmpty())
            return; // metafiles and bitmaps of the old kinds are not drawn here
        const QByteArray bytes = QByteArray::fromHex(m_picture.hex);
        if (bytes.isEmpty())
            return;
        // The name ties the tag to the entry in images; a first PNG becomes rtf-image-1.png.
        const QString name
            = QStringLiteral("rtf-image-%1.%2").arg(m_images.size() + 1).arg(QString::fromLatin1(m_picture.format));
        m_images.insert(name, bytes);
        QString tag = QStringLiteral("<img src=\"") + name + QLatin1Char('"');
        // Goal times percent, then twips to pixels: 2880 at 50 percent gives 1440 / 15 = 96.
        // Without a goal the attribute is left out.
        if (m_picture.widthGoal > 0)
            tag += QStringLiteral(" width=\"%1\"").arg(m_picture.widthGoal * m_picture.scaleX / 100 / 15);
        if (m_picture.heightGoal > 0)
            tag += QStringLiteral(" height=\"%1\"").arg(m_picture.heightGoal * m_picture.scaleY / 100 / 15);
        tag += QStringLiteral(" />");
        // The picture sits in the text of the enclosing group.
        Run picture;
        picture.format = m_stack[m_stack.size() - 2].chars;
        picture.image = tag;
        m_runs.push_back(picture);
    }

    // One piece of a paragraph: text in one format, a line break, or a picture, whose image is a
    // finished tag written without escaping.
    struct Run
    {
        CharFormat format;
        QString text;
        bool lineBreak = false;
        QString image;
    };

    const QByteArray &m_in;
    qsizetype m_pos = 0;
    std::vector<GroupState> m_stack;
    // Groups opened beyond MaxDepth and not closed yet.
    int m_flatGroups = 0;
    bool m_starred = false;
    int m_skipBytes = 0;
    int m_codePage = 1252;
    QHash<int, int> m_fontCharset;
    // The font being defined; it is stored when the next \f or the end of the table is reached.
    int m_fontDef = -1;
    int m_fontDefCharset = 0;
    QByteArray m_pendingBytes;
    int m_pendingCodePage = 1252;
    Picture m_picture;
    std::vector<Run> m_runs;
    QString m_paraPlain;
    QString m_html;
    QStringList m_plain;
    QString m_title;
    QHash<QString, QByteArray> m_images;
};

} // namespace

QString decodeCodePage(const QByteArray &bytes, int codePage)
{
    if (codePage == 874) {
        QString out;
        out.reserve(bytes.size());
        for (const char b : bytes)
            out += thaiCodePageChar(static_cast<uchar>(b));
        return out;
    }
    if (codePage == 65001)
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringLiteral("windows-%1").arg(codePage).toLatin1().constData());
    if (decoder.isValid()) {
        // The conversion to QString does the decoding, so hasError() is asked after it. One faulty
        // byte sends the whole text to Latin-1, where each byte has a character.
        QString out = decoder.decode(bytes);
        if (!decoder.hasError())
            return out;
    }
    return QString::fromLatin1(bytes);
}

RtfHtml rtfToHtml(const QByteArray &rtf)
{
    return Converter(rtf).run();
}

} // namespace qv
