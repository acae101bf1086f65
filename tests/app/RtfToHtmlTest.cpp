/*
 * Feeds small RTF documents to the converter and compares the plain text, HTML, images and title
 * it returns. Text decoding is covered by a table of cases, while formatting, paragraph styles and
 * pictures are checked by searching the HTML for fragments. Broken input, such as stray or
 * unclosed braces, must still give its readable text.
 */
#include "util/RtfToHtml.h"

#include <gtest/gtest.h>

#include "support/QtPrinters.h"

using namespace qv;

namespace {

// The input is narrow so that it can hold raw code page bytes; the expected text is UTF-16 and
// independent of any code page.
struct TextCase
{
    const char *name;
    const char *rtf;
    const char16_t *plain;
};

class RtfText : public ::testing::TestWithParam<TextCase>
{};

} // namespace

// What a reader sees: the text, decoded and in paragraphs, without the
// tables, hidden destinations and control words around it.
TEST_P(RtfText, GivesThePlainText)
{
    const TextCase &c = GetParam();
    EXPECT_EQ(rtfToHtml(QByteArray(c.rtf)).plainText, QString::fromUtf16(c.plain)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtfText,
    ::testing::Values(
        TextCase{"thai code page escapes", R"({\rtf1\ansi\ansicpg874 \'a4\'d9\'e8\'c1\'d7\'cd\par})", u"คู่มือ"},
        TextCase{"thai code page raw bytes and windows-874 punctuation",
                 "{\\rtf1\\ansi\\ansicpg874 \xa1\xd2\xc3 \x93x\x94\\par}", u"การ \u201Cx\u201D"},
        TextCase{
            "thai font in a western document",
            R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0\fswiss Arial;}{\f1\fcharset222 Tahoma;}}\f1 \'a1\f0 \'e9\par})",
            u"กé"},
        TextCase{"unicode with its fallback skipped", R"({\rtf1 A\u3585?B{\uc2\u3586\'e1\'e1C}D\par})", u"AกBขCD"},
        TextCase{"negative unicode value", R"({\rtf1 \u-3941?\par})", u"\uF09B"},
        TextCase{"paragraphs and line breaks", R"({\rtf1 one\par two\line three\par})", u"one\ntwo\nthree"},
        TextCase{"escaped braces and backslash", R"({\rtf1 \{a\} \\ b\~c\par})", u"{a} \\ b\u00A0c"},
        TextCase{"hidden tables, info and starred groups",
                 R"({\rtf1{\fonttbl{\f0 Arial;}}{\colortbl;\red0\green0\blue0;}{\stylesheet{\s1 Heading;}})"
                 R"({\info{\title T}{\author A}}{\*\generator G;}{\*\unknownthing x}visible\par})",
                 u"visible"},
        TextCase{"bullet list item", R"({\rtf1{\pard\fi-360\li720 \bullet\tab item\par}})", u"\u2022\titem"},
        TextCase{"old-style list number text is shown", R"({\rtf1{\pntext 1.\tab}{\*\pn\pnlvlbody}first\par})",
                 u"1.\tfirst"},
        TextCase{"unknown control words are ignored", R"({\rtf1\madeupword12 a\otherword b\par})", u"ab"},
        TextCase{"text without a final par is kept", R"({\rtf1 last)", u"last"},
        TextCase{"stray braces and a cut escape", R"({\rtf1 x}}}{y\'4)", u"xy"},
        TextCase{"field shows its result, not its instruction",
                 R"({\rtf1{\field{\*\fldinst HYPERLINK "http://x"}{\fldrslt link}}\par})", u"link"}),
    [](const ::testing::TestParamInfo<TextCase> &info) { return std::to_string(info.index); });

TEST(RtfFormatting, GroupsKeepTheirCharacterFormatting)
{
    // Font sizes count half points, so \fs32 is 16pt, and the closing brace brings back the
    // default 12pt and ends the bold. The first space after a control word is its delimiter and
    // the second is text, hence the leading space in " body" and before the escaped "<&>".
    const RtfHtml out = rtfToHtml(R"({\rtf1 {\b\fs32 Head}\i\ul  body\ul0\i0  <&>\par})");
    EXPECT_EQ(out.plainText, QStringLiteral("Head body <&>"));
    EXPECT_TRUE(out.html.contains(QStringLiteral("font-size:16pt;font-weight:bold;\">Head</span>")))
        << out.html.toStdString();
    EXPECT_TRUE(
        out.html.contains(QStringLiteral("font-size:12pt;font-style:italic;text-decoration:underline;\"> body</span>")))
        << out.html.toStdString();
    EXPECT_TRUE(out.html.contains(QStringLiteral("font-size:12pt;\"> &lt;&amp;&gt;</span>"))) << out.html.toStdString();
}

TEST(RtfFormatting, ParagraphIndentsAndAlignmentBecomeStyles)
{
    // Lengths are in twips, 1440 to the inch, and at 96 pixels to the inch 15 twips make one
    // pixel: 240 gives 16, 120 gives 8, 720 gives 48 and -360 gives -24.
    const RtfHtml out = rtfToHtml(R"({\rtf1{\pard\qc\fi-360\li720\sb240\sa120 x\par}plain\par})");
    EXPECT_TRUE(out.html.contains(
        QStringLiteral("margin-top:16px;margin-bottom:8px;margin-left:48px;text-indent:-24px;text-align:center;")))
        << out.html.toStdString();
    // The group's paragraph settings end with it.
    EXPECT_TRUE(out.html.contains(
        QStringLiteral("margin-top:0px;margin-bottom:0px;margin-left:0px;text-indent:0px;text-align:left;\"><span")))
        << out.html.toStdString();
}

TEST(RtfPictures, PngAndJpegAreKeptOthersSkipped)
{
    // Shown sizes come from the goal values in twips: 300 and 150 give 20 by 10 pixels, whatever
    // \picw and \pich say. The JPEG's 600 gives 40, halved to 20 by \picscalex50; it names no goal
    // height, so the tag has none. The line break inside the hex data is ignored.
    const RtfHtml out = rtfToHtml(
        "{\\rtf1 a{\\*\\shppict{\\pict\\pngblip\\picw10\\pich5\\picwgoal300\\pichgoal150\n89504e47\n0d0a}}"
        "{\\nonshppict{\\pict\\wmetafile8 0102}}"
        "{\\pict\\jpegblip\\picscalex50\\picwgoal600 ffd8ffe0}"
        "{\\pict\\emfblip 0102}b\\par}");
    EXPECT_EQ(out.plainText, QStringLiteral("ab"));
    ASSERT_EQ(out.images.size(), 2);
    EXPECT_EQ(out.images.value(QStringLiteral("rtf-image-1.png")), QByteArray::fromHex("89504e470d0a"));
    // Numbers go to kept pictures alone: the metafile between the two does not use one up.
    EXPECT_EQ(out.images.value(QStringLiteral("rtf-image-2.jpeg")), QByteArray::fromHex("ffd8ffe0"));
    EXPECT_TRUE(out.html.contains(QStringLiteral("<img src=\"rtf-image-1.png\" width=\"20\" height=\"10\" />")))
        << out.html.toStdString();
    EXPECT_TRUE(out.html.contains(QStringLiteral("<img src=\"rtf-image-2.jpeg\" width=\"20\" />")))
        << out.html.toStdString();
}

TEST(RtfDocument, TitleAndDeepNestingAreHandled)
{
    // The info group stays out of the visible text, yet its title is captured and decoded with the
    // document's code page.
    EXPECT_EQ(rtfToHtml(R"({\rtf1\ansicpg874{\info{\title My \'a1 manual}}x})").title, QStringLiteral("My ก manual"));
    // A file of nothing but opening braces is read, not a crash.
    QByteArray deep = "{\\rtf1 ";
    // None of these groups is ever closed, so the text must come out even though the input ends
    // 100000 levels deep.
    deep += QByteArray(100000, '{');
    deep += "deep";
    EXPECT_EQ(rtfToHtml(deep).plainText, QStringLiteral("deep"));
}

TEST(RtfDocument, CodePagesOutsideThaiGoThroughQt)
{
    EXPECT_EQ(decodeCodePage("\xe9", 1252), QStringLiteral("é"));
    EXPECT_EQ(decodeCodePage("\xc0", 1251), QString(QChar(0x0410))); // Cyrillic А
    // Code page 874 assigns no character to these two bytes, and each becomes one replacement
    // character instead of vanishing.
    EXPECT_EQ(decodeCodePage("\xdb\xfc", 874), QString(2, QChar(QChar::ReplacementCharacter)));
    // 65001 is UTF-8, so the three bytes form a single character.
    EXPECT_EQ(decodeCodePage("\xe0\xb8\x81", 65001), QStringLiteral("ก"));
}
